#include "config/settings.h"

#include <cstdlib>

namespace xelb::config {

std::optional<std::string> GetSetting(std::string_view key) {
  const char* value = std::getenv(std::string(key).c_str());
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::string GetSettingOrDefault(std::string_view key) {
  if (auto value = GetSetting(key)) return *value;
  for (const SettingInfo& setting : kSettings) {
    if (setting.key == key && setting.defaultValue) return std::string(*setting.defaultValue);
  }
  return "";
}

}  // namespace xelb::config
