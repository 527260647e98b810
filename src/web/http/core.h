// The HTTP/1.1 core of the web server: an event loop on a few threads reads and writes every
// connection, and the route handlers, which may block (the database, a device), run on a small
// pool of workers. No connection ever holds a thread: a client that sends slowly, or not at all,
// costs a socket and a few hundred bytes until a timeout of limits.h closes it.
//
// A request goes through these steps:
//   1. Its header is read, within the header limits and the header timeout; a header that is too
//      large or has too many fields is answered 431, one that does not parse 400, and the
//      connection is closed. A path with a control byte (also percent-encoded) is answered 400.
//   2. GET and HEAD below the assets prefix are answered from the assets directory on the event
//      loop: the file is sent with sendfile(2), a Range of one or a few parts is honoured.
//   3. Otherwise the application's route is looked up (none: the application's 404). A route with
//      filters (the login filter) runs them on a worker first, and only a request they let through
//      has its body read; so an unauthenticated client never makes the server read its body.
//   4. The handler runs on a worker; its response is written, and the hook `replied` is called
//      (the request log, the counters).
// A body left unread is skipped when it is short, else the reply closes the connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "web/http/limits.h"

namespace xelb::web::http {

// One request and its reply on their way through the core.
struct Exchange {
  httplib::Request request;    // path is the decoded path of the target; body the body read
  httplib::Response response;  // status -1 (not set by the handler) is sent as 200
  std::vector<std::string> errors;  // texts for the request log line
  std::chrono::steady_clock::time_point start;  // when the header had been read
};

// The work of one routed request, made by its Route for each request. Both calls run on a worker
// thread, one after the other, and must answer failures themselves (they are not to throw).
class Call {
 public:
  virtual ~Call() = default;
  // Runs the route's filters: true lets the request through; false: the response is the answer.
  virtual bool Admit() = 0;
  // Runs the handler, after Admit let the request through, or without Admit for a route that is
  // not guarded; the body has been read into request.body when the route reads one.
  virtual void Run() = 0;
};

struct Route {
  bool readsBody = false;  // the body is read (after Admit) and handed to the handler
  bool guarded = false;    // has filters: its body may take up to Limits::maxBodyBytes
  std::function<std::unique_ptr<Call>(Exchange&)> begin;
};

struct Hooks {
  // The route of a request by its method and path; nullptr: none. Called on the event loop.
  std::function<const Route*(const httplib::Request&)> findRoute;
  // Writes the answer to a request that matches no route or file.
  std::function<void(httplib::Response&)> notFound;
  // Called once for each reply, after it was sent. Called on the event loop.
  std::function<void(const Exchange&)> replied;
};

class Core {
 public:
  // Serves files of `assetsDir` under the path prefix `assetsPrefix` (ending with "/").
  Core(Limits limits, Hooks hooks, std::string assetsPrefix, std::string assetsDir);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Binds host:port and listens (so connections queue from now on). Returns the port bound, or
  // "listen tcp <host:port>: <reason>". Also raises the process's open-file limit to its hard
  // limit and lowers the connection cap to what that limit leaves room for.
  base::Expected<int> Listen(const std::string& host, int port);

  // Serves on the calling thread and kIoThreads - 1 more until Stop; returns after the requests
  // in progress have been answered (at most kStopGrace later) and the workers are idle.
  void Serve();

  // Stops accepting and ends every connection: idle ones at once, busy ones after their reply.
  // May be called from any thread, also before Serve (which then returns at once).
  void Stop();

  class Impl;  // the loop, the acceptor and the connections; defined in core.cc

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xelb::web::http
