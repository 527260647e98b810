/*
 * Pins the dialect of the conf.ini reader on texts held in memory. Two tables list files that are
 * accepted, with each exported value, and files that are rejected, with the exact error. The
 * remaining tests cover the %(name)s references, which ParseIni leaves in the raw text and Value
 * replaces when a key is read.
 */
#include "config/ini.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace xelb::config {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every (section, key, expanded value) of a parsed file, in export order.
std::vector<std::string> exported(const IniFile& file) {
  // Sections and keys keep the order of the file, so comparing the lists also checks the order. A
  // section without keys adds no entry.
  std::vector<std::string> out;
  for (const IniSection& section : file.Sections()) {
    // The stored text is skipped in favour of Value, which expands references.
    for (const auto& [key, raw] : section.keys) out.push_back(section.name + "|" + key + "=" + file.Value(section, key));
  }
  return out;
}

struct AcceptedCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

// Repeats merge into the first place: a=1, b=2, a=3 gives a=3 before b=2, and a second [s] adds
// its keys to the first, ahead of [t]. Dash keys become #1, #2 and start again at #1 in the next
// section.
TEST(IniDialect, AcceptedFiles) {
  const AcceptedCase cases[] = {
      {"bom, blanks and comments", "\xEF\xBB\xBF# comment\n; other\n\n  a = 1  \n", {"DEFAULT|a=1"}},
      {"keys before a section are DEFAULT", "a=1\n[s]\nb:2\n", {"DEFAULT|a=1", "s|b=2"}},
      {"first = or : separates", "a = b:c=d\nk: v=w\n", {"DEFAULT|a=b:c=d", "DEFAULT|k=v=w"}},
      {"section name trimmed", "[  s  ]\nx=1\n", {"s|x=1"}},
      {"crlf line ends", "[s]\r\nx = 1\r\n", {"s|x=1"}},
      {"quoted keys may hold separators",
       "\"a=b\" = 1\n\"\"\"c:d\"\"\" = 2\n`e=f` = 3\n", {"DEFAULT|a=b=1", "DEFAULT|c:d=2", "DEFAULT|e=f=3"}},
      {"backquote and triple-quote values verbatim",
       "a = ` x ` \nb = \"\"\" y \"\"\"\nc = \"z\"\nd = `p`q`\n",
       {"DEFAULT|a= x ", "DEFAULT|b= y ", "DEFAULT|c=\"z\"", "DEFAULT|d=p`q"}},
      {"dash keys numbered per section", "- = a\n- = b\n[s]\n- = c\n",
       {"DEFAULT|#1=a", "DEFAULT|#2=b", "s|#1=c"}},
      {"repeated key keeps first position, last value", "a=1\nb=2\na=3\n", {"DEFAULT|a=3", "DEFAULT|b=2"}},
      {"repeated section merges", "[s]\na=1\n[t]\nb=2\n[s]\nc=3\n", {"s|a=1", "s|c=3", "t|b=2"}},
      {"empty section header without keys is fine", "[]\n[s]\na=1\n", {"s|a=1"}},
      {"empty value", "a =\n", {"DEFAULT|a="}},
      {"inline # is part of the value", "a = b # c\n", {"DEFAULT|a=b # c"}},
      {"last line without line end", "a=1", {"DEFAULT|a=1"}},
  };
  for (const auto& c : cases) {
    auto file = ParseIni(c.text);
    // Stops the test here, because the next line reads the parsed file.
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error().text;
    auto got = exported(*file);
    // DEFAULT is always present; drop nothing, compare all keys.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The message quotes the line without its outer blanks, so "   = value  " is reported as "=
// value". An opening quote without its closing one is an error for keys and values alike.
TEST(IniDialect, RejectedFilesWithTheirErrorText) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=1\nno separator here\n", "could not parse line: no separator here"},
      {"   = value  \n", "could not parse line: = value"},
      {": value\n", "could not parse line: : value"},
      {"a = `open\n", "could not parse line: a = `open"},
      {"a = \"\"\"open\n", "could not parse line: a = \"\"\"open"},
      {"a = `\n", "could not parse line: a = `"},
      {"\"key = 1\n", "could not parse line: \"key = 1"},
      {"`key = 1\n", "could not parse line: `key = 1"},
      {"[ ]\na=1\n", "empty section name not allowed"},
      {"[s\n", "could not parse line: [s"},
  };
  for (const auto& [text, error] : cases) {
    auto file = ParseIni(text);
    ASSERT_FALSE(file.has_value()) << text;
    EXPECT_EQ(file.error().text, error) << text;
  }
}

// The url takes host from DEFAULT although [s] has its own, port from [s] because DEFAULT has
// none, and an empty text for the name found in neither.
TEST(IniDialect, ReferencesExpandFromDefaultThenOwnSection) {
  auto file = ParseIni(
      "host = d-host\n"
      "[s]\n"
      "host = s-host\n"
      "port = 8000\n"
      "url = http://%(host)s:%(port)s/%(missing)s\n"
      "chain = %(url)s!\n");
  ASSERT_TRUE(file.has_value());
  // Index 0 is DEFAULT, so the first named section is at 1.
  const IniSection& s = file->Sections()[1];
  EXPECT_EQ(file->Value(s, "url"), "http://d-host:8000/");  // DEFAULT wins over the own section
  EXPECT_EQ(file->Value(s, "chain"), "http://d-host:8000/!");  // replaced text is expanded again
}

// The limit is what ends a cycle; the text reached by then is returned with its last reference
// still in it.
TEST(IniDialect, ReferenceCycleEndsAfterTwoHundredReplacements) {
  auto file = ParseIni("a = x%(a)s\nb = %(c)s\nc = %(b)s\n");
  ASSERT_TRUE(file.has_value());
  const IniSection& defaults = file->Sections()[0];
  // The raw value has one x and each of the 200 replacements adds another, which makes 201.
  EXPECT_EQ(file->Value(defaults, "a"), std::string(201, 'x') + "%(a)s");
  // The text alternates between %(c)s and %(b)s, so after an even count it is the raw value again.
  EXPECT_EQ(file->Value(defaults, "b"), "%(c)s");  // 200 replacements, an even count
}

// A reference needs a name between the parentheses and an s after them: the first has no name, the
// second no s, the third no closing parenthesis.
TEST(IniDialect, TextsThatAreNotReferencesStay) {
  auto file = ParseIni("a = 100%()s %(x) %(y\n");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->Value(file->Sections()[0], "a"), "100%()s %(x) %(y");
}

}  // namespace
}  // namespace xelb::config
