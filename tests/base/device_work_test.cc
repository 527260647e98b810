#include "base/device_work.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace xelb::base {
namespace {

// Work that waits without a thread, as an SNMP request does: each start keeps its Done until
// the test (standing for the engine's threads) ends it.
class HeldDevices {
 public:
  void waitForStarted(size_t count) {
    std::unique_lock lock(mu_);
    started_.wait(lock, [&] { return dones_.size() >= count; });
  }
  std::function<void(DeviceWork::Done)> start() {
    return [this](DeviceWork::Done done) {
      std::lock_guard lock(mu_);
      dones_.push_back(std::move(done));
      started_.notify_all();
    };
  }
  // Ends every device started so far, from a thread of its own.
  void endAll() {
    std::vector<DeviceWork::Done> ending;
    {
      std::lock_guard lock(mu_);
      ending.swap(dones_);
      ended_ += ending.size();
    }
    std::thread([ending] {
      for (const auto& done : ending) done();
    }).join();
  }
  size_t ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  std::mutex mu_;
  std::condition_variable started_;
  std::vector<DeviceWork::Done> dones_;
  size_t ended_ = 0;
};

TEST(DeviceWork, DevicesWaitingWithoutAThreadAreBoundedByTheLimitNotByTheThreads) {
  HeldDevices held;
  DeviceWork work(/*limit=*/20, /*threads=*/2);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(work.SubmitAsync("10.0.0." + std::to_string(i), held.start()));
  held.waitForStarted(20);
  EXPECT_EQ(work.Busy(), 50u);
  held.endAll();  // the next 20 start as these end
  held.waitForStarted(20);
  held.endAll();
  held.waitForStarted(10);
  held.endAll();
  work.WaitIdle();
  EXPECT_EQ(held.ended(), 50u);
  EXPECT_EQ(work.PeakInProgress(), 20u);
  EXPECT_LE(work.PeakWorkers(), 2u);
  EXPECT_EQ(work.Busy(), 0u);
}

TEST(DeviceWork, ADeviceInProgressIsRefusedUntilItsDoneAndStepsRunOnTheWorkers) {
  HeldDevices held;
  DeviceWork work(/*limit=*/4, /*threads=*/1);
  ASSERT_TRUE(work.SubmitAsync("10.0.0.1", held.start()));
  held.waitForStarted(1);
  EXPECT_FALSE(work.SubmitAsync("10.0.0.1", held.start()));
  EXPECT_FALSE(work.Submit("10.0.0.1", [] {}));

  // A step posted by a completion runs on a worker; the device is free once the step ends it.
  std::mutex mu;
  std::condition_variable stepped;
  bool ranStep = false;
  held.endAll();  // the first device ends
  ASSERT_TRUE(work.SubmitAsync("10.0.0.1", [&](DeviceWork::Done done) {
    work.Post("10.0.0.1", [&, done] {
      EXPECT_FALSE(work.Submit("10.0.0.1", [] {}));  // still in progress during its step
      done();
      std::lock_guard lock(mu);
      ranStep = true;
      stepped.notify_all();
    });
  }));
  {
    std::unique_lock lock(mu);
    stepped.wait(lock, [&] { return ranStep; });
  }
  work.WaitIdle();
  EXPECT_TRUE(work.Submit("10.0.0.1", [] {}));
  work.WaitIdle();
}

TEST(DeviceWork, AThrowingStartOrWorkFreesItsDeviceOnceAndReleasesIt) {
  DeviceWork work(/*limit=*/8, /*threads=*/2);
  std::mutex mu;
  int released = 0;
  auto release = [&] {
    std::lock_guard lock(mu);
    ++released;
  };
  ASSERT_TRUE(work.SubmitAsync("10.0.0.1", [](DeviceWork::Done) { throw std::runtime_error("no store"); }, release));
  // Done called, then a throw: the device still ends once.
  ASSERT_TRUE(work.SubmitAsync(
      "10.0.0.2",
      [](DeviceWork::Done done) {
        done();
        throw std::runtime_error("after done");
      },
      release));
  ASSERT_TRUE(work.Submit("10.0.0.3", [] { throw std::runtime_error("no agent"); }, release));
  work.WaitIdle();
  EXPECT_EQ(work.Busy(), 0u);
  EXPECT_EQ(released, 3);
  for (const char* device : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) EXPECT_TRUE(work.Submit(device, [] {}));
  work.WaitIdle();
}

}  // namespace
}  // namespace xelb::base
