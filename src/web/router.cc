/*
 * Maps method and path to handlers and runs each request through filters, form parsing and
 * handler. A Router holds a prefix and filters and writes into a shared RouteTable; each route
 * gets a factory that makes one RouteCall per request. Admit runs the filters before the body is
 * read, and Run parses the form and calls the handler, both on one Context, so a session decoded
 * by a filter is reused by the handler. Exceptions from either step end in Recover, which logs
 * them and answers 500.
 */
#include "web/router.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "web/request_log.h"

namespace xelb::web {
namespace {

// The frames of the calling thread, one per entry, names demangled where the symbol is known.
std::vector<std::string> stackTrace() {
  // At most 64 frames are kept; the callers beyond them are cut off.
  void* frames[64];
  int count = backtrace(frames, 64);
  // backtrace_symbols returns a single allocated block that holds the pointers and their texts, so
  // one free releases everything and the texts must be copied out before that.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  if (!symbols) return {};
  std::vector<std::string> trace;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    std::string line = symbols.get()[i];
    // "binary(mangled+0x12) [0x...]": demangle the name between "(" and "+".
    size_t open = line.find('('), plus = line.find('+', open);
    // A frame without a symbol name, such as "bin(+0x12)", has the plus right after the
    // parenthesis and is kept as it is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
      // "bin(_Z3foov+0x12)" becomes "bin(foo()+0x12)". When demangling fails the line keeps its
      // mangled name.
      if (status == 0 && name) line = line.substr(0, open + 1) + name.get() + line.substr(plus);
    }
    trace.push_back(std::move(line));
  }
  return trace;
}

// Answers a request whose body could not be read as a form.
void refuseBody(httplib::Response& response, int status, std::string reason) {
  request_trace::AttachError(std::move(reason));
  response.status = status;
  response.body.clear();
  // Asks for the connection to end with this reply instead of carrying further requests.
  response.set_header("Connection", "close");
}

// The form values of the body that the core has read into request.body; nullopt when it is not
// a well-formed form, and the response says so (400).
std::optional<FormFields> readForm(const httplib::Request& request, httplib::Response& response) {
  std::string contentType = request.get_header_value("Content-Type");
  base::Expected<FormFields> form = ParseForm(contentType, request.body);
  if (form) return std::move(*form);
  // The body is already refused here; the media type only decides how the logged reason is worded.
  bool multipart = HasMediaType(contentType, "multipart/form-data");
  refuseBody(response, 400, multipart ? "malformed multipart body: " + form.error().text : form.error().text);
  return std::nullopt;
}

}  // namespace

// Strips the prefix of an IPv4 address mapped into IPv6, so that a client has one spelling in logs
// and throttle counts. Another colon after the 7 characters of the prefix means the rest is not a
// dotted address, and the text is returned whole.
std::string ClientAddress(const std::string& remote) {
  constexpr std::string_view kMappedPrefix = "::ffff:";
  if (remote.size() > kMappedPrefix.size() && remote.starts_with(kMappedPrefix) &&
      remote.find(':', kMappedPrefix.size()) == std::string::npos) {
    return remote.substr(kMappedPrefix.size());
  }
  return remote;
}

Context::Context(const httplib::Request& request, httplib::Response& response, const SessionCodec& sessions,
                 const store::Store& sessionStore, FormFields form)
    : request(request), response(response), sessions_(sessions), sessionStore_(sessionStore), form_(std::move(form)) {}

// Decodes the cookie on first use and caches the outcome. The empty map is put in place before any
// check, so a missing, undecodable or ended session reads as no values, and later calls neither
// check nor log again.
SessionValues& Context::session() {
  if (session_) return *session_;
  session_.emplace();
  std::optional<std::string> cookie = CookieValue(request.get_header_value("Cookie"), kSessionCookieName);
  if (!cookie) return *session_;
  std::time_t now = std::time(nullptr);
  base::Expected<SessionValues> values = sessions_.Decode(*cookie, now);
  if (!values) {
    base::Logf("[sessions] ERROR! {}", values.error().text);
    return *session_;
  }
  // A cookie that decodes is not enough: the session it names must also still be live in the
  // store. The values are adopted only after both checks.
  if (base::Expected<void> live = CheckStoredSession(sessionStore_, *values, now); !live) {
    base::Logf("[sessions] ERROR! {}", live.error().text);
    return *session_;
  }
  *session_ = std::move(*values);
  return *session_;
}

