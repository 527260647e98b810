/*
 * Buffers traffic samples in memory and posts them over HTTP from one background thread. Send
 * pushes into the queue and returns; the worker takes a batch, encodes it once and posts it until
 * the receiver accepts or refuses it, then finishes the batch so that the queue length falls. The
 * stopping flag has to reach the worker wherever it may be waiting: on the queue, in a retry pause
 * or inside a transfer. Stop is final, because that flag is never cleared.
 */
#include "performance/remote_write.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "config/settings.h"
#include "fault/notify_curl.h"

namespace xelb::performance {

RemoteWriteQueue::RemoteWriteQueue(std::size_t capacity, base::Gauge* length) : capacity_(capacity), length_(length) {}

std::size_t RemoteWriteQueue::Push(std::vector<RemoteSample> samples) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    for (RemoteSample& sample : samples) queued_.push_back(std::move(sample));
    // Trimming after the append lets new samples push out old ones: with capacity 5, 4 queued and
    // 3 arriving, 7 are held and the front 2 go. A push larger than the capacity loses its own
    // oldest samples too.
    if (queued_.size() > capacity_) {
      dropped = queued_.size() - capacity_;
      queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    publishLength();
  }
  // Notified after the lock is released, so the woken consumer need not wait for it; one wake-up
  // is enough for a single consumer.
  ready_.notify_one();
  return dropped;
}

std::vector<RemoteSample> RemoteWriteQueue::TakeBatch(std::size_t most, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  ready_.wait_for(lock, wait, [this] { return closed_ || !queued_.empty(); });
  std::vector<RemoteSample> batch;
  // Checked before the queue is looked at, so samples still queued at Close are not handed out.
  if (closed_) return batch;
  const std::size_t count = std::min(most, queued_.size());
  batch.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    batch.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
  // With 2500 queued and a batch of 1000, Length stays 1500 + 1000 = 2500 until FinishBatch brings
  // it to 1500.
  inFlight_ = count;
  return batch;  // the length is unchanged: the batch still waits to be sent
}

void RemoteWriteQueue::FinishBatch() {
  std::lock_guard lock(mu_);
  inFlight_ = 0;
  publishLength();
}

std::size_t RemoteWriteQueue::Length() const {
  std::lock_guard lock(mu_);
  return queued_.size() + inFlight_;
}

void RemoteWriteQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

void RemoteWriteQueue::publishLength() {
  if (length_ != nullptr) length_->Set(static_cast<int64_t>(queued_.size() + inFlight_));
}

