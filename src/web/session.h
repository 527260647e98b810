// The session cookie "mysession": a set of named values kept by the client, signed with
// HMAC-SHA256 under the session key, carrying its issue time; signed, not encrypted.
//
//   cookie  = base64url(payload) "." base64url(HMAC-SHA256(key, "mysession|" payload))
//   payload = issued "|" values      issued: seconds since the epoch, in decimal
//                                    values: a JSON object of texts
//
// A cookie older than 30 days, or whose signature does not verify, counts as absent.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace xelb::web {

inline constexpr std::string_view kSessionCookieName = "mysession";
inline constexpr std::time_t kSessionMaxAgeSeconds = 30 * 24 * 60 * 60;

using SessionValues = std::map<std::string, std::string>;

// Signs and checks session cookies under one key. Immutable after construction: safe to share
// between request threads.
class SessionCodec {
 public:
  explicit SessionCodec(base::Secret key);

  // The codec for the process: the setting WebSessionKey, or, when it is missing or empty, a
  // random key drawn now (one log line says that sessions then end with the process). Never a
  // key built into the program.
  static SessionCodec FromSettings();

  // The cookie value for these values, issued at `issued`.
  std::string Encode(const SessionValues& values, std::time_t issued) const;

  // The values of a cookie value, as of `now`. Fails with the reason when the cookie is
  // malformed, its signature does not verify, or it was issued more than 30 days before `now`.
  base::Expected<SessionValues> Decode(std::string_view cookie, std::time_t now) const;

  // The Set-Cookie header value that stores these values: Path "/", Max-Age and Expires of 30
  // days from `now`; neither HttpOnly nor Secure, since the pages read no cookie and the server
  // speaks plain HTTP.
  std::string SetCookie(const SessionValues& values, std::time_t now) const;

 private:
  std::string mac(std::string_view payload) const;
  base::Secret key_;
};

// The value of the named cookie in a Cookie request header, or nullopt. The first of several
// cookies of that name counts.
std::optional<std::string> CookieValue(std::string_view cookieHeader, std::string_view name);

// An HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT").
std::string HttpDate(std::time_t when);

}  // namespace xelb::web
