#include "app/home.h"

#include <filesystem>
#include <system_error>

namespace xelb::app {

std::string ResolveHome(const char* argv0, const char* xelbHome) {
  if (xelbHome != nullptr && xelbHome[0] != '\0') return xelbHome;
  namespace fs = std::filesystem;
  fs::path directory = fs::path(argv0 != nullptr ? argv0 : "").parent_path();
  if (directory.empty()) directory = ".";
  std::error_code ignored;
  fs::path absolute = fs::absolute(directory, ignored).lexically_normal();
  std::string text = absolute.string();
  // lexically_normal keeps a trailing separator for "dir/."; the home is written without one.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace xelb::app