namespace {

enum class Outcome { kAccepted, kRetry, kRejected };

struct Attempt {
  Outcome outcome = Outcome::kRetry;
  std::string detail;  // why it was not accepted
  std::chrono::seconds retryAfter{0};
};

constexpr std::size_t kReplyTextLimit = 256;  // of a refusal's reply, for the log line
constexpr std::chrono::seconds kLongestRetryAfter{300};

// Keeps the start of the reply and discards the rest, but still reports all bytes as consumed:
// libcurl takes a smaller count as a write error and would fail the transfer.
size_t keepReplyText(char* data, size_t size, size_t count, void* target) {
  std::string& text = *static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (text.size() < kReplyTextLimit) text.append(data, std::min(bytes, kReplyTextLimit - text.size()));
  return bytes;
}

// Asks libcurl to abandon the transfer once the sender is stopping.
int abortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// Line breaks in a receiver's reply would split the log entry, so they become spaces and the
// trailing ones are cut.
std::string oneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One libcurl handle for the worker's life, so that the connection to the receiver is kept
// between requests.
class Poster {
 public:
  // Sets the options that stay the same for every request. libcurl keeps the addresses of reply_,
  // errorBuffer_ and the stopping flag, so this object must stay where it is and the flag must
  // outlive it. If a header cannot be added the handle is released, and Post then reports a retry
  // each time.
  Poster(const std::string& url, std::chrono::milliseconds timeout, const std::atomic<bool>& stopping)
      : handle_(fault::NewCurlEasy("")) {
    if (!handle_) return;
    for (const char* header : {"Content-Encoding: snappy", "Content-Type: application/x-protobuf",
                               "X-Prometheus-Remote-Write-Version: 0.1.0", "User-Agent: xelb", "Expect:"}) {
      if (!fault::AppendToSlist(headers_, header)) {
        handle_.reset();
        return;
      }
    }
    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(5000L, static_cast<long>(timeout.count())));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepReplyText);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply_);
    // Without this libcurl never calls the progress callback, and Stop would have to wait for the
    // request to end or time out.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stopping);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  }

  Attempt Post(const std::string& body) {
    if (!handle_) return {Outcome::kRetry, "libcurl cannot make a handle"};
    CURL* h = handle_.get();
    reply_.clear();
    errorBuffer_[0] = '\0';
    // libcurl does not copy the body, so it must stay unchanged until the transfer ends. The size
    // is given explicitly because compressed bytes may contain NUL, where libcurl would otherwise
    // stop counting.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    CURLcode code = curl_easy_perform(h);
    // No usable answer came, for instance after a timeout or an abort by the progress callback, so
    // the batch is kept.
    if (code != CURLE_OK) return {Outcome::kRetry, fault::CurlErrorText(code, errorBuffer_)};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return {Outcome::kAccepted};
    Attempt attempt{Outcome::kRejected, oneLine(fmt::format("HTTP {} {}", status, reply_))};
    if (status == 429 || status >= 500) {
      attempt.outcome = Outcome::kRetry;
      curl_off_t retryAfter = 0;
      if (curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0) {
        // A Retry-After of 900 s is cut to 300 s, so a receiver cannot hold the worker back for
        // longer; without the header retryAfter stays 0 and the backoff alone decides.
        attempt.retryAfter = std::min(std::chrono::seconds(retryAfter), kLongestRetryAfter);
      }
    }
    return attempt;
  }

 private:
  fault::CurlEasy handle_;
  fault::CurlSlist headers_;
  std::string reply_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// The URL without its password; fails when it does not parse as an http(s) URL.
base::Expected<std::string> displayableURL(const std::string& url) {
  fault::CurlUrl parsed(curl_url());
  if (!parsed) return base::Fail("libcurl cannot parse URLs");
  if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return base::Fail(curl_url_strerror(code));
  }
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const std::string schemeText = scheme != nullptr ? scheme : "";
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") return base::Fail("the scheme must be http or https");
  // Clears the password in the parsed copy only; the worker still posts to the URL as given. A
  // user name stays visible in the log.
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return base::Fail("unreadable URL");
  std::string display = text;
  curl_free(text);
  return display;
}

}  // namespace

RemoteWriteSender::RemoteWriteSender(RemoteWriteOptions options) : options_(std::move(options)) {}

RemoteWriteSender::~RemoteWriteSender() { Stop(); }

void RemoteWriteSender::StartFromSettings() {
  std::optional<std::string> url = config::GetSetting(kRemoteWriteURLSetting);
  if (!url) return;
  const uint64_t capacity = config::GetCountSetting(kRemoteWriteQueueSamplesSetting);
  if (auto started = Start(*url, capacity); !started) {
    base::Logf("invalid config {}: {}, traffic samples are not sent", kRemoteWriteURLSetting, started.error().text);
    return;
  }
  base::Logf("Start remote write of traffic samples to {}, queue of {} samples", displayURL_, capacity);
}

base::Expected<void> RemoteWriteSender::Start(const std::string& url, std::size_t capacity) {
  if (started_.load() || stopping_.load()) return base::Fail("remote write already started");
  auto display = displayableURL(url);
  if (!display) return std::unexpected(display.error());
  url_ = url;
  displayURL_ = std::move(*display);
  queue_ = std::make_unique<RemoteWriteQueue>(capacity, options_.metrics ? &options_.metrics->remoteWrite.queueLength
                                                                         : nullptr);
  // The thread reads url_, displayURL_ and queue_ without a lock, so they are set before it
  // starts. started_ comes last: a Send that sees it true also sees the queue.
  worker_ = std::thread([this] { run(); });
  started_.store(true);
  return {};
}

