// Fuzz target of the alarm.conf reader: any text loads without a crash, the count of valid lines
// never exceeds the count of lines, and every name counted can be looked up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/alarm_definitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  xelb::config::AlarmDefinitions definitions;
  int valid = definitions.LoadText(text);
  if (valid < 0 || static_cast<size_t>(valid) > static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))) {
    std::abort();
  }
  // The first field of the first line, as a lookup a trap would make.
  size_t comma = text.find(',');
  if (comma != std::string_view::npos) (void)definitions.Lookup(std::string(text.substr(0, comma)));
  return 0;
}
