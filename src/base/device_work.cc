#include "base/device_work.h"

#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace xelb::base {

DeviceWork::~DeviceWork() { WaitIdle(); }

void DeviceWork::SetLimit(size_t limit) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    limit_ = limit == 0 ? 1 : limit;
    start = wantWorkerLocked();
  }
  if (start) startWorker("");
}

void DeviceWork::SetThreads(size_t threads) {
  std::lock_guard lock(mu_);
  threads_ = threads == 0 ? 1 : threads;
}

bool DeviceWork::Submit(const std::string& device, std::function<void()> work, std::function<void()> released) {
  return SubmitAsync(
      device,
      [work = std::move(work)](Done done) {
        // Done runs also when the work throws; the exception goes on to the worker's log line.
        struct EndsDevice {
          Done& done;
          ~EndsDevice() { done(); }
        } ends{done};
        work();
      },
      std::move(released));
}

bool DeviceWork::SubmitAsync(const std::string& device, std::function<void(Done)> start,
                             std::function<void()> released) {
  {
    std::lock_guard lock(mu_);
    if (!busy_.insert(device).second) return false;
    queue_.push_back(Item{device, std::move(start), std::move(released)});
    if (!wantWorkerLocked()) return true;
  }
  startWorker(device);
  return true;
}

void DeviceWork::Post(const std::string& device, std::function<void()> step) {
  {
    std::lock_guard lock(mu_);
    steps_.push_back(Step{device, std::move(step)});
    if (!wantWorkerLocked()) return;
  }
  startWorker(device);
}

bool DeviceWork::wantWorkerLocked() {
  const size_t startable = inProgress_ < limit_ ? std::min(queue_.size(), limit_ - inProgress_) : 0;
  const size_t runnable = steps_.size() + startable;
  // Idle workers are none: a worker ends as soon as it finds nothing to run.
  if (runnable <= workers_ || workers_ >= threads_) return false;
  ++workers_;
  peakWorkers_ = std::max(peakWorkers_, workers_);
  return true;
}

void DeviceWork::startWorker(const std::string& device) {
  try {
    // Detached: a worker ends by itself when nothing is left, and the destructor waits for the
    // count of workers, which the last one lowers as its very last touch of this object.
    std::thread([this] { workerLoop(); }).detach();
  } catch (const std::system_error& error) {
    Logf("No thread for the work of device {}, it runs on the caller's: {}", device, error.what());
    workerLoop();
  }
}

void DeviceWork::workerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      lock.unlock();
      try {
        step.run();
      } catch (const std::exception& error) {
        Logf("Work of device {} failed: {}", step.device, error.what());
      }
      step.run = nullptr;
      lock.lock();
      continue;
    }
    if (queue_.empty() || inProgress_ >= limit_) break;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    ++inProgress_;
    peakInProgress_ = std::max(peakInProgress_, inProgress_);
    lock.unlock();
    // The device ends once, whichever comes first of its Done and an exception of its start.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::function<void()>>(std::move(item.released));
    Done done = [this, device = item.device, ended, released] {
      if (!ended->exchange(true)) finish(device, *released);
    };
    try {
      item.start(done);
    } catch (const std::exception& error) {
      Logf("Work of device {} failed: {}", item.device, error.what());
      done();
    }
    // The start function (and what it captured) goes before the worker looks for more.
    item.start = nullptr;
    done = nullptr;
    lock.lock();
  }
  --workers_;
  idle_.notify_all();  // under the lock: a waiter may destroy this object once it sees the end
}

void DeviceWork::finish(const std::string& device, const std::function<void()>& released) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    --inProgress_;
    busy_.erase(device);
    ++finishing_;
    start = wantWorkerLocked();
  }
  if (released) released();
  if (start) startWorker(device);
  std::lock_guard lock(mu_);
  --finishing_;
  idle_.notify_all();  // under the lock, the last touch: a waiter may destroy this object next
}

void DeviceWork::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && steps_.empty() && busy_.empty() && workers_ == 0 && finishing_ == 0;
  });
}

size_t DeviceWork::Busy() const {
  std::lock_guard lock(mu_);
  return busy_.size();
}

size_t DeviceWork::PeakWorkers() const {
  std::lock_guard lock(mu_);
  return peakWorkers_;
}

size_t DeviceWork::PeakInProgress() const {
  std::lock_guard lock(mu_);
  return peakInProgress_;
}

}  // namespace xelb::base
