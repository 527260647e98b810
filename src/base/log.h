// The process-wide logger.
//
// Every log message goes to standard error as one line, prefixed with the local date and time
// of the real-time clock ("2020/01/23 01:23:23 "); a line end is added when the message has
// none. There are no levels. A few messages go to standard output without prefix: use Stdout
// for those.
//
// Messages carry texts from outside (trap bindings, form values, agents' descriptions), so the
// logger escapes every control character of a message except its final line end: "\n", "\r"
// and "\t" as those two-character escapes, every other byte below 0x20 and 0x7F as "\xHH". A
// message therefore never writes more than one line, and every line of the log that does not
// begin with blanks begins with the date and time of its own event. Printable text, UTF-8 and
// backslashes are written as they are.
//
// All functions are safe to call from any thread; lines of different threads never interleave.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace xelb::base {

// Writes one log line (prefix added, control characters escaped, line end added when missing).
void Log(std::string_view message);

// Formats with fmt's "{}" syntax, then logs.
template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Writes one event that spans several lines, such as a failure with the trace of its thread:
// the first line as Log writes a message, every further line indented by two blanks, each line
// escaped as a message is. Nothing in a line can therefore start a line of its own.
void LogLines(std::span<const std::string> lines);

// Writes text as one line to standard output, no prefix (line end added when missing).
void Stdout(std::string_view message);

// The prefix for a moment of the real-time clock, exposed for tests: "2020/01/23 01:23:23 ",
// the whole second in which the moment lies, in local time.
std::string LogPrefix(std::chrono::system_clock::time_point when);

// The text with every control character escaped as the logger escapes a message (no line end
// kept); for other logs that write outside texts, such as the request log.
std::string EscapeControls(std::string_view text);

// Redirects log entries (already prefixed and ended), one call per entry, until the next call.
// Meant for tests that assert on log lines; pass nullptr to restore standard error.
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);

}  // namespace xelb::base
