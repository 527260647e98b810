// Fuzz target of the web layer's readers of request inputs. The input is a request: its first
// line is the target (path and query string), the rest the url-encoded body. Every key of the
// query and the form is read back through the readers the routes use, and the number and
// yes/no readers get every value; the readers must agree with each other. The body is also read
// as a multipart body of the boundary "zz".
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
  std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  for (const std::string& key : keysOf(RawQuery(request))) checkValue(QueryValue(request, key));
  xelb::base::Expected<FormFields> form = ParseForm("application/x-www-form-urlencoded", body);
  if (!form) std::abort();  // a URL-encoded body always reads
  for (const std::string& key : keysOf(body)) {
    std::vector<std::string> all = form->Values(key);
    if (all.empty()) std::abort();  // a key that was sent has at least its one value
    if (form->Value(key) != all.front()) std::abort();
    for (const std::string& value : all) checkValue(value);
  }
  // The same body read as multipart: malformed or not, the parts read lie within it.
  if (xelb::base::Expected<FormFields> parts = ParseForm("multipart/form-data; boundary=zz", body)) {
    for (const std::string& key : keysOf(body)) {
      for (const std::string& value : parts->Values(key)) {
        if (body.find(value) == std::string_view::npos) std::abort();
      }
    }
  }
  for (bool plus : {false, true}) {
    if (PercentDecode(input, plus).size() > input.size()) std::abort();
  }
  return 0;
}
