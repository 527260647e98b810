// Replays the fuzz corpus of the request input readers. A seed is a request: its first line the
// target, the rest a url-encoded body. Every key sent reads back through the route readers,
// FormValue agrees with the first of FormValues, and a number read renders and reads back.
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
    request.set_header("Content-Type", "application/x-www-form-urlencoded");
    if (newline != std::string_view::npos) request.body = std::string(input.substr(newline + 1));

    for (const std::string& key : keysOf(RawQuery(request))) expectNumberReadsBack(QueryValue(request, key), seed.name);
    for (const std::string& key : keysOf(request.body)) {
      std::vector<std::string> all = FormValues(request, key);
      ASSERT_FALSE(all.empty()) << seed.name << ": " << key;
      EXPECT_EQ(FormValue(request, key), all.front()) << seed.name;
      for (const std::string& value : all) expectNumberReadsBack(value, seed.name);
    }
    EXPECT_LE(PercentDecode(input, true).size(), input.size()) << seed.name;
  }
}

}  // namespace
}  // namespace xelb::web
