/*
 * Exercises the login throttle, which counts failures per name and per address and turns them into
 * a wait. The tests pass the time in by hand through now_, so waits and windows elapse without
 * sleeping. Recording and asking use the same now_, and a test moves it forward between calls.
 */
#include "web/login_throttle.h"

#include <gtest/gtest.h>

namespace xelb::web {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  void fail(const std::string& name, const std::string& address = "192.0.2.1") {
    throttle_.RecordFailure(name, address, now_);
  }
  seconds wait(const std::string& name, const std::string& address = "192.0.2.1") {
    return throttle_.WaitBeforeLogin(name, address, now_);
  }

  LoginThrottle throttle_;
  LoginThrottle::Clock::time_point now_ = LoginThrottle::Clock::time_point() + std::chrono::hours(24);
};

TEST_F(LoginThrottleTest, FifthFailureStartsAWaitThatDoublesUpToTheCap) {
  for (int i = 0; i < 4; ++i) fail("root");
  EXPECT_EQ(wait("root"), seconds(0));
  fail("root");
  EXPECT_EQ(wait("root"), seconds(30));
  EXPECT_EQ(wait("root", "198.51.100.7"), seconds(30)) << "the name is throttled from any address";
  EXPECT_EQ(wait("admin"), seconds(30)) << "the address is throttled for any name";
  EXPECT_EQ(wait("admin", "198.51.100.7"), seconds(0));

  // The wait is over at exactly 30 s, but the five failures still count, so the sixth gives 60 s.
  now_ += seconds(30);
  EXPECT_EQ(wait("root"), seconds(0));
  fail("root");
  EXPECT_EQ(wait("root"), seconds(60));
  for (int i = 0; i < 10; ++i) fail("root");
  EXPECT_EQ(wait("root"), LoginThrottle::kLongestWait);
}

TEST_F(LoginThrottleTest, SuccessClearsTheNameNotTheAddressAndOldFailuresLapse) {
  for (int i = 0; i < 5; ++i) fail("oper");
  throttle_.RecordSuccess("oper");
  // Asking from an unused address isolates the name's count.
  EXPECT_EQ(wait("oper", "198.51.100.7"), seconds(0));
  EXPECT_EQ(wait("oper"), seconds(30)) << "the address keeps its count";

  // Failures further apart than the window do not add up.
  for (int i = 0; i < 10; ++i) {
    fail("slow", "203.0.113.9");
    // Ten failures would be twice the threshold if they added up.
    now_ += LoginThrottle::kFailureWindow + seconds(1);
  }
  EXPECT_EQ(wait("slow", "203.0.113.9"), seconds(0));
}

}  // namespace
}  // namespace xelb::web
