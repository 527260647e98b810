// The request log: one line per request, written after the reply, to a file of its own in the
// working directory (not to the process log).
//
//   2020/01/23 - 01:23:23 | 200 |     1.234567ms |       127.0.0.1 | GET     "/api/user/all"
//   Error #01: <text attached by the handler>
//
// Fields: the time the request ended; the status; the time taken, right-aligned in 13 (cut to
// whole seconds from a minute on); the client address, right-aligned in 15; the method,
// left-aligned in 7, and the target quoted (path, "?" and query). The login route is logged
// without its query, which carries the password, whatever form of its path the client sent. Control characters of the method, the address
// and the error texts are escaped as the process log escapes them (the target is quoted with
// escapes), so that every line stays one request or one of its errors.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace xelb::web {

struct RequestRecord {
  std::chrono::system_clock::time_point end;
  int status = 0;
  std::chrono::nanoseconds took{0};
  std::string clientAddress;
  std::string method;
  std::string target;               // as LoggedTarget gives it
  std::vector<std::string> errors;  // attached by the handler, each on a line of its own
};

// The line (with its line end, and the error lines after it) for one request.
std::string FormatRequestLine(const RequestRecord& record);

// The target as logged: the path, then "?" and the query when there is one. A login path
// (IsLoginPath) is logged as the login route alone, "/api/user/login" in the client's case, with
// neither the query nor whatever follows the route in the path ("/api//user/%6cogin?passwd=..."
// and "/api/user/login%3Fpasswd=..." both give "/api/user/login").
std::string LoggedTarget(std::string_view path, std::string_view rawQuery);

// LoggedTarget of a target as the client sent it (path, then "?" and the query).
std::string LoggedRawTarget(std::string_view target);

// A request path as a router would see it once every disguise is taken off: %XX escapes decoded
// (repeatedly, so that "%256c" counts as "l"), empty and "." segments dropped, ".." segments
// removing the segment before them. The case is kept. Always begins with "/".
std::string NormalisedPath(std::string_view path);

// Whether a path is the login route ("/api/user/login", or a path that begins with it, as the
// login filter admits it) once normalised, its letters compared in either case: the router and
// the login filter may see such a path as the login route, so its query may carry a password.
bool IsLoginPath(std::string_view path);

// A duration in Go's text form: "0s", "850ns", "1.5µs", "12.003ms", "1.5s", "2m3s", "1h0m0s".
std::string GoDuration(std::chrono::nanoseconds duration);

// The open request log file. Thread-safe: lines of different requests never interleave.
class RequestLog {
 public:
  // Opens `path` for reading and writing, created with mode 0666 (before the umask) and
  // truncated. When it cannot be opened, lines are silently dropped.
  explicit RequestLog(const std::string& path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void Write(const RequestRecord& record);

 private:
  std::mutex mu_;
  int fd_ = -1;  // writes guarded by mu_
};

// What the request now being served on this thread has gathered for its log line. A connection
// serves its requests one after the other on one thread, so the state is kept per thread.
namespace request_trace {

// Marks the start of a request (clears what an earlier request left).
void Begin();

// Attaches an error text to the request's log line.
void AttachError(std::string text);

struct Finished {
  std::chrono::nanoseconds took{0};  // 0 when Begin was not called for this request
  std::vector<std::string> errors;
};

// Takes what was gathered and clears it.
Finished End();

}  // namespace request_trace
}  // namespace xelb::web
