// Remote write: every polling run's samples also go to a time-series engine (Prometheus,
// VictoriaMetrics, Mimir, Thanos...) with the Prometheus remote-write protocol 1.0, when the
// setting RemoteWriteURL names the receiver (e.g. http://prometheus:9090/api/v1/write).
//
// A polling run hands its samples to a bounded queue and goes on; one worker thread sends them,
// oldest first, in requests of at most 1000 samples (remote_write_codec.h gives the body):
//
//   receiver's answer                 what happens to the batch
//   2xx                               sent (counted)
//   network error, 5xx, 429           kept and sent again after a pause that doubles from 100 ms
//                                     up to 5 s (a longer Retry-After of a 429 or 503 is waited,
//                                     up to 5 minutes); one log line when the failures start and
//                                     one when the receiver takes samples again
//   any other status                  dropped, counted, one log line with the status and reply
//
// So a receiver that is down loses nothing while the queue holds: the queue keeps at most
// RemoteWriteQueueSamples samples (default 100000) besides the batch being sent, and when a run
// brings more, the oldest queued ones are dropped (counted, one log line per run). Samples are
// sent in the order of the runs, so each series arrives in time order.
//
// A sample here is one port's in and out rates at one reading: two samples of the protocol.
// /metrics shows the queue length, the samples sent and dropped, and the failed attempts
// (base::RemoteWriteStats).
//
// Threads: Start once, at start-up; Send from any thread; Stop (or the destructor) ends the
// worker, abandoning a request in flight, and waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/metrics.h"
#include "performance/remote_write_codec.h"

namespace xelb::performance {

inline constexpr std::string_view kRemoteWriteURLSetting = "RemoteWriteURL";
inline constexpr std::string_view kRemoteWriteQueueSamplesSetting = "RemoteWriteQueueSamples";

// The queue between the polling runs (any number of producers) and the sender (one consumer).
// The consumer takes a batch out at a time; the batch stays "in flight" until FinishBatch, is
// never dropped by Push, and is not counted against the capacity.
class RemoteWriteQueue {
 public:
  // `length` (may be nullptr) always shows Length().
  explicit RemoteWriteQueue(std::size_t capacity, base::Gauge* length = nullptr);

  RemoteWriteQueue(const RemoteWriteQueue&) = delete;
  RemoteWriteQueue& operator=(const RemoteWriteQueue&) = delete;

  // Appends the samples in their order; never waits. When more than the capacity would be
  // queued, the oldest queued samples are dropped first; returns how many were dropped. A
  // closed queue takes nothing and returns 0.
  std::size_t Push(std::vector<RemoteSample> samples);

  // Moves up to `most` of the oldest samples out as the batch in flight, waiting up to `wait`
  // for one. Empty when the wait ends without a sample or the queue is closed. The previous
  // batch must have been finished.
  std::vector<RemoteSample> TakeBatch(std::size_t most, std::chrono::milliseconds wait);

  // The batch in flight was sent or dropped.
  void FinishBatch();

  // Samples queued plus the batch in flight.
  std::size_t Length() const;

  // Wakes the consumer; from now on TakeBatch returns nothing at once and Push discards.
  void Close();

 private:
  void publishLength();  // with mu_ held

  const std::size_t capacity_;
  base::Gauge* const length_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<RemoteSample> queued_;  // guarded by mu_
  std::size_t inFlight_ = 0;         // guarded by mu_
  bool closed_ = false;              // guarded by mu_
};

struct RemoteWriteOptions {
  std::size_t batchSamples = 1000;  // most samples per request
  std::chrono::milliseconds minBackoff{100};
  std::chrono::milliseconds maxBackoff{5'000};
  std::chrono::milliseconds requestTimeout{30'000};  // one whole request, connection included
  // Counts the samples and attempts and shows the queue length; not owned. nullptr: not counted.
  base::Metrics* metrics = nullptr;
};

class RemoteWriteSender {
 public:
  explicit RemoteWriteSender(RemoteWriteOptions options = {});
  // Stop().
  ~RemoteWriteSender();

  RemoteWriteSender(const RemoteWriteSender&) = delete;
  RemoteWriteSender& operator=(const RemoteWriteSender&) = delete;

  // Reads RemoteWriteURL and RemoteWriteQueueSamples. Unset URL: stays off, silently. Else
  // Start, logging "Start remote write of traffic samples to <url>, queue of <n> samples" (the
  // URL without its password), or "invalid config RemoteWriteURL: <reason>, traffic samples
  // are not sent".
  void StartFromSettings();

  // Starts the worker that sends to `url` (http or https; a user and password in it are sent
  // as basic authentication) with a queue of `capacity` samples. Fails, sending nothing, for a
  // URL that does not parse or is not http(s), or when already started.
  base::Expected<void> Start(const std::string& url, std::size_t capacity);

  bool Started() const { return started_.load(); }

  // Queues one polling run's samples; never waits. Nothing happens when the sender is not
  // started or stopped. Logs "Remote write queue full, dropped the <n> oldest traffic samples"
  // when the queue had to make room.
  void Send(std::vector<RemoteSample> samples);

  // Ends the worker and waits for it: a request in flight is abandoned and the queued samples
  // are lost (as when the process ends); the worker's libcurl handle is released. Later Sends
  // do nothing. Safe to call more than once.
  void Stop();

  std::size_t QueueLength() const;

 private:
  void run();
  // Sleeps for `pause` unless stopping; true when stopping.
  bool pauseUnlessStopping(std::chrono::milliseconds pause);

  const RemoteWriteOptions options_;
  std::string url_;          // as given; set by Start before the worker starts
  std::string displayURL_;   // without the password, for the log
  std::unique_ptr<RemoteWriteQueue> queue_;  // set by Start before started_
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  std::thread worker_;
};

}  // namespace xelb::performance
