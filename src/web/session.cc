/*
 * Keeps a login across requests with a signed cookie backed by a record in the store. A cookie is
 * base64(payload) "." base64(MAC), where the payload is the issue time, "|" and a JSON object of
 * string values. Encode and SetCookie build it; CookieValue picks it out of a request header and
 * Decode verifies it without touching the store. BeginStoredSession, CheckStoredSession and
 * EndStoredSession handle the record, found by a hash of the session ID. Cookie and record share
 * one age limit, kSessionMaxAgeSeconds.
 */
#include "web/session.h"

#include <sodium.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/log.h"
#include "config/settings.h"
#include "web/input.h"

namespace xelb::web {
namespace {

// This alphabet is letters, digits, "-" and "_", so encoded text fits in a cookie value unquoted
// and never contains the "." that Encode puts between the two parts.
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Repeated calls are harmless: sodium_init returns 1 when the library is already set up, and only
// a negative result is a failure.
void initSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string toBase64(std::string_view bytes) {
  // The encoded length counts a terminating NUL: 32 bytes need 43 characters, so 44 are reserved
  // and the last is cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), kBase64Variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    kBase64Variant);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
  std::string out(text.size(), '\0');  // base64 never decodes to more bytes than characters
  size_t length = 0;
  // With no ignore set and no end pointer, libsodium fails on any character outside the alphabet
  // instead of stopping there, so trailing junk makes the whole text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, kBase64Variant) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::unexpected<base::Error> malformed() { return base::Fail("the session cookie is malformed"); }

}  // namespace

SessionCodec::SessionCodec(base::Secret key) : key_(std::move(key)) { initSodium(); }

SessionCodec SessionCodec::FromSettings() {
  SessionCodec codec = fromSettingsKey();
  codec.SetSecure(ParseTruth(config::GetSettingOrDefault("WebBehindTLS")));
  return codec;
}

SessionCodec SessionCodec::fromSettingsKey() {
  if (std::optional<std::string> key = config::GetSetting("WebSessionKey")) {
    return SessionCodec(base::Secret(std::move(*key)));
  }
  // The random key is drawn before any codec exists, so the constructor's own initialisation would
  // come too late.
  initSodium();
  std::string random(32, '\0');
  randombytes_buf(random.data(), random.size());
  base::Log("WebSessionKey is not set: sessions are signed with a random key and end with the process");
  return SessionCodec(base::Secret(std::move(random)));
}

namespace {

// The store keeps the hash of a session ID, not the ID: a copy of the database names no session
// that a cookie could carry.
std::string storedSessionKey(std::string_view id) {
  // The hash is unsalted, so the same ID gives the same key when a session is begun, checked and
  // ended.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  return toBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

int64_t oldestLiveIssue(std::time_t now) { return static_cast<int64_t>(now) - kSessionMaxAgeSeconds; }

}  // namespace

// The plain ID is returned for the cookie while the store receives its hash. On a store error no
// ID is returned, so no cookie can name an unrecorded session.
base::Expected<std::string> BeginStoredSession(const store::Store& store, const std::string& user, std::time_t now) {
  initSodium();
  std::string random(32, '\0');
  randombytes_buf(random.data(), random.size());
  std::string id = toBase64(random);
  store::Status recorded = store.BeginWebSession(storedSessionKey(id), user, now, oldestLiveIssue(now));
  if (!recorded) return std::unexpected(recorded.error());
  return id;
}

// Values without a user pass, as they claim no login. With a user, an ID is required too, and the
// store is asked about both together, so an ID is checked against the user it is presented with.
base::Expected<void> CheckStoredSession(const store::Store& store, const SessionValues& values, std::time_t now) {
  auto user = values.find(kSessionUserValue);
  if (user == values.end()) return {};  // no login to check
  auto id = values.find(kSessionIdValue);
  if (id == values.end()) return base::Fail("the session cookie names no recorded session; log in again");
  if (!store.IsWebSessionLive(storedSessionKey(id->second), user->second, oldestLiveIssue(now))) {
    return base::Fail("the session has ended");
  }
  return {};
}

// A store failure is logged and not returned; the caller cannot tell that the record may still be
// live.
void EndStoredSession(const store::Store& store, const std::string& id) {
  if (store::Status ended = store.EndWebSession(storedSessionKey(id)); !ended) {
    base::Logf("[sessions] ERROR! the session could not be ended: {}", ended.error().text);
  }
}

std::string SessionCodec::mac(std::string_view payload) const {
  const std::string& key = key_.Reveal();
  crypto_auth_hmacsha256_state state;
  // The streaming interface takes a key of any length, unlike the one-shot call, which expects
  // exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  // The cookie's name is part of the signed text, so a value signed for another purpose under
  // the same key is never taken for a session.
  std::string bound = std::string(kSessionCookieName) + "|";
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(bound.data()), bound.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string SessionCodec::Encode(const SessionValues& values, std::time_t issued) const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : values) object[name] = value;
  // The replace handler turns invalid UTF-8 in a value into U+FFFD; the default handler would
  // throw.
  std::string payload = std::to_string(issued) + "|" +
                        object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return toBase64(payload) + "." + toBase64(mac(payload));
}

// The order matters: the signature is verified before the time or the JSON is parsed, so those
// steps see only text signed with this key.
base::Expected<SessionValues> SessionCodec::Decode(std::string_view cookie, std::time_t now) const {
  size_t dot = cookie.find('.');
  if (dot == std::string_view::npos) return malformed();
  std::optional<std::string> payload = fromBase64(cookie.substr(0, dot));
  std::optional<std::string> signature = fromBase64(cookie.substr(dot + 1));
  if (!payload || !signature) return malformed();
  // sodium_memcmp reads a fixed 32 bytes from both sides, so the length must be tested first. It
  // compares in constant time, revealing nothing about how many bytes matched.
  if (signature->size() != crypto_auth_hmacsha256_BYTES ||
      sodium_memcmp(signature->data(), mac(*payload).data(), crypto_auth_hmacsha256_BYTES) != 0) {
    return base::Fail("the session cookie's signature does not verify");
  }
  // The first bar ends the time, since digits contain none; later bars belong to the JSON values.
  size_t bar = payload->find('|');
  if (bar == std::string::npos) return malformed();
  long long issued = 0;
  auto [end, error] = std::from_chars(payload->data(), payload->data() + bar, issued);
  // The number must fill everything before the bar: "12x|{}" stops at "x" and is malformed, as is
  // an empty time.
  if (error != std::errc() || end != payload->data() + bar) return malformed();
  // A cookie exactly kSessionMaxAgeSeconds old is still accepted; one second more and it has
  // expired.
  if (issued < static_cast<long long>(now) - kSessionMaxAgeSeconds) {
    return base::Fail("the session cookie has expired");
  }
  // Exceptions are off, so bad JSON yields a discarded value, which the object test below rejects.
  nlohmann::json object = nlohmann::json::parse(payload->substr(bar + 1), nullptr, false);
  if (!object.is_object()) return malformed();
  SessionValues values;
  for (const auto& [name, value] : object.items()) {
    if (value.is_string()) values[name] = value.get<std::string>();
  }
  return values;
}

// One `now` serves as the signed issue time and the base of Expires, so the browser's limit and
// Decode's agree.
std::string SessionCodec::SetCookie(const SessionValues& values, std::time_t now) const {
  return fmt::format("{}={}; Path=/; Expires={}; Max-Age={}; HttpOnly; SameSite=Lax{}", kSessionCookieName,
                     Encode(values, now), HttpDate(now + kSessionMaxAgeSeconds), kSessionMaxAgeSeconds,
                     secure_ ? "; Secure" : "");
}

// Returns the first pair whose name matches exactly, case included; for "a=1; b=2" and "b" that is
// "2". A present but empty value gives an empty string, not nullopt.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // The header moves on before the pair is examined, so the `continue` below cannot loop on the
    // same pair.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
    std::string_view value = pair.substr(equals + 1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string HttpDate(std::time_t when) {
  // Fixed English names, because HTTP dates must not follow the process locale. Time 0 gives "Thu,
  // 01 Jan 1970 00:00:00 GMT".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  // gmtime_r fills a local struct, whereas gmtime shares a static one that concurrent handlers
  // could overwrite.
  gmtime_r(&when, &utc);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace xelb::web
