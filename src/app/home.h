// The home directory rule.
#pragma once

#include <string>

namespace xelb::app {

// The home directory: `xelbHome` unchanged when non-empty (not made absolute, not checked);
// otherwise the directory of `argv0` made absolute against the working directory, which is the
// working directory itself when argv0 has no directory part (found through the search path).
std::string ResolveHome(const char* argv0, const char* xelbHome);

}  // namespace xelb::app
