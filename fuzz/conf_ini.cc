// Fuzz target of the conf.ini reader. Every text parses or fails with an error text; every value
// of a parsed file expands (references included, cycles bounded) without a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = xelb::config::ParseIni(text);
  if (!file) {
    if (file.error().text.empty()) std::abort();
    return 0;
  }
  if (file->Sections().empty() || file->Sections().front().name != "DEFAULT") std::abort();
  for (const auto& section : file->Sections()) {
    for (const auto& [key, raw] : section.keys) (void)file->Value(section, key);
  }
  return 0;
}
