// Notification without peers: which queues a new alarm goes to, the bounded queues, and the
// workers' handling of store failures.
#include "fault/notify.h"

#include <gtest/gtest.h>

#include <thread>

#include "notify_peers.h"

namespace xelb::fault {
namespace {

using namespace std::chrono_literals;

model::Alarm offline() {
  model::Alarm alarm;
  alarm.Name = "Offline";
  alarm.AO = "10.0.0.1";
  alarm.ParseID();
  alarm.DisplayName = "Device offline";
  return alarm;
}

NotifierOptions quickOptions() {
  NotifierOptions options;
  options.idleWait = 50ms;
  options.settingsRetryPause = 20ms;
  return options;
}

TEST(Notify, QueuesAMessageOnlyForAChannelThatHasUsers) {
  struct Case {
    std::vector<std::string> mailUsers, wechatUsers;
    std::size_t emails, wechatMsgs;
  };
  // The last case has two mail users but expects one email: a queue entry stands for an alarm, not
  // for a recipient.
  const Case cases[] = {
      {{}, {}, 0, 0},
      {{"ops@x.test"}, {}, 1, 0},
      {{}, {"zhang"}, 0, 1},
      {{"ops@x.test", "b@x.test"}, {"zhang"}, 1, 1},
  };
  for (const Case& c : cases) {
    testing::FakeSource source;
    source.SetMailServer(model::MailServer{1, "127.0.0.1", 25, "alarm@xelb.test", "pw"});
    source.SetUsers(model::kMailService, c.mailUsers);
    source.SetUsers(model::kWechatService, c.wechatUsers);
    Notifier notifier(source, quickOptions());  // workers not started: the queues keep what they get
    notifier.Notify(offline());
    EXPECT_EQ(notifier.QueuedEmails(), c.emails) << c.mailUsers.size() << " mail users";
    EXPECT_EQ(notifier.QueuedWechatMsgs(), c.wechatMsgs) << c.wechatUsers.size() << " wechat users";
  }
}

TEST(Notify, LogsTheAlarmAndQueuesNothingWhenTheUsersCannotBeRead) {
  testing::LogCapture log;
  testing::FakeSource source;
  source.SetUsers(model::kMailService, {"ops@x.test"});
  // A mail user is set before reads start to fail, so the empty queues below come from the failed
  // read and not from an empty user list.
  source.FailReads(true);
  Notifier notifier(source, quickOptions());
  notifier.Notify(offline());
  EXPECT_TRUE(log.Contains("Notify alarm: &{Offline_10.0.0.1 Offline Device offline "));
  EXPECT_EQ(notifier.QueuedEmails(), 0u);
  EXPECT_EQ(notifier.QueuedWechatMsgs(), 0u);
}

TEST(Notify, TheMessageAfterAFullQueueDropsTheOldestAndLogsOnce) {
  testing::LogCapture log;
  testing::FakeSource source;
  Notifier notifier(source, quickOptions());
  // With no workers started nothing drains the queues, so the loop fills both exactly to capacity
  // without a drop. The next message to each is the first that has to evict one.
  for (std::size_t i = 0; i < kNotifyQueueCapacity; ++i) {
    notifier.NotifyByEmail(offline());
    notifier.NotifyByWechat(offline());
  }
  EXPECT_EQ(log.Count("noti queue has full"), 0u);
  notifier.NotifyByEmail(offline());
  notifier.NotifyByWechat(offline());
  EXPECT_EQ(log.Count("alarm email noti queue has full will drop before :0x"), 1u);
  EXPECT_EQ(log.Count("alarm wechat noti queue has full will drop before :0x"), 1u);
  EXPECT_EQ(notifier.QueuedEmails(), kNotifyQueueCapacity);
  EXPECT_EQ(notifier.QueuedWechatMsgs(), kNotifyQueueCapacity);
}

TEST(NotifyWorkers, EndWhenTheFirstSettingsReadFails) {
  testing::LogCapture log;
  testing::FakeSource source;
  source.FailReads(true);
  Notifier notifier(source, quickOptions());
  notifier.StartNotifyService();
  ASSERT_TRUE(testing::Eventually([&] {
    return log.Contains("Alarm email notify service not start sucessful server: 0x") &&
           log.Contains("Alarm wechat notify service not start sucessful server: 0x");
  }));
  EXPECT_TRUE(log.Contains("Alarm email notify users:[] ,err:unable to open database file"));
  // Nobody drains the queues any more.
  notifier.NotifyByEmail(offline());
  // That a worker has ended shows only in what does not happen. 200ms is four times the 50ms idle
  // wait, time enough for a live worker to take the message.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(notifier.QueuedEmails(), 1u);
}

TEST(NotifyWorkers, RetryTheReReadOfNewSettingsUntilTheStoreAnswers) {
  testing::LogCapture log;
  testing::FakeSource source;
  source.SetMailServer(model::MailServer{1, "old.example", 25, "old@xelb.test", ""});
  Notifier notifier(source, quickOptions());
  notifier.StartNotifyService();
  // Reads may fail only after this line is logged. Before it, the worker's first read could fail,
  // which ends the worker instead of making it retry.
  ASSERT_TRUE(testing::Eventually([&] { return log.Contains("Alarm email notify will start with server:old.example"); }));

  source.FailReads(true);
  notifier.RequestMailRestart();
  // Two failure lines prove a second attempt after the 20ms pause; a single one would also fit a
  // worker that gave up.
  ASSERT_TRUE(testing::Eventually([&] { return log.Count("Alarm email notify service not running sucessful") >= 2; }));
  // The new settings go in while reads still fail, so the first read that succeeds cannot return
  // old.example.
  source.SetMailServer(model::MailServer{1, "new.example", 25, "new@xelb.test", ""});
  source.FailReads(false);
  EXPECT_TRUE(testing::Eventually(
      [&] { return log.Contains("Alarm email notify will running with server:new.example and user:new@xelb.test"); }));
}

}  // namespace
}  // namespace xelb::fault
