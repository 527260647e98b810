/*
 * Counts failed logins per key in two tables and works out from them how long the next attempt
 * must wait. A caller asks WaitBeforeLogin first, which changes nothing, and reports the outcome
 * with RecordFailure or RecordSuccess. The public methods take mu_; waitFor and count expect it to
 * be held already and must not lock it again.
 */
#include "web/login_throttle.h"

#include <algorithm>

namespace xelb::web {
namespace {

bool outOfWindow(LoginThrottle::Clock::time_point last, LoginThrottle::Clock::time_point now) {
  return now - last > LoginThrottle::kFailureWindow;
}

// The wait after `failures` failures: kFirstWait after the kFreeFailures-th, doubling with each
// one more, up to kLongestWait.
std::chrono::seconds waitAfter(int failures) {
  // Needs at least kFreeFailures failures, or the shift would be negative; the cap of 16 keeps it
  // in range. 5 failures give 30 s, 7 give 120 s, and 10 give 960 s, cut to 900.
  int doublings = std::min(failures - LoginThrottle::kFreeFailures, 16);
  std::chrono::seconds wait = LoginThrottle::kFirstWait * (int64_t{1} << doublings);
  return std::min(wait, LoginThrottle::kLongestWait);
}

}  // namespace

std::chrono::seconds LoginThrottle::waitFor(const std::map<std::string, Failures>& table, const std::string& key,
                                            Clock::time_point now) const {
  auto entry = table.find(key);
  // The window is as long as kLongestWait; a shorter one would end long waits early.
  if (entry == table.end() || entry->second.count < kFreeFailures || outOfWindow(entry->second.last, now)) {
    return std::chrono::seconds(0);
  }
  auto until = entry->second.last + waitAfter(entry->second.count);
  if (until <= now) return std::chrono::seconds(0);
  // Whole seconds, rounded up, so that a wait of a fraction of a second is not told as none.
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::chrono::seconds LoginThrottle::WaitBeforeLogin(const std::string& name, const std::string& address,
                                                    Clock::time_point now) {
  std::lock_guard lock(mu_);
  return std::max(waitFor(byName_, name, now), waitFor(byAddress_, address, now));
}

void LoginThrottle::count(std::map<std::string, Failures>& table, const std::string& key, Clock::time_point now) {
  auto entry = table.find(key);
  if (entry == table.end()) {
    // Only a new key meeting a full table pays for this sweep; keys already tracked go on being
    // counted.
    if (table.size() >= kMaxTracked) {
      std::erase_if(table, [&](const auto& item) { return outOfWindow(item.second.last, now); });
    }
    if (table.size() >= kMaxTracked) return;
    entry = table.emplace(key, Failures{}).first;
  }
  Failures& failures = entry->second;
  // Must run before `last` is overwritten, since the old time decides whether the count starts
  // again at 1.
  if (outOfWindow(failures.last, now)) failures.count = 0;
  ++failures.count;
  failures.last = now;
}

void LoginThrottle::RecordFailure(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  count(byName_, name, now);
  count(byAddress_, address, now);
}

void LoginThrottle::RecordSuccess(const std::string& name) {
  std::lock_guard lock(mu_);
  byName_.erase(name);
}

}  // namespace xelb::web
