#include "fault/mail_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "fault/mail_message.h"

namespace xelb::fault {
namespace {

constexpr int64_t kImplicitTlsPort = 465;
constexpr long kConnectLimitMs = 10'000;
// Bounds a whole exchange, so that a server that stops answering cannot hold the worker.
constexpr long kTransferLimitMs = 60'000;

struct UploadSource {
  std::string_view text;
  std::size_t offset = 0;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* source = static_cast<UploadSource*>(user);
  const std::size_t length = std::min(size * count, source->text.size() - source->offset);
  std::memcpy(buffer, source->text.data() + source->offset, length);
  source->offset += length;
  return length;
}

std::size_t discardReply(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The server's address as a URL built part by part, so that a host text cannot add a path,
// credentials or another port.
base::Expected<CurlUrl> serverUrl(const SmtpSettings& settings) {
  if (settings.host.empty()) return base::Fail("no SMTP server host is set");
  if (settings.port <= 0 || settings.port > 65535) return base::Fail(fmt::format("invalid SMTP port {}", settings.port));
  CurlUrl url(curl_url());
  if (!url) return base::Fail("out of memory");
  const char* scheme = settings.port == kImplicitTlsPort ? "smtps" : "smtp";
  std::string host = settings.host;
  // A bare IPv6 address needs its brackets in a URL.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string port = std::to_string(settings.port);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0); rc != CURLUE_OK) {
    return base::Fail(curl_url_strerror(rc));
  }
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0); rc != CURLUE_OK) {
    return base::Fail(fmt::format("invalid SMTP server host {:?}: {}", settings.host, curl_url_strerror(rc)));
  }
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0); rc != CURLUE_OK) {
    return base::Fail(curl_url_strerror(rc));
  }
  return url;
}

}  // namespace

SmtpConnection::SmtpConnection(SmtpSettings settings) : settings_(std::move(settings)) {}

SmtpConnection::~SmtpConnection() { Close(); }

base::Expected<void> SmtpConnection::Open() {
  Close();
  if (!IsUsableMailAddress(settings_.account)) {
    return base::Fail(fmt::format("invalid sender address {:?}", settings_.account));
  }
  base::Expected<CurlUrl> url = serverUrl(settings_);
  if (!url) return base::Fail(url.error().text);
  CurlEasy handle = NewCurlEasy(settings_.caFile);
  if (!handle) return base::Fail("cannot make a libcurl handle");
  url_ = std::move(*url);
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url_.get());
  // A password in clear text can be read by anyone on the path: without TLS only a server that
  // needs no login is used, unless the settings say otherwise.
  const bool needsTls = !settings_.password.Reveal().empty() && !settings_.allowPlainLogin;
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(needsTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(h, CURLOPT_USERNAME, settings_.account.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.password.Reveal().c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTransferLimitMs);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardReply);
  // A NOOP after the greeting, TLS and login: the connection then waits in libcurl's cache
  // for the messages that follow.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
  handle_ = std::move(handle);
  base::Expected<void> opened = perform();
  if (!opened) {
    handle_.reset();
    url_.reset();
  }
  return opened;
}

base::Expected<void> SmtpConnection::Send(const std::vector<std::string>& recipients, std::string_view text) {
  if (!handle_) return base::Fail("SMTP connection is not open");
  CurlSlist rcpt;
  for (const std::string& recipient : recipients) {
    if (!AppendToSlist(rcpt, "<" + recipient + ">")) return base::Fail("out of memory");
  }
  UploadSource source{text};
  const std::string from = "<" + settings_.account + ">";
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  base::Expected<void> sent = perform();
  // The list and the source die with this call: no later transfer may point at them.
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  return sent;
}

void SmtpConnection::Close() {
  handle_.reset();  // libcurl says QUIT on a connection that is still alive
  url_.reset();
}

base::Expected<void> SmtpConnection::perform() {
  errorBuffer_[0] = '\0';
  CURLcode code = curl_easy_perform(handle_.get());
  if (code != CURLE_OK) return base::Fail(CurlErrorText(code, errorBuffer_));
  return {};
}

base::Expected<void> SendTestEmail(const SmtpSettings& settings, const std::vector<std::string>& recipients) {
  for (const std::string& recipient : recipients) {
    if (!IsUsableMailAddress(recipient)) return base::Fail(fmt::format("invalid recipient address {:?}", recipient));
  }
  SmtpConnection connection(settings);
  if (base::Expected<void> opened = connection.Open(); !opened) return opened;
  const MailMessage message{"XELB Test email", "This is test email from XELB"};
  const std::string text = BuildMailText(settings.account, recipients, message, std::time(nullptr));
  return connection.Send(recipients, text);
}

}  // namespace xelb::fault
