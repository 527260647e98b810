// The optional user configuration file (`--config`, or `.xelb.<ext>` in the user's home).
// The file is only detected and parsed; no key of it is used.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace xelb::app {

// The file to read: `configFlag` when non-empty, else the first existing
// `<user home>/.xelb<ext>` for the extensions in their search order, else nullopt.
// Fails with the lookup's error text when the user's home directory cannot be determined.
base::Expected<std::optional<std::string>> FindUserConfig(const std::string& configFlag);

// True when the file exists and parses in the format its extension names.
bool ReadUserConfig(const std::string& path);

// Step 4 of start-up: finds and reads the file and writes "Using config file: <path>" to
// standard output when it was read. Returns false (after writing the error text to standard
// output) only when the user's home directory cannot be determined.
bool LoadUserConfig(const std::string& configFlag);

}  // namespace xelb::app
