// Test helpers for the notification tests: the real peers (an aiosmtpd SMTP server and an
// HTTPS stand-in for the Work WeChat API, both Python programs started per test), the test
// certificates, a captured log, and an in-memory source of settings and users.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fault/notify.h"

namespace xelb::fault::testing {

using Event = nlohmann::json;

// A child process whose standard output is read as JSON lines (events). Ended with SIGTERM
// by its process id when the object goes.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The first event, read so far or arriving within `limit`, for which `match` is true.
  std::optional<Event> WaitFor(const std::function<bool(const Event&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every event with the given "event" value read so far (reads what is pending first).
  std::vector<Event> All(const std::string& kind);
  int Port() const { return port_; }

 private:
  bool readPending(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string partial_;
  std::vector<Event> events_;
};

// A CA and a server certificate for 127.0.0.1 signed by it, made once per test program.
struct TestCertificates {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};
const TestCertificates& Certificates();

// The path of a peer script under tests/fault/peers.
std::string PeerScript(const std::string& name);

// An SMTP peer; `extra` are further arguments of smtp_peer.py.
std::unique_ptr<PeerProcess> StartSmtpPeer(const std::vector<std::string>& extra);

// Captures log lines for the lifetime of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  std::size_t Count(const std::string& fragment) const;
  bool Contains(const std::string& fragment) const { return Count(fragment) > 0; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Settings and users held in memory; any read can be made to fail.
class FakeSource : public NotifySettingsSource {
 public:
  base::Expected<model::MailServer> ReadMailServer() override;
  base::Expected<model::WechatServer> ReadWechatServer() override;
  base::Expected<std::vector<std::string>> ReadNotiUsers(int64_t service) override;

  void SetMailServer(model::MailServer server);
  void SetWechatServer(model::WechatServer server);
  void SetUsers(int64_t service, std::vector<std::string> ids);
  void FailReads(bool fail);

 private:
  std::mutex mu_;
  model::MailServer mail_;
  model::WechatServer wechat_;
  std::map<int64_t, std::vector<std::string>> users_;
  bool fail_ = false;
};

// Polls `condition` until it holds or `limit` passes; returns its last value.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace xelb::fault::testing
