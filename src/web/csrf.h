// Cross-site request refusal: a request that changes state (every POST of /api, and the logout)
// is served only when a browser says that it comes from one of the server's own pages.
//
// What decides, in this order:
//   1. Sec-Fetch-Site, when the request has it: "same-origin" (a page of this server) and "none"
//      (typed into the address bar, a bookmark) pass; "same-site" (a page on another port of the
//      same host) and "cross-site" are refused, and so is any other value.
//   2. Otherwise Origin, when present, else Referer: its scheme, host and port must be the
//      server's own, i.e. the Host header's host and port (the port defaulting to 80 for http and
//      443 for https). The scheme is http or https, only https when the setting WebBehindTLS
//      says that clients reach the server over TLS. "Origin: null" is refused.
//   3. A request with none of these headers is not a browser's cross-site request (curl,
//      scripts, Grafana's server): it passes, so API clients keep working unchanged.
//
// Browsers send Sec-Fetch-Site only to https and loopback addresses, and Origin with every POST;
// a page cannot remove or forge either. A reverse proxy in front of the server must pass the
// client's Host header on, or every POST of the pages is refused.
#pragma once

#include <optional>
#include <string>

#include "web/router.h"

namespace xelb::web {

// The code of the envelope that answers a refused request (status 200, data null); its message
// says why. Nothing of the request is done.
inline constexpr int kCrossSiteRefused = 5;

// The request headers that tell where a request comes from; nullopt for an absent header.
struct OriginHeaders {
  std::optional<std::string> secFetchSite;
  std::optional<std::string> origin;
  std::optional<std::string> referer;
  std::optional<std::string> host;
};

// nullopt when the request may be served; otherwise why it is refused (a text for the log and
// the reply, quoting what the client sent).
std::optional<std::string> CrossSiteRefusal(const OriginHeaders& headers, bool behindTLS);

// Which requests a filter checks.
enum class StateChanging {
  kPosts,         // the POST requests of its group
  kEveryRequest,  // every request of its group (the logout route, a GET that ends the session)
};

// The filter that refuses a cross-site request: it answers with code kCrossSiteRefused and a
// log line "refused a cross-site request: <method> <path> from <address>: <reason>", and no
// later filter or handler runs. The setting WebBehindTLS is read when the filter is made.
Filter SameOriginFilter(StateChanging which);

}  // namespace xelb::web
