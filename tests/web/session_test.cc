/*
 * Tests the session cookie from end to end: encoding values under a key, decoding them with checks
 * on signature, age and shape, the Set-Cookie header, and finding a cookie in a request header. A
 * cookie is a payload and a signature joined by a dot, which the tampering cases take apart. Times
 * are passed in as arguments, so expiry is tested to the second without waiting.
 */
#include "web/session.h"

#include <gtest/gtest.h>

namespace xelb::web {
namespace {

constexpr std::time_t kNow = 1700000000;

TEST(SessionCodec, RoundTripsValuesUnderTheSameKey) {
  SessionCodec codec(base::Secret("key one"));
  // The second value holds characters that could clash with separators or header syntax.
  SessionValues values{{"user", "root"}, {"other", "x|y.z\"\n"}};
  base::Expected<SessionValues> decoded = codec.Decode(codec.Encode(values, kNow), kNow + 10);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, values);
  EXPECT_EQ(*codec.Decode(codec.Encode({}, kNow), kNow), SessionValues{});
}

TEST(SessionCodec, RefusesForeignTamperedOldAndMalformedCookies) {
  SessionCodec codec(base::Secret("key one"));
  SessionCodec other(base::Secret("key two"));
  std::string cookie = codec.Encode({{"user", "oper"}}, kNow);

  // The same values signed under another key.
  EXPECT_EQ(codec.Decode(other.Encode({{"user", "oper"}}, kNow), kNow).error().text,
            "the session cookie's signature does not verify");

  // The payload changed to name another user, the signature kept.
  size_t dot = cookie.find('.');
  std::string forged = other.Encode({{"user", "root"}}, kNow);
  // Joins the root payload made under the other key to the signature of the genuine oper cookie,
  // dot included.
  std::string swapped = forged.substr(0, forged.find('.')) + cookie.substr(dot);
  EXPECT_FALSE(codec.Decode(swapped, kNow));

  // One character of the signature changed.
  std::string flipped = cookie;
  // Choosing between two letters guarantees that the character really changes.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(codec.Decode(flipped, kNow));

  // Thirty days is the limit.
  EXPECT_TRUE(codec.Decode(cookie, kNow + kSessionMaxAgeSeconds));
  EXPECT_EQ(codec.Decode(cookie, kNow + kSessionMaxAgeSeconds + 1).error().text, "the session cookie has expired");

  for (const char* bad : {"", ".", "abc", "abc.", ".abc", "!!!.???", "a.b.c"}) {
    EXPECT_FALSE(codec.Decode(bad, kNow)) << bad;
  }
}

TEST(SessionCodec, SetCookieCarriesPathMaxAgeExpiresHttpOnlyAndSameSite) {
  SessionCodec codec(base::Secret("k"));
  // Time 0 makes the expiry easy to check: 2592000 s are 30 days, which leads to 31 January 1970.
  std::string header = codec.SetCookie({{"user", "root"}}, 0);
  EXPECT_TRUE(header.starts_with("mysession=")) << header;
  EXPECT_NE(header.find("; Path=/"), std::string::npos) << header;
  EXPECT_NE(header.find("; Max-Age=2592000"), std::string::npos) << header;
  EXPECT_NE(header.find("; Expires=Sat, 31 Jan 1970 00:00:00 GMT"), std::string::npos) << header;
  EXPECT_NE(header.find("; HttpOnly"), std::string::npos) << header;
  EXPECT_NE(header.find("; SameSite=Lax"), std::string::npos) << header;
  EXPECT_EQ(header.find("Secure"), std::string::npos) << "plain HTTP unless told otherwise: " << header;
  // Skips the 10 characters of "mysession=" and stops before the first attribute.
  std::string value = header.substr(10, header.find(';') - 10);
  EXPECT_EQ(codec.Decode(value, 5)->at("user"), "root");
  codec.SetSecure(true);
  EXPECT_TRUE(codec.SetCookie({{"user", "root"}}, 0).ends_with("; Secure"));
}

TEST(CookieValue, FindsTheFirstCookieOfTheName) {
  EXPECT_EQ(CookieValue("a=1; mysession=abc.def; b=2", "mysession"), "abc.def");
  EXPECT_EQ(CookieValue("mysession=first;mysession=second", "mysession"), "first");
  // The name must match in full, not as the end or the start of a longer one.
  EXPECT_EQ(CookieValue("xmysession=no; mysessionx=no", "mysession"), std::nullopt);
  EXPECT_EQ(CookieValue("mysession=\"quoted\"", "mysession"), "quoted");
  EXPECT_EQ(CookieValue("", "mysession"), std::nullopt);
  // A cookie that is present but empty differs from a missing one.
  EXPECT_EQ(CookieValue("mysession=", "mysession"), "");
}

TEST(HttpDate, IsTheImfFixDate) {
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
}

}  // namespace
}  // namespace xelb::web
