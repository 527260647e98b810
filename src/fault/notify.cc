/*
 * Turns an alarm into at most one e-mail and one Work WeChat message and runs the two threads that
 * deliver them. The thread that raises the alarm only reads the user lists, builds the messages
 * and pushes them; connecting, fetching tokens and sending happen in the worker loops. Each loop
 * keeps its server settings and its connection or token in a local state that no other thread
 * touches. The threads meet in the queues, the restart flags and the stop flag. Users are read
 * again at send time, so a message goes to those listed then, not to those listed when the alarm
 * was raised.
 */
#include "fault/notify.h"

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "base/go_format.h"
#include "base/log.h"
#include "config/settings.h"
#include "fault/mail_client.h"

namespace xelb::fault {

// Lives on the stack of runEmailWorker and is handed to its helpers by reference, so it needs no
// lock. Leaving that function destroys it together with an open connection.
struct Notifier::MailState {
  model::MailServer server;
  std::unique_ptr<SmtpConnection> connection;  // set while a connection is open
};

// The token was issued for the CorpID and CorpSecret in `server`: code that replaces the server
// must also empty the token, as takeNewWechatSettings does.
struct Notifier::WechatState {
  model::WechatServer server;
  base::Secret token;  // empty: none held
};

namespace {

// The alarm with all its fields in their default text form, in field order.
std::string alarmText(const model::Alarm& a) {
  // Doubled braces print as one, so the text has the form &{7 name ...}. Placeholders are filled
  // by position: a new field needs its {} and its argument at the same place in the order.
  return fmt::format("&{{{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}}}", a.ID, a.Name, a.DisplayName, a.DeviceIP,
                     a.DeviceName, a.AO, a.AOM, a.Descr, a.CreateTime.StoredText(), a.CreateBy,
                     a.UpdateTime.StoredText(), a.UpdateBy, a.ClearTime.StoredText(), a.ClearBy, a.Counter,
                     a.Reporter);
}

std::string errorText(const base::Expected<std::vector<std::string>>& read) {
  return read ? "<nil>" : read.error().text;
}

// A failed read counts as no users: the message at hand is then skipped for that channel.
bool hasUsers(const base::Expected<std::vector<std::string>>& read) { return read && !read->empty(); }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // Joining "u1" and "u2" with "|" gives "u1|u2". The test looks at the text built so far, not
    // at the index, so empty items at the front leave no separator behind.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The truth words of the settings (as the web server's flags read them).
bool allowsPlainLogin(std::string_view text) {
  // The match is exact: "yes", "on" or "tRUE" give false, which keeps login without TLS off.
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

SmtpSettings smtpSettings(const model::MailServer& server, const std::string& caFile, bool allowPlainLogin) {
  return SmtpSettings{server.SMTP, server.Port, server.Email, base::Secret(server.Password), caFile, allowPlainLogin};
}

}  // namespace

Notifier::Notifier(NotifySettingsSource& source, NotifierOptions options)
    : source_(source), options_(std::move(options)) {}

const Notifier::Endpoints& Notifier::endpoints() const {
  // The workers and the test senders can arrive here together; call_once lets one of them resolve
  // the values while the others wait. The result then stays fixed for the life of the notifier: a
  // restart request re-reads the server records, not these settings.
  std::call_once(endpointsResolved_, [this] {
    // value_or evaluates its argument first, so the setting is looked up even when the option is
    // given; the option still wins.
    std::string caFile = options_.caFile.value_or(config::GetSettingOrDefault(kNotifyCAFileSetting));
    std::string apiBase = options_.wechatApiBase.value_or(config::GetSettingOrDefault(kWechatAPIBaseSetting));
    const bool allowPlain = options_.allowPlainSmtpLogin.value_or(
        allowsPlainLogin(config::GetSettingOrDefault(kSmtpAllowPlainLoginSetting)));
    endpoints_.emplace(
        Endpoints{caFile, apiBase, WechatClient(apiBase, caFile, options_.wechatRequestLimit), allowPlain});
  });
  return *endpoints_;
}

Notifier::~Notifier() {
  {
    // The flag is set under stopMu_ so that a worker in pauseUnlessStopping cannot miss the
    // notification between testing the flag and going to sleep. It is also set before the queues
    // close: a worker woken by Close then finds stopping() true and leaves its loop.
    std::lock_guard lock(stopMu_);
    stopping_.store(true);
  }
  stopCv_.notify_all();
  emailCh_.Close();
  wechatCh_.Close();
  // Not joinable when StartNotifyService never ran. Both joins must finish before the members go
  // away, because the workers use the queues, flags and options until they return.
  if (emailWorker_.joinable()) emailWorker_.join();
  if (wechatWorker_.joinable()) wechatWorker_.join();
}

void Notifier::StartNotifyService() {
  std::call_once(started_, [this] {
    // Resolved before the threads start, so that no worker has to read these settings while
    // handling its first message.
    endpoints();
    const auto users = source_.ReadNotiUsers(model::kMailService);
    base::Logf("Alarm email notify users:{} ,err:{}", base::GoList(users.value_or(std::vector<std::string>{})),
               errorText(users));
    emailWorker_ = std::thread([this] { runEmailWorker(); });
    wechatWorker_ = std::thread([this] { runWechatWorker(); });
  });
}

void Notifier::Notify(const model::Alarm& alarm) {
  base::Logf("Notify alarm: {}", alarmText(alarm));
  if (hasUsers(source_.ReadNotiUsers(model::kMailService))) NotifyByEmail(alarm);
  if (hasUsers(source_.ReadNotiUsers(model::kWechatService))) NotifyByWechat(alarm);
}

void Notifier::NotifyByEmail(const model::Alarm& alarm) {
  auto message = std::make_unique<MailMessage>();
  message->subject = alarm.DisplayName;
  message->htmlBody = alarm.DisplayName + "<br>" + alarm.AOM + "<br>" + alarm.Descr;
  // The dropped message is the oldest one queued, not this alarm's. It lives until the end of the
  // if, so the pointer logged still refers to a live object.
  if (std::unique_ptr<MailMessage> dropped = emailCh_.Push(std::move(message))) {
    base::Logf("alarm email noti queue has full will drop before :{}", base::GoPointer(dropped.get()));
  }
}

void Notifier::NotifyByWechat(const model::Alarm& alarm) {
  auto message = std::make_unique<WeChatMsg>();
  message->text.content = alarm.DisplayName + "<Br>" + alarm.Descr + "<Br>" + alarm.AOM;
  if (std::unique_ptr<WeChatMsg> dropped = wechatCh_.Push(std::move(message))) {
    base::Logf("alarm wechat noti queue has full will drop before :{}", base::GoPointer(dropped.get()));
  }
}

base::Expected<void> Notifier::SendTestEmail(const std::string& host, const std::string& account,
                                             const base::Secret& password, int64_t port,
                                             const std::vector<std::string>& recipients) const {
  return fault::SendTestEmail(
      SmtpSettings{host, port, account, password, endpoints().caFile, endpoints().allowPlainSmtpLogin}, recipients);
}

base::Expected<void> Notifier::SendTestWechat(const std::string& corpId, const base::Secret& secret, int64_t agentId,
                                              const std::vector<std::string>& userIds) const {
  return fault::SendTestWechat(endpoints().wechat, corpId, secret, agentId, userIds);
}

bool Notifier::pauseUnlessStopping(std::chrono::milliseconds pause) {
  std::unique_lock lock(stopMu_);
  // Returns the predicate's value: false after the full pause, true as soon as the destructor sets
  // the flag. A pause of 1 s thus does not hold up destruction by 1 s.
  return stopCv_.wait_for(lock, pause, [this] { return stopping(); });
}

// ---- e-mail worker ----

void Notifier::runEmailWorker() {
  MailState state;
  const base::Expected<model::MailServer> first = source_.ReadMailServer();
  // A failure of this first read ends the worker for good, and a later restart request does not
  // revive it; only the re-reads in takeNewMailSettings are repeated.
  if (!first) {
    base::Logf("Alarm email notify service not start sucessful server: {} ,err:{}", base::GoPointer(&state.server),
               first.error().text);
    return;
  }
  state.server = *first;
  base::Logf("Alarm email notify will start with server:{} and user:{}", state.server.SMTP, state.server.Email);
  while (!stopping()) {
    takeNewMailSettings(state);
    // Also returns nullptr at once when the queue has been closed; the loop condition then ends
    // the worker.
    std::unique_ptr<MailMessage> message = emailCh_.PopFor(options_.idleWait);
    if (!message) {
      // The connection is closed after an idle wait (closing cannot report a failure: libcurl
      // says QUIT and drops the connection whatever the answer).
      state.connection.reset();
      continue;
    }
    // Settings saved during the wait apply to this message already: the old server may be gone.
    takeNewMailSettings(state);
    sendEmail(state, *message);
  }
}

void Notifier::takeNewMailSettings(MailState& state) {
  // Cleared before the read, so that settings saved during the read are read again next time.
  if (!needRestart_.exchange(false)) return;
  for (;;) {
    base::Expected<model::MailServer> server = source_.ReadMailServer();
    if (server) {
      state.server = *server;
      break;
    }
    base::Logf("Alarm email notify service not running sucessful server: {} ,err:{}", base::GoPointer(&state.server),
               server.error().text);
    // The retries end only with a successful read or with destruction; in the latter case the
    // state keeps the old server.
    if (pauseUnlessStopping(options_.settingsRetryPause)) return;
  }
  base::Logf("Alarm email notify will running with server:{} and user:{}", state.server.SMTP, state.server.Email);
  // A connection made with the old account would keep the old server in use for as long as
  // alarms keep coming; the next message connects with the new settings.
  state.connection.reset();
}

void Notifier::sendEmail(MailState& state, const MailMessage& message) {
  const base::Expected<std::vector<std::string>> users = source_.ReadNotiUsers(model::kMailService);
  // Counted neither as sent nor as failed, since nobody was left to send to.
  if (!hasUsers(users)) return;
  std::vector<std::string> recipients;
  for (const std::string& user : *users) {
    // One bad address is left out here so that the remaining recipients still get the message.
    if (IsUsableMailAddress(user)) recipients.push_back(user);
    else base::Logf("Alarm email recipient {} skipped: not a usable e-mail address", base::GoQuote(user));
  }
  if (recipients.empty()) return;
  if (!state.connection) {
    // Held in a local until Open succeeds. A failed connection is destroyed on return and this
    // message is lost, but the next one finds state.connection empty and tries afresh.
    auto connection = std::make_unique<SmtpConnection>(smtpSettings(state.server, endpoints().caFile, endpoints().allowPlainSmtpLogin));
    if (base::Expected<void> opened = connection->Open(); !opened) {
      base::Logf("smtp auth faild {}", opened.error().text);
      countMail(false);
      return;
    }
    state.connection = std::move(connection);
  }
  const std::string text = BuildMailText(state.server.Email, recipients, message, std::time(nullptr));
  // The connection stays in use after a failed send: libcurl reconnects when it was dropped.
  base::Expected<void> sent = state.connection->Send(recipients, text);
  if (!sent) base::Log(sent.error().text);
  countMail(sent.has_value());
}

// ---- Work WeChat worker ----

void Notifier::runWechatWorker() {
  WechatState state;
  const base::Expected<model::WechatServer> first = source_.ReadWechatServer();
  if (!first) {
    base::Logf("Alarm wechat notify service not start sucessful server: {} ,err:{}", base::GoPointer(&state.server),
               first.error().text);
    return;
  }
  state.server = *first;
  base::Logf("Alarm wechat notify will start with corpid:{} and agentID:{}", state.server.CorpID,
             state.server.AgentID);
  while (!stopping()) {
    takeNewWechatSettings(state);
    std::unique_ptr<WeChatMsg> message = wechatCh_.PopFor(options_.idleWait);
    // Nothing to close after an idle wait: the token is kept until it is refused or the settings
    // change.
    if (!message) continue;
    takeNewWechatSettings(state);
    sendWechat(state, *message);
  }
}

void Notifier::takeNewWechatSettings(WechatState& state) {
  if (!wechatServiceNeedRestart_.exchange(false)) return;
  for (;;) {
    base::Expected<model::WechatServer> server = source_.ReadWechatServer();
    if (server) {
      state.server = *server;
      break;
    }
    base::Logf("Alarm wechat notify service not running sucessful server: {} ,err:{}", base::GoPointer(&state.server),
               server.error().text);
    if (pauseUnlessStopping(options_.settingsRetryPause)) return;
  }
  base::Logf("Alarm wechat notify will running  with corpid:{} and agentID:{}", state.server.CorpID,
             state.server.AgentID);
  // The old token belongs to the previous application; emptying it makes sendWechat fetch one with
  // the new CorpID and secret.
  state.token = base::Secret();
}

void Notifier::sendWechat(WechatState& state, WeChatMsg& message) {
  // Tested before the token is fetched, so without an address no request is attempted.
  if (endpoints().wechatApiBase.empty()) {
    base::Logf("Alarm wechat message dropped: the setting {} (the Work WeChat API address) is not set",
               kWechatAPIBaseSetting);
    countWechat(false);
    return;
  }
  if (state.token.empty() && !fetchToken(state)) {
    countWechat(false);
    return;
  }
  const base::Expected<std::vector<std::string>> users = source_.ReadNotiUsers(model::kWechatService);
  if (!hasUsers(users)) return;
  message.touser = joined(*users, "|");
  // Filled in at send time, not when queued, so that settings saved in between apply to messages
  // already waiting.
  message.agentid = state.server.AgentID;
  const base::Expected<WechatRS> reply = endpoints().wechat.SendWechatMsg(state.token, message);
  // No usable reply at all; a refusal by the service arrives as a reply with a nonzero errcode and
  // is handled below. Both count as failed.
  if (!reply) {
    base::Logf("Send wechat alarm noti fail err:{} ,msg: {}", reply.error().text, base::GoPointer(&message));
    countWechat(false);
    return;
  }
  countWechat(reply->errcode == 0);
  if (reply->errcode != 0) {
    base::Logf("Alarm wechat message refused errcode:{} errmsg:{}", reply->errcode, reply->errmsg);
  }
  // The message itself is lost; the messages that follow go out with a new token.
  if (IsStaleTokenError(reply->errcode)) fetchToken(state);
}

bool Notifier::fetchToken(WechatState& state) {
  // Emptied before the request, so that a failed request leaves no stale token and the next
  // message asks again.
  state.token = base::Secret();
  base::Expected<WechatRS> token = endpoints().wechat.GetWechatToken(state.server.CorpID, base::Secret(state.server.CorpSecret));
  if (!token) {
    base::Logf("ALarm wechat notify service failed get token corpid:{}", state.server.CorpID);
    return false;
  }
  if (token->errcode != 0) {
    base::Logf("Alarm wechat token refused corpid:{} errcode:{} errmsg:{}", state.server.CorpID, token->errcode,
               token->errmsg);
  }
  // Empty when refused, so that the next message asks again.
  state.token = token->access_token;
  return true;
}

}  // namespace xelb::fault
