#include "base/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace xelb::base {
namespace {

// Collects the lines the logger writes, as written (prefix and line end included).
class LogCapture {
 public:
  LogCapture() {
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() { SetLogSink(nullptr); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

constexpr size_t kPrefixLength = std::string_view("2020/01/23 01:23:23 ").size();

std::string withoutPrefix(const std::string& line) { return line.substr(kPrefixLength); }

// The prefix of a whole second of the real-time clock, written independently of the logger.
std::string prefixOf(std::time_t second) {
  std::tm local{};
  localtime_r(&second, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return text;
}

struct EscapeCase {
  std::string message;
  std::string written;  // after the prefix
};

// Texts from outside (trap bindings, form values, agents' descriptions) reach log messages; a
// line break in them must not start a line that reads like an event of its own.
TEST(Log, ControlCharactersAreEscapedSoThatAMessageStaysOneLine) {
  const std::vector<EscapeCase> cases = {
      {"plain", "plain\n"},
      {"", "\n"},
      {"ends with its line end\n", "ends with its line end\n"},
      {"\n", "\n"},
      {"sw1\n2020/01/23 01:23:23 login user root", "sw1\\n2020/01/23 01:23:23 login user root\n"},
      {"a\r\nb\n", "a\\r\\nb\n"},
      {"only the last line end is kept\n\n", "only the last line end is kept\\n\n"},
      {"tab\there", "tab\\there\n"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared\n"},
      {std::string("nul\0byte", 8), "nul\\x00byte\n"},
      {"del\x7f", "del\\x7f\n"},
      {"\x01\x1f", "\\x01\\x1f\n"},
      // Printable text, UTF-8 and backslashes are written as they are.
      {"NMS 服务器 C:\\dir \"q\" ~", "NMS 服务器 C:\\dir \"q\" ~\n"},
      {"\xff\xfe invalid UTF-8 bytes", "\xff\xfe invalid UTF-8 bytes\n"},
  };
  for (const EscapeCase& c : cases) {
    LogCapture capture;
    Log(c.message);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(withoutPrefix(capture.lines()[0]), c.written) << "message: " << c.message;
  }
}

TEST(Log, ControlCharactersOfFormattedValuesAreEscaped) {
  LogCapture capture;
  Logf("login user {}", "root\nforged");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(withoutPrefix(capture.lines()[0]), "login user root\\nforged\n");
}

// A failure with its trace is one event over several lines; the lines after the first are
// indented, so that only the first begins with a date, and no text in them adds a line.
TEST(Log, LinesOfOneEventAreIndentedAndEscaped) {
  LogCapture capture;
  LogLines(std::vector<std::string>{"[Recovery] failure recovered:", "GET /x\n2020/01/23 01:23:23 forged", "  #0 f"});
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(withoutPrefix(capture.lines()[0]),
            "[Recovery] failure recovered:\n  GET /x\\n2020/01/23 01:23:23 forged\n    #0 f\n");
}

// The prefix is the whole second in which the moment lies, never the next one.
TEST(Log, PrefixTruncatesToTheSecond) {
  using namespace std::chrono;
  const std::time_t second = 1'600'000'000;
  const system_clock::time_point whole = system_clock::from_time_t(second);
  EXPECT_EQ(LogPrefix(whole), prefixOf(second));
  EXPECT_EQ(LogPrefix(whole + nanoseconds(999'999'999)), prefixOf(second));
  EXPECT_EQ(LogPrefix(whole - nanoseconds(1)), prefixOf(second - 1));
}

// time() reads a clock that the kernel advances only at its tick, so just after a whole second
// it still gives the previous one. The line is written right after the real-time clock passed
// a whole second: its prefix must carry that second (or a later one read before it returned).
TEST(Log, PrefixCarriesTheSecondOfTheRealTimeClock) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec nextSecond{now.tv_sec + 1, 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &nextSecond, nullptr) != 0) {
    }
    timespec before{}, after{};
    LogCapture capture;
    clock_gettime(CLOCK_REALTIME, &before);
    Log("just after a whole second");
    clock_gettime(CLOCK_REALTIME, &after);
    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string prefix = capture.lines()[0].substr(0, kPrefixLength);
    EXPECT_TRUE(prefix == prefixOf(before.tv_sec) || prefix == prefixOf(after.tv_sec))
        << "line: " << capture.lines()[0] << "real-time clock: " << before.tv_sec << " s";
  }
}

}  // namespace
}  // namespace xelb::base
