// Cost of one store call on a database of 1000 devices: one GetDevice (take the idle connection,
// select by key, give it back) and one UpdateObj (the same around an upsert in its own
// transaction). The database lies in a fresh temporary directory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "store/store.h"

namespace {

using xelb::model::Device;
using xelb::store::Store;

constexpr int kDevices = 1000;

std::string deviceIP(int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// A store with kDevices devices in a temporary home, removed when the benchmark ends.
class DeviceStore {
 public:
  DeviceStore() {
    char pattern[] = "/tmp/xelb-bench-XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directory(home_ + "/db");
    store_.SetHome(home_);
    for (int i = 0; i < kDevices; ++i) {
      store_.SaveDevice({.IP = deviceIP(i), .Type = "Linux", .Name = "device-" + std::to_string(i),
                         .Community = "public", .Online = true, .Monitor = true});
    }
  }
  ~DeviceStore() { std::filesystem::remove_all(home_); }
  Store& store() { return store_; }

 private:
  std::string home_;
  Store store_;
};

void BM_GetDevice(benchmark::State& state) {
  DeviceStore fixture;
  int i = 0;
  for (auto _ : state) {
    Device device;
    fixture.store().GetDevice(deviceIP(i++ % kDevices), device);
    benchmark::DoNotOptimize(device);
  }
}
BENCHMARK(BM_GetDevice)->Unit(benchmark::kMicrosecond);

void BM_UpdateObj(benchmark::State& state) {
  DeviceStore fixture;
  int i = 0;
  for (auto _ : state) {
    Device device{.IP = deviceIP(i % kDevices), .Type = "Linux", .Name = "renamed-" + std::to_string(i)};
    fixture.store().UpdateObj(device);
    ++i;
  }
}
BENCHMARK(BM_UpdateObj)->Unit(benchmark::kMicrosecond);

}  // namespace
