// One SMTP connection through libcurl, kept open for several messages.
//
// Port 465 speaks TLS from the first byte (smtps); any other port starts in the clear and is
// upgraded with STARTTLS when the server offers it. A connection that carries a password needs
// TLS (STARTTLS required) unless the settings allow a login in clear text. The account logs in when the server offers
// authentication. Certificates are verified against the system's CAs and the optional extra CA
// file. Closing sends QUIT.
//
// Thread safety: one SmtpConnection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "base/error.h"
#include "base/secret.h"
#include "fault/notify_curl.h"

namespace xelb::fault {

struct SmtpSettings {
  std::string host;
  int64_t port = 0;
  std::string account;    // login name and sender address
  base::Secret password;
  std::string caFile;     // extra trusted CA file; empty: the system's CAs only
  // The password goes over a connection without TLS only when this allows it: otherwise a
  // server on a port other than 465 must offer STARTTLS before the account logs in.
  bool allowPlainLogin = false;
};

class SmtpConnection {
 public:
  explicit SmtpConnection(SmtpSettings settings);
  ~SmtpConnection();  // closes an open connection

  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Connects, sets up TLS and logs in. On failure the connection stays closed and the error
  // carries libcurl's text (or names the setting that cannot be used).
  base::Expected<void> Open();

  // Sends one message (the full text with CRLF line ends) from the account to the recipients
  // (bare addresses). The connection must be open; libcurl reconnects on its own when the
  // server has dropped it. Returns the failure of the transfer.
  base::Expected<void> Send(const std::vector<std::string>& recipients, std::string_view text);

  // Says QUIT and closes. Harmless when closed already.
  void Close();

  bool IsOpen() const { return handle_ != nullptr; }
  const SmtpSettings& Settings() const { return settings_; }

 private:
  base::Expected<void> perform();

  SmtpSettings settings_;
  CurlEasy handle_;                           // set while open
  CurlUrl url_;                               // lives as long as the handle that uses it
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// Sends one test e-mail to `recipients` with the given settings, on a connection of its own
// that is closed afterwards: sender "Reporter" <account>, subject "XELB Test email", HTML body
// "This is test email from XELB". Returns the first failure met (settings, connection or login,
// sending).
base::Expected<void> SendTestEmail(const SmtpSettings& settings, const std::vector<std::string>& recipients);

}  // namespace xelb::fault
