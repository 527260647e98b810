// The README's table of settings is the operator's copy of kSettings: the same keys, the same
// defaults, in both directions. A default cell is the value in backticks, "empty" for an empty
// default, or begins with "none" for a setting without one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"

namespace xelb::config {
namespace {

constexpr std::string_view kTableHeader = "| Setting | Default | Meaning |";

std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(row.substr(1));  // after the leading "|"
  while (std::getline(in, cell, '|')) {
    size_t first = cell.find_first_not_of(' ');
    size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

std::string unquoted(const std::string& cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  return cell;
}

// Setting key -> default cell, from the one table of settings in the README.
std::map<std::string, std::string> readmeSettings(int& tables) {
  std::ifstream in(std::string(XELB_SOURCE_DIR) + "/README.md");
  std::map<std::string, std::string> settings;
  std::string line;
  bool inTable = false;
  tables = 0;
  while (std::getline(in, line)) {
    if (line.rfind(kTableHeader, 0) == 0) {
      inTable = true;
      ++tables;
      std::getline(in, line);  // the |---| line
      continue;
    }
    if (!inTable) continue;
    if (line.empty() || line[0] != '|') {
      inTable = false;
      continue;
    }
    std::vector<std::string> cells = cellsOf(line);
    if (cells.size() < 3) continue;
    EXPECT_FALSE(settings.contains(unquoted(cells[0]))) << "listed twice: " << cells[0];
    settings[unquoted(cells[0])] = cells[1];
  }
  return settings;
}

TEST(ReadmeSettings, TableEqualsTheSettingsInTheCode) {
  int tables = 0;
  std::map<std::string, std::string> readme = readmeSettings(tables);
  ASSERT_EQ(tables, 1) << "the README has one table of settings";

  for (const SettingInfo& setting : kSettings) {
    std::string key(setting.key);
    auto found = readme.find(key);
    if (found == readme.end()) {
      ADD_FAILURE() << "setting missing from the README: " << key;
      continue;
    }
    const std::string& cell = found->second;
    if (!setting.defaultValue) {
      EXPECT_EQ(cell.rfind("none", 0), 0u) << key << " has no default, the README says: " << cell;
    } else if (setting.defaultValue->empty()) {
      EXPECT_EQ(cell, "empty") << key;
    } else {
      EXPECT_EQ(cell, "`" + std::string(*setting.defaultValue) + "`") << key;
    }
    readme.erase(found);
  }
  for (const auto& [key, cell] : readme) ADD_FAILURE() << "the README lists a setting the code lacks: " << key;
}

}  // namespace
}  // namespace xelb::config
