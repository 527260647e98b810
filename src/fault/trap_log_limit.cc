/*
 * Thins log lines per source: Admit finds or makes the source's window under one mutex, restarts
 * it once expired, then either grants the line or counts it as suppressed.
 */
#include "fault/trap_log_limit.h"

#include <utility>

namespace xelb::fault {

TrapLogLimiter::TrapLogLimiter(Clock now) : now_(std::move(now)) {}

TrapLogLimiter::Admission TrapLogLimiter::Admit(const std::string& source) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  auto found = windows_.find(source);
  Window& window = found != windows_.end() ? found->second : remember(source, now);
  Admission admission;
  // With 13 lines in one window 10 pass, and the first line after its 60 seconds reports 3.
  if (now - window.opened >= kTrapLogWindow) {
    admission.suppressed = window.suppressed;
    window = Window{.opened = now};
  }
  if (window.logged < kTrapLinesPerWindow) {
    ++window.logged;
    admission.log = true;
  } else {
    ++window.suppressed;
  }
  return admission;
}

TrapLogLimiter::Window& TrapLogLimiter::remember(const std::string& source, std::chrono::steady_clock::time_point now) {
  if (windows_.size() >= kTrapLogSources) {
    // Both containers hold the same sources, so an eviction must shrink both.
    windows_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(source);
  return windows_.emplace(source, Window{.opened = now}).first->second;
}

}  // namespace xelb::fault
