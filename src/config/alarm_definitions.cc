/*
 * Parses comma-separated alarm lines into a map keyed by alarm name. Load reads the whole file
 * into memory and passes it to LoadText, which cuts it into lines and stores a record for each
 * line with enough fields; Lookup then returns copies. Loading adds to what the map already holds
 * and takes no lock.
 */
#include "config/alarm_definitions.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "base/log.h"

namespace xelb::config {
namespace {

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

void AlarmDefinitions::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    base::Log("Failt load alarm cofig: " + path);
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  int count = LoadText(text.str());
  base::Logf("Load {} valid alarm  definations from: {}", count, path);
}

int AlarmDefinitions::LoadText(std::string_view text) {
  int count = 0;
  size_t start = 0;
  // Only lines ended by a newline are taken, and the newline stays in the line.
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    std::string_view line = text.substr(start, end + 1 - start);
    start = end + 1;
    auto fields = splitFields(line);
    if (fields.size() < 4) continue;
    // Severity is the third field and AoType the fourth, so the indexes run 0, 1, 3, 2 here. For
    // "a,b,c,d\n" AoType becomes "d\n".
    model::AlarmDefination definition{.Name = std::string(fields[0]),
                                      .DisplayName = std::string(fields[1]),
                                      .AoType = std::string(fields[3]),
                                      .Severity = std::string(fields[2])};
    definitions_[definition.Name] = std::move(definition);
    // Counts lines, not names: two valid lines with the same name add 2 but leave one entry, the
    // later.
    ++count;
  }
  return count;
}

model::AlarmDefination AlarmDefinitions::Lookup(const std::string& name) const {
  auto found = definitions_.find(name);
  return found != definitions_.end() ? found->second : model::AlarmDefination{};
}

}  // namespace xelb::config
