// The per-device work of one scheduled service (synchronisation, detection, polling): at most a
// set number of devices in progress at once, and never two runs of one device at the same time.
//
// A device's work is started on a worker thread and ends when it calls its `Done`. Work that
// waits for the network (an SNMP request on the engine) does not hold the worker meanwhile: it
// starts the request, returns, and the request's completion posts the next step of the device
// (Post) or calls Done. So the devices in progress are bounded by `limit`, the threads by
// `threads`: a run of ten thousand devices costs a few threads, whatever its waiting. Blocking
// work (Submit) holds its worker for the whole of it; its devices in progress are bounded by
// both numbers.
//
// Workers start when work is queued and end when nothing is left to run. A device whose previous
// work is still queued or in progress is refused (Submit returns false): the caller logs that it
// skips it.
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
  // Ends the work of one device; call it exactly once, from any thread (also from the start
  // function itself or a step).
  using Done = std::function<void()>;

  explicit DeviceWork(size_t limit = kDefaultLimit, size_t threads = kDefaultThreads)
      : limit_(limit == 0 ? 1 : limit), threads_(threads == 0 ? 1 : threads) {}
  // Waits for the queued work, the devices in progress and the workers.
  ~DeviceWork();
  DeviceWork(const DeviceWork&) = delete;
  DeviceWork& operator=(const DeviceWork&) = delete;

  static constexpr size_t kDefaultLimit = 1000;
  static constexpr size_t kDefaultThreads = 2;

  // The most devices in progress from now on (0 counts as 1).
  void SetLimit(size_t limit);
  // The most worker threads from now on (0 counts as 1); workers already running stay until
  // nothing is left to run.
  void SetThreads(size_t threads);

  // Queues blocking `work` for `device`; it holds a worker until it returns. False, and nothing
  // queued, when the device's previous work is still queued or in progress. An exception that
  // escapes `work` is logged with the device. When no worker thread can be started the queue is
  // worked off on the calling thread. `released` (may be empty) is called once the device is
  // free again, also when the work threw.
  bool Submit(const std::string& device, std::function<void()> work, std::function<void()> released = {});

  // Queues `start` for `device`: called on a worker with the Done that ends the device's work.
  // Refusal, exceptions (which end the device's work as if Done was called) and `released` as
  // for Submit.
  bool SubmitAsync(const std::string& device, std::function<void(Done)> start, std::function<void()> released = {});

  // Runs `step` (the next step of a device already in progress) on a worker, before any device
  // not yet started. An exception that escapes it is logged with `device`, and nothing else is
  // done: a step that may throw must end its device itself.
  void Post(const std::string& device, std::function<void()> step);

  // Blocks until nothing is queued or in progress.
  void WaitIdle();

  // Devices queued or in progress now.
  size_t Busy() const;
  // The most worker threads that ran at once so far.
  size_t PeakWorkers() const;
  // The most devices in progress at once so far.
  size_t PeakInProgress() const;

 private:
  struct Item {
    std::string device;
    std::function<void(Done)> start;
    std::function<void()> released;
  };
  struct Step {
    std::string device;
    std::function<void()> run;
  };
  // True when one more worker should start for what is runnable now; counts it. With mu_ held.
  bool wantWorkerLocked();
  void startWorker(const std::string& device);
  // Runs steps and starts devices while there are any to run, then ends; counted in workers_
  // by whoever started it.
  void workerLoop();
  void finish(const std::string& device, const std::function<void()>& released);

  mutable std::mutex mu_;
  std::condition_variable idle_;
  size_t limit_;                 // guarded by mu_
  size_t threads_;               // guarded by mu_
  std::deque<Item> queue_;       // guarded by mu_: devices not yet started
  std::deque<Step> steps_;       // guarded by mu_
  std::set<std::string> busy_;   // guarded by mu_: queued or in progress
  size_t inProgress_ = 0;        // guarded by mu_: started and not yet done
  size_t workers_ = 0;           // guarded by mu_: threads running
  size_t finishing_ = 0;         // guarded by mu_: ends of devices still calling back
  size_t peakWorkers_ = 0;       // guarded by mu_
  size_t peakInProgress_ = 0;    // guarded by mu_
};

}  // namespace xelb::base
