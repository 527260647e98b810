// Fuzz target of the web layer's readers of request inputs. The input is a request: its first
// line is the target (path and query string), the rest the url-encoded body. Every key of the
// query and the form is read back through the readers the routes use, and the number and
// yes/no readers get every value; the readers must agree with each other.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/input.h"

namespace {

// Keys of an encoded text as the routes would name them (decoded, order kept).
std::vector<std::string> keysOf(std::string_view encoded) {
  std::vector<std::string> keys;
  while (!encoded.empty()) {
    size_t end = encoded.find('&');
    std::string_view pair = encoded.substr(0, end);
    encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
    if (pair.empty()) continue;  // "a&&b": nothing was sent between the two marks
    keys.push_back(xelb::web::PercentDecode(pair.substr(0, pair.find('=')), true));
  }
  return keys;
}

void checkValue(const std::string& value) {
  using namespace xelb::web;
  (void)ParseTruth(value);
  auto number = ParseDecimal(value);
  if (DecimalOrZero(value) != number.value_or(0)) std::abort();
  if (number) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, *number);
    auto again = ParseDecimal(std::string_view(text, end - text));
    if (!again || *again != *number) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xelb::web;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  httplib::Request request;
  request.method = "POST";
  request.target = std::string(input.substr(0, newline));
  request.set_header("Content-Type", "application/x-www-form-urlencoded");
  if (newline != std::string_view::npos) request.body = std::string(input.substr(newline + 1));

  for (const std::string& key : keysOf(RawQuery(request))) checkValue(QueryValue(request, key));
  for (const std::string& key : keysOf(request.body)) {
    std::vector<std::string> all = FormValues(request, key);
    if (all.empty()) std::abort();  // a key that was sent has at least its one value
    std::string first = FormValue(request, key);
    if (first != all.front()) std::abort();
    for (const std::string& value : all) checkValue(value);
  }
  for (bool plus : {false, true}) {
    if (PercentDecode(input, plus).size() > input.size()) std::abort();
  }
  return 0;
}
