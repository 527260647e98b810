// The e-mail channel against a real SMTP server (aiosmtpd) with certificates made by the test.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "fault/mail_client.h"
#include "fault/notify.h"
#include "notify_peers.h"

namespace xelb::fault {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::PeerProcess;

// Serves as login name and as sender address, so the tests expect it in both "auth" and
// "mail_from".
constexpr char kAccount[] = "alarm@xelb.test";
constexpr char kPassword[] = "mail-pa55word";

// ParseID is called once Name and AO are filled in. The display name becomes the subject, and
// together with AOM it forms the body, as in "Port down<br>eth0<br>".
model::Alarm portDown(std::string displayName = "Port down") {
  model::Alarm alarm;
  alarm.Name = "LinkDown";
  alarm.AO = "10.0.0.1:3";
  alarm.ParseID();
  alarm.DisplayName = std::move(displayName);
  alarm.AOM = "eth0";
  return alarm;
}

// A server that wants STARTTLS before login and login before mail.
std::unique_ptr<PeerProcess> startTlsServer() {
  const auto& certs = testing::Certificates();
  return testing::StartSmtpPeer(
      {"--cert", certs.certFile, "--key", certs.keyFile, "--user", kAccount, "--password", kPassword});
}

model::MailServer accountOn(int port) { return model::MailServer{1, "127.0.0.1", port, kAccount, kPassword}; }

// Matches the n-th message event, counted from the start of the peer's event list, because WaitFor
// scans from the first event on each call. After three mails, messageNumber(4) passes over those
// and waits for the next. The matcher remembers its count, so make a new one for each WaitFor.
std::function<bool(const Event&)> messageNumber(std::size_t n) {
  // On the heap because a lambda's captures are const in its call operator; copies of the
  // std::function also share the one count.
  auto seen = std::make_shared<std::size_t>(0);
  return [seen, n](const Event& e) { return e["event"] == "message" && ++*seen == n; };
}

// The tests keep the Notifier in a local variable, so it is destroyed before the source_ it was
// built over and before the log capture.
class MailChannelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Notifier> notifier(std::chrono::milliseconds idleWait) {
    NotifierOptions options;
    options.idleWait = idleWait;
    // The peer's certificate is signed by the test CA, which the system does not know; without
    // this file the TLS check would refuse the server.
    options.caFile = testing::Certificates().caFile;
    return std::make_unique<Notifier>(source_, options);
  }

  testing::LogCapture log_;
  testing::FakeSource source_;
};

TEST_F(MailChannelTest, SendsOneMailToAllUsersOverOneConnectionAndClosesItWhenIdle) {
  auto server = startTlsServer();
  source_.SetMailServer(accountOn(server->Port()));
  source_.SetUsers(model::kMailService, {"ops1@x.test", "ops2@x.test"});
  // Long enough for three mails queued back to back to share a connection, and short enough for
  // the close to arrive within the ten seconds WaitFor allows by default.
  auto n = notifier(1500ms);
  n->StartNotifyService();
  n->Notify(portDown());
  n->Notify(portDown("端口断开"));
  n->Notify(portDown("third"));

  // Events are stored in the order the peer printed them, so once the third message is here the
  // first two are in the list as well.
  auto third = server->WaitFor(messageNumber(3));
  ASSERT_TRUE(third) << "three mails expected";
  std::vector<Event> mails = server->All("message");
  ASSERT_EQ(mails.size(), 3u);
  const Event& first = mails[0];
  EXPECT_EQ(first["mail_from"], kAccount);
  EXPECT_EQ(first["rcpt_tos"], (std::vector<std::string>{"ops1@x.test", "ops2@x.test"}));
  EXPECT_TRUE(first["tls"].get<bool>()) << "STARTTLS expected";
  EXPECT_EQ(first["auth"], kAccount);
  const std::string data = first["data"];
  EXPECT_NE(data.find("From: \"Reporter\" <alarm@xelb.test>"), std::string::npos) << data;
  EXPECT_NE(data.find("To: \"User\" <ops1@x.test>, \"User\" <ops2@x.test>"), std::string::npos) << data;
  EXPECT_NE(data.find("\nDate: "), std::string::npos) << data;
  EXPECT_EQ(first["subject"], "Port down");
  EXPECT_EQ(first["body"], "Port down<br>eth0<br>");
  EXPECT_EQ(first["content_type"], "text/html");
  EXPECT_EQ(first["charset"], "utf-8");
  // The peer reports the decoded subject, so the comparison is with the plain text and not with
  // the encoded word of the header.
  EXPECT_EQ(mails[1]["subject"], "端口断开");
  EXPECT_EQ(mails[1]["body"], "端口断开<br>eth0<br>");
  // One connection carried all three and is closed after the idle wait.
  const int conn = first["conn"];
  EXPECT_EQ(mails[1]["conn"], conn);
  EXPECT_EQ(mails[2]["conn"], conn);
  // Waits for the close of this very connection before the next mail is sent; a mail sent earlier
  // could still travel over the open one and fail the last check.
  EXPECT_TRUE(server->WaitFor([conn](const Event& e) { return e["event"] == "close" && e["conn"] == conn; }));

  n->Notify(portDown("after idle"));
  auto fourth = server->WaitFor(messageNumber(4));
  ASSERT_TRUE(fourth);
  EXPECT_NE((*fourth)["conn"], conn) << "a new connection after the idle close";
}

