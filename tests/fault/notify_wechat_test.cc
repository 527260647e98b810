// The Work WeChat channel against an HTTPS stand-in for the service (tests/fault/peers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fault/notify.h"
#include "fault/wechat_client.h"
#include "notify_peers.h"

namespace xelb::fault {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::PeerProcess;

constexpr char kCorpId[] = "corp-1";
// Characters that would split or end a query value unless encoded.
constexpr char kSecret[] = "s3cr&t=x y+/%";

// sendCodes holds the error codes the peer answers sends with, such as "60020"; the default asks
// for none.
std::unique_ptr<PeerProcess> startService(const std::string& sendCodes = "") {
  const auto& certs = testing::Certificates();
  return std::make_unique<PeerProcess>(std::vector<std::string>{
      "/usr/bin/python3", testing::PeerScript("wechat_peer.py"), "--cert", certs.certFile, "--key", certs.keyFile,
      "--corpid", kCorpId, "--secret", kSecret, "--send-codes", sendCodes});
}

std::string baseOf(const PeerProcess& service) { return "https://127.0.0.1:" + std::to_string(service.Port()); }

// Makes a predicate that is true once, on the nth request event it is shown. Other events do not
// advance the count, because the && stops before the increment.
std::function<bool(const Event&)> requestNumber(std::size_t n) {
  // std::function may copy its target, so the count sits behind a shared pointer for all copies to
  // advance the same one.
  auto seen = std::make_shared<std::size_t>(0);
  return [seen, n](const Event& e) { return e["event"] == "request" && ++*seen == n; };
}

// "GET t" for a token request, "POST <access_token>" for a send, in the order they came.
std::vector<std::string> requestTrail(PeerProcess& service) {
  std::vector<std::string> trail;
  for (const Event& e : service.All("request")) {
    if (e["method"] == "GET") trail.push_back("GET");
    else trail.push_back("POST " + e["query"].value("access_token", std::string("<none>")));
  }
  return trail;
}

model::Alarm portDown() {
  model::Alarm alarm;
  alarm.Name = "LinkDown";
  alarm.AO = "10.0.0.1:3";
  alarm.ParseID();
  alarm.DisplayName = "Port down";
  alarm.AOM = "eth0";
  return alarm;
}

class WechatChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.SetWechatServer(model::WechatServer{1, kCorpId, kSecret, 1000002});
    source_.SetUsers(model::kWechatService, {"zhang", "li"});
  }

  // Neither the secret nor any access token may reach the log.
  void TearDown() override {
    // Only the start of the secret is searched for, since URL encoding changes later characters
    // and would hide the whole from a plain search. The peer's tokens, token-1 and token-2, share
    // the prefix "token-".
    for (const std::string& line : log_.Lines()) {
      EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
      EXPECT_EQ(line.find("token-"), std::string::npos) << line;
    }
  }

  // The notifier goes on reading source_ after construction, so it must not outlive the fixture.
  // Tests keep it in a local variable, which is destroyed before TearDown reads the log.
  std::unique_ptr<Notifier> notifier(const std::string& apiBase) {
    NotifierOptions options;
    // With an idle wait this long, a queued message has to wake the worker itself for a test to
    // finish quickly.
    options.idleWait = 30s;
    options.caFile = testing::Certificates().caFile;
    options.wechatApiBase = apiBase;
    return std::make_unique<Notifier>(source_, options);
  }

  testing::LogCapture log_;
  testing::FakeSource source_;
};

TEST_F(WechatChannelTest, SendsTheAlarmTextToAllUsersWithOneToken) {
  auto service = startService();
  auto n = notifier(baseOf(*service));
  n->StartNotifyService();
  n->Notify(portDown());
  n->Notify(portDown());
  // One token request and two sends make three: the second send reuses token-1.
  ASSERT_TRUE(service->WaitFor(requestNumber(3)));

  EXPECT_EQ(requestTrail(*service), (std::vector<std::string>{"GET", "POST token-1", "POST token-1"}));
  const std::vector<Event> requests = service->All("request");
  EXPECT_EQ(requests[0]["path"], "/cgi-bin/gettoken");
  EXPECT_EQ(requests[0]["query"]["corpsecret"], kSecret) << "the secret must arrive URL-decoded as it was";
  EXPECT_EQ(requests[1]["path"], "/cgi-bin/message/send");
  EXPECT_EQ(requests[1]["content_type"], "application/json; charset=UTF-8");
  EXPECT_EQ(requests[1]["body"],
            R"({"touser":"zhang|li","msgtype":"text","agentid":1000002,)"
            R"("text":{"content":"Port down\u003cBr\u003e\u003cBr\u003eeth0"},"safe":0})");
}

TEST_F(WechatChannelTest, AStaleTokenReplyFetchesOneNewTokenForTheNextMessage) {
  // Each of these codes, given in reply to the first send, makes the worker discard token-1. The
  // refused message is not sent again: two alarms give two sends, the second with token-2.
  for (const char* code : {"42001", "40014", "10000"}) {
    SCOPED_TRACE(code);
    auto service = startService(code);
    auto n = notifier(baseOf(*service));
    n->StartNotifyService();
    n->Notify(portDown());
    n->Notify(portDown());
    ASSERT_TRUE(service->WaitFor(requestNumber(4)));
    // A fifth request would be a resend or another token fetch, so its absence is checked by
    // waiting a little longer.
    EXPECT_FALSE(service->WaitFor(requestNumber(5), 300ms));
    EXPECT_EQ(requestTrail(*service), (std::vector<std::string>{"GET", "POST token-1", "GET", "POST token-2"}));
  }
}

