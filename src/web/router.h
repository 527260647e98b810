// Routes and the middleware every routed request passes through.
//
// A route handler gets a Context for its request. Around every handler the router runs, in this
// order: recovery (a failure raised by the handler or a filter ends the request with status 500
// and an empty body, and is written with the request and a trace to the process log), the
// session (loaded from the "mysession" cookie when first read), the filters of the route's group
// (the login filter in front of /api), and the handler. The request log is written by the server
// for every request, routed or not.
//
// An API handler returns a Result, which the router writes as the one reply: status 200 and the
// JSON envelope. A raw handler writes the response itself (pages, Grafana, the empty reply of the
// alarm delete route).
//
// The body of a POST is read only after the filters have let the request through (an
// unauthenticated client never makes the server read its body), up to kMaxRequestBody (larger
// bodies are refused with 413 before any handler runs; see http/core.h), and reaches the handlers
// as form values (Context::Form).
//
// Adding a route area: write `void RegistXxxAPI(Router& api, <the parts it needs>)` in its own
// file with one small function per route, and call it from registApiRoutes in server.cc.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/http/core.h"
#include "web/input.h"
#include "web/result.h"
#include "web/session.h"

namespace xelb::web {

// Request bodies above this are refused (413) rather than read into memory.
inline constexpr size_t kMaxRequestBody = http::kMaxBodyBytes;

// One request on its way through the middleware. Lives for the duration of the handler call;
// used by one thread.
class Context {
 public:
  // `form`: the form values of the request body (none for a GET).
  // `sessionStore` holds the live login sessions (see session.h).
  Context(const httplib::Request& request, httplib::Response& response, const SessionCodec& sessions,
          const store::Store& sessionStore, FormFields form = {});

  const httplib::Request& request;
  httplib::Response& response;

  std::string Query(std::string_view key) const { return QueryValue(request, key); }
  std::string Form(std::string_view key) const { return form_.Value(key); }
  std::vector<std::string> FormValues(std::string_view key) const { return form_.Values(key); }
  // The first value of a form key that is present (even empty); nullopt when the form lacks it.
  std::optional<std::string> GivenForm(std::string_view key) const {
    std::vector<std::string> values = form_.Values(key);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
  }

  // A session value; nullopt when the request has no valid session or the session lacks it.
  // The first call reads the cookie; a cookie that does not verify, has expired, or names a
  // session that has ended (or none) counts as absent, and "[sessions] ERROR! <reason>" is logged.
  std::optional<std::string> SessionValue(const std::string& name);

  // Logs `user` in: records a new session and sends its cookie (a Set-Cookie header on this
  // reply). Fails with the store's text when the session could not be recorded.
  base::Expected<void> BeginSession(const std::string& user);
  // Ends the request's session, if any, and sends the cookie without it. Reading never renews
  // the cookie: only these two write it.
  void EndSession();

  // Attaches an error text to the request's line in the request log.
  void AttachError(std::string text);

 private:
  friend class RouteCall;  // hands over the form once the body has been read
  SessionValues& session();
  void saveSession();
  const SessionCodec& sessions_;
  const store::Store& sessionStore_;
  FormFields form_;
  std::optional<SessionValues> session_;  // loaded on first use
};

using ApiHandler = std::function<Result(Context&)>;
using RawHandler = std::function<void(Context&)>;
// Runs before the handlers of a group: true lets the request through; false means the filter
// has answered it and no handler runs.
using Filter = std::function<bool(Context&)>;

// The routes of a server by method and exact (decoded) path.
class RouteTable {
 public:
  void Add(std::string_view method, const std::string& path, http::Route route);
  // The route of the request; a HEAD request finds the GET route. nullptr: none.
  const http::Route* Find(const httplib::Request& request) const;

 private:
  std::unordered_map<std::string, http::Route> routes_;  // by "METHOD path"
};

// A route group: a path prefix and the filters its routes pass. Copies are cheap and refer to
// the same server; register routes only before the server starts serving.
class Router {
 public:
  Router(RouteTable& table, const SessionCodec& sessions, const store::Store& sessionStore);

  // A group below this one: its prefix is appended, and its filter (when given) runs after the
  // filters of this group.
  Router Group(std::string_view prefix, Filter filter = nullptr) const;

  // API routes: the Result is written as the JSON envelope with status 200. GET routes also
  // answer HEAD.
  void Get(std::string_view path, ApiHandler handler) const;
  void Post(std::string_view path, ApiHandler handler) const;

  // Routes that write their own response.
  void GetRaw(std::string_view path, RawHandler handler) const;
  void PostRaw(std::string_view path, RawHandler handler) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  // The handler with the middleware around it.
  http::Route route(RawHandler handler, bool readsForm) const;

  RouteTable* table_;
  const SessionCodec* sessions_;
  const store::Store* sessionStore_;
  std::string prefix_;
  std::vector<Filter> filters_;
};

// The client's address as the logs show it: an IPv4 client of the dual-stack socket in its IPv4
// form ("127.0.0.1", not "::ffff:127.0.0.1").
std::string ClientAddress(const std::string& remote);

// Answers 404 with the short plain-text body of every unknown path.
void NotFound(httplib::Response& response);

// Writes a Result as the API reply: status 200, JSON content type, the envelope as body.
void WriteResult(httplib::Response& response, const Result& result);

// The recovery layer's answer to a failure raised while serving `request`: the failure, the
// request (without its query when it is the login route) and a trace to the process log; status
// 500 with no body and no headers set by the handler.
void Recover(const httplib::Request& request, httplib::Response& response, std::string_view what);

}  // namespace xelb::web
