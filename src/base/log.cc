#include "base/log.h"

#include <fmt/chrono.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace xelb::base {
namespace {

std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& logSink() {  // guarded by logMutex()
  static LogSink sink;
  return sink;
}

std::string withLineEnd(std::string_view message) {
  std::string line(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

std::string LogPrefix(std::time_t when) {
  return fmt::format("{:%Y/%m/%d %H:%M:%S} ", fmt::localtime(when));
}

void Log(std::string_view message) {
  std::string line = LogPrefix(std::time(nullptr)) + withLineEnd(message);
  std::lock_guard lock(logMutex());
  if (logSink()) {
    logSink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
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
