/*
 * Decodes what a client sends as text: query strings, form bodies, header parameters and numbers.
 * Url-encoded queries and forms share forEachPair, which splits first and decodes afterwards;
 * multipart bodies go through parseMultipart, which uses HeaderParameter both for the boundary and
 * for the name of each part. ParseForm picks between the two by media type and gathers the result
 * in FormFields, which keeps repeated keys in the order they came.
 */
#include "web/input.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/go_format.h"

namespace xelb::web {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls visit(key, value) for each "key=value" pair of an encoded text, decoded, in order;
// stops when visit returns false.
template <typename Visit>
void forEachPair(std::string_view encoded, Visit visit) {
  while (!encoded.empty()) {
    size_t end = encoded.find('&');
    // The split comes before the decoding, so an encoded "%26" or "%3D" stays data. Only the first
    // "=" separates: "a=b=c" gives the value "b=c", and "a" alone gives an empty value.
    std::string_view pair = encoded.substr(0, end);
    encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, equals), true);
    std::string value =
        equals == std::string_view::npos ? std::string() : PercentDecode(pair.substr(equals + 1), true);
    if (!visit(key, value)) return;
  }
}

// nullopt means the key is absent, an empty string that it came without a value. The walk ends at
// the first match, so later duplicates are not decoded.
std::optional<std::string> firstValue(std::string_view encoded, std::string_view key) {
  std::optional<std::string> found;
  forEachPair(encoded, [&](std::string& k, std::string& v) {
    if (k != key) return true;
    found = std::move(v);
    return false;
  });
  return found;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowered(a[i]) != lowered(b[i])) return false;
  }
  return true;
}

// Without the blanks and tabs around it.
std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  // Without this return a text of blanks alone would make substr throw, as its start would be
  // npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A multipart/form-data body, with the boundary B of its Content-Type:
//
//   body     = [preamble CRLF] "--" B padding CRLF part *(CRLF "--" B padding CRLF part)
//              CRLF "--" B "--" [epilogue]
//   part     = *(header-field CRLF) CRLF content
//   padding  = *(SP / HTAB)
//
// A part's content runs up to the CRLF of the next delimiter; its form name is the "name"
// parameter of its Content-Disposition header.
constexpr std::string_view kCrlf = "\r\n";

// The form name in a part's header block, or empty.
std::string partName(std::string_view headers) {
  while (!headers.empty()) {
    size_t end = headers.find(kCrlf);
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + kCrlf.size());
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(trimmed(line.substr(0, colon)), "content-disposition")) {
      // The first Content-Disposition line decides, even when it has no name. The parameter's
      // whole key is compared, so "filename" is not taken for "name".
      return HeaderParameter(line.substr(colon + 1), "name").value_or("");
    }
  }
  return {};
}

base::Expected<FormFields> parseMultipart(std::string_view contentType, std::string_view body) {
  std::optional<std::string> boundary = HeaderParameter(contentType, "boundary");
  if (!boundary || boundary->empty()) return base::Fail("multipart body without a boundary");
  // The CRLF before the dashes belongs to the delimiter, not to the content, so a part's content
  // ends without it. A body may open with a delimiter at its very first byte, where no CRLF
  // precedes it; openingDelimiter is a view into this string for that case.
  const std::string delimiter = std::string(kCrlf) + "--" + *boundary;
  const std::string_view openingDelimiter = std::string_view(delimiter).substr(kCrlf.size());

  size_t at = 0;  // just after a delimiter
  if (body.starts_with(openingDelimiter)) {
    at = openingDelimiter.size();
  } else if (size_t found = body.find(delimiter); found != std::string_view::npos) {
    at = found + delimiter.size();
  } else {
    return base::Fail("multipart body without a delimiter");
  }
  FormFields fields;
  // On each turn `at` is just past a delimiter found whole in the body, so it is at most
  // body.size() and substr cannot throw. With the boundary "X", a body starting "--X" CRLF begins
  // with `at` 3, lineEnd 0 and partStart 5.
  for (;;) {
    std::string_view rest = body.substr(at);
    if (rest.starts_with("--")) return fields;  // the closing delimiter
    size_t lineEnd = rest.find(kCrlf);
    // Only blanks may follow the boundary on its line. Content holding a longer word that begins
    // with the boundary at the start of a line therefore fails the whole body instead of being
    // split there.
    if (lineEnd == std::string_view::npos || !trimmed(rest.substr(0, lineEnd)).empty()) {
      return base::Fail("multipart body with a malformed delimiter line");
    }
    size_t partStart = at + lineEnd + kCrlf.size();
    size_t partEnd = body.find(delimiter, partStart);
    if (partEnd == std::string_view::npos) return base::Fail("multipart body without its closing delimiter");
    std::string_view part = body.substr(partStart, partEnd - partStart);
    std::string_view headers, content;
    // A part without headers starts with the blank line itself, so the search for a double CRLF
    // would miss it or find one inside the content.
    if (part.starts_with(kCrlf)) {
      content = part.substr(kCrlf.size());
    } else if (size_t blank = part.find("\r\n\r\n"); blank != std::string_view::npos) {
      headers = part.substr(0, blank);
      content = part.substr(blank + 2 * kCrlf.size());
    } else {
      return base::Fail("multipart body with a part whose headers do not end");
    }
    // A part without a form name is skipped without an error. An uploaded file is stored like a
    // text field: its content is copied and its file name is not kept.
    if (std::string name = partName(headers); !name.empty()) fields.Add(std::move(name), std::string(content));
    at = partEnd + delimiter.size();
  }
}

}  // namespace

