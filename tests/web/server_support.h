// A web server on a loopback port with a home of its own, for tests: started in SetUp, stopped
// in TearDown. Log lines are captured.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/server.h"

namespace xelb::web::testing {

inline constexpr const char* kTestKey = "a session key for tests";

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers routes beside the built-in ones; called before the server serves.
  virtual void AddRoutes(Server&) {}

  httplib::Client Client() const;
  // A cookie header value holding a session signed with the server's key (or another).
  // A cookie of these values; one with a "user" and no "sid" also gets a session recorded in the store.
  std::string SessionCookie(SessionValues values, const std::string& key = kTestKey) const;
  std::string Logs() const;
  std::string RequestLogText() const;
  void WriteFile(const std::string& relativePath, const std::string& content) const;

  std::string dir_;   // removed in TearDown
  std::string home_;  // dir_/home, with web/ and db/
  int port_ = 0;
  store::Store store_;  // the database under home_

 private:
  std::unique_ptr<Server> server_;
  std::thread serving_;
  mutable std::mutex logMu_;
  std::string logs_;  // guarded by logMu_
};

}  // namespace xelb::web::testing
