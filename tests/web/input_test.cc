#include "web/input.h"

#include <gtest/gtest.h>

namespace xelb::web {
namespace {

TEST(ParseTruth, OnlyTheSixTrueSpellingsAreTrue) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseTruth(yes)) << yes;
  for (const char* no : {"", "0", "f", "false", "yes", "on", "tRUE", " true", "true ", "2"}) {
    EXPECT_FALSE(ParseTruth(no)) << no;
  }
}

TEST(ParseDecimal, SignAndDigitsOnlyWithin64Bits) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0", 0}, {"42", 42}, {"+7", 7}, {"-15", -15}, {"007", 7},
           {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
           {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt},
           {"1 ", std::nullopt}, {"1.5", std::nullopt}, {"0x10", std::nullopt}, {"1e3", std::nullopt},
           {"+-1", std::nullopt}, {"9223372036854775808", std::nullopt}}) {
    base::Expected<int64_t> parsed = ParseDecimal(c.text);
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*parsed, *c.value) << c.text;
    }
    EXPECT_EQ(DecimalOrZero(c.text), c.value.value_or(0)) << c.text;
  }
  EXPECT_EQ(ParseDecimal("x").error().text, R"(parsing "x": invalid syntax)");
  EXPECT_EQ(ParseDecimal("99999999999999999999").error().text, R"(parsing "99999999999999999999": value out of range)");
}

TEST(PercentDecode, EscapesPlusAndBrokenEscapes) {
  EXPECT_EQ(PercentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("%E4%BD%A0", true), "\xE4\xBD\xA0");
  EXPECT_EQ(PercentDecode("100%", true), "100%");
  EXPECT_EQ(PercentDecode("%zz%4", true), "%zz%4");
  EXPECT_EQ(PercentDecode("%26%3D", true), "&=");
}

httplib::Request requestWith(std::string target, std::string contentType, std::string body) {
  httplib::Request request;
  request.method = "POST";
  request.target = std::move(target);
  if (!contentType.empty()) request.set_header("Content-Type", contentType);
  request.body = std::move(body);
  return request;
}

TEST(RequestValues, QueryAndFormAreKeptApart) {
  httplib::Request request = requestWith("/api/x?name=q%26uery&only=1&name=second", "application/x-www-form-urlencoded",
                                         "name=form+value&email=a%40b&pw=x%3Dy%26z&flag&name=again");
  EXPECT_EQ(QueryValue(request, "name"), "q&uery");  // first of a repeated key
  EXPECT_EQ(QueryValue(request, "only"), "1");
  EXPECT_EQ(QueryValue(request, "email"), "");  // form values are not query values
  EXPECT_EQ(FormValue(request, "name"), "form value");
  EXPECT_EQ(FormValue(request, "email"), "a@b");
  EXPECT_EQ(FormValue(request, "pw"), "x=y&z");
  EXPECT_EQ(FormValue(request, "flag"), "");
  EXPECT_EQ(FormValue(request, "only"), "");  // query values are not form values
  EXPECT_EQ(FormValues(request, "name"), (std::vector<std::string>{"form value", "again"}));
  EXPECT_EQ(QueryValue(requestWith("/api/x", "", ""), "name"), "");
}

TEST(RequestValues, MultipartFormValuesComeFromTheParts) {
  httplib::Request request = requestWith("/api/x", "multipart/form-data; boundary=zz", "");
  request.files.emplace("name", httplib::MultipartFormData{"name", "alice", "", ""});
  request.files.emplace("id", httplib::MultipartFormData{"id", "a", "", ""});
  request.files.emplace("id", httplib::MultipartFormData{"id", "b", "", ""});
  EXPECT_EQ(FormValue(request, "name"), "alice");
  EXPECT_EQ(FormValue(request, "id"), "a");
  EXPECT_EQ(FormValues(request, "id"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FormValue(request, "absent"), "");
}

}  // namespace
}  // namespace xelb::web