// A "%" not followed by two hex digits stays as it is, so "100%" and "%zz" come out unchanged and
// decoding cannot fail. A decoded byte is appended directly, which keeps "%2B" a plus even when
// plusAsBlank is set.
std::string PercentDecode(std::string_view text, bool plusAsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsBlank && c == '+' ? ' ' : c);
  }
  return out;
}

// The view points into request.target, so it must not outlive the request. The text is still
// encoded; forEachPair needs it that way to split it correctly.
std::string_view RawQuery(const httplib::Request& request) {
  std::string_view target = request.target;
  size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// An absent key and an empty value both give an empty string.
std::string QueryValue(const httplib::Request& request, std::string_view key) {
  return firstValue(RawQuery(request), key).value_or("");
}

void FormFields::Add(std::string key, std::string value) { fields_.emplace_back(std::move(key), std::move(value)); }

std::string FormFields::Value(std::string_view key) const {
  for (const auto& [k, v] : fields_) {
    if (k == key) return v;
  }
  return {};
}

std::vector<std::string> FormFields::Values(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : fields_) {
    if (k == key) values.push_back(v);
  }
  return values;
}

bool HasMediaType(std::string_view contentType, std::string_view mediaType) {
  return equalsIgnoringCase(trimmed(contentType.substr(0, contentType.find(';'))), mediaType);
}

// Walks from one ";" to the next and returns the first parameter whose name matches. For
// `form-data; name="a;b"; filename=x`, the name is `a;b`, since a quoted value is read up to its
// closing quote before the next ";" is looked for.
std::optional<std::string> HeaderParameter(std::string_view headerValue, std::string_view name) {
  // Parameters follow the first ";": `name=token` or `name="quoted \"text\""`.
  size_t at = headerValue.find(';');
  while (at != std::string_view::npos && at < headerValue.size()) {
    ++at;
    size_t equals = headerValue.find_first_of("=;", at);
    if (equals == std::string_view::npos || headerValue[equals] == ';') {
      at = equals;  // a parameter without a value
      continue;
    }
    std::string_view key = trimmed(headerValue.substr(at, equals - at));
    size_t cursor = headerValue.find_first_not_of(" \t", equals + 1);
    std::string value;
    if (cursor != std::string_view::npos && headerValue[cursor] == '"') {
      // A backslash makes the next character literal, so an escaped quote does not end the value.
      // If the closing quote is missing, the rest of the header becomes the value and the walk
      // ends.
      for (++cursor; cursor < headerValue.size() && headerValue[cursor] != '"'; ++cursor) {
        if (headerValue[cursor] == '\\' && cursor + 1 < headerValue.size()) ++cursor;
        value.push_back(headerValue[cursor]);
      }
      at = headerValue.find(';', cursor);
    } else {
      at = headerValue.find(';', equals);
      // When no ";" follows, `at` is npos and the length is huge; substr cuts it to the end of the
      // text.
      if (cursor != std::string_view::npos) value = trimmed(headerValue.substr(cursor, at - cursor));
    }
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// Only a multipart body can fail. Any other media type, or none, gives empty fields rather than an
// error, so a caller cannot tell it from an empty form.
base::Expected<FormFields> ParseForm(std::string_view contentType, std::string_view body) {
  if (HasMediaType(contentType, "multipart/form-data")) return parseMultipart(contentType, body);
  FormFields fields;
  if (HasMediaType(contentType, "application/x-www-form-urlencoded")) {
    forEachPair(body, [&fields](std::string& key, std::string& value) {
      fields.Add(std::move(key), std::move(value));
      return true;
    });
  }
  return fields;
}

// The spellings are exact: "yes", "tRUE" or " true" with a blank count as false.
bool ParseTruth(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

base::Expected<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Checking the digits first refuses an empty text, a lone sign and "+-5". It also makes
  // text.front() below valid and ensures that from_chars stops at the end, so range is the only
  // error left to test.
  bool allDigits = !digits.empty();
  for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
  if (!allDigits) return base::Fail(fmt::format("parsing {}: invalid syntax", base::GoQuote(text)));
  // from_chars takes a leading "-" but not "+".
  std::string_view parsed = text.front() == '+' ? text.substr(1) : text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (error == std::errc::result_out_of_range) {
    return base::Fail(fmt::format("parsing {}: value out of range", base::GoQuote(text)));
  }
  return value;
}

// Text that is out of range gives 0 as well, so use ParseDecimal where a wrong number must be told
// from a real 0.
int64_t DecimalOrZero(std::string_view text) { return ParseDecimal(text).value_or(0); }

}  // namespace xelb::web
