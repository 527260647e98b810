#include "config/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"

namespace xelb::config {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::HasSubstr;
using TimePoint = Schedule::TimePoint;

// How long a test waits for something that another thread should do promptly.
constexpr auto kPatience = std::chrono::seconds(10);

TimePoint At(std::time_t secondsSinceEpoch) { return TimePoint{seconds{secondsSinceEpoch}}; }
constexpr std::time_t kStart = 1'797'334'564;  // 2026-12-15T11:36:04Z

// A clock that moves only when the test sets it, and tells the test when the scheduler sleeps.
// Each Set wakes the sleeping scheduler once, so each Set is followed by exactly one new sleep.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}

  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void SleepUntil(TimePoint deadline, std::stop_token interrupt) override {
    std::unique_lock lock(mu_);
    ++sleeps_;
    lastDeadline_ = deadline;
    changed_.notify_all();
    // Like the wall clock, returns early when the time is set (also backwards).
    const int sets = sets_;
    changed_.wait(lock, interrupt, [&] { return now_ >= deadline || sets_ != sets; });
  }

  // Waits until the scheduler has begun its `count`-th sleep; returns that sleep's deadline.
  TimePoint AwaitSleep(int count) {
    std::unique_lock lock(mu_);
    bool slept = changed_.wait_for(lock, kPatience, [&] { return sleeps_ >= count; });
    EXPECT_TRUE(slept) << "the scheduler never began sleep " << count;
    return lastDeadline_;
  }

  void Set(TimePoint now) {
    std::lock_guard lock(mu_);
    now_ = now;
    ++sets_;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  TimePoint now_;        // guarded by mu_
  int sleeps_ = 0;       // guarded by mu_
  int sets_ = 0;         // guarded by mu_
  TimePoint lastDeadline_;  // guarded by mu_
};

// Counts events of other threads; tests wait for a count.
class Counter {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
    changed_.notify_all();
  }
  bool AwaitAtLeast(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }
  int Value() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;  // guarded by mu_
};

// A gate that holds runs until the test opens it.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    opened_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by mu_
};

// Collects log lines for the life of the fixture.
class LogCapture {
 public:
  LogCapture() {
    base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      lineCount_.Add();
    });
  }
  ~LogCapture() { base::SetLogSink(nullptr); }
  bool AwaitLines(int count) { return lineCount_.AwaitAtLeast(count); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  Counter lineCount_;
};

TEST(SchedulerTest, FiresAtTheScheduledTimes) {
  auto clock = std::make_shared<ManualClock>(At(kStart));
  Counter runs;
  std::vector<TimePoint> runTimes;  // written by runs that the test waits for one at a time
  std::mutex runTimesMu;
  Scheduler scheduler(clock);
  ASSERT_TRUE(scheduler.Add("*/30 * * * * *", [&] {
    {
      std::lock_guard lock(runTimesMu);
      runTimes.push_back(clock->Now());
    }
    runs.Add();
  }));
  scheduler.Start();

  EXPECT_EQ(clock->AwaitSleep(1), At(kStart + 26));  // 11:36:30
  clock->Set(At(kStart + 26));
  ASSERT_TRUE(runs.AwaitAtLeast(1));
  EXPECT_EQ(clock->AwaitSleep(2), At(kStart + 56));  // 11:37:00
  clock->Set(At(kStart + 56));
  ASSERT_TRUE(runs.AwaitAtLeast(2));
  std::lock_guard lock(runTimesMu);
  EXPECT_EQ(runTimes, (std::vector<TimePoint>{At(kStart + 26), At(kStart + 56)}));
}

TEST(SchedulerTest, RejectedSpecRegistersNothingAndLogsNothing) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>(At(kStart));
  Scheduler scheduler(clock);
  for (const char* spec : {"*/5 * * * *", "61 * * * * *", "@every 0s", "garbage"}) {
    EXPECT_FALSE(scheduler.Add(spec, [] { FAIL() << "a rejected job ran"; })) << spec;
  }
  scheduler.Start();
  EXPECT_EQ(clock->AwaitSleep(1), Schedule::kNever);
  scheduler.Stop();
  EXPECT_THAT(log.Lines(), testing::IsEmpty());
}

