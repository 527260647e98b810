// Reading of request inputs, shared by every route so that each reads them the same way.
//
// A key that is absent reads as the empty text; nothing distinguishes absent from empty. When a
// key is repeated, the first value counts.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace xelb::web {

// A value of the URL's query string.
std::string QueryValue(const httplib::Request& request, std::string_view key);

// The form values of a request body, in the order sent. Query values are not form values.
class FormFields {
 public:
  void Add(std::string key, std::string value);
  // The first value of the key.
  std::string Value(std::string_view key) const;
  // Every value of a repeated key, in the order sent.
  std::vector<std::string> Values(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Whether a Content-Type header value names `mediaType` (given in lower case, "type/subtype"):
// compared without regard to case, with or without parameters such as "; charset=UTF-8".
bool HasMediaType(std::string_view contentType, std::string_view mediaType);

// The value of a parameter of a header value such as `form-data; name="id"`: the parameter's
// name compared without regard to case, a quoted value unquoted; nullopt when it is absent.
std::optional<std::string> HeaderParameter(std::string_view headerValue, std::string_view name);

// The form values of a request body by its Content-Type: application/x-www-form-urlencoded or
// multipart/form-data (each part named by its Content-Disposition; parts without a name are
// skipped). A body of any other type, or without a type, has no form values. Fails with a text
// for a multipart body that has no boundary or does not end with its closing delimiter.
base::Expected<FormFields> ParseForm(std::string_view contentType, std::string_view body);

// A yes/no value: true for exactly "1", "t", "T", "TRUE", "true" or "True"; false otherwise,
// the empty text included.
bool ParseTruth(std::string_view text);

// A decimal integer: an optional sign and one or more digits, nothing else, within 64 bits.
// Fails with `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
base::Expected<int64_t> ParseDecimal(std::string_view text);

// ParseDecimal, with 0 for any text that is not a decimal number.
int64_t DecimalOrZero(std::string_view text);

// Decodes %XX escapes (an invalid escape is kept as written) and, for query and form encoding,
// "+" as a blank.
std::string PercentDecode(std::string_view text, bool plusAsBlank);

// The query string of the target as the client sent it (after the first "?"), or empty.
std::string_view RawQuery(const httplib::Request& request);

}  // namespace xelb::web
