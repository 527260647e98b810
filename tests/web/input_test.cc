/*
 * Checks the readers that turn request text into values: truth words, decimals, percent escapes,
 * query values, form bodies and header parameters. ParseForm picks the url-encoded or multipart
 * reading by the media type, and both yield FormFields, whose Value gives the first value of a key
 * and Values all of them in order. Bad input either falls back to a plain value, as in
 * DecimalOrZero and PercentDecode, or comes back as an error with its text.
 */
#include "web/input.h"

#include <gtest/gtest.h>

namespace xelb::web {
namespace {

// Only these exact spellings count: "tRUE" is false although "TRUE" and "True" are true, and
// blanks are not trimmed.
TEST(ParseTruth, OnlyTheSixTrueSpellingsAreTrue) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseTruth(yes)) << yes;
  for (const char* no : {"", "0", "f", "false", "yes", "on", "tRUE", " true", "true ", "2"}) {
    EXPECT_FALSE(ParseTruth(no)) << no;
  }
}

// The whole text must be one optional sign and digits; a blank, a point or a second sign makes it
// fail. Leading zeros do not change the base, so "007" is 7. The two 64-bit limits are accepted,
// and one above the upper limit is not.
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
    // Must stop on a mismatch, since the next check dereferences the parsed value.
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*parsed, *c.value) << c.text;
    }
    // Zero here can mean either a real "0" or a text that failed, including one too large for 64
    // bits.
    EXPECT_EQ(DecimalOrZero(c.text), c.value.value_or(0)) << c.text;
  }
  // Text that is no number and a number that does not fit give different messages, both quoting
  // the input.
  EXPECT_EQ(ParseDecimal("x").error().text, R"(parsing "x": invalid syntax)");
  EXPECT_EQ(ParseDecimal("99999999999999999999").error().text, R"(parsing "99999999999999999999": value out of range)");
}

// The second argument tells whether "+" means a blank. An escape without two hex digits stays as
// written: in "%zz%4" the first has wrong digits and the second is cut short.
TEST(PercentDecode, EscapesPlusAndBrokenEscapes) {
  EXPECT_EQ(PercentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("%E4%BD%A0", true), "\xE4\xBD\xA0");
  EXPECT_EQ(PercentDecode("100%", true), "100%");
  EXPECT_EQ(PercentDecode("%zz%4", true), "%zz%4");
  // Decoding can produce "&" and "=", so a query or body has to be split into pairs before its
  // parts are decoded.
  EXPECT_EQ(PercentDecode("%26%3D", true), "&=");
}

TEST(RequestValues, QueryValuesComeFromTheTargetAsSent) {
  httplib::Request request;
  // Splitting comes before decoding, so the "%26" inside the first value becomes "&" without
  // ending it.
  request.target = "/api/x?name=q%26uery&only=1&name=second";
  EXPECT_EQ(QueryValue(request, "name"), "q&uery");  // first of a repeated key
  EXPECT_EQ(QueryValue(request, "only"), "1");
  EXPECT_EQ(QueryValue(request, "absent"), "");
  request.target = "/api/x";
  EXPECT_EQ(QueryValue(request, "name"), "");
}

// A key without "=" has an empty value, and the empty pair in "&&" does no harm. Value cannot tell
// "flag" from a key that was never sent, as both give "".
TEST(ParseForm, UrlEncodedBodyDecodedInOrder) {
  base::Expected<FormFields> form = ParseForm("application/x-www-form-urlencoded",
                                              "name=form+value&email=a%40b&pw=x%3Dy%26z&flag&&name=again");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Value("name"), "form value");  // the first of a repeated key
  EXPECT_EQ(form->Value("email"), "a@b");
  EXPECT_EQ(form->Value("pw"), "x=y&z");
  EXPECT_EQ(form->Value("flag"), "");
  EXPECT_EQ(form->Value("absent"), "");
  EXPECT_EQ(form->Values("name"), (std::vector<std::string>{"form value", "again"}));
  EXPECT_EQ(form->Values("absent"), std::vector<std::string>{});

  // A value of any length: the page's stored layouts and descriptions are long.
  std::string longValue(200000, 'x');
  EXPECT_EQ(ParseForm("application/x-www-form-urlencoded", "descr=" + longValue)->Value("descr"), longValue);
}

// The media type decides how a body is read, whatever its case and parameters.
TEST(ParseForm, MediaTypeComparedWithoutCaseWithParameters) {
  const std::string multipartBody = "--zz\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nedge\r\n--zz--\r\n";
  struct Case {
    const char* contentType;
    std::string body;
    const char* name;  // the form value read, "" when the body is not a form
  };
  // The type has to match in full: one letter more or a shortened name is no form. A body of
  // another type is not an error but gives a form without values, so the request still parses.
  for (const Case& c : std::initializer_list<Case>{
           {"application/x-www-form-urlencoded", "name=edge", "edge"},
           {"Application/X-WWW-Form-Urlencoded", "name=edge", "edge"},
           {"APPLICATION/X-WWW-FORM-URLENCODED", "name=edge", "edge"},
           {"application/x-www-form-urlencoded; charset=UTF-8", "name=edge", "edge"},
           {"application/x-www-form-urlencoded;charset=utf-8", "name=edge", "edge"},
           {" application/x-www-form-urlencoded ; charset=\"utf-8\"", "name=edge", "edge"},
           {"multipart/form-data; boundary=zz", multipartBody, "edge"},
           {"Multipart/Form-Data; Boundary=zz", multipartBody, "edge"},
           {"multipart/form-data; charset=utf-8; boundary=\"zz\"", multipartBody, "edge"},
           {"application/x-www-form-urlencodedx", "name=edge", ""},
           {"application/x-www-form", "name=edge", ""},
           {"text/plain", "name=edge", ""},
           {"application/json", R"({"name":"edge"})", ""},
           {"", "name=edge", ""},
       }) {
    base::Expected<FormFields> form = ParseForm(c.contentType, c.body);
    ASSERT_TRUE(form) << c.contentType << ": " << form.error().text;
    EXPECT_EQ(form->Value("name"), c.name) << c.contentType;
  }
}

