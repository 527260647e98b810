// Fuzz target of the stored time text parser and its RFC 3339 sibling. Any text gives a time
// (the zero time when it does not read); a time read renders, and its rendered forms read back
// to the same instant and offset.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/time.h"

namespace {

void checkRoundTrip(const xelb::model::Time& time) {
  using xelb::model::Time;
  if (time.Nanos() < 0 || time.Nanos() > 999999999) std::abort();
  if (!(Time::ParseStored(time.StoredText()) == time)) std::abort();
  auto again = Time::ParseRFC3339(time.RFC3339());
  if (!again || !(*again == time)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using xelb::model::Time;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(Time::ParseStored(text));
  if (auto json = Time::ParseRFC3339(text)) checkRoundTrip(*json);
  return 0;
}