TEST(SchedulerTest, FailedRunIsLoggedWithTraceAndLaterFiringsGoOn) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>(At(kStart));
  Counter runs;
  Scheduler scheduler(clock);
  ASSERT_TRUE(scheduler.Add("@every 1m", [&] {
    runs.Add();
    if (runs.Value() == 1) throw std::runtime_error("disk on fire");
    throw 42;
  }));
  scheduler.Start();

  for (int firing = 1; firing <= 2; ++firing) {
    clock->Set(clock->AwaitSleep(firing));
    ASSERT_TRUE(log.AwaitLines(firing));
  }
  EXPECT_EQ(runs.Value(), 2);
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("scheduled run of \"@every 1m\" failed: std::runtime_error: disk on fire\n"));
  EXPECT_THAT(lines[1], HasSubstr("scheduled run of \"@every 1m\" failed: int: (not a std::exception)\n"));
  for (const std::string& line : lines) {
    EXPECT_THAT(line, HasSubstr("trace of the run's thread:\n    #0 "));
    EXPECT_THAT(line, HasSubstr("\n    #1 "));
  }
}

TEST(SchedulerTest, SlowRunDoesNotDelayTheNextFiring) {
  auto clock = std::make_shared<ManualClock>(At(kStart));
  Counter started;
  Counter finished;
  Gate gate;
  Scheduler scheduler(clock);
  ASSERT_TRUE(scheduler.Add("@every 1m", [&] {
    started.Add();
    gate.Pass();
    finished.Add();
  }));
  scheduler.Start();

  EXPECT_EQ(clock->AwaitSleep(1), At(kStart + 60));
  clock->Set(At(kStart + 60));
  ASSERT_TRUE(started.AwaitAtLeast(1));
  EXPECT_EQ(clock->AwaitSleep(2), At(kStart + 120));  // "@every" keeps its pace from the due time
  clock->Set(At(kStart + 120));
  ASSERT_TRUE(started.AwaitAtLeast(2));  // while the first run still waits at the gate
  EXPECT_EQ(finished.Value(), 0);
  gate.Open();
  EXPECT_TRUE(finished.AwaitAtLeast(2));
}

TEST(SchedulerTest, DestroyedWhileARunGoesOn) {
  auto clock = std::make_shared<ManualClock>(At(kStart));
  Counter started;
  Counter finished;
  Gate gate;
  auto scheduler = std::make_unique<Scheduler>(clock);
  ASSERT_TRUE(scheduler->Add("@every 1s", [&] {
    started.Add();
    gate.Pass();
    finished.Add();
  }));
  scheduler->Start();
  clock->Set(clock->AwaitSleep(1));
  ASSERT_TRUE(started.AwaitAtLeast(1));

  scheduler.reset();  // returns without waiting for the run
  clock->Set(At(kStart + 3600));
  gate.Open();
  EXPECT_TRUE(finished.AwaitAtLeast(1));
  EXPECT_EQ(started.Value(), 1);
}

TEST(SchedulerTest, ClockJumpsAndLateAdditionsReplanTheNextFiring) {
  auto clock = std::make_shared<ManualClock>(At(kStart));
  Counter runs;
  Scheduler scheduler(clock);
  ASSERT_TRUE(scheduler.Add("00 */5 * * * *", [&] { runs.Add(); }));
  scheduler.Start();
  EXPECT_EQ(clock->AwaitSleep(1), At(kStart + 236));  // 11:40:00

  // Three hours ahead at once: one run, then the next firing after the new time, no burst.
  clock->Set(At(kStart + 3 * 3600));  // 14:36:04
  ASSERT_TRUE(runs.AwaitAtLeast(1));
  EXPECT_EQ(clock->AwaitSleep(2), At(kStart + 3 * 3600 + 236));

  // A day back: the next firing follows the clock back instead of waiting out the day.
  clock->Set(At(kStart - 86400 + 60));  // 11:37:04 the day before
  EXPECT_EQ(clock->AwaitSleep(3), At(kStart - 86400 + 236));
  EXPECT_EQ(runs.Value(), 1);

  // A job added while the timer sleeps makes it plan again.
  ASSERT_TRUE(scheduler.Add("*/10 * * * * *", [&] { runs.Add(); }));
  EXPECT_EQ(clock->AwaitSleep(4), At(kStart - 86400 + 66));  // 11:37:10
}

TEST(SchedulerTest, SystemClockSchedulerStopsPromptlyWhenIdle) {
  Scheduler scheduler;
  ASSERT_TRUE(scheduler.Add("0 0 0 1 1 *", [] {}));
  scheduler.Start();
  scheduler.Start();  // a second start does nothing
  scheduler.Stop();
  scheduler.Stop();
}

}  // namespace
}  // namespace xelb::config
