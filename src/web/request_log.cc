/*
 * Gathers what a request leaves for its log line, formats it and appends it to the log file. The
 * request_trace functions hold the start time and error texts per thread: Begin, any AttachError
 * calls and End have to run on the same thread, in that order. The result goes into a
 * RequestRecord, which RequestLog::Write formats and writes under a mutex. The target passes
 * through LoggedTarget beforehand, which normalises the path to recognise the login route and drop
 * its query.
 */
#include "web/request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/chrono.h>

#include <algorithm>
#include <optional>

#include "base/go_format.h"
#include "base/log.h"
#include "web/input.h"

namespace xelb::web {
namespace {

constexpr std::string_view kLoginRoute = "/api/user/login";  // in lower case
constexpr int kDecodeRounds = 4;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Digits of `fraction` (which has `width` decimal places), trailing zeros removed.
std::string fractionDigits(int64_t fraction, int width) {
  // The zero padding keeps the place value: fraction 50 with width 3 becomes "050", then ".05". A
  // fraction of 0 loses all its digits and gives no point either.
  std::string digits = fmt::format("{:0{}}", fraction, width);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? digits : "." + digits;
}

}  // namespace

std::string GoDuration(std::chrono::nanoseconds duration) {
  int64_t ns = duration.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negated after the conversion to unsigned, because the smallest int64_t has no positive
  // counterpart and negating it directly would overflow.
  uint64_t u = ns < 0 ? -static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u < 1000) return fmt::format("{}{}ns", sign, u);
  if (u < 1000'000) return fmt::format("{}{}{}µs", sign, u / 1000, fractionDigits(u % 1000, 3));
  if (u < 1000'000'000) return fmt::format("{}{}{}ms", sign, u / 1000'000, fractionDigits(u % 1000'000, 6));
  // Minutes are reduced modulo 60, hours are not: 3723.5 s gives 1 hour, 62 % 60 = 2 minutes and 3
  // seconds, so "1h2m3.5s".
  uint64_t seconds = u / 1000'000'000, hours = seconds / 3600, minutes = seconds / 60 % 60;
  std::string out = sign;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  return out + fmt::format("{}{}s", seconds % 60, fractionDigits(u % 1000'000'000, 9));
}

// Decodes first and splits afterwards, so an escaped slash separates segments like a plain one.
// For example "/a//b/./../c/" collects a and b, drops b at "..", adds c and gives "/a/c/".
std::string NormalisedPath(std::string_view path) {
  // Decoded until nothing changes (a few rounds suffice for any real disguise; the bound keeps a
  // hostile path from costing more).
  std::string decoded(path);
  for (int round = 0; round < kDecodeRounds; ++round) {
    // "%256c" becomes "%6c" in the first round and "l" in the second; the third changes nothing
    // and ends the loop.
    std::string next = PercentDecode(decoded, false);
    if (next == decoded) break;
    decoded = std::move(next);
  }
  // The segments are views into `decoded`, which must stay unchanged until they are joined.
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string normalised;
  for (std::string_view segment : segments) {
    normalised += '/';
    normalised += segment;
  }
  // Supplies the "/" of an empty path and keeps a trailing slash, which the splitting has dropped.
  if (normalised.empty() || decoded.ends_with('/')) normalised += '/';
  return normalised;
}

bool IsLoginPath(std::string_view path) {
  std::string normalised = NormalisedPath(path);
  // The size test keeps a shorter path from matching. Only the path's letters are lowered, so
  // kLoginRoute has to stay in lower case.
  return normalised.size() >= kLoginRoute.size() &&
         std::ranges::equal(std::string_view(normalised).substr(0, kLoginRoute.size()), kLoginRoute,
                            [](char a, char b) { return asciiLower(a) == b; });
}

std::string LoggedTarget(std::string_view path, std::string_view rawQuery) {
  // The cut is made on the normalised path, where the route is sure to fill the first characters.
  if (IsLoginPath(path)) return NormalisedPath(path).substr(0, kLoginRoute.size());
  if (rawQuery.empty()) return std::string(path);
  return fmt::format("{}?{}", path, rawQuery);
}

std::string LoggedRawTarget(std::string_view target) {
  // Splits at the first "?"; later ones belong to the query. With nothing after it, the "?" is not
  // logged.
  size_t question = target.find('?');
  if (question == std::string_view::npos) return LoggedTarget(target, "");
  return LoggedTarget(target.substr(0, question), target.substr(question + 1));
}

std::string FormatRequestLine(const RequestRecord& record) {
  std::chrono::nanoseconds took = record.took;
  // Dropping the fraction keeps long times short: 61.9 s becomes 61 s and is shown as "1m1s".
  if (took >= std::chrono::minutes(1)) took = std::chrono::duration_cast<std::chrono::seconds>(took);
  std::time_t end = std::chrono::system_clock::to_time_t(record.end);
  std::string line = fmt::format("{:%Y/%m/%d - %H:%M:%S} | {:3} | {:>13} | {:>15} | {:<7} {}\n",
                                 fmt::localtime(end), record.status, GoDuration(took),
                                 base::EscapeControls(record.clientAddress), base::EscapeControls(record.method),
                                 base::GoQuote(record.target));
  // An error text may carry what a client sent: escaped, it cannot start a request line.
  for (size_t i = 0; i < record.errors.size(); ++i) {
    line += fmt::format("Error #{:02}: {}\n", i + 1, base::EscapeControls(record.errors[i]));
  }
  return line;
}

RequestLog::RequestLog(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}

RequestLog::~RequestLog() {
  if (fd_ >= 0) ::close(fd_);
}

void RequestLog::Write(const RequestRecord& record) {
  if (fd_ < 0) return;
  // Formatted before the lock is taken, so that threads wait only for the writing.
  std::string line = FormatRequestLine(record);
  std::lock_guard lock(mu_);
  size_t written = 0;
  while (written < line.size()) {
    // write may accept only part of the text; the loop goes on from there, and the lock held
    // throughout keeps the pieces of a record together.
    ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n <= 0) return;  // a full disk loses request lines, nothing else
    written += static_cast<size_t>(n);
  }
}

namespace request_trace {
namespace {

struct State {
  std::optional<std::chrono::steady_clock::time_point> start;
  std::vector<std::string> errors;
};

thread_local State current;

}  // namespace

void Begin() {
  current.start = std::chrono::steady_clock::now();
  current.errors.clear();
}

void AttachError(std::string text) { current.errors.push_back(std::move(text)); }

Finished End() {
  Finished finished;
  // Without a Begin there is no start to subtract, and `took` keeps its 0.
  if (current.start) finished.took = std::chrono::steady_clock::now() - *current.start;
  finished.errors = std::move(current.errors);
  // A moved-from vector has no specified content, so the state is replaced whole and the thread's
  // next request inherits nothing.
  current = State{};
  return finished;
}

}  // namespace request_trace
}  // namespace xelb::web
