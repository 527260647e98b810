/*
 * Turns a subject and an HTML body into the complete text of one e-mail. BuildMailText writes the
 * headers in a fixed order, then an empty line, then the body. Subject and body take different
 * encodings, base64 words for the one and quoted-printable for the other, because header folding
 * and body line breaks follow different rules. No state is kept between calls, and nothing here
 * checks the addresses while the text is built.
 */
#include "fault/mail_message.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

namespace xelb::fault {
namespace {

constexpr std::size_t kMaxQuotedLine = 76;
// Bytes of text per encoded word: 13 groups of three give 52 base64 characters, and with the
// "=?UTF-8?B?" "?=" frame a word of 64 characters, so a folded header line stays under 78.
constexpr std::size_t kEncodedWordBytes = 39;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Three bytes become four characters. Bytes missing from the last group count as zero bits and
// their characters are replaced by "=": the single byte "M" (0x4D) gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Length of a chunk of at most `limit` bytes from the start of `text` that does not end inside
// a UTF-8 sequence (continuation bytes are 10xxxxxx). Invalid text is cut at the limit.
std::size_t utf8ChunkLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[end] is the first byte left out; while it is a continuation byte, the cut would split a
  // character. With two-byte characters and a limit of 39 the cut moves back to 38.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // Reaching 0 means no character start was found. Returning the limit instead keeps the caller's
  // loop moving forward.
  return end == 0 ? limit : end;
}

// Works on one line without its line end. Each byte becomes a whole token of one or three
// characters, so a soft break never falls inside an "=XX".
void appendQuotedLine(std::string_view line, std::string& out) {
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string token;
    if ((c == ' ' || c == '\t') && !last) token = static_cast<char>(c);
    else if (c > 32 && c < 127 && c != '=') token = static_cast<char>(c);
    else token = fmt::format("={:02X}", c);
    // A soft break ("=" at the line end) must leave the line within the limit.
    if (lineLength + token.size() > kMaxQuotedLine - 1) {
      // With 73 characters already written, a three-character token would make 76 and leave no
      // room for the "=", so the break comes first. That "=" also keeps a preceding blank from
      // being the last character of its line.
      out += "=\r\n";
      lineLength = 0;
    }
    out += token;
    lineLength += token.size();
  }
}

std::string addressList(std::string_view name, const std::vector<std::string>& addresses) {
  std::string out;
  for (const std::string& address : addresses) {
    if (!out.empty()) out += ", ";
    out += fmt::format("\"{}\" <{}>", name, address);
  }
  return out;
}

}  // namespace

// Looks only for the refused characters, not at the form of the address: text without "@" passes,
// and so do bytes from 0x80 up.
bool IsUsableMailAddress(std::string_view address) {
  if (address.empty()) return false;
  for (unsigned char c : address) {
    if (isControl(c) || c == ' ' || c == ',' || c == '<' || c == '>') return false;
  }
  return true;
}

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool hasBreak = end != std::string_view::npos;
    if (!hasBreak) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Without this, the CR of a CRLF input would be encoded as "=0D" before the new line end. A CR
    // anywhere else is still encoded that way.
    if (hasBreak && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    appendQuotedLine(line, out);
    // The last piece gets no line end of its own: "a" stays "a", while "a\n" becomes "a\r\n".
    if (!hasBreak) break;
    out += "\r\n";
    start = end + 1;
  }
  return out;
}

std::string EncodeHeaderText(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && !isControl(c) && c < 0x80;
  if (plain) return std::string(text);
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8ChunkLength(text, kEncodedWordBytes);
    // The space makes the next line a continuation of the same header. Mail readers drop the white
    // space between adjacent encoded words, so the text joins up again unchanged.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(text.substr(0, length)) + "?=";
    text.remove_prefix(length);
  }
  return out;
}

std::string MailDate(std::time_t when) {
  // Fixed English names keep the date independent of the process locale; tm_wday counts from
  // Sunday and tm_mon from January, both starting at 0.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  // Stays signed so that the sign can be chosen below; hours and minutes use the absolute value,
  // so -210 prints as "-0330".
  const long offsetMinutes = local.tm_gmtoff / 60;
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[local.tm_wday], local.tm_mday,
                     kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                     offsetMinutes < 0 ? '-' : '+', std::labs(offsetMinutes) / 60, std::labs(offsetMinutes) % 60);
}

std::string BuildMailText(std::string_view sender, const std::vector<std::string>& recipients,
                          const MailMessage& message, std::time_t date) {
  std::string text;
  text += fmt::format("From: \"{}\" <{}>\r\n", kSenderName, sender);
  text += fmt::format("To: {}\r\n", addressList(kRecipientName, recipients));
  text += fmt::format("Subject: {}\r\n", EncodeHeaderText(message.subject));
  text += "Mime-Version: 1.0\r\n";
  text += fmt::format("Date: {}\r\n", MailDate(date));
  text += "Content-Type: text/html; charset=UTF-8\r\n";
  text += "Content-Transfer-Encoding: quoted-printable\r\n";
  // The empty line ends the headers; whatever is appended after it belongs to the body.
  text += "\r\n";
  text += QuotedPrintable(message.htmlBody);
  text += "\r\n";  // the last line ends like every other line; "." CRLF follows it on the wire
  return text;
}

}  // namespace xelb::fault
