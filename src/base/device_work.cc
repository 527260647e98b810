#include "base/device_work.h"

#include <exception>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace xelb::base {

DeviceWork::~DeviceWork() { WaitIdle(); }

void DeviceWork::SetLimit(size_t limit) {
  std::lock_guard lock(mu_);
  limit_ = limit == 0 ? 1 : limit;
}

bool DeviceWork::Submit(const std::string& device, std::function<void()> work, std::function<void()> released) {
  {
    std::lock_guard lock(mu_);
    if (!busy_.insert(device).second) return false;
    queue_.push_back(Item{device, std::move(work), std::move(released)});
    if (workers_ >= limit_) return true;
    ++workers_;
    peakWorkers_ = std::max(peakWorkers_, workers_);
  }
  try {
    // Detached: a worker ends by itself when the queue is empty, and the destructor waits for
    // the count of workers, which the last one lowers as its very last touch of this object.
    std::thread([this] { workerLoop(); }).detach();
  } catch (const std::system_error& error) {
    Logf("No thread for the work of device {}, it runs on the caller's: {}", device, error.what());
    workerLoop();
  }
  return true;
}

void DeviceWork::workerLoop() {
  std::unique_lock lock(mu_);
  while (!queue_.empty()) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      item.work();
    } catch (const std::exception& error) {
      Logf("Work of device {} failed: {}", item.device, error.what());
    }
    // The work (and what it captured) ends before the device counts as free again.
    item.work = nullptr;
    lock.lock();
    busy_.erase(item.device);
    if (item.released) {
      lock.unlock();
      item.released();
      lock.lock();
    }
  }
  --workers_;
  idle_.notify_all();  // under the lock: a waiter may destroy this object once it sees the end
}

void DeviceWork::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_.empty() && workers_ == 0; });
}

size_t DeviceWork::Busy() const {
  std::lock_guard lock(mu_);
  return busy_.size();
}

size_t DeviceWork::PeakWorkers() const {
  std::lock_guard lock(mu_);
  return peakWorkers_;
}

}  // namespace xelb::base