// The line break before a delimiter belongs to the delimiter, so "a" is read without it and the
// second "id" is empty. "--b0undar" lacks the last letter of the boundary and therefore stays in
// the value of "descr". Header names are matched in any case.
TEST(ParseForm, MultipartPartsByTheirNames) {
  // As a browser sends it, with a preamble and an epilogue around the parts.
  std::string body =
      "preamble\r\n"
      "--b0undary\r\n"
      "Content-Disposition: form-data; name=\"id\"\r\n\r\n"
      "a\r\n"
      "--b0undary  \r\n"  // blanks after a delimiter are padding
      "content-disposition: form-data; name=\"descr\"\r\nContent-Type: text/plain\r\n\r\n"
      "two\r\nlines\r\n--b0undar not a delimiter\r\n"
      "--b0undary\r\n"
      "Content-Disposition: form-data; name=\"id\"\r\n\r\n"
      "\r\n"
      "--b0undary\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a;b.txt\"\r\n\r\n"
      "file bytes\r\n"
      "--b0undary\r\n"
      "Content-Disposition: form-data\r\n\r\n"  // no name: not a form value
      "lost\r\n"
      "--b0undary\r\n"
      "\r\n"  // no headers at all
      "lost too\r\n"
      "--b0undary--\r\n"
      "epilogue";
  base::Expected<FormFields> form = ParseForm("multipart/form-data; boundary=b0undary", body);
  ASSERT_TRUE(form) << form.error().text;
  EXPECT_EQ(form->Values("id"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(form->Value("descr"), "two\r\nlines\r\n--b0undar not a delimiter");
  // A part with a filename is read like any other value; the ";" inside the quoted filename does
  // not split the header.
  EXPECT_EQ(form->Value("upload"), "file bytes");
  // The parts without a name are dropped, not kept under an empty key.
  EXPECT_EQ(form->Value(""), "");

  // A closing delimiter alone is a valid body with no parts.
  EXPECT_EQ(ParseForm("multipart/form-data; boundary=zz", "--zz--\r\n")->Values("id"), std::vector<std::string>{});
}

TEST(ParseForm, MalformedMultipartBodiesFail) {
  // Ends without a closing delimiter, so it serves as the unclosed body itself and, with "--zz--"
  // appended, as a complete one.
  const char* part = "--zz\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\na\r\n";
  struct Case {
    const char* contentType;
    std::string body;
    const char* error;
  };
  // An empty boundary counts as a missing one. A delimiter line is malformed when other text
  // follows the boundary, as in "--zzjunk", or when the body stops right after it. In the last
  // case no blank line ends the headers before the next delimiter.
  for (const Case& c : std::initializer_list<Case>{
           {"multipart/form-data", std::string(part) + "--zz--", "multipart body without a boundary"},
           {"multipart/form-data; boundary=", std::string(part) + "--zz--", "multipart body without a boundary"},
           {"multipart/form-data; boundary=zz", "id=a", "multipart body without a delimiter"},
           {"multipart/form-data; boundary=zz", part, "multipart body without its closing delimiter"},
           {"multipart/form-data; boundary=zz", "--zzjunk\r\n\r\na\r\n--zz--", "multipart body with a malformed delimiter line"},
           {"multipart/form-data; boundary=zz", "--zz", "multipart body with a malformed delimiter line"},
           {"multipart/form-data; boundary=zz", "--zz\r\nContent-Disposition: form-data; name=\"id\"\r\n--zz--",
            "multipart body with a part whose headers do not end"},
       }) {
    base::Expected<FormFields> form = ParseForm(c.contentType, c.body);
    // Must stop on success, because error() is read next.
    ASSERT_FALSE(form) << c.contentType << " " << c.body;
    EXPECT_EQ(form.error().text, c.error) << c.body;
  }
}

// The parameter name is matched in any case, and a ";" or "name=" inside quotes is part of the
// quoted value. A backslash keeps the quote after it, and a missing end quote lets the value run
// to the end of the text.
TEST(HeaderParameter, NamedParameterOfAHeaderValue) {
  struct Case {
    const char* value;
    const char* name;
    // No value means the parameter is absent, while "" means it was given empty, as in name="".
    std::optional<std::string> found;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"form-data; name=\"id\"", "name", "id"},
           {"form-data; NAME=id ; filename=\"x.txt\"", "name", "id"},
           {"form-data; filename=\"a;name=b\"; name=\"real\"", "name", "real"},
           {"form-data; name=\"with \\\"quotes\\\"\"", "name", "with \"quotes\""},
           {"form-data; name=\"\"", "name", ""},
           {"form-data; name=\"unterminated", "name", "unterminated"},
           {"form-data; flag; name=x", "name", "x"},
           {"form-data; filename=x", "name", std::nullopt},
           {"name=x", "name", std::nullopt},  // before the first ";" is the value itself
           {"form-data;", "name", std::nullopt},
           {"", "name", std::nullopt},
       }) {
    EXPECT_EQ(HeaderParameter(c.value, c.name), c.found) << c.value;
  }
}

}  // namespace
}  // namespace xelb::web
