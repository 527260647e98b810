/*
 * Checks how the text of an alarm mail is put together, from the quoted-printable body, encoded
 * header text and date up to the whole message, and which addresses are accepted. The functions
 * are called directly and their strings compared, so no mail server is involved. The date test
 * changes the time zone of the whole process and puts it back at the end.
 */
#include "fault/mail_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

namespace xelb::fault {
namespace {

TEST(QuotedPrintable, EncodesTheTextOfAMail) {
  struct Case {
    std::string text;
    std::string want;
  };
  // An encoded line holds at most 76 characters, including the "=" of a soft break. So 100 letters
  // split into 75 plus "=" and 25. After 74 letters the three characters of "=C3" would reach 77,
  // so the break comes before the escape.
  const Case cases[] = {
      {"Port down<br>eth0<br>", "Port down<br>eth0<br>"},
      {"a=b", "a=3Db"},
      {"端", "=E7=AB=AF"},
      {"blank at end ", "blank at end=20"},
      {"tab\t\nx", "tab=09\r\nx"},
      {"one\ntwo\r\nthree", "one\r\ntwo\r\nthree"},
      {"", ""},
      {std::string(100, 'a'), std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
      // An escape is never split by a soft break.
      {std::string(74, 'a') + "é", std::string(74, 'a') + "=\r\n=C3=A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPrintable(c.text), c.want) << c.text;
}

TEST(QuotedPrintable, KeepsEveryLineWithinSeventySixCharacters) {
  std::string text;
  // Every third piece is 7 bytes that become 21 characters of escapes; the two between add letters
  // and blanks. The mix puts escapes and blanks at varying distances from the line limit.
  for (int i = 0; i < 200; ++i) text += i % 3 == 0 ? "端口=" : "x ";
  std::istringstream lines(QuotedPrintable(text));
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 77u) << line;  // 76 and the CR
}

TEST(EncodeHeaderText, LeavesAsciiAloneAndEncodesEverythingElse) {
  EXPECT_EQ(EncodeHeaderText("Port down"), "Port down");
  EXPECT_EQ(EncodeHeaderText("端口断开"), "=?UTF-8?B?56uv5Y+j5pat5byA?=");
  // A line break inside the text cannot start a header of its own.
  const std::string injected = EncodeHeaderText("down\r\nBcc: evil@example.com");
  EXPECT_EQ(injected.find("\r\nBcc"), std::string::npos);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(injected.rfind("=?UTF-8?B?", 0), 0u);
}

TEST(EncodeHeaderText, SplitsLongTextIntoFoldedWordsAtCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "端";  // 120 bytes of three-byte characters
  const std::string encoded = EncodeHeaderText(text);
  std::istringstream lines(encoded);
  std::string line;
  int words = 0;
  while (std::getline(lines, line)) {
    ++words;
    // 39 bytes give 52 base64 characters, and the 12 characters of "=?UTF-8?B?" and "?=" make 64,
    // which leaves room for the folding blank and the CR that getline keeps.
    EXPECT_LE(line.size(), 78u);
    // 39 bytes = 13 whole characters per word.
    EXPECT_NE(line.find("=?UTF-8?B?"), std::string::npos);
  }
  EXPECT_EQ(words, 4);  // 13 + 13 + 13 + 1 characters
}

TEST(MailDate, WritesTheLocalTimeWithANumericOffset) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; later `saved` just tells whether
  // TZ was set.
  const std::string savedTz = saved ? saved : "";
  struct Case {
    const char* tz;
    std::time_t when;
    const char* want;
  };
  // POSIX zone strings count hours west of Greenwich, so "XST-8" is +0800. 1579713803 is 17:23:23
  // UTC on 22 January: eight hours more is 01:23:23 the next day, three and a half less is
  // 13:53:23.
  const Case cases[] = {
      {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {"XST-8", 1579713803, "Thu, 23 Jan 2020 01:23:23 +0800"},
      {"XST+3:30", 1579713803, "Wed, 22 Jan 2020 13:53:23 -0330"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read the changed TZ.
    tzset();
    EXPECT_EQ(MailDate(c.when), c.want) << c.tz;
  }
  if (saved) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(BuildMailText, NamesTheSenderReporterAndEveryRecipientUser) {
  const std::string text = BuildMailText("alarm@xelb.test", {"a@x.test", "b@x.test"},
                                         MailMessage{"Port down", "Port down<br>eth0<br>"}, 0);
  EXPECT_NE(text.find("From: \"Reporter\" <alarm@xelb.test>\r\n"), std::string::npos);
  EXPECT_NE(text.find("To: \"User\" <a@x.test>, \"User\" <b@x.test>\r\n"), std::string::npos);
  EXPECT_NE(text.find("Subject: Port down\r\n"), std::string::npos);
  EXPECT_NE(text.find("Mime-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/html; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(text.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\r\n\r\nPort down<br>eth0<br>\r\n"));
}

TEST(IsUsableMailAddress, RefusesWhatWouldChangeAHeaderOrACommand) {
  EXPECT_TRUE(IsUsableMailAddress("ops@example.com"));
  // Angle brackets enclose an address and a comma separates recipients, so either one inside an
  // address would change how the rest is read.
  for (const char* bad : {"", "a@x\r\nRCPT TO:<b@y>", "a b@x", "a@x>", "<a@x", "a@x,b@y", "a\t@x"}) {
    EXPECT_FALSE(IsUsableMailAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace xelb::fault
