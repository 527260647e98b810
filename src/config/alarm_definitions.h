// The alarm definition table, read from <home>/config/alarm.conf at start-up.
//
//   file = { line "\n" }          a last line without "\n" is not taken
//   line = name "," display-name "," severity "," ao-type { "," ignored }
//
// Fields are not trimmed; the line end (and a "\r" before it) stays part of the last field that
// is read. Lines with fewer than four fields are skipped silently; there is no comment syntax.
// A name seen again replaces the earlier definition.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "model/alarm_defination.h"

namespace xelb::config {

class AlarmDefinitions {
 public:
  // Reads the file, logging "Failt load alarm cofig: <path>" when it cannot be opened, else
  // "Load <n> valid alarm  definations from: <path>" with the count of valid lines.
  void Load(const std::string& path);

  // Parses the text of a file; returns the count of valid lines.
  int LoadText(std::string_view text);

  // The definition of `name`, or a record with every field empty. Safe for concurrent readers
  // once loading has finished.
  model::AlarmDefination Lookup(const std::string& name) const;

 private:
  std::unordered_map<std::string, model::AlarmDefination> definitions_;
};

}  // namespace xelb::config