void RemoteWriteSender::Send(std::vector<RemoteSample> samples) {
  if (!started_.load() || samples.empty()) return;
  const std::size_t dropped = queue_->Push(std::move(samples));
  if (dropped == 0) return;
  if (options_.metrics) options_.metrics->remoteWrite.samplesQueueFull.Inc(dropped);
  base::Logf("Remote write queue full, dropped the {} oldest traffic samples", dropped);
}

void RemoteWriteSender::Stop() {
  {
    // Setting the flag under the mutex keeps the worker from missing the notification between
    // testing the flag and going to sleep in pauseUnlessStopping.
    std::lock_guard lock(stopMu_);
    stopping_.store(true);
  }
  stopCv_.notify_all();
  // Wakes a worker waiting in TakeBatch and makes later pushes discard their samples; this must
  // precede the join.
  if (queue_) queue_->Close();
  if (worker_.joinable()) worker_.join();
}

std::size_t RemoteWriteSender::QueueLength() const { return queue_ ? queue_->Length() : 0; }

bool RemoteWriteSender::pauseUnlessStopping(std::chrono::milliseconds pause) {
  std::unique_lock lock(stopMu_);
  return stopCv_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

void RemoteWriteSender::run() {
  base::RemoteWriteStats* stats = options_.metrics ? &options_.metrics->remoteWrite : nullptr;
  const auto count = [stats](base::Counter base::RemoteWriteStats::*counter, uint64_t by) {
    if (stats) (stats->*counter).Inc(by);
  };
  Poster poster(url_, options_.requestTimeout, stopping_);
  std::vector<RemoteSample> batch;
  std::string body;
  std::chrono::milliseconds backoff = options_.minBackoff;
  uint64_t failuresInRow = 0;
  while (!stopping_.load()) {
    // A batch left over from a failed attempt is posted again with the body already encoded; a new
    // one is taken only after the last was accepted or refused.
    if (batch.empty()) {
      batch = queue_->TakeBatch(options_.batchSamples, std::chrono::milliseconds(1000));
      if (batch.empty()) continue;
      body = EncodeRemoteWriteBody(batch);
    }
    const Attempt attempt = poster.Post(body);
    // An aborted transfer looks like a network error, so leaving here keeps a shutdown from being
    // counted and logged as a failed attempt.
    if (stopping_.load()) break;
    if (attempt.outcome == Outcome::kRetry) {
      count(&base::RemoteWriteStats::failedAttempts, 1);
      if (failuresInRow++ == 0) base::Logf("Remote write to {} failed, will retry: {}", displayURL_, attempt.detail);
      // With the default options the pauses run 100, 200, 400 ms and so on to 3200, then 5000
      // since 6400 exceeds the maximum. A Retry-After of 30 s replaces a 400 ms pause, yet the
      // backoff still doubles to 800 ms.
      const auto pause = std::max<std::chrono::milliseconds>(backoff, attempt.retryAfter);
      backoff = std::min(backoff * 2, options_.maxBackoff);
      pauseUnlessStopping(pause);
      continue;
    }
    // A refusal also ends the run of failures, because the receiver did answer.
    if (failuresInRow > 0) {
      base::Logf("Remote write to {} answers again after {} failed attempts", displayURL_, failuresInRow);
    }
    failuresInRow = 0;
    backoff = options_.minBackoff;
    if (attempt.outcome == Outcome::kAccepted) {
      count(&base::RemoteWriteStats::samplesSent, batch.size());
    } else {
      count(&base::RemoteWriteStats::failedAttempts, 1);
      count(&base::RemoteWriteStats::samplesRejected, batch.size());
      base::Logf("Remote write to {} refused {} samples, dropped: {}", displayURL_, batch.size(), attempt.detail);
    }
    batch.clear();
    queue_->FinishBatch();
  }
}

}  // namespace xelb::performance
