// Reading of request inputs, shared by every route so that each reads them the same way.
//
// A key that is absent reads as the empty text; nothing distinguishes absent from empty. When a
// key is repeated, the first value counts.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace xelb::web {

// A value of the URL's query string.
std::string QueryValue(const httplib::Request& request, std::string_view key);

// A form value of the request body, encoded as application/x-www-form-urlencoded or
// multipart/form-data. Query values are not form values.
std::string FormValue(const httplib::Request& request, std::string_view key);

// Every form value of a repeated key, in the order sent.
std::vector<std::string> FormValues(const httplib::Request& request, std::string_view key);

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