TEST_F(MailChannelTest, SettingsSavedWhileAConnectionIsOpenApplyToTheNextMail) {
  auto oldServer = startTlsServer();
  auto newServer = testing::StartSmtpPeer({});  // plain, no login
  source_.SetMailServer(accountOn(oldServer->Port()));
  source_.SetUsers(model::kMailService, {"ops@x.test"});
  // A long idle wait: the old connection is still open when the new settings arrive.
  auto n = notifier(30s);
  n->StartNotifyService();
  n->Notify(portDown("before"));
  // Makes sure the first mail has gone out with the old settings before they are replaced;
  // otherwise it could reach the new server.
  ASSERT_TRUE(oldServer->WaitFor(messageNumber(1)));

  source_.SetMailServer(model::MailServer{1, "127.0.0.1", newServer->Port(), "new@xelb.test", ""});
  // Has to follow SetMailServer, which just stores the values in the fake source; a restart
  // requested first could still read the old ones.
  n->RequestMailRestart();
  n->Notify(portDown("after"));
  auto mail = newServer->WaitFor(messageNumber(1));
  ASSERT_TRUE(mail) << "the mail went to the old server";
  EXPECT_EQ((*mail)["mail_from"], "new@xelb.test");
  EXPECT_NE((*mail)["data"].get<std::string>().find("From: \"Reporter\" <new@xelb.test>"), std::string::npos);
  // The old server keeps its single mail, so "after" was not delivered twice.
  EXPECT_EQ(oldServer->All("message").size(), 1u);
  EXPECT_TRUE(log_.Contains("Alarm email notify will running with server:127.0.0.1 and user:new@xelb.test"));
}

TEST_F(MailChannelTest, ALoginFailureDropsTheMailAndTheNextMailConnectsAgain) {
  auto server = startTlsServer();
  model::MailServer wrong = accountOn(server->Port());
  wrong.Password = "wrong";
  source_.SetMailServer(wrong);
  source_.SetUsers(model::kMailService, {"ops@x.test"});
  auto n = notifier(30s);
  n->StartNotifyService();
  n->Notify(portDown("lost"));
  // The settings may be corrected only after the login has failed, or "lost" could be sent with
  // the right password. The fragment must match the logged text letter for letter.
  ASSERT_TRUE(testing::Eventually([&] { return log_.Contains("smtp auth faild"); }));

  source_.SetMailServer(accountOn(server->Port()));
  n->RequestMailRestart();
  n->Notify(portDown("delivered"));
  auto mail = server->WaitFor(messageNumber(1));
  ASSERT_TRUE(mail);
  // The first message the server accepts is the second alarm, which shows that the failed mail was
  // not kept for another try.
  EXPECT_EQ((*mail)["subject"], "delivered");
  // Looks for the correct password, which the second login used, in all lines logged so far.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

// Calls SendTestEmail directly, without a Notifier. The failing cases each change one thing in the
// good case, so a refusal can be traced to that value.
TEST_F(MailChannelTest, TheTestMailReportsTheFirstFailure) {
  auto server = startTlsServer();
  const std::string ca = testing::Certificates().caFile;
  struct Case {
    std::string name;
    SmtpSettings settings;
    std::vector<std::string> to;
    bool ok;
  };
  const int port = server->Port();
  const Case cases[] = {
      {"good", {"127.0.0.1", port, kAccount, base::Secret(kPassword), ca}, {"ops@x.test"}, true},
      {"wrong password", {"127.0.0.1", port, kAccount, base::Secret("nope"), ca}, {"ops@x.test"}, false},
      {"server certificate not trusted", {"127.0.0.1", port, kAccount, base::Secret(kPassword), ""}, {"ops@x.test"}, false},
      {"host with a path", {"127.0.0.1/x", port, kAccount, base::Secret(kPassword), ca}, {"ops@x.test"}, false},
      {"no host", {"", port, kAccount, base::Secret(kPassword), ca}, {"ops@x.test"}, false},
      {"port 0", {"127.0.0.1", 0, kAccount, base::Secret(kPassword), ca}, {"ops@x.test"}, false},
      {"recipient with a line break", {"127.0.0.1", port, kAccount, base::Secret(kPassword), ca},
       {"ops@x.test>\r\nRCPT TO:<evil@x.test"}, false},
  };
  for (const Case& c : cases) {
    base::Expected<void> result = SendTestEmail(c.settings, c.to);
    // error() is read only when the result holds no value; the conditional keeps it from being
    // touched on success.
    EXPECT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? "" : result.error().text);
    if (!c.ok && !result) {
      EXPECT_FALSE(result.error().text.empty()) << c.name;
    }
  }
  std::vector<Event> mails = server->All("message");
  // Of the seven cases just the good one may reach the server, so one message in total also proves
  // that the refused ones sent nothing.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["subject"], "XELB Test email");
  EXPECT_EQ(mails[0]["body"], "This is test email from XELB");
  EXPECT_EQ(mails[0]["rcpt_tos"], (std::vector<std::string>{"ops@x.test"}));
}

