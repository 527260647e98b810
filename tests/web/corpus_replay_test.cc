// Replays the fuzz corpus of the request input readers. A seed is a request: its first line the
// target, the rest a url-encoded body. Every key sent reads back through the route readers,
// the first value of a key agrees with the first of all its values, a number read renders and
// reads back, and the body read as multipart gives only values found in it.
#include <gtest/gtest.h>

#include <charconv>

#include "fuzz_corpus.h"
#include "web/input.h"

namespace xelb::web {
namespace {

std::vector<std::string> keysOf(std::string_view encoded) {
  std::vector<std::string> keys;
  while (!encoded.empty()) {
    size_t end = encoded.find('&');
    std::string_view pair = encoded.substr(0, end);
    encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
    if (!pair.empty()) keys.push_back(PercentDecode(pair.substr(0, pair.find('=')), true));
  }
  return keys;
}

void expectNumberReadsBack(const std::string& value, const std::string& seed) {
  auto number = ParseDecimal(value);
  EXPECT_EQ(DecimalOrZero(value), number.value_or(0)) << seed;
  if (!number) return;
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, *number);
  auto again = ParseDecimal(std::string_view(text, end - text));
  ASSERT_TRUE(again) << seed;
  EXPECT_EQ(*again, *number) << seed;
}

TEST(FuzzCorpus, WebInputSeedsReadBackEveryKeySent) {
  auto seeds = test::FuzzCorpus("web_input");
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    std::string_view input = seed.data;
    size_t newline = input.find('\n');
    httplib::Request request;
    request.method = "POST";
    request.target = std::string(input.substr(0, newline));
    std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    base::Expected<FormFields> form = ParseForm("application/x-www-form-urlencoded", body);
    ASSERT_TRUE(form) << seed.name;

    for (const std::string& key : keysOf(RawQuery(request))) expectNumberReadsBack(QueryValue(request, key), seed.name);
    for (const std::string& key : keysOf(body)) {
      std::vector<std::string> all = form->Values(key);
      ASSERT_FALSE(all.empty()) << seed.name << ": " << key;
      EXPECT_EQ(form->Value(key), all.front()) << seed.name;
      for (const std::string& value : all) expectNumberReadsBack(value, seed.name);
    }
    // The same body read as multipart: malformed or not, every value read lies within it.
    if (base::Expected<FormFields> parts = ParseForm("multipart/form-data; boundary=zz", body)) {
      for (const std::string& key : keysOf(body)) {
        for (const std::string& value : parts->Values(key)) EXPECT_NE(body.find(value), std::string_view::npos) << seed.name;
      }
    }
    EXPECT_LE(PercentDecode(input, true).size(), input.size()) << seed.name;
  }
}

}  // namespace
}  // namespace xelb::web
