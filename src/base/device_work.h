// The per-device work of one scheduled service (synchronisation, detection, polling): at most a
// set number of devices in progress at once, and never two runs of one device at the same time.
//
// Work is queued per device and done by worker threads that start when work is queued and end
// when the queue is empty, at most `limit` of them: a run of ten thousand devices costs `limit`
// threads, not ten thousand. A device whose previous work is still queued or in progress is
// refused (Submit returns false): the caller logs that it skips it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace xelb::base {

class DeviceWork {
 public:
  explicit DeviceWork(size_t limit = kDefaultLimit) : limit_(limit == 0 ? 1 : limit) {}
  // Waits for the queued work and the workers.
  ~DeviceWork();
  DeviceWork(const DeviceWork&) = delete;
  DeviceWork& operator=(const DeviceWork&) = delete;

  static constexpr size_t kDefaultLimit = 8;

  // The most devices in progress from now on (0 counts as 1); workers already running stay
  // until the queue is empty.
  void SetLimit(size_t limit);

  // Queues `work` for `device`. False, and nothing queued, when the device's previous work is
  // still queued or in progress. An exception that escapes `work` is logged with the device.
  // When no worker thread can be started the queue is worked off on the calling thread.
  // `released` (may be empty) is called once the device is free again, also when the work threw.
  bool Submit(const std::string& device, std::function<void()> work, std::function<void()> released = {});

  // Blocks until nothing is queued or in progress.
  void WaitIdle();

  // Devices queued or in progress now.
  size_t Busy() const;
  // The most worker threads that ran at once so far.
  size_t PeakWorkers() const;

 private:
  // Works off the queue, then ends; counted in workers_ by whoever started it.
  void workerLoop();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  size_t limit_;                                                  // guarded by mu_
  struct Item {
    std::string device;
    std::function<void()> work;
    std::function<void()> released;
  };
  std::deque<Item> queue_;                                         // guarded by mu_
  std::set<std::string> busy_;                                     // guarded by mu_: queued or in progress
  size_t workers_ = 0;                                             // guarded by mu_: threads running
  size_t peakWorkers_ = 0;                                         // guarded by mu_
};

}  // namespace xelb::base