// A server that offers login without TLS gets no password, unless the settings allow it.
TEST(MailPlainLogin, APasswordNeedsTlsUnlessAllowed) {
  // Started without a certificate, so the peer has no STARTTLS to offer and a login can only go in
  // clear text.
  auto server = testing::StartSmtpPeer({"--user", kAccount, "--password", kPassword, "--auth-without-tls"});
  SmtpSettings settings{"127.0.0.1", server->Port(), kAccount, base::Secret(kPassword), ""};
  base::Expected<void> refused = SendTestEmail(settings, {"ops@x.test"});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().text.empty());
  // The error alone would not prove that the password stayed here; the peer's own record of logins
  // does.
  EXPECT_TRUE(server->All("auth").empty()) << "the password went out in clear text";

  settings.allowPlainLogin = true;
  EXPECT_TRUE(SendTestEmail(settings, {"ops@x.test"}));
  std::vector<Event> logins = server->All("auth");
  // The list covers both attempts, so a count of one belongs to the allowed login.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["password"], kPassword);
  std::vector<Event> mails = server->All("message");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["subject"], "XELB Test email");
  EXPECT_EQ(mails[0]["body"], "This is test email from XELB");
  EXPECT_EQ(mails[0]["rcpt_tos"], (std::vector<std::string>{"ops@x.test"}));
}

// Port 465 speaks TLS from the first byte. The port is privileged and fixed, so the test takes
// a network namespace of its own (root only).
TEST(MailImplicitTls, Port465SpeaksTlsFromTheFirstByte) {
  // Comes first because creating a network namespace needs the privilege, and the assertion below
  // would fail instead of skipping.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // Moves the calling thread into an empty network namespace, where port 465 is free. The peer
  // started below inherits it. The thread does not return, so tests run after this one are in the
  // namespace too.
  ASSERT_EQ(unshare(CLONE_NEWNET), 0);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  const auto& certs = testing::Certificates();
  auto server = testing::StartSmtpPeer({"--port", "465", "--implicit-tls", "--cert", certs.certFile, "--key",
                                        certs.keyFile, "--user", kAccount, "--password", kPassword});
  ASSERT_EQ(server->Port(), 465);
  // The settings carry no TLS switch: the port number 465 is what selects TLS without STARTTLS.
  base::Expected<void> sent = SendTestEmail(
      SmtpSettings{"127.0.0.1", 465, kAccount, base::Secret(kPassword), certs.caFile}, {"a@x.test", "b@x.test"});
  ASSERT_TRUE(sent) << sent.error().text;
  auto mail = server->WaitFor(messageNumber(1));
  ASSERT_TRUE(mail);
  EXPECT_TRUE((*mail)["tls"].get<bool>());
  EXPECT_EQ((*mail)["auth"], kAccount);
  EXPECT_EQ((*mail)["rcpt_tos"], (std::vector<std::string>{"a@x.test", "b@x.test"}));
}

}  // namespace
}  // namespace xelb::fault
