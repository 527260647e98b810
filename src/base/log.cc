#include "base/log.h"

#include <fmt/chrono.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace xelb::base {
namespace {

constexpr std::string_view kContinuationIndent = "  ";

std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& logSink() {  // guarded by logMutex()
  static LogSink sink;
  return sink;
}

// The message as the log writes it after the prefix: escaped, with one line end (its own final
// line end is kept, any other is escaped).
std::string escapedLine(std::string_view message) {
  if (message.ends_with('\n')) message.remove_suffix(1);
  return EscapeControls(message) + '\n';
}

std::string withLineEnd(std::string_view message) {
  std::string line(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void write(const std::string& entry) {
  std::lock_guard lock(logMutex());
  if (logSink()) {
    logSink()(entry);
    return;
  }
  std::fwrite(entry.data(), 1, entry.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string LogPrefix(std::chrono::system_clock::time_point when) {
  // The whole second in which the moment lies (to_time_t may round; floor never moves it on).
  const auto second = std::chrono::floor<std::chrono::seconds>(when);
  return fmt::format("{:%Y/%m/%d %H:%M:%S} ", fmt::localtime(std::chrono::system_clock::to_time_t(second)));
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

// The time is read from the real-time clock itself: time() reads the kernel's coarse copy of
// it, which moves on only at the next timer tick, so lines written just after a whole second
// would carry the second before.
void Log(std::string_view message) { write(LogPrefix(std::chrono::system_clock::now()) + escapedLine(message)); }

void LogLines(std::span<const std::string> lines) {
  std::string entry = LogPrefix(std::chrono::system_clock::now());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) entry += kContinuationIndent;
    entry += escapedLine(lines[i]);
  }
  if (lines.empty()) entry.push_back('\n');
  write(entry);
}

void Stdout(std::string_view message) {
  std::string line = withLineEnd(message);
  std::lock_guard lock(logMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void SetLogSink(LogSink sink) {
  std::lock_guard lock(logMutex());
  logSink() = std::move(sink);
}

}  // namespace xelb::base
