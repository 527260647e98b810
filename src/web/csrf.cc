#include "web/csrf.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "base/log.h"
#include "config/settings.h"
#include "web/input.h"
#include "web/request_log.h"

namespace xelb::web {
namespace {

// A host and port as a URL's authority or a Host header gives them: the host in lower case
// (an IPv6 address with its brackets), the port nullopt when not written.
struct Authority {
  std::string host;
  std::optional<int> port;
};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<int> parsePort(std::string_view digits) {
  int port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt for anything else (user info included).
std::optional<Authority> parseAuthority(std::string_view text) {
  if (text.empty() || text.find_first_of("@/?# \t") != std::string_view::npos) return std::nullopt;
  std::string_view host = text, port;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  Authority authority{lowered(host), std::nullopt};
  // "host:" is the default port, as URLs allow.
  if (!port.empty()) {
    authority.port = parsePort(port);
    if (!authority.port) return std::nullopt;
  }
  return authority;
}

struct WebOrigin {
  std::string scheme;  // "http" or "https"
  Authority authority;
};

// The origin of an Origin header or of a Referer URL; nullopt when it names none ("null", a
// scheme other than http and https, a malformed URL).
std::optional<WebOrigin> parseOrigin(std::string_view url) {
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme = lowered(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(separator + 3);
  std::optional<Authority> authority = parseAuthority(rest.substr(0, rest.find_first_of("/?#")));
  if (!authority) return std::nullopt;
  return WebOrigin{std::move(scheme), std::move(*authority)};
}

int defaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// Why the origin named by `header` (the text of `url`) is not the server's, or nullopt when it is.
std::optional<std::string> foreignOrigin(std::string_view header, const std::string& url,
                                         const std::optional<std::string>& host, bool behindTLS) {
  std::optional<WebOrigin> origin = parseOrigin(url);
  if (!origin) return fmt::format("{} {:?} names no web origin", header, url);
  if (behindTLS && origin->scheme != "https") {
    return fmt::format("{} {:?} is not https, and the server is behind TLS", header, url);
  }
  std::optional<Authority> own = host ? parseAuthority(*host) : std::nullopt;
  if (!own) return fmt::format("{} {:?} cannot be compared: the Host header is missing or malformed", header, url);
  int port = origin->authority.port.value_or(defaultPort(origin->scheme));
  if (origin->authority.host != own->host || port != own->port.value_or(defaultPort(origin->scheme))) {
    return fmt::format("{} {:?} is not this server's origin ({})", header, url, *host);
  }
  return std::nullopt;
}

std::optional<std::string> headerValue(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

}  // namespace

std::optional<std::string> CrossSiteRefusal(const OriginHeaders& headers, bool behindTLS) {
  if (headers.secFetchSite) {
    const std::string site = lowered(*headers.secFetchSite);
    if (site == "same-origin" || site == "none") return std::nullopt;
    return fmt::format("Sec-Fetch-Site is {:?}", *headers.secFetchSite);
  }
  if (headers.origin) return foreignOrigin("Origin", *headers.origin, headers.host, behindTLS);
  if (headers.referer) return foreignOrigin("Referer", *headers.referer, headers.host, behindTLS);
  return std::nullopt;  // not a browser's request
}

Filter SameOriginFilter(StateChanging which) {
  const bool behindTLS = ParseTruth(config::GetSettingOrDefault("WebBehindTLS"));
  return [which, behindTLS](Context& context) {
    const httplib::Request& request = context.request;
    if (which == StateChanging::kPosts && request.method != "POST") return true;
    std::optional<std::string> refusal =
        CrossSiteRefusal(OriginHeaders{headerValue(request, "Sec-Fetch-Site"), headerValue(request, "Origin"),
                                       headerValue(request, "Referer"), headerValue(request, "Host")},
                         behindTLS);
    if (!refusal) return true;
    // The path without the query, which may carry what the client would not want in a log.
    base::Logf("refused a cross-site request: {} {} from {}: {}", request.method, LoggedTarget(request.path, ""),
               ClientAddress(request.remote_addr), *refusal);
    WriteResult(context.response, Failure(kCrossSiteRefused, "Cross-site request refused: " + *refusal));
    return false;
  };
}

}  // namespace xelb::web
