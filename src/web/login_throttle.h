// Slows down password guessing at the login route. Failed logins are counted per user name and
// per client address; after kFreeFailures failures of one of them, each within kFailureWindow of
// the one before, further logins for that name or from that address are refused without
// checking the password until a wait has passed. The wait doubles with each further failure,
// from kFirstWait up to kLongestWait. A successful login clears its name's count; an address's
// count clears only with time, so that one known account does not open the door for guesses at
// others from the same address.
//
// In memory only: a restart forgets the counts. At most kMaxTracked names (and as many
// addresses) are tracked: when the table is full, the entries whose last failure is out of the
// window are dropped, and a table still full of live entries takes no new ones, so that a flood
// of made-up names cannot exhaust memory (its address is counted all the same).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace xelb::web {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFailureWindow{15 * 60};
  static constexpr std::chrono::seconds kFirstWait{30};
  static constexpr std::chrono::seconds kLongestWait{15 * 60};
  static constexpr size_t kMaxTracked = 100000;

  // How long a login of `name` from `address` must still wait; zero when it may go ahead.
  std::chrono::seconds WaitBeforeLogin(const std::string& name, const std::string& address, Clock::time_point now);

  void RecordFailure(const std::string& name, const std::string& address, Clock::time_point now);
  void RecordSuccess(const std::string& name);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };
  std::chrono::seconds waitFor(const std::map<std::string, Failures>& table, const std::string& key,
                               Clock::time_point now) const;
  void count(std::map<std::string, Failures>& table, const std::string& key, Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Failures> byName_;     // guarded by mu_
  std::map<std::string, Failures> byAddress_;  // guarded by mu_
};

}  // namespace xelb::web
