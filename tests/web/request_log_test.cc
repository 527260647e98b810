/*
 * Checks the text of the request log: durations, logged targets, path normalisation and the
 * assembled line. A target is compared with the login route in normalised form, so that passwords
 * in its query stay out of the log however the path is spelled. The line formatter then escapes
 * what a client supplied, keeping one request from posing as several log entries.
 */
#include "web/request_log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace xelb::web {
namespace {

using namespace std::chrono_literals;

TEST(GoDuration, MatchesGoTextForms) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  // Below a second the unit shrinks to fit and trailing zeros go, so 12003000 ns is 12.003ms. From
  // a minute up the smaller units stay even when zero, as in 1h0m0s.
  for (const Case& c : std::initializer_list<Case>{{0ns, "0s"},
                                                   {850ns, "850ns"},
                                                   {1500ns, "1.5µs"},
                                                   {12003000ns, "12.003ms"},
                                                   {1234567ns, "1.234567ms"},
                                                   {1s, "1s"},
                                                   {1500ms, "1.5s"},
                                                   {61s, "1m1s"},
                                                   {3600s, "1h0m0s"},
                                                   {3723s + 5ns, "1h2m3.000000005s"},
                                                   {-2ms, "-2ms"}}) {
    EXPECT_EQ(GoDuration(c.duration), c.text);
  }
}

TEST(LoggedTarget, AddsTheQueryExceptForTheLoginRoute) {
  EXPECT_EQ(LoggedTarget("/api/device/all", ""), "/api/device/all");
  EXPECT_EQ(LoggedTarget("/api/device/all", "a=1&b=2"), "/api/device/all?a=1&b=2");
  EXPECT_EQ(LoggedTarget("/api/user/login", "name=root&passwd=secret"), "/api/user/login");
  EXPECT_EQ(LoggedTarget("/api/user/logout", "x=1"), "/api/user/logout?x=1");
}

// Whatever disguise the path wears, the login route is logged as the route alone.
TEST(LoggedTarget, EveryVariantOfTheLoginPathLosesItsQuery) {
  for (const char* path : {"/api/user/%6cogin", "/api//user/login", "/api/./user/login", "/api/x/../user/login",
                           "//api/user/login/", "/API/User/LOGIN", "/api/user/%256cogin", "/api%2fuser%2flogin",
                           "/api/user/login?name=root&passwd=secret", "/api/user/loginsecret"}) {
    std::string logged = LoggedTarget(path, "name=root&passwd=secret");
    EXPECT_EQ(logged.find("secret"), std::string::npos) << path;
    // Length is compared and not text, because the logged route may keep the client's letter case.
    EXPECT_EQ(logged.size(), std::string_view("/api/user/login").size()) << path << " -> " << logged;
  }
  EXPECT_EQ(LoggedTarget("/API/User/%4cogin", "passwd=x"), "/API/User/Login");
  // This path resolves to /api/logout, so it is logged as sent, query included.
  EXPECT_EQ(LoggedTarget("/api/user/../logout", "x=1"), "/api/user/../logout?x=1");
}

TEST(NormalisedPath, DecodesAndCollapses) {
  EXPECT_EQ(NormalisedPath("/a//b/./c/../d"), "/a/b/d");
  // Decoding comes before dot segments are resolved, otherwise %2e%2e would survive as a name.
  EXPECT_EQ(NormalisedPath("/a/%2e%2e/b"), "/b");
  EXPECT_EQ(NormalisedPath("/../../x"), "/x");
  EXPECT_EQ(NormalisedPath(""), "/");
  EXPECT_EQ(NormalisedPath("/a/b/"), "/a/b/");
  // Decoding repeats until nothing changes: %25252541, %252541, %2541, %41, A.
  EXPECT_EQ(NormalisedPath("/%25252541"), "/A");
}

TEST(FormatRequestLine, FieldsInOrderWithAlignment) {
  RequestRecord record{std::chrono::system_clock::now(), 200, 1234567ns, "127.0.0.1", "GET", "/api/x?a=\"b\"", {}};
  std::string line = FormatRequestLine(record);
  // The time first, then the fields separated by vertical bars.
  ASSERT_GT(line.size(), 22u);
  // The date takes 10 characters, the separator 3 and the time 8, so the fixed fields begin at 21.
  EXPECT_EQ(line.substr(10, 3), " - ") << line;
  EXPECT_EQ(line.substr(21), " | 200 |    1.234567ms |       127.0.0.1 | GET     \"/api/x?a=\\\"b\\\"\"\n");

  record.took = 2min + 500ms;  // a minute or more is cut to whole seconds
  record.status = 500;
  record.method = "DELETE";
  record.errors = {"first", "second"};
  line = FormatRequestLine(record);
  EXPECT_NE(line.find(" | 500 |          2m0s | "), std::string::npos) << line;
  EXPECT_NE(line.find("| DELETE  \""), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\nError #01: first\nError #02: second\n")) << line;
}

// Texts a client sent cannot add lines that read as requests or errors of their own.
TEST(FormatRequestLine, ControlCharactersStayInsideTheirLine) {
  RequestRecord record{std::chrono::system_clock::now(), 200, 1ms, "127.0.0.1", "GET\x1b",
                       "/api/x\n2020/01/23 - 01:23:23 | 200 |", {"bad name \"a\nError #02: forged\""}};
  std::string line = FormatRequestLine(record);
  // The escaped method is exactly 7 characters long and fills its column, leaving a single space
  // before the quote.
  EXPECT_NE(line.find("| GET\\x1b \"/api/x\\n2020/01/23 - 01:23:23 | 200 |\"\n"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\nError #01: bad name \"a\\nError #02: forged\"\n")) << line;
  // One newline ends the request line and one ends the single error.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 2) << line;
}

}  // namespace
}  // namespace xelb::web
