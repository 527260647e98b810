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

std::optional<std::string> firstValue(std::string_view encoded, std::string_view key) {
  std::optional<std::string> found;
  forEachPair(encoded, [&](const std::string& k, std::string& v) {
    if (k != key) return true;
    found = std::move(v);
    return false;
  });
  return found;
}

bool isUrlEncodedForm(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  return type.starts_with("application/x-www-form-urlencoded");
}

}  // namespace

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

std::string_view RawQuery(const httplib::Request& request) {
  std::string_view target = request.target;
  size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string QueryValue(const httplib::Request& request, std::string_view key) {
  return firstValue(RawQuery(request), key).value_or("");
}

std::vector<std::string> FormValues(const httplib::Request& request, std::string_view key) {
  std::vector<std::string> values;
  if (isUrlEncodedForm(request)) {
    forEachPair(request.body, [&](const std::string& k, std::string& v) {
      if (k == key) values.push_back(std::move(v));
      return true;
    });
  } else if (request.is_multipart_form_data()) {
    // Multipart values are kept by the HTTP library among the uploaded files.
    auto [first, last] = request.files.equal_range(std::string(key));
    for (auto it = first; it != last; ++it) values.push_back(it->second.content);
  }
  return values;
}

std::string FormValue(const httplib::Request& request, std::string_view key) {
  if (isUrlEncodedForm(request)) return firstValue(request.body, key).value_or("");
  std::vector<std::string> values = FormValues(request, key);
  return values.empty() ? std::string() : std::move(values.front());
}

bool ParseTruth(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

base::Expected<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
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

int64_t DecimalOrZero(std::string_view text) { return ParseDecimal(text).value_or(0); }

}  // namespace xelb::web
