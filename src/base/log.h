// The process-wide logger.
//
// Every log line goes to standard error as one line, prefixed with the local date and time
// ("2020/01/23 01:23:23 "); a line end is added when the message has none. There are no levels.
// A few messages go to standard output without prefix: use Stdout for those.
//
// All functions are safe to call from any thread; lines of different threads never interleave.
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace xelb::base {

// Writes one log line (prefix added, line end added when missing).
void Log(std::string_view message);

// Formats with fmt's "{}" syntax, then logs.
template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Writes text as one line to standard output, no prefix (line end added when missing).
void Stdout(std::string_view message);

// The prefix for a given moment, exposed for tests: "2020/01/23 01:23:23 ".
std::string LogPrefix(std::time_t when);

// Redirects log lines (already prefixed and ended) for the lifetime of the returned guard.
// Meant for tests that assert on log lines; pass nullptr to restore standard error.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);

}  // namespace xelb::base
