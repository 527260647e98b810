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

std::string regexEscaped(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The frames of the calling thread, one per entry, names demangled where the symbol is known.
std::vector<std::string> stackTrace() {
  void* frames[64];
  int count = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  if (!symbols) return {};
  std::vector<std::string> trace;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    std::string line = symbols.get()[i];
    // "binary(mangled+0x12) [0x...]": demangle the name between "(" and "+".
    size_t open = line.find('('), plus = line.find('+', open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
      if (status == 0 && name) line = line.substr(0, open + 1) + name.get() + line.substr(plus);
    }
    trace.push_back(std::move(line));
  }
  return trace;
}

// Answers a request whose body could not be read; the rest of the body may still be on the
// connection, so the client is told to close it.
void refuseBody(httplib::Response& response, int status, std::string reason) {
  request_trace::AttachError(std::move(reason));
  response.status = status;
  response.body.clear();
  response.set_header("Connection", "close");
}

// Reads the whole body of a POST, up to kMaxRequestBody, and its form values. It is read before
// any filter runs: a body left unread would be taken for the next request on a keep-alive
// connection. nullopt: the body was refused and the response says why (413 or 400).
std::optional<FormFields> readForm(const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
  size_t received = 0;
  bool tooLarge = false;
  auto withinLimit = [&](size_t size) {
    received += size;
    tooLarge = received > kMaxRequestBody;
    return !tooLarge;
  };
  auto refuse = [&](std::string_view what) {
    // The library refuses a declared length over the limit itself (413) and a malformed body (400);
    // a chunked body is counted here.
    int status = tooLarge ? 413 : response.status >= 400 ? response.status : 400;
    refuseBody(response, status,
               status == 413 ? fmt::format("request body over {} bytes", kMaxRequestBody) : std::string(what));
    return std::nullopt;
  };

  // The library sees a multipart body by its own (case-sensitive) test and then hands out only
  // the parts it has parsed; every other body arrives as it was sent and is parsed here.
  if (request.is_multipart_form_data()) {
    FormFields form;
    std::optional<std::string> name;
    std::string content;
    bool read = reader(
        [&](const httplib::MultipartFormData& part) {
          if (name) form.Add(std::move(*name), std::move(content));
          name = part.name;
          content.clear();
          return true;
        },
        [&](const char* data, size_t size) {
          if (!withinLimit(size)) return false;
          content.append(data, size);
          return true;
        });
    if (!read) return refuse("malformed multipart body");
    if (name) form.Add(std::move(*name), std::move(content));
    return form;
  }
  std::string body;
  bool read = reader([&](const char* data, size_t size) {
    if (!withinLimit(size)) return false;
    body.append(data, size);
    return true;
  });
  if (!read) return refuse("the request body could not be read");
  base::Expected<FormFields> form = ParseForm(request.get_header_value("Content-Type"), body);
  if (!form) return refuse(form.error().text);
  return std::move(*form);
}

}  // namespace

Context::Context(const httplib::Request& request, httplib::Response& response, const SessionCodec& sessions,
                 FormFields form)
    : request(request), response(response), sessions_(sessions), form_(std::move(form)) {}

SessionValues& Context::session() {
  if (session_) return *session_;
  session_.emplace();
  std::optional<std::string> cookie = CookieValue(request.get_header_value("Cookie"), kSessionCookieName);
  if (!cookie) return *session_;
  base::Expected<SessionValues> values = sessions_.Decode(*cookie, std::time(nullptr));
  if (values) {
    *session_ = std::move(*values);
  } else {
    base::Logf("[sessions] ERROR! {}", values.error().text);
  }
  return *session_;
}

std::optional<std::string> Context::SessionValue(const std::string& name) {
  SessionValues& values = session();
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void Context::SetSessionValue(const std::string& name, std::string value) { session()[name] = std::move(value); }

void Context::RemoveSessionValue(const std::string& name) { session().erase(name); }

void Context::SaveSession() { response.set_header("Set-Cookie", sessions_.SetCookie(session(), std::time(nullptr))); }

void Context::AttachError(std::string text) { request_trace::AttachError(std::move(text)); }

Router::Router(httplib::Server& server, const SessionCodec& sessions) : server_(&server), sessions_(&sessions) {}

Router Router::Group(std::string_view prefix, Filter filter) const {
  Router group = *this;
  group.prefix_ += prefix;
  if (filter) group.filters_.push_back(std::move(filter));
  return group;
}

std::string Router::pattern(std::string_view path) const { return regexEscaped(prefix_ + std::string(path)); }

Router::Routed Router::wrap(RawHandler handler) const {
  return [handler = std::move(handler), filters = filters_, sessions = sessions_](
             const httplib::Request& request, httplib::Response& response, FormFields form) {
    try {
      Context context(request, response, *sessions, std::move(form));
      for (const Filter& filter : filters) {
        if (!filter(context)) return;
      }
      handler(context);
    } catch (const std::exception& failure) {
      Recover(request, response, failure.what());
    } catch (...) {
      Recover(request, response, "a failure that is not an exception type");
    }
  };
}

void Router::GetRaw(std::string_view path, RawHandler handler) const {
  server_->Get(pattern(path), [routed = wrap(std::move(handler))](const httplib::Request& request,
                                                                  httplib::Response& response) {
    routed(request, response, FormFields());
  });
}

// POST routes take their body through a content reader: the library's own reading would refuse
// a URL-encoded body over 8 KiB (a limit fixed when the library was built) before any handler.
void Router::PostRaw(std::string_view path, RawHandler handler) const {
  auto readThenRoute = [routed = wrap(std::move(handler))](const httplib::Request& request, httplib::Response& response,
                                                           const httplib::ContentReader& reader) {
    std::optional<FormFields> form = readForm(request, response, reader);
    if (form) routed(request, response, std::move(*form));
  };
  server_->Post(pattern(path), httplib::Server::HandlerWithContentReader(std::move(readThenRoute)));
}

void Router::Get(std::string_view path, ApiHandler handler) const {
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
  std::vector<std::string> trace = stackTrace();
  lines.insert(lines.end(), trace.begin(), trace.end());
  base::LogLines(lines);
  response.status = 500;
  response.headers.clear();
  response.body.clear();
}

}  // namespace xelb::web
