// The reader of conf.ini's INI dialect.
//
//   file    = [BOM] { line }
//   line    = blank | comment | header | entry       (each line trimmed of white space first)
//   comment = ("#" | ";") text
//   header  = "[" name "]"                           (name trimmed; keys before any header: DEFAULT)
//   entry   = key separator value                    (separator: the first "=" or ":")
//   key     = bare | '"' text '"' | '"""' text '"""' | "`" text "`"   (quoted keys may hold "=" ":")
//             a lone "-" becomes "#1", "#2", ... counted within its section
//   value   = "`" text "`" | '"""' text '"""' | text (as written, also in single double quotes)
//
// A repeated key keeps its first position and takes the last value. Values expand references
// "%(name)s" when read (see IniFile::Value).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace xelb::config {

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // key, raw value, in first-seen order
};

class IniFile {
 public:
  // Sections in the order they first occur; "DEFAULT" is always the first.
  const std::vector<IniSection>& Sections() const { return sections_; }

  // The value of `key` in `section` with every "%(name)s" replaced by the value of `name`
  // (looked up in DEFAULT first, then in `section`; empty when neither has it). Replaced text
  // is expanded again; at most 200 replacements are made, so a reference cycle ends.
  std::string Value(const IniSection& section, const std::string& key) const;

  // Appends key=value to the named section (created at the end when new), keeping the first
  // position of a repeated key.
  void Set(const std::string& section, const std::string& key, const std::string& value);
  IniSection& Section(const std::string& name);

 private:
  const std::string* raw(const IniSection& section, const std::string& key) const;
  std::vector<IniSection> sections_;
};

// Parses the whole text; fails with "could not parse line: <trimmed line>" or
// "empty section name not allowed".
base::Expected<IniFile> ParseIni(std::string_view text);

}  // namespace xelb::config
