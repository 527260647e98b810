// Alarm notification: every new alarm is sent to the notified users by e-mail and by Work
// WeChat text message.
//
// Notify (on the thread that raised the alarm) prepares one message per channel and puts it into
// that channel's bounded queue of 1000; when a queue is full its oldest message is dropped and
// logged, so that raising an alarm never waits. One worker thread per channel drains its queue:
// the e-mail worker keeps one SMTP connection for the messages that follow each other and closes
// it after an idle wait (30 s); the Work WeChat worker holds one access token and fetches a new
// one when the service says the held one has expired or is invalid. The settings of both channels
// and the lists of users are read through a NotifySettingsSource; after new settings are saved,
// RequestMailRestart / RequestWechatRestart make the worker re-read them before its next message.
//
// Thread safety: Notify, NotifyByEmail, NotifyByWechat, the Request...Restart calls and the test
// senders may be called from any thread at any time. StartNotifyService runs once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/metrics.h"
#include "base/secret.h"
#include "fault/mail_message.h"
#include "fault/notify_queue.h"
#include "fault/wechat_client.h"
#include "model/alarm.h"
#include "model/notification.h"

namespace xelb::fault {

// Where notification reads its settings and users: the store in the server, a fake in tests.
// Called from the workers' threads and from the thread that raised an alarm, concurrently.
class NotifySettingsSource {
 public:
  virtual ~NotifySettingsSource() = default;
  // The SMTP account (record 1); an all-empty record when none is stored. Fails when the store
  // cannot be read.
  virtual base::Expected<model::MailServer> ReadMailServer() = 0;
  // The Work WeChat application (record 1); an all-empty record when none is stored.
  virtual base::Expected<model::WechatServer> ReadWechatServer() = 0;
  // The IDs of the users notified through `service` (model::kMailService or
  // model::kWechatService), in store order.
  virtual base::Expected<std::vector<std::string>> ReadNotiUsers(int64_t service) = 0;
};

// The settings that notification reads when the server starts.
inline constexpr std::string_view kNotifyCAFileSetting = "NotifyCAFile";
inline constexpr std::string_view kSmtpAllowPlainLoginSetting = "SmtpAllowPlainLogin";
inline constexpr std::string_view kWechatAPIBaseSetting = "WechatAPIBase";

inline constexpr std::size_t kNotifyQueueCapacity = 1000;  // EmailChSize and WechatChSize

struct NotifierOptions {
  // How long a worker waits for a message in one pass; also the idle time after which the SMTP
  // connection is closed.
  std::chrono::milliseconds idleWait{30'000};
  // Pause between re-reads of the settings while the store fails.
  std::chrono::milliseconds settingsRetryPause{1'000};
  std::chrono::milliseconds wechatRequestLimit = kWechatRequestLimit;
  // Extra trusted CA file for the SMTP server and the Work WeChat API (empty: the system's CAs
  // only), and the scheme and host of the Work WeChat API (empty: that channel drops its
  // messages). Unset: read from the settings NotifyCAFile and WechatAPIBase when first needed,
  // which is at StartNotifyService, after conf.ini has been loaded.
  std::optional<std::string> caFile;
  std::optional<std::string> wechatApiBase;
  // Whether the SMTP account may log in without TLS; unset: the setting SmtpAllowPlainLogin.
  std::optional<bool> allowPlainSmtpLogin;
  // Counts the messages each channel sent and failed to send; not owned. nullptr: not counted.
  base::Metrics* metrics = nullptr;
};

class Notifier {
 public:
  // `source` must outlive the notifier.
  Notifier(NotifySettingsSource& source, NotifierOptions options);
  // Ends the workers and waits for them; queued messages are lost (as when the process ends).
  ~Notifier();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Logs the e-mail users (and the error of reading them), then starts the two workers, each
  // on a thread of its own. Later calls do nothing.
  void StartNotifyService();

  // Logs the alarm, then queues an e-mail when there is at least one e-mail user and a Work
  // WeChat message when there is at least one Work WeChat user. Never waits for a channel.
  void Notify(const model::Alarm& alarm);

  // Queue the alarm's message of one channel, whatever the users; a full queue drops (and
  // logs) its oldest message first.
  void NotifyByEmail(const model::Alarm& alarm);
  void NotifyByWechat(const model::Alarm& alarm);

  // Set after new settings were saved: the worker re-reads them before its next message.
  void RequestMailRestart() { needRestart_.store(true); }
  void RequestWechatRestart() { wechatServiceNeedRestart_.store(true); }

  // The test senders: one message sent at once on the caller's thread, without queue or worker.
  base::Expected<void> SendTestEmail(const std::string& host, const std::string& account, const base::Secret& password,
                                     int64_t port, const std::vector<std::string>& recipients) const;
  base::Expected<void> SendTestWechat(const std::string& corpId, const base::Secret& secret, int64_t agentId,
                                      const std::vector<std::string>& userIds) const;

  std::size_t QueuedEmails() const { return emailCh_.Size(); }
  std::size_t QueuedWechatMsgs() const { return wechatCh_.Size(); }

 private:
  struct MailState;
  struct WechatState;
  // The CA file and the Work WeChat client, resolved from options or settings once.
  struct Endpoints {
    std::string caFile;
    std::string wechatApiBase;
    WechatClient wechat;
    bool allowPlainSmtpLogin = false;
  };
  const Endpoints& endpoints() const;

  void runEmailWorker();
  void runWechatWorker();
  void takeNewMailSettings(MailState& state);
  void takeNewWechatSettings(WechatState& state);
  void sendEmail(MailState& state, const MailMessage& message);
  void sendWechat(WechatState& state, WeChatMsg& message);
  // Replaces the held token with a new one (empty when refused). False when the request failed.
  bool fetchToken(WechatState& state);
  // Sleeps for `pause` unless the notifier is being destroyed; true when it is.
  bool pauseUnlessStopping(std::chrono::milliseconds pause);
  bool stopping() const { return stopping_.load(); }
  void countMail(bool sent) { count(&base::Metrics::mail, sent); }
  void countWechat(bool sent) { count(&base::Metrics::wechat, sent); }
  void count(base::ChannelStats base::Metrics::*channel, bool sent) {
    if (!options_.metrics) return;
    base::ChannelStats& stats = options_.metrics->*channel;
    (sent ? stats.sent : stats.failed).Inc();
  }

  NotifySettingsSource& source_;
  const NotifierOptions options_;
  mutable std::once_flag endpointsResolved_;
  mutable std::optional<Endpoints> endpoints_;  // set once under endpointsResolved_, then read-only
  DropOldestQueue<MailMessage> emailCh_{kNotifyQueueCapacity};
  DropOldestQueue<WeChatMsg> wechatCh_{kNotifyQueueCapacity};
  std::atomic<bool> needRestart_{false};
  std::atomic<bool> wechatServiceNeedRestart_{false};
  std::atomic<bool> stopping_{false};
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  std::once_flag started_;
  std::thread emailWorker_;
  std::thread wechatWorker_;
};

}  // namespace xelb::fault
