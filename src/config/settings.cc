/*
 * Looks settings up in the process environment on each call, keeping no cache, and falls back to
 * the matching row of kSettings. Counts are parsed strictly on top of that, so a value that is
 * only partly a number is dropped as a whole.
 */
#include "config/settings.h"

#include <charconv>
#include <cstdlib>

#include "base/log.h"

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

namespace {

// The text as a whole number of at least 1; nullopt for anything else (signs, blanks, overflow).
std::optional<uint64_t> parseCount(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what rejects "8x",
  // where it reads 8 and leaves "x".
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

uint64_t GetCountSetting(std::string_view key) {
  std::string fallback;
  for (const SettingInfo& setting : kSettings) {
    if (setting.key == key && setting.defaultValue) fallback = std::string(*setting.defaultValue);
  }
  // The 1 covers a default that is absent or not a count, so the result is at least 1.
  const uint64_t byDefault = parseCount(fallback).value_or(1);
  std::optional<std::string> value = GetSetting(key);
  if (!value) return byDefault;
  if (std::optional<uint64_t> count = parseCount(*value)) return *count;
  base::Logf("invalid config {}, will use default {}", key, fallback);
  return byDefault;
}

}  // namespace xelb::config