std::optional<std::string> Context::SessionValue(const std::string& name) {
  SessionValues& values = session();
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

base::Expected<void> Context::BeginSession(const std::string& user) {
  // The store comes first: if it fails, neither the session values nor the cookie have changed.
  base::Expected<std::string> id = BeginStoredSession(sessionStore_, user, std::time(nullptr));
  if (!id) return std::unexpected(id.error());
  SessionValues& values = session();
  values[kSessionUserValue] = user;
  values[kSessionIdValue] = std::move(*id);
  saveSession();
  return {};
}

void Context::EndSession() {
  SessionValues& values = session();
  // The stored session is ended while its ID is still known, before the erase below. Values other
  // than the user and the ID stay in the cookie.
  if (auto id = values.find(kSessionIdValue); id != values.end()) EndStoredSession(sessionStore_, id->second);
  values.erase(kSessionUserValue);
  values.erase(kSessionIdValue);
  saveSession();
}

void Context::saveSession() { response.set_header("Set-Cookie", sessions_.SetCookie(session(), std::time(nullptr))); }

void Context::AttachError(std::string text) { request_trace::AttachError(std::move(text)); }

// One routed request: the filters first; then, when they let it through and the core has read the
// body, the handler. A failure raised by either is answered by the recovery layer.
class RouteCall : public http::Call {
 public:
  // The fixed part of a route, shared read-only by its requests. The two pointers are not owned,
  // so the codec and the store must outlive the routes.
  struct Parts {
    std::vector<Filter> filters;
    RawHandler handler;
    const SessionCodec* sessions;
    const store::Store* sessionStore;
    bool readsForm;
  };

  RouteCall(std::shared_ptr<const Parts> parts, http::Exchange& exchange)
      : parts_(std::move(parts)), request_(exchange.request), response_(exchange.response) {}

  bool Admit() override {
    return recovering([&] {
      // The context has no form yet, so filters cannot decide by form values; Run adds them later.
      context_.emplace(request_, response_, *parts_->sessions, *parts_->sessionStore);
      for (const Filter& filter : parts_->filters) {
        // The first refusal stops the chain. No reply is written here, so a filter that returns
        // false has to write its own.
        if (!filter(*context_)) return false;
      }
      return true;
    });
  }

  void Run() override {
    recovering([&] {
      // A route without filters reads its body before any Admit.
      if (!context_) context_.emplace(request_, response_, *parts_->sessions, *parts_->sessionStore);
      if (parts_->readsForm) {
        std::optional<FormFields> form = readForm(request_, response_);
        // readForm has already written the 400, and the handler is not called.
        if (!form) return false;
        context_->form_ = std::move(*form);
      }
      parts_->handler(*context_);
      return true;
    });
  }

 private:
  template <typename Step>
  bool recovering(Step step) {
    try {
      // The step's own answer passes through; after an exception the result is false, so a filter
      // that throws does not admit the request.
      return step();
    } catch (const std::exception& failure) {
      Recover(request_, response_, failure.what());
    } catch (...) {
      Recover(request_, response_, "a failure that is not an exception type");
    }
    return false;
  }

  std::shared_ptr<const Parts> parts_;
  const httplib::Request& request_;
  httplib::Response& response_;
  std::optional<Context> context_;  // made by Admit, used by Run
};

void RouteTable::Add(std::string_view method, const std::string& path, http::Route route) {
  // The key is the method, a space and the full path, such as "GET /api/port/all". Adding the same
  // key again replaces the earlier route.
  routes_[std::string(method) + " " + path] = std::move(route);
}

const http::Route* RouteTable::Find(const httplib::Request& request) const {
  // HEAD has no entries of its own and is looked up as GET. The path must match exactly: a
  // trailing slash makes it another key.
  std::string_view method = request.method == "HEAD" ? "GET" : std::string_view(request.method);
  auto it = routes_.find(std::string(method) + " " + request.path);
  return it == routes_.end() ? nullptr : &it->second;
}

Router::Router(RouteTable& table, const SessionCodec& sessions, const store::Store& sessionStore)
    : table_(&table), sessions_(&sessions), sessionStore_(&sessionStore) {}

Router Router::Group(std::string_view prefix, Filter filter) const {
  // Works on a copy, so the parent is unchanged while the table stays shared. "/api" and then
  // "/port" give "/api/port", and outer filters run before inner ones. An empty filter adds just
  // the prefix.
  Router group = *this;
  group.prefix_ += prefix;
  if (filter) group.filters_.push_back(std::move(filter));
  return group;
}

http::Route Router::route(RawHandler handler, bool readsForm) const {
  // The filters are copied at registration. The shared pointer held by the factory and by each
  // call keeps the parts alive while a request uses them.
  auto parts = std::make_shared<const RouteCall::Parts>(
      RouteCall::Parts{filters_, std::move(handler), sessions_, sessionStore_, readsForm});
  http::Route route;
  route.readsBody = readsForm;
  // Without filters there is nothing to decide ahead of the body, which is why Run may have to
  // make the context itself.
  route.guarded = !filters_.empty();
  route.begin = [parts](http::Exchange& exchange) -> std::unique_ptr<http::Call> {
    return std::make_unique<RouteCall>(parts, exchange);
  };
  return route;
}

void Router::GetRaw(std::string_view path, RawHandler handler) const {
  table_->Add("GET", prefix_ + std::string(path), route(std::move(handler), false));
}

void Router::PostRaw(std::string_view path, RawHandler handler) const {
  table_->Add("POST", prefix_ + std::string(path), route(std::move(handler), true));
}

void Router::Get(std::string_view path, ApiHandler handler) const {
  // The handler only returns a Result, which is written after it has finished; if it throws, no
  // envelope is written and the exception travels on to RouteCall.
  GetRaw(path, [handler = std::move(handler)](Context& context) { WriteResult(context.response, handler(context)); });
}

void Router::Post(std::string_view path, ApiHandler handler) const {
  PostRaw(path, [handler = std::move(handler)](Context& context) { WriteResult(context.response, handler(context)); });
}

void NotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("404 page not found", "text/plain; charset=utf-8");
}

void WriteResult(httplib::Response& response, const Result& result) {
  response.status = 200;
  response.set_content(model::JsonText(ToJson(result)), kJsonContentType);
}

void Recover(const httplib::Request& request, httplib::Response& response, std::string_view what) {
  // The request is written without its headers: the Cookie header is a credential.
  // One log event: the request and the failure, then the trace, each on a line of its own.
  std::vector<std::string> lines = {"[Recovery] failure recovered:",
                                    request.method + " " + LoggedTarget(request.path, RawQuery(request)),
                                    std::string(what)};
  // Taken in the catch block, after unwinding, so the frames show the path to the route's call and
  // not the place of the throw.
  std::vector<std::string> trace = stackTrace();
  lines.insert(lines.end(), trace.begin(), trace.end());
  base::LogLines(lines);
  response.status = 500;
  // Discards what the handler had set before it failed, a session cookie included, so the client
  // gets a bare 500.
  response.headers.clear();
  response.body.clear();
}

}  // namespace xelb::web
