// The session cookie "mysession": a set of named values kept by the client, signed with
// HMAC-SHA256 under the session key, carrying its issue time; signed, not encrypted.
//
//   cookie  = base64url(payload) "." base64url(HMAC-SHA256(key, "mysession|" payload))
//   payload = issued "|" values      issued: seconds since the epoch, in decimal
//                                    values: a JSON object of texts
//
// A cookie older than 30 days, or whose signature does not verify, counts as absent.
//
// A login session is also a row of the store (Store::BeginWebSession): the cookie's value "sid"
// holds a random session ID, and the store keeps its hash with the user and the issue time. A
// cookie logs its "user" in only while that row exists, so the server can end a session (logout,
// a deleted user, a changed role) although the client keeps the cookie. Rows live in the
// database, so sessions outlive a restart.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "store/store.h"

namespace xelb::web {

inline constexpr std::string_view kSessionCookieName = "mysession";
inline constexpr std::time_t kSessionMaxAgeSeconds = 30 * 24 * 60 * 60;
inline constexpr const char* kSessionUserValue = "user";
inline constexpr const char* kSessionIdValue = "sid";

using SessionValues = std::map<std::string, std::string>;

// Signs and checks session cookies under one key. Immutable after construction: safe to share
// between request threads.
class SessionCodec {
 public:
  explicit SessionCodec(base::Secret key);

  // The codec for the process: the setting WebSessionKey, or, when it is missing or empty, a
  // random key drawn now (one log line says that sessions then end with the process). Never a
  // key built into the program. Its cookies are Secure when the setting WebBehindTLS is true.
  static SessionCodec FromSettings();

  // The cookie value for these values, issued at `issued`.
  std::string Encode(const SessionValues& values, std::time_t issued) const;

  // The values of a cookie value, as of `now`. Fails with the reason when the cookie is
  // malformed, its signature does not verify, or it was issued more than 30 days before `now`.
  base::Expected<SessionValues> Decode(std::string_view cookie, std::time_t now) const;

  // The Set-Cookie header value that stores these values: Path "/", Max-Age and Expires of 30
  // days from `now`, HttpOnly (the pages read no cookie) and SameSite=Lax (a page of another
  // site cannot send a POST with it); Secure when the codec was told that clients reach the
  // server over TLS.
  std::string SetCookie(const SessionValues& values, std::time_t now) const;

  // Marks the cookies it writes Secure (the setting WebBehindTLS for the process's codec).
  void SetSecure(bool secure) { secure_ = secure; }

 private:
  static SessionCodec fromSettingsKey();
  std::string mac(std::string_view payload) const;
  base::Secret key_;
  bool secure_ = false;
};

// Records a new login session of `user`, issued at `now`, and returns its random ID (the value
// "sid" of the cookie). Returns the store's failure when the session could not be recorded.
base::Expected<std::string> BeginStoredSession(const store::Store& store, const std::string& user, std::time_t now);

// Whether decoded cookie values name a session the store still holds for their "user". Fails
// with the reason otherwise: a cookie without "sid" (the form written before sessions were
// recorded) logs nobody in, so its holder logs in again.
base::Expected<void> CheckStoredSession(const store::Store& store, const SessionValues& values, std::time_t now);

// Ends the session with this ID; the cookie that carries it logs nobody in from now on.
void EndStoredSession(const store::Store& store, const std::string& id);

// The value of the named cookie in a Cookie request header, or nullopt. The first of several
// cookies of that name counts.
std::optional<std::string> CookieValue(std::string_view cookieHeader, std::string_view name);

// An HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT").
std::string HttpDate(std::time_t when);

}  // namespace xelb::web
