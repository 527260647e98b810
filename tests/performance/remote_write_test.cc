// Remote write of traffic samples: the request body (decoded with the protocol's generated
// classes after a snappy round trip), the queue's bound, and the sender against an HTTP
// receiver whose answers the test scripts (retried, refused, accepted, in order). The real
// receiver, Prometheus, is exercised by the integration test of the traffic routes.
#include "performance/remote_write.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <snappy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fault/alarm_fixture.h"
#include "performance/remote_write.pb.h"
#include "performance/remote_write_codec.h"

namespace xelb::performance::test {
namespace {

RemoteSample Sample(const std::string& portID, int64_t timestampMs, int64_t in, int64_t out,
                    const std::string& deviceName = "core") {
  const std::string ip = portID.substr(0, portID.find(':'));
  return RemoteSample{.deviceIP = ip, .deviceName = deviceName, .portID = portID,
                      .portName = "if" + portID.substr(portID.find(':') + 1), .timestampMs = timestampMs,
                      .inBits = in, .outBits = out};
}

remotewrite::WriteRequest Decode(const std::string& body) {
  std::string raw;
  EXPECT_TRUE(snappy::Uncompress(body.data(), body.size(), &raw)) << "a snappy block";
  remotewrite::WriteRequest request;
  EXPECT_TRUE(request.ParseFromString(raw));
  return request;
}

using Labels = std::vector<std::pair<std::string, std::string>>;
Labels LabelsOf(const remotewrite::TimeSeries& series) {
  Labels labels;
  for (const auto& label : series.labels()) labels.emplace_back(label.name(), label.value());
  return labels;
}
std::vector<std::pair<int64_t, double>> SamplesOf(const remotewrite::TimeSeries& series) {
  std::vector<std::pair<int64_t, double>> samples;
  for (const auto& sample : series.samples()) samples.emplace_back(sample.timestamp(), sample.value());
  return samples;
}

TEST(RemoteWriteCodec, SeriesPerPortAndDirectionWithSortedLabels) {
  const std::vector<RemoteSample> samples = {
      Sample("10.0.0.1:3", 1000, 10000, 8000),
      Sample("10.0.0.2:1", 1000, 1, 2, /*deviceName=*/""),
      Sample("10.0.0.1:3", 301000, 9007199254740993, 0),  // above 2^53: as near as a double gets
  };
  const std::string body = EncodeRemoteWriteBody(samples);
  EXPECT_TRUE(snappy::IsValidCompressedBuffer(body.data(), body.size()));
  EXPECT_EQ(Decode(body).SerializeAsString(), EncodeWriteRequest(samples)) << "snappy round trip";

  const remotewrite::WriteRequest request = Decode(body);
  ASSERT_EQ(request.timeseries_size(), 4);
  EXPECT_EQ(LabelsOf(request.timeseries(0)), (Labels{{"__name__", "xelb_port_in_bits_per_second"},
                                                     {"device_ip", "10.0.0.1"},
                                                     {"device_name", "core"},
                                                     {"port_id", "10.0.0.1:3"},
                                                     {"port_name", "if3"}}));
  EXPECT_EQ(LabelsOf(request.timeseries(1))[0].second, "xelb_port_out_bits_per_second");
  using Points = std::vector<std::pair<int64_t, double>>;
  EXPECT_EQ(SamplesOf(request.timeseries(0)), (Points{{1000, 10000}, {301000, 9007199254740992.0}}));
  EXPECT_EQ(SamplesOf(request.timeseries(1)), (Points{{1000, 8000}, {301000, 0}}));
  // An empty device name is no label at all; the others stay in name order.
  EXPECT_EQ(LabelsOf(request.timeseries(2)), (Labels{{"__name__", "xelb_port_in_bits_per_second"},
                                                     {"device_ip", "10.0.0.2"},
                                                     {"port_id", "10.0.0.2:1"},
                                                     {"port_name", "if1"}}));
  EXPECT_EQ(SamplesOf(request.timeseries(3)), (Points{{1000, 2}}));
  for (const auto& series : request.timeseries()) {
    const Labels labels = LabelsOf(series);
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  }

  // A renamed device makes new series of the same port.
  EXPECT_EQ(Decode(EncodeRemoteWriteBody(std::vector{Sample("10.0.0.1:3", 1, 1, 1, "a"),
                                                     Sample("10.0.0.1:3", 2, 1, 1, "b")}))
                .timeseries_size(),
            4);
  EXPECT_EQ(Decode(EncodeRemoteWriteBody({})).timeseries_size(), 0);
}

TEST(RemoteWriteCodec, LabelValuesAreMadeValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"eth0", "eth0"},
      {"\xe4\xb8\xad\xe5\xbf\x83", "\xe4\xb8\xad\xe5\xbf\x83"},         // 中心
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},                                 // a byte no sequence starts with
      {"\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd"},                           // a sequence cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                           // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},           // a surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
  const auto request = Decode(EncodeRemoteWriteBody(std::vector{Sample("10.0.0.1:1", 1, 1, 1, "sw\xff")}));
  EXPECT_EQ(LabelsOf(request.timeseries(0))[2], (std::pair<std::string, std::string>{"device_name", "sw\xef\xbf\xbd"}));
}

