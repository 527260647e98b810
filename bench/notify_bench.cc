// Alarm notification: the producer's cost of queueing (it runs inside the registry's lock), the
// cost of building a mail, and mails per second over one kept SMTP connection against a new
// connection per mail (STARTTLS and login each time), measured against a real aiosmtpd.
#include <benchmark/benchmark.h>

#include <ctime>

#include "base/log.h"
#include "fault/mail_client.h"
#include "fault/mail_message.h"
#include "fault/notify.h"
#include "fault/wechat_client.h"
#include "notify_peers.h"

namespace xelb::fault {
namespace {

model::Alarm sampleAlarm() {
  model::Alarm alarm;
  alarm.Name = "LinkDown";
  alarm.AO = "10.0.0.1:3";
  alarm.ParseID();
  alarm.DisplayName = "端口断开 Port down";
  alarm.AOM = "GigabitEthernet0/0/1";
  alarm.Descr = "ifOperStatus down(2)";
  return alarm;
}

// Times the drop path of NotifyByEmail: the queue is filled before the loop, so each timed call
// finds no room for its alarm.
void BM_NotifyByEmailIntoAFullQueue(benchmark::State& state) {
  testing::FakeSource source;
  Notifier notifier(source, NotifierOptions{.caFile = "", .wechatApiBase = ""});
  const model::Alarm alarm = sampleAlarm();
  for (std::size_t i = 0; i < kNotifyQueueCapacity; ++i) notifier.NotifyByEmail(alarm);
  // The empty sink discards the text, so the loop does not time log output. It is installed only
  // after the fill.
  base::SetLogSink([](std::string_view) {});  // the drop line on every call
  for (auto _ : state) notifier.NotifyByEmail(alarm);
  // Later benchmarks run in the same process and would lose their log lines if the empty sink
  // stayed.
  base::SetLogSink(nullptr);
}
BENCHMARK(BM_NotifyByEmailIntoAFullQueue);

// The alarm, message and recipients are made once outside the loop; the clock read for the date is
// inside and counts towards each mail.
void BM_BuildMailText(benchmark::State& state) {
  const model::Alarm alarm = sampleAlarm();
  const MailMessage message{alarm.DisplayName, alarm.DisplayName + "<br>" + alarm.AOM + "<br>" + alarm.Descr};
  const std::vector<std::string> to = {"ops1@example.com", "ops2@example.com"};
  for (auto _ : state) benchmark::DoNotOptimize(BuildMailText("alarm@example.com", to, message, std::time(nullptr)));
}
BENCHMARK(BM_BuildMailText);

void BM_WeChatMsgJson(benchmark::State& state) {
  WeChatMsg message;
  message.touser = "zhang|li";
  message.agentid = 1000002;
  message.text.content = "端口断开<Br>ifOperStatus down(2)<Br>GigabitEthernet0/0/1";
  for (auto _ : state) benchmark::DoNotOptimize(WeChatMsgJson(message));
}
BENCHMARK(BM_WeChatMsgJson);

// User and password must match those startPeer hands to the peer, or the login fails.
SmtpSettings peerSettings(int port) {
  return SmtpSettings{"127.0.0.1", port, "alarm@xelb.test", base::Secret("pw"), testing::Certificates().caFile};
}

std::unique_ptr<testing::PeerProcess> startPeer() {
  const auto& certs = testing::Certificates();
  return testing::StartSmtpPeer(
      {"--quiet", "--cert", certs.certFile, "--key", certs.keyFile, "--user", "alarm@xelb.test", "--password", "pw"});
}

// The peer is declared before the connection, so it is destroyed after it and still runs while the
// connection closes. Open comes before the loop, which keeps STARTTLS and login out of the figure.
void BM_MailOverOneKeptConnection(benchmark::State& state) {
  auto peer = startPeer();
  SmtpConnection connection(peerSettings(peer->Port()));
  if (auto opened = connection.Open(); !opened) return state.SkipWithError(opened.error().text.c_str());
  const std::vector<std::string> to = {"ops@example.com"};
  const std::string text = BuildMailText("alarm@xelb.test", to, MailMessage{"Port down", "Port down<br>eth0<br>"}, 0);
  for (auto _ : state) {
    if (auto sent = connection.Send(to, text); !sent) return state.SkipWithError(sent.error().text.c_str());
  }
}
// Real time, because the peer works in another process and waiting for it uses hardly any CPU time
// here.
BENCHMARK(BM_MailOverOneKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer starts once, untimed; connection setup is paid in every iteration.
void BM_MailOverANewConnectionEach(benchmark::State& state) {
  auto peer = startPeer();
  for (auto _ : state) {
    if (!SendTestEmail(peerSettings(peer->Port()), {"ops@example.com"})) return state.SkipWithError("send failed");
  }
}
BENCHMARK(BM_MailOverANewConnectionEach)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace xelb::fault
