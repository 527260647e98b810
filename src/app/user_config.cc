/*
 * Finds the user's configuration file, checks that its text parses as the format its extension
 * names, and logs the path when it does. No parsed value is kept, so the contents change nothing
 * in the program. LoadUserConfig drives the steps: FindUserConfig picks a path, ReadUserConfig
 * reads it and hands the text to the check for that format. Only a home directory that cannot be
 * determined makes the load fail; a missing, unreadable or malformed file does not.
 */
#include "app/user_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "base/log.h"
#include "config/ini.h"

namespace xelb::app {
namespace {

// The order is the precedence: with both .xelb.json and .xelb.yaml present, the JSON file is taken
// and the other is never looked at.
constexpr const char* kExtensions[] = {".json", ".toml",  ".yaml", ".yml",    ".properties", ".props",
                                       ".prop", ".hcl",   ".dotenv", ".env", ".ini"};

base::Expected<std::string> userHomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  // getpwuid returns null both for an unknown user and for a failed lookup. Clearing errno first
  // lets the code below tell them apart, since a value left by an earlier call would read as a
  // failure.
  errno = 0;
  if (passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0]) {
    return entry->pw_dir;
  }
  int cause = errno;
  return base::Fail(cause != 0 ? std::string("user: ") + std::strerror(cause)
                               : "$HOME is not defined");
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is no error: it gives an empty text, and the format's check decides whether that
  // is valid.
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Java properties: "key=value", "key: value" or "key value"; "#" and "!" comment lines;
// a line ending in an odd number of backslashes continues on the next. Every line is valid.
bool parsesAsProperties(const std::string&) { return true; }

// dotenv: "KEY=VALUE" lines, optionally "export KEY=VALUE", "#" comments; a value in quotes must
// close its quote.
bool parsesAsDotenv(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    if (content.rfind("export ", 0) == 0) content = trim(content.substr(7));
    size_t eq = content.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string value = trim(content.substr(eq + 1));
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
      // The search starts at 1 to skip the opening quote. For A="x the value is "x, no second
      // quote is found, and the whole text is refused.
      if (value.size() < 2 || value.find(value[0], 1) == std::string::npos) return false;
    }
  }
  return true;
}

// HCL: attributes "name = value" and blocks "name ["label"] { ... }"; this checks the
// structure (balanced braces and brackets outside strings, every statement an attribute or a
// block), which is all that reading a file whose keys are never used needs.
bool parsesAsHcl(const std::string& text) {
  // The first pass tracks nesting over the whole text, as strings and blocks may span lines. A
  // closer that comes too early fails at once, so "}{" is refused although its count ends at zero.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '#') { while (i < text.size() && text[i] != '\n') ++i; }
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') { if (--depth < 0) return false; }
  }
  if (inString || depth != 0) return false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string content = trim(line);
    if (content.empty() || content[0] == '#' || content.rfind("//", 0) == 0) continue;
    // Closing lines and lines that start with a quoted string, such as list elements, need no
    // further test.
    if (content[0] == '}' || content[0] == ']' || content[0] == '"') continue;
    bool attribute = content.find('=') != std::string::npos;
    bool block = content.back() == '{';
    bool listItem = content.back() == ',' ;
    if (!attribute && !block && !listItem) return false;
  }
  return true;
}

bool parses(const std::string& extension, const std::string& text) {
  try {
    // With exceptions turned off, a JSON syntax error comes back as a discarded value.
    if (extension == ".json") return !nlohmann::json::parse(text, nullptr, false).is_discarded();
    if (extension == ".toml") {
      (void)toml::parse(text);
      return true;
    }
    if (extension == ".yaml" || extension == ".yml") {
      YAML::Load(text);
      return true;
    }
  } catch (const std::exception&) {
    return false;  // toml++ and yaml-cpp report parse errors by exception
  }
  if (extension == ".properties" || extension == ".props" || extension == ".prop") {
    return parsesAsProperties(text);
  }
  if (extension == ".hcl") return parsesAsHcl(text);
  if (extension == ".dotenv" || extension == ".env") return parsesAsDotenv(text);
  if (extension == ".ini") return config::ParseIni(text).has_value();
  return false;  // an extension with no known format
}

}  // namespace

// Three outcomes: an error when there is no home directory, an empty optional when no candidate
// exists, or a path. A path from the flag is returned without checking that it exists, and then
// the home directory is not needed.
base::Expected<std::optional<std::string>> FindUserConfig(const std::string& configFlag) {
  if (!configFlag.empty()) return std::optional<std::string>(configFlag);
  auto home = userHomeDirectory();
  if (!home) return std::unexpected(home.error());
  for (const char* extension : kExtensions) {
    std::string candidate = *home + "/.xelb" + extension;
    std::error_code ignored;
    // The error_code overload makes a candidate that cannot be examined count as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, ignored)) return std::optional<std::string>(candidate);
  }
  return std::optional<std::string>();
}

bool ReadUserConfig(const std::string& path) {
  auto text = readFile(path);
  if (!text) return false;
  // The extension is compared exactly, so "conf.YAML" or a name without an extension gives false.
  return parses(std::filesystem::path(path).extension().string(), *text);
}

bool LoadUserConfig(const std::string& configFlag) {
  auto found = FindUserConfig(configFlag);
  if (!found) {
    base::Stdout(found.error().text);
    return false;
  }
  if (*found && ReadUserConfig(**found)) base::Stdout("Using config file: " + **found);
  return true;
}

}  // namespace xelb::app