std::vector<std::string> PortsOf(const std::vector<RemoteSample>& samples) {
  std::vector<std::string> ports;
  for (const RemoteSample& sample : samples) ports.push_back(sample.portID);
  return ports;
}
std::vector<RemoteSample> Numbered(int from, int to) {
  std::vector<RemoteSample> samples;
  for (int i = from; i <= to; ++i) samples.push_back(Sample("10.0.0.1:" + std::to_string(i), i, i, i));
  return samples;
}
std::vector<std::string> Ports(int from, int to) { return PortsOf(Numbered(from, to)); }

TEST(RemoteWriteQueue, DropsTheOldestQueuedButNeverTheBatchInFlight) {
  base::Gauge length;
  RemoteWriteQueue queue(3, &length);
  EXPECT_EQ(queue.Push(Numbered(1, 5)), 2u) << "1 and 2 make room";
  EXPECT_EQ(length.Value(), 3);

  std::vector<RemoteSample> batch = queue.TakeBatch(2, std::chrono::milliseconds(0));
  EXPECT_EQ(PortsOf(batch), Ports(3, 4));
  EXPECT_EQ(length.Value(), 3) << "the batch in flight still waits to be sent";

  // 5 is queued; 6..9 make 5 queued samples, of which the two oldest go. 3 and 4 are in flight.
  EXPECT_EQ(queue.Push(Numbered(6, 9)), 2u);
  EXPECT_EQ(queue.Length(), 5u);
  queue.FinishBatch();
  EXPECT_EQ(length.Value(), 3);
  EXPECT_EQ(PortsOf(queue.TakeBatch(10, std::chrono::milliseconds(0))), Ports(7, 9));
  queue.FinishBatch();
  EXPECT_TRUE(queue.TakeBatch(10, std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(length.Value(), 0);

  // A run larger than the whole queue keeps its newest samples.
  EXPECT_EQ(queue.Push(Numbered(1, 10)), 7u);
  EXPECT_EQ(PortsOf(queue.TakeBatch(10, std::chrono::milliseconds(0))), Ports(8, 10));
  queue.FinishBatch();

  queue.Close();
  EXPECT_EQ(queue.Push(Numbered(1, 1)), 0u);
  EXPECT_TRUE(queue.TakeBatch(10, std::chrono::hours(1)).empty()) << "a closed queue does not wait";
}

// An HTTP receiver on a loopback port that answers each request with the next scripted status
// (204 once the script is done) and keeps every request.
class ScriptedReceiver {
 public:
  struct Answer {
    int status = 204;
    std::string retryAfter;
    bool hold = false;  // keep the request open until Release
  };
  struct Request {
    httplib::Headers headers;
    std::string body;
    int answered = 0;
  };

  explicit ScriptedReceiver(std::deque<Answer> script) : script_(std::move(script)) {
    server_.Post("/api/v1/write", [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        std::unique_lock lock(mu_);
        if (!script_.empty()) {
          answer = script_.front();
          script_.pop_front();
        }
        requests_.push_back(Request{request.headers, request.body, answer.status});
        changed_.notify_all();
        if (answer.hold) changed_.wait(lock, [this] { return released_; });
      }
      response.status = answer.status;
      if (!answer.retryAfter.empty()) response.set_header("Retry-After", answer.retryAfter);
      if (answer.status >= 400) response.set_content("out of order sample\n", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound and listening already: connections wait in the backlog until the loop accepts them.
  }
  ~ScriptedReceiver() {
    Release();
    server_.stop();
    thread_.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/write"; }

  // Waits (bounded, so that a fault fails instead of hanging) until `count` requests arrived.
  std::vector<Request> WaitForRequests(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
    return requests_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Answer> script_;      // guarded by mu_
  std::vector<Request> requests_;  // guarded by mu_
  bool released_ = false;          // guarded by mu_
  int port_ = 0;
  std::thread thread_;
};

std::vector<std::string> PortsIn(const std::string& body) {
  std::vector<std::string> ports;
  const remotewrite::WriteRequest request = Decode(body);
  for (const auto& series : request.timeseries()) {
    if (series.labels(0).value() == kInBitsSeries) ports.push_back(series.labels(3).value());
  }
  return ports;
}

TEST(RemoteWriteSenderTest, RetriesRefusesAndSendsInOrder) {
  fault::test::LogRecorder log;
  ScriptedReceiver receiver({{.status = 503}, {.status = 429, .retryAfter = "0"}, {.status = 502}, {.status = 204},
                             {.status = 400}, {.status = 200}});
  base::Metrics metrics;
  RemoteWriteSender sender(RemoteWriteOptions{.batchSamples = 2,
                                              .minBackoff = std::chrono::milliseconds(1),
                                              .maxBackoff = std::chrono::milliseconds(4),
                                              .metrics = &metrics});
  ASSERT_TRUE(sender.Start("http://xelb:secret-pass@" + receiver.URL().substr(7), 100));
  sender.Send(Numbered(1, 5));  // three batches: 1-2, 3-4, 5

  const auto requests = receiver.WaitForRequests(6);
  ASSERT_EQ(requests.size(), 6u);
  // The first batch until it is accepted, byte for byte the same body each time.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].body, requests[0].body);
  }
  EXPECT_EQ(PortsIn(requests[0].body), Ports(1, 2));
  EXPECT_EQ(PortsIn(requests[4].body), Ports(3, 4)) << "refused with 400: dropped, not sent again";
  EXPECT_EQ(PortsIn(requests[5].body), Ports(5, 5));
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.find("Content-Encoding")->second, "snappy");
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-protobuf");
    EXPECT_EQ(request.headers.find("X-Prometheus-Remote-Write-Version")->second, "0.1.0");
    EXPECT_EQ(request.headers.find("Authorization")->second, "Basic eGVsYjpzZWNyZXQtcGFzcw==");  // xelb:secret-pass
  }

  // The last request was answered; wait for the sender to have counted it.
  for (int i = 0; i < 3000 && metrics.remoteWrite.samplesSent.Value() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(metrics.remoteWrite.samplesSent.Value(), 3u);
  EXPECT_EQ(metrics.remoteWrite.samplesRejected.Value(), 2u);
  EXPECT_EQ(metrics.remoteWrite.failedAttempts.Value(), 4u);
  EXPECT_EQ(metrics.remoteWrite.queueLength.Value(), 0);
  EXPECT_EQ(sender.QueueLength(), 0u);
  EXPECT_EQ(log.Count("Remote write to http://xelb@127.0.0.1:"), 3) << "the password never shows";
  EXPECT_EQ(log.Count("failed, will retry: HTTP 503 out of order sample"), 1) << "one line for a run of failures";
  EXPECT_EQ(log.Count("answers again after 3 failed attempts"), 1);
  EXPECT_EQ(log.Count("refused 2 samples, dropped: HTTP 400 out of order sample"), 1);
}

// A TCP port of 127.0.0.1 that was free a moment ago (bound, read, closed).
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(RemoteWriteSenderTest, NetworkErrorsKeepTheSamplesUntilTheReceiverAnswers) {
  // A port that nobody listens on: connections are refused until the receiver is there.
  const int port = FreeLoopbackPort();
  base::Metrics metrics;
  RemoteWriteSender sender(RemoteWriteOptions{.minBackoff = std::chrono::milliseconds(1),
                                              .maxBackoff = std::chrono::milliseconds(20),
                                              .metrics = &metrics});
  ASSERT_TRUE(sender.Start("http://127.0.0.1:" + std::to_string(port) + "/api/v1/write", 4));
  sender.Send(Numbered(1, 3));
  for (int i = 0; i < 3000 && metrics.remoteWrite.failedAttempts.Value() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(metrics.remoteWrite.failedAttempts.Value(), 2u);
  sender.Send(Numbered(4, 6));  // 1-3 in flight; 4-6 queued, within the bound
  EXPECT_EQ(metrics.remoteWrite.queueLength.Value(), 6);
  EXPECT_EQ(metrics.remoteWrite.samplesQueueFull.Value(), 0u);

  httplib::Server receiver;
  std::mutex mu;
  std::vector<std::string> arrived;
  receiver.Post("/api/v1/write", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mu);
    for (const std::string& id : PortsIn(request.body)) arrived.push_back(id);
    response.status = 204;
  });
  receiver.set_keep_alive_timeout(0);  // stop() need not wait for the sender's kept connection
  ASSERT_TRUE(receiver.bind_to_port("127.0.0.1", port));
  std::thread serving([&] { receiver.listen_after_bind(); });
  for (int i = 0; i < 3000 && metrics.remoteWrite.samplesSent.Value() < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  receiver.stop();
  serving.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(arrived, Ports(1, 6)) << "nothing lost, in order";
  EXPECT_EQ(metrics.remoteWrite.queueLength.Value(), 0);
}

TEST(RemoteWriteSenderTest, StopAbandonsARequestInFlight) {
  ScriptedReceiver receiver({{.status = 204, .hold = true}});
  RemoteWriteSender sender;
  ASSERT_TRUE(sender.Start(receiver.URL(), 10));
  sender.Send(Numbered(1, 1));
  ASSERT_EQ(receiver.WaitForRequests(1).size(), 1u);
  sender.Stop();  // returns although the receiver never answers; the worker is joined
  sender.Send(Numbered(2, 2));
  EXPECT_EQ(sender.QueueLength(), 1u) << "the abandoned batch; nothing is taken after Stop";
  sender.Stop();
}

TEST(RemoteWriteSenderTest, OnlyHttpURLs) {
  for (const char* url : {"ftp://127.0.0.1/x", "not a url", "unix:/run/x.sock", ""}) {
    RemoteWriteSender sender;
    auto started = sender.Start(url, 10);
    EXPECT_FALSE(started) << url;
    EXPECT_FALSE(sender.Started());
    sender.Send(Numbered(1, 1));
    EXPECT_EQ(sender.QueueLength(), 0u);
  }
  RemoteWriteSender sender;
  ASSERT_TRUE(sender.Start("https://127.0.0.1:1/api/v1/write", 10));
  EXPECT_FALSE(sender.Start("https://127.0.0.1:1/api/v1/write", 10)) << "once";
}

}  // namespace
}  // namespace xelb::performance::test