TEST_F(WechatChannelTest, AnyOtherRefusalIsLoggedWithItsMessageAndKeepsTheToken) {
  auto service = startService("60020");
  auto n = notifier(baseOf(*service));
  n->StartNotifyService();
  n->Notify(portDown());
  n->Notify(portDown());
  // Unlike the codes above, 60020 leaves token-1 in use, so the second message needs no new token
  // and the total stays at three.
  ASSERT_TRUE(service->WaitFor(requestNumber(3)));
  EXPECT_EQ(requestTrail(*service), (std::vector<std::string>{"GET", "POST token-1", "POST token-1"}));
  EXPECT_TRUE(log_.Contains("errcode:60020 errmsg:not allow to access from your ip"));
}

TEST_F(WechatChannelTest, NewSettingsGiveANewTokenAndAgentForTheNextMessage) {
  auto service = startService();
  source_.SetWechatServer(model::WechatServer{1, "old-corp", "old-secret", 7});
  auto n = notifier(baseOf(*service));
  n->StartNotifyService();
  n->Notify(portDown());
  // Refused: the message goes out without a token and is refused in turn.
  ASSERT_TRUE(service->WaitFor(requestNumber(2)));
  // The refusal is logged once the send has been answered, so the old message is finished before
  // the settings change and the requests are counted.
  ASSERT_TRUE(testing::Eventually([&] { return log_.Contains("errcode:41001"); }));
  EXPECT_TRUE(log_.Contains("Alarm wechat token refused corpid:old-corp errcode:40001"));

  source_.SetWechatServer(model::WechatServer{1, kCorpId, kSecret, 1000009});
  // The new settings must be in the source before this call, which makes the worker read them
  // again.
  n->RequestWechatRestart();
  const std::size_t before = service->All("request").size();
  n->Notify(portDown());
  // The matcher counts from the service's first request. With two earlier ones, the token request
  // is the third, at index 2, and the send is the fourth, at index 3.
  ASSERT_TRUE(service->WaitFor(requestNumber(before + 2)));
  const std::vector<Event> requests = service->All("request");
  const Event& token = requests[before];
  EXPECT_EQ(token["query"]["corpid"], kCorpId);
  EXPECT_EQ(token["query"]["corpsecret"], kSecret);
  const Event& send = requests[before + 1];
  // The refused request used up no token number, so the first token handed out is still token-1.
  EXPECT_EQ(send["query"]["access_token"], "token-1");
  EXPECT_NE(send["body"].get<std::string>().find("\"agentid\":1000009"), std::string::npos);
  EXPECT_TRUE(log_.Contains("Alarm wechat notify will running  with corpid:corp-1 and agentID:1000009"));
}

TEST_F(WechatChannelTest, TheTestMessageFailsWithTheServiceTextOnAWrongSecret) {
  auto service = startService();
  WechatClient client(baseOf(*service), testing::Certificates().caFile);

  base::Expected<void> refused = SendTestWechat(client, kCorpId, base::Secret("wrong"), 5, {"zhang"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "invalid credential, hint: [wrong secret]");
  EXPECT_EQ(requestTrail(*service), (std::vector<std::string>{"GET"})) << "no message after a refused token";

  base::Expected<void> sent = SendTestWechat(client, kCorpId, base::Secret(kSecret), 5, {"zhang", "li"});
  ASSERT_TRUE(sent) << sent.error().text;
  const std::vector<Event> requests = service->All("request");
  // The refused token request, the accepted one and the send make three, which puts the message
  // body at index 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["body"],
            R"({"touser":"zhang|li","msgtype":"text","agentid":5,"text":{"content":"Test msg from XELB"},"safe":0})");
}

TEST_F(WechatChannelTest, WithoutTheApiAddressEachDroppedMessageIsLoggedOnce) {
  auto n = notifier("");
  n->StartNotifyService();
  n->Notify(portDown());
  n->Notify(portDown());
  // A count of two also shows that the worker carries on after dropping the first message.
  EXPECT_TRUE(testing::Eventually([&] { return log_.Count("WechatAPIBase") == 2; }));
}

TEST(WechatClient, ARequestEndsAtItsTimeLimit) {
  // A listener that never answers: the TLS handshake waits in its backlog.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // The port was left at zero for the kernel to choose, so it has to be read back, in network byte
  // order, before the URL can be built.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  WechatClient client("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "", 200ms);
  base::Expected<WechatRS> token = client.GetWechatToken(kCorpId, base::Secret(kSecret));
  // The listener stays open until the request has ended; closing it earlier would break the
  // connection and give an error other than a timeout.
  close(listener);
  ASSERT_FALSE(token);
  EXPECT_NE(token.error().text.find("timed out"), std::string::npos) << token.error().text;
}

}  // namespace
}  // namespace xelb::fault
