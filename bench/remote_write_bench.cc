// Remote write: the cost of turning one polling run of 100,000 ports into request bodies
// (protobuf WriteRequest, then snappy), in batches of 1000 samples as the sender sends them.
// Prints samples per second and the bytes per sample before and after compression.
//
//   xelb_remote_write_bench [ports] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "performance/remote_write_codec.h"

namespace {

using xelb::performance::RemoteSample;

// 48 ports on each of ports/48 devices, names as switches give them.
std::vector<RemoteSample> pollingRun(int ports, int64_t timestampMs) {
  std::vector<RemoteSample> samples;
  samples.reserve(ports);
  for (int i = 0; i < ports; ++i) {
    const int device = i / 48, index = i % 48 + 1;
    const std::string ip = "10." + std::to_string(device / 65536 % 256) + "." + std::to_string(device / 256 % 256) +
                           "." + std::to_string(device % 256);
    samples.push_back(RemoteSample{.deviceIP = ip,
                                   .deviceName = "access-switch-" + std::to_string(device),
                                   .portID = ip + ":" + std::to_string(index),
                                   .portName = "GigabitEthernet1/0/" + std::to_string(index),
                                   .timestampMs = timestampMs,
                                   .inBits = 1'000'000 + 7919LL * i,
                                   .outBits = 250'000 + 104729LL * i});
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const int ports = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  constexpr size_t kBatch = 1000;  // RemoteWriteOptions::batchSamples
  const std::vector<RemoteSample> run = pollingRun(ports, 1'700'000'000'000);
  double best = 1e300;
  size_t raw = 0, compressed = 0;
  for (int round = 0; round < rounds; ++round) {
    raw = compressed = 0;
    const auto started = std::chrono::steady_clock::now();
    for (size_t at = 0; at < run.size(); at += kBatch) {
      std::span<const RemoteSample> batch(run.data() + at, std::min(kBatch, run.size() - at));
      const std::string request = xelb::performance::EncodeWriteRequest(batch);
      raw += request.size();
      compressed += xelb::performance::SnappyCompress(request).size();
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  std::printf("remote write bodies for %d ports (batches of %zu, best of %d): %.3f s, %.0f samples/s\n", ports, kBatch,
              rounds, best, ports / best);
  std::printf("bytes per sample (in and out of one port): %.1f protobuf, %.1f snappy\n",
              static_cast<double>(raw) / ports, static_cast<double>(compressed) / ports);
  return 0;
}
