#include "config/scheduler.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "base/go_format.h"
#include "base/log.h"

namespace xelb::config {
namespace {

using TimePoint = Schedule::TimePoint;

class WallClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }

  void SleepUntil(TimePoint deadline, std::stop_token interrupt) override {
    // Waits on the steady clock in slices of at most a minute, so that a wall clock set forward
    // or back is noticed within a minute (a wait for a wall-clock deadline would not notice it
    // being set back), and a far deadline such as kNever needs no overflowing arithmetic.
    const TimePoint now = Now();
    if (deadline <= now) return;
    const auto slice = deadline > now + kLongestSlice ? std::chrono::system_clock::duration(kLongestSlice)
                                                      : deadline - now;
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    wake.wait_for(lock, interrupt, slice, [] { return false; });
  }

 private:
  static constexpr std::chrono::minutes kLongestSlice{1};
};

std::string demangle(const char* name) {
  if (name == nullptr) return "?";
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return text;
}

// "binary(mangled+0x1f) [0x4005d4]" with the function name made readable.
std::string readableFrame(const char* frame) {
  std::string_view text(frame);
  size_t open = text.find('(');
  size_t plus = text.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(text);
  std::string mangled(text.substr(open + 1, plus - open - 1));
  return std::string(text.substr(0, open + 1)) + demangle(mangled.c_str()) + std::string(text.substr(plus));
}

// The stack of the calling thread, one frame per line ("#0 binary(function+0x1f) [0x4005d4]").
std::vector<std::string> backtraceLines() {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  char** symbols = backtrace_symbols(frames, count);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string frame = symbols != nullptr ? readableFrame(symbols[i]) : base::GoPointer(frames[i]);
    lines.push_back(fmt::format("  #{} {}", i, frame));
  }
  std::free(symbols);
  return lines;
}

// One log event: the failure, then the trace on lines of their own (indented by the logger).
void logFailedRun(const std::string& spec, const std::string& type, std::string_view what) {
  std::vector<std::string> lines = {
      fmt::format("scheduled run of {} failed: {}: {}", base::GoQuote(spec), type, what),
      "trace of the run's thread:",
  };
  std::vector<std::string> trace = backtraceLines();
  lines.insert(lines.end(), trace.begin(), trace.end());
  base::LogLines(lines);
}

// The body of a run's thread. It holds the run's target alone, never the scheduler.
template <typename Target>
void runCaught(const Target& target) {
  try {
    target.job();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind to the end
  } catch (const std::exception& e) {
    logFailedRun(target.spec, demangle(typeid(e).name()), e.what());
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    logFailedRun(target.spec, demangle(type != nullptr ? type->name() : nullptr), "(not a std::exception)");
  }
}

template <typename Target>
void startRun(const std::shared_ptr<const Target>& target) {
  try {
    std::thread([target] { runCaught(*target); }).detach();
  } catch (const std::system_error& e) {
    base::Log(fmt::format("scheduled run of {} not started: {}", base::GoQuote(target->spec), e.what()));
  }
}

// The firing after one at `due`, seen at `now`: firings missed while the timer was late or the
// clock jumped ahead are dropped, not run in a burst; "@every" keeps its pace from `due`.
TimePoint followingFiring(const Schedule& schedule, TimePoint due, TimePoint now) {
  TimePoint next = schedule.Next(due);
  return next > now ? next : schedule.Next(now);
}

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<WallClock>();
  return clock;
}

Scheduler::Scheduler() : Scheduler(SystemClock()) {}

Scheduler::Scheduler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Scheduler::~Scheduler() { Stop(); }

bool Scheduler::Add(std::string_view spec, Job job) {
  base::Expected<Schedule> schedule = ParseSchedule(spec);
  if (!schedule) return false;
  Entry entry{*schedule, std::make_shared<const Target>(Target{std::string(spec), std::move(job)})};

  std::lock_guard lock(mu_);
  if (started_) {
    entry.next = entry.schedule.Next(clock_->Now());
    if (wakeTimer_) wakeTimer_->request_stop();  // the timer plans its sleep again
  }
  entries_.push_back(std::move(entry));
  return true;
}

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_ || stopping_) return;
  const TimePoint now = clock_->Now();
  for (Entry& entry : entries_) entry.next = entry.schedule.Next(now);
  timer_ = std::thread([this] { timerLoop(); });
  started_ = true;
}

void Scheduler::Stop() {
  std::thread timer;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (wakeTimer_) wakeTimer_->request_stop();
    timer = std::move(timer_);
  }
  if (timer.joinable()) timer.join();
}

void Scheduler::timerLoop() {
  TimePoint previousNow = clock_->Now();
  while (true) {
    const TimePoint now = clock_->Now();
    std::vector<std::shared_ptr<const Target>> due;
    std::stop_source interrupt;
    TimePoint wake = Schedule::kNever;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      const bool clockWentBack = now < previousNow;
      for (Entry& entry : entries_) {
        if (clockWentBack) {
          entry.next = entry.schedule.Next(now);  // else the next firing would wait out the jump
        } else if (entry.next <= now) {
          due.push_back(entry.target);
          entry.next = followingFiring(entry.schedule, entry.next, now);
        }
        wake = std::min(wake, entry.next);
      }
      wakeTimer_ = interrupt;
    }
    previousNow = now;
    for (const auto& target : due) startRun(target);
    clock_->SleepUntil(wake, interrupt.get_token());
  }
}

}  // namespace xelb::config
