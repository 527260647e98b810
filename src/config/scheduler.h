// Runs jobs on cron-style schedules (see schedule.h for the form).
//
// One Scheduler per scheduled service, owned by that service:
//
//   config::Scheduler scheduler_;
//   ...
//   if (scheduler_.Add(spec, [this] { ExecPolling(); })) scheduler_.Start();
//
// At each firing the job starts on a detached thread of its own, whether or not its previous run
// has ended. An exception that escapes a run is caught on that thread and logged with its type,
// its message and a backtrace of the run's thread (taken where the exception is caught, so it
// shows the run, not the throw; frames show names only for symbols the program exports, else
// binary offsets for addr2line); later firings go on as before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/schedule.h"

namespace xelb::config {

// The time source of a Scheduler. Tests give their own to drive firings without the wall clock.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;

  // The current time. Called from the scheduler's timer thread.
  virtual TimePoint Now() = 0;

  // Blocks until Now() has reached `deadline` or a stop is requested on `interrupt`, whichever
  // comes first; returns at once when the stop was requested before the call. May also return
  // early for no reason: the caller checks the time again. `deadline` may be Schedule::kNever.
  virtual void SleepUntil(TimePoint deadline, std::stop_token interrupt) = 0;
};

// The host's wall clock (std::chrono::system_clock). A sleep lasts at most a minute, so that a
// scheduler notices within a minute when the wall clock is set forward or back. One shared
// instance; safe from any thread.
std::shared_ptr<Clock> SystemClock();

class Scheduler {
 public:
  using Job = std::function<void()>;

  // A scheduler on the host's wall clock.
  Scheduler();
  // A scheduler on `clock`, which it keeps alive as long as it needs it.
  explicit Scheduler(std::shared_ptr<Clock> clock);

  // Stops the timer thread (see Stop). Runs still going are not waited for.
  ~Scheduler();

  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Registers `job` to run at every firing of `spec`. Returns false, registers nothing and logs
  // nothing when the schedule is rejected by ParseSchedule (the job then simply never runs).
  // May be called before or after Start, from any thread; added after Start, the job's first
  // firing is the first one after this call. The job is copied; each run calls
  // the copy, which lives until the last run that uses it has ended (even past the scheduler's
  // own end): whatever the job refers to must outlive its runs.
  bool Add(std::string_view spec, Job job);

  // Starts the timer thread. Each job's first firing is the first one after this call. A second
  // call, or a call after Stop, does nothing. Fails only when no thread can be created
  // (std::system_error).
  void Start();

  // Ends the timer thread and waits for it: no firing begins after Stop returns. Runs already
  // started go on, on their own threads, without touching the scheduler. Idempotent; may be
  // called from any thread, a run of this scheduler included.
  void Stop();

 private:
  // What a run needs; shared with the run's thread, so a run never reaches into the scheduler.
  struct Target {
    std::string spec;  // named in the log line of a failed run
    Job job;
  };
  struct Entry {
    Schedule schedule;
    std::shared_ptr<const Target> target;
    Schedule::TimePoint next = Schedule::kNever;
  };

  void timerLoop();

  const std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  std::vector<Entry> entries_;                 // guarded by mu_
  bool started_ = false;                       // guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
  std::optional<std::stop_source> wakeTimer_;  // guarded by mu_; interrupts the timer's current sleep
  std::thread timer_;                          // guarded by mu_; joined by Stop outside the lock
};

}  // namespace xelb::config
