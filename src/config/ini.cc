/*
 * Parses INI text into an ordered list of sections, each an ordered list of keys with raw values,
 * and expands "%(name)s" references only when a value is read. ParseIni trims each line, splits
 * entries with readKey and readValue and stores them through IniFile::Set; the first bad line ends
 * the parse with an error. Value does the expansion later, so a reference may name a key defined
 * further down. Searches are linear and compare names case-sensitively.
 */
#include "config/ini.h"

#include <algorithm>
#include <optional>

namespace xelb::config {
namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";
constexpr std::string_view kTripleQuote = "\"\"\"";
constexpr int kMaxReplacements = 200;

std::string_view trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

std::unexpected<base::Error> failLine(std::string_view line) {
  return base::Fail("could not parse line: " + std::string(line));
}

struct KeyAndRest {
  std::string key;
  std::string_view rest;  // the text after the key, starting at or before the separator
};

// Reads a key that may be quoted; nullopt when a quoted key has no closing quote.
std::optional<KeyAndRest> readKey(std::string_view line) {
  std::string_view quote;
  // The triple quote is tested first because it also starts with a plain one: read with the plain
  // quote, the key """a=b""" would close at its second character and come out empty.
  if (line.starts_with(kTripleQuote)) quote = kTripleQuote;
  else if (line.starts_with('"')) quote = "\"";
  else if (line.starts_with('`')) quote = "`";
  if (quote.empty()) {
    size_t separator = line.find_first_of("=:");
    // An empty rest holds no separator, so ParseIni rejects the line.
    if (separator == std::string_view::npos) return KeyAndRest{"", {}};
    return KeyAndRest{std::string(trim(line.substr(0, separator))), line.substr(separator)};
  }
  size_t close = line.find(quote, quote.size());
  if (close == std::string_view::npos) return std::nullopt;
  return KeyAndRest{std::string(line.substr(quote.size(), close - quote.size())),
                    line.substr(close + quote.size())};
}

// Reads a value: verbatim between backquotes or triple quotes, else as written.
std::optional<std::string> readValue(std::string_view value) {
  for (std::string_view quote : {std::string_view("`"), kTripleQuote}) {
    if (!value.starts_with(quote)) continue;
    // The last quote closes the value, so inner ones survive: `a`b` gives a`b. A lone opening
    // quote is found again at position 0 and fails the test below.
    size_t close = value.rfind(quote);
    if (close == std::string_view::npos || close < quote.size()) return std::nullopt;
    return std::string(value.substr(quote.size(), close - quote.size()));
  }
  return std::string(value);
}

}  // namespace

// The reference points into sections_ and stays valid only until another section is added.
IniSection& IniFile::Section(const std::string& name) {
  auto found = std::find_if(sections_.begin(), sections_.end(),
                            [&](const IniSection& s) { return s.name == name; });
  if (found != sections_.end()) return *found;
  sections_.push_back(IniSection{name, {}});
  return sections_.back();
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  auto& keys = Section(section).keys;
  auto found = std::find_if(keys.begin(), keys.end(), [&](const auto& kv) { return kv.first == key; });
  if (found != keys.end()) found->second = value;
  else keys.emplace_back(key, value);
}

const std::string* IniFile::raw(const IniSection& section, const std::string& key) const {
  for (const auto& kv : section.keys) {
    if (kv.first == key) return &kv.second;
  }
  return nullptr;
}

std::string IniFile::Value(const IniSection& section, const std::string& key) const {
  const std::string* value = raw(section, key);
  if (value == nullptr) return "";
  std::string text = *value;
  // ParseIni creates DEFAULT before it reads a line, which makes the front section the one to
  // search first.
  const IniSection* defaults = sections_.empty() ? nullptr : &sections_.front();
  size_t from = 0;
  for (int replaced = 0; replaced < kMaxReplacements; ++replaced) {
    size_t open = text.find("%(", from);
    if (open == std::string::npos) break;
    size_t close = text.find(')', open + 2);
    if (close == std::string::npos) break;
    if (close == open + 2 || close + 1 >= text.size() || text[close + 1] != 's') {
      from = open + 2;  // not a reference: "%()s" or "%(name)" without the s
      // Cancels the loop's increment, so skipped text does not use up the limit; moving `from`
      // forward still brings the loop to an end.
      --replaced;
      continue;
    }
    std::string name = text.substr(open + 2, close - open - 2);
    const std::string* replacement = defaults != nullptr ? raw(*defaults, name) : nullptr;
    if (replacement == nullptr) replacement = raw(section, name);
    // With home=/opt in DEFAULT, "%(home)s/log" has open 0 and close 6, so 8 characters are
    // replaced and "/opt/log" results.
    text.replace(open, close + 2 - open, replacement != nullptr ? *replacement : "");
    from = open;  // the replaced text is expanded in turn
  }
  return text;
}

base::Expected<IniFile> ParseIni(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniFile file;
  file.Section(std::string(kDefaultSection));
  std::string current(kDefaultSection);
  std::vector<std::pair<std::string, int>> dashCounts;  // per section, for "-" keys

  size_t position = 0;
  // Text that ends in a newline gives one more, empty line at position == size, which is skipped.
  // The last line sets position to size + 1 and ends the loop.
  while (position <= text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(position, end - position));
    position = end + 1;
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;

    if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
      // An empty name is accepted here and fails only once a key follows it.
      current = std::string(trim(line.substr(1, line.size() - 2)));
      file.Section(current);
      continue;
    }
    if (line.starts_with('=') || line.starts_with(':')) return failLine(line);
    auto key = readKey(line);
    if (!key) return failLine(line);
    size_t separator = key->rest.find_first_of("=:");
    if (separator == std::string_view::npos) return failLine(line);
    if (current.empty()) return base::Fail("empty section name not allowed");
    auto value = readValue(trim(key->rest.substr(separator + 1)));
    if (!value) return failLine(line);

    std::string name = key->key;
    if (name == "-") {
      auto counter = std::find_if(dashCounts.begin(), dashCounts.end(),
                                  [&](const auto& c) { return c.first == current; });
      // insert may move the vector's storage, so the iterator it returns is the one to go on with.
      if (counter == dashCounts.end()) counter = dashCounts.insert(dashCounts.end(), {current, 0});
      name = "#" + std::to_string(++counter->second);
    }
    file.Set(current, name, *value);
  }
  return file;
}

}  // namespace xelb::config
