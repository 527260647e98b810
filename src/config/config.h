// Reading of the configuration files at start-up: alarm.conf, then conf.ini into the
// environment. Nothing here stops the process: a file that cannot be read leaves its part of the
// configuration empty.
#pragma once

#include <string>

#include "config/alarm_definitions.h"

namespace xelb::config {

// Copies every key of the conf.ini file into the environment, section by section in the order
// the sections first occur, replacing values already set; then logs "Load config from file:
// <path>", sets NMSServerIPs to "127.0.0.1" when it is missing, and logs "User ServerIPs: <value>".
// When the file cannot be opened or parsed, logs the error text and exports nothing.
// Returns whether the file was exported. Call before any other thread reads the environment.
bool ExportConfIni(const std::string& path);

// The configuration step of start-up: <home>/config/alarm.conf into `alarms`, then
// <home>/config/conf.ini into the environment.
void PreInit(const std::string& home, AlarmDefinitions& alarms);

}  // namespace xelb::config
