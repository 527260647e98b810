// The text of an alarm e-mail as it goes over SMTP: headers and a quoted-printable HTML body.
//
// Pure functions of their arguments (the date is passed in); safe from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace xelb::fault {

// An e-mail prepared from an alarm; sender and recipients are added when it is sent.
struct MailMessage {
  std::string subject;   // UTF-8
  std::string htmlBody;  // UTF-8 HTML
};

// The display names of the sender and of every recipient.
inline constexpr std::string_view kSenderName = "Reporter";
inline constexpr std::string_view kRecipientName = "User";

// True when the address can be written between angle brackets in a header and in an SMTP
// command without changing either: not empty, no control character, blank, comma, "<" or ">".
bool IsUsableMailAddress(std::string_view address);

// Quoted-printable (RFC 2045) of UTF-8 text: line ends become CRLF, lines are kept to 76
// characters with soft breaks, "=" and bytes outside printable ASCII are written as =XX, and a
// blank at a line end is encoded so that no transport can strip it.
std::string QuotedPrintable(std::string_view text);

// A header value: the text unchanged when it is printable ASCII, else RFC 2047 encoded words
// in UTF-8 (base64), split at character boundaries and folded onto continuation lines. A line
// break inside the text therefore can never start a header of its own.
std::string EncodeHeaderText(std::string_view text);

// The RFC 5322 date of `when` in the host's local zone with a numeric offset,
// e.g. "Tue, 15 Dec 2026 11:40:34 +0000".
std::string MailDate(std::time_t when);

// The whole message with CRLF line ends: From "Reporter" <sender>, To "User" <r1>, "User"
// <r2>..., Subject, Mime-Version, Date, the HTML content type with charset UTF-8, and the body
// in quoted-printable. The caller has checked the addresses with IsUsableMailAddress.
std::string BuildMailText(std::string_view sender, const std::vector<std::string>& recipients,
                          const MailMessage& message, std::time_t date);

}  // namespace xelb::fault
