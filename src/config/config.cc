/*
 * Loads the alarm table and then copies the settings of an INI file into the process environment,
 * where later code can read them. PreInit runs both steps and ignores the result of the second, so
 * start-up goes on without the file.
 */
#include "config/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "config/ini.h"
#include "config/settings.h"

namespace xelb::config {
namespace {

base::Expected<IniFile> loadIni(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail("read " + path + ": " + std::strerror(errno));
  return ParseIni(text.str());
}

}  // namespace

bool ExportConfIni(const std::string& path) {
  auto file = loadIni(path);
  if (!file) {
    base::Log(file.error().text);
    return false;
  }
  for (const IniSection& section : file->Sections()) {
    for (const auto& [key, raw] : section.keys) {
      // The section name is not part of the variable, so a key found in two sections ends with the
      // value from the later section.
      setenv(key.c_str(), file->Value(section, key).c_str(), 1);
    }
  }
  base::Log("Load config from file: " + path);
  if (!GetSetting("NMSServerIPs")) setenv("NMSServerIPs", "127.0.0.1", 1);
  base::Log("User ServerIPs: " + GetSettingOrDefault("NMSServerIPs"));
  return true;
}

void PreInit(const std::string& home, AlarmDefinitions& alarms) {
  alarms.Load(home + "/config/alarm.conf");
  ExportConfIni(home + "/config/conf.ini");
}

}  // namespace xelb::config
