#include "snmp/trap_receiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "base/log.h"
#include "snmp/golden_messages.h"
#include "snmp/test_bytes.h"

namespace xelb::snmp {
namespace {

using test::Bytes;
using test::Hex;

// Collects what the handler is given; tests wait for the count they expect.
class Inbox {
 public:
  TrapHandlerFunc handler() {
    return [this](const Message& message, const UdpAddress& sender) {
      std::lock_guard lock(mu_);
      received_.push_back({message, sender});
      arrived_.notify_all();
    };
  }
  // Waits (bounded, so that a fault shows as a failure rather than a hang) for `count` messages.
  std::vector<std::pair<Message, UdpAddress>> waitFor(size_t count) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
    return {received_.begin(), received_.end()};
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::pair<Message, UdpAddress>> received_;
};

// A receiver on a free loopback port, running on its own thread for the test's lifetime.
class RunningReceiver {
 public:
  explicit RunningReceiver(TrapHandlerFunc handler, std::string address = "127.0.0.1:0")
      : reciver(std::move(address), std::move(handler)), thread([this] { reciver.Start(); }) {}
  ~RunningReceiver() {
    reciver.Close();
    thread.join();
  }
  TrapReciver reciver;
  std::thread thread;
};

// A client socket on loopback that sends datagrams to the receiver and can check for answers.
class Sender {
 public:
  explicit Sender(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ~Sender() { ::close(fd_); }
  void send(const Bytes& datagram) { ::send(fd_, datagram.data(), datagram.size(), 0); }
  uint16_t localPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }
  bool gotAnswerWithin(int milliseconds) {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&ready, 1, milliseconds) > 0;
  }

 private:
  int fd_;
};

TEST(TrapReceiver, HandsOverAllKindsWithTheSenderAndAnswersNothing) {
  Inbox inbox;
  RunningReceiver running(inbox.handler());
  ASSERT_TRUE(running.reciver.WaitUntilReady());
  EXPECT_EQ(RegisteredReciver("127.0.0.1:0"), &running.reciver);
  Sender sender(running.reciver.BoundPort());
  sender.send(Hex(golden::kTrapV1));
  sender.send(Hex(golden::kTrapV2c));
  sender.send(Hex(golden::kInform));
  sender.send(Hex(golden::kTrapV2cOddBindings));  // bindings of types no reader takes

  auto received = inbox.waitFor(4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].first.pduType, PduType::Trap);
  EXPECT_EQ(received[0].first.genericTrap, 2);
  EXPECT_EQ(received[1].first.pduType, PduType::SNMPv2Trap);
  EXPECT_EQ(received[1].first.variables.at(1).oid, ".1.3.6.1.6.3.1.1.4.1.0");
  EXPECT_EQ(received[2].first.pduType, PduType::InformRequest);
  EXPECT_EQ(received[2].first.community, "secret");  // any community is taken
  EXPECT_EQ(received[2].second.IP, "127.0.0.1");
  EXPECT_EQ(received[2].second.Port, sender.localPort());
  ASSERT_EQ(received[3].first.variables.size(), 6u);
  EXPECT_EQ(received[3].first.variables[1].bytes, ".1.3.6.1.6.3.1.1.5.1");
  EXPECT_TRUE(received[3].first.variables[2].raw);
  EXPECT_FALSE(sender.gotAnswerWithin(200));
}

TEST(TrapReceiver, BadDatagramsAreDroppedAndTheNextTrapStillHandled) {
  Inbox inbox;
  RunningReceiver running(inbox.handler());
  ASSERT_TRUE(running.reciver.WaitUntilReady());
  Sender sender(running.reciver.BoundPort());

  Bytes v3 = Hex(golden::kTrapV2c);
  v3[4] = 3;
  Bytes oversized = test::Tlv(
      0x30, test::Concat({Hex("020101"), test::Tlv(0x04, Bytes(4200, 'c')), Hex("a70b 020101 020100 020100 3000")}));
  ASSERT_TRUE(DecodeMessage(oversized));  // valid, but longer than the receive buffer
  Bytes random(512);
  uint32_t state = 12345;
  for (uint8_t& byte : random) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  for (const Bytes& bad : {random, Bytes{}, Bytes{0x30}, v3, oversized, Hex("3005 0201010400")}) sender.send(bad);
  sender.send(Hex(golden::kTrapV2c));

  auto received = inbox.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first.pduType, PduType::SNMPv2Trap);
}

TEST(TrapReceiver, ATakenPortEndsStartAfterTheRunningLine) {
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  std::vector<std::string> lines;
  base::SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  TrapReciver reciver(taken, [](const Message&, const UdpAddress&) {});
  reciver.Start();  // returns: nothing to listen on
  base::SetLogSink(nullptr);
  ::close(holder);

  EXPECT_FALSE(reciver.WaitUntilReady());
  EXPECT_EQ(reciver.BoundPort(), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Trap Receiver " + taken + " running ..."), std::string::npos) << lines[0];
  EXPECT_EQ(RegisteredReciver(taken), &reciver);
  reciver.Close();
  EXPECT_EQ(RegisteredReciver(taken), nullptr);
}

// A burst that arrives while the handler is busy waits in the socket: with the system's default
// receive buffer (about 200 KiB) only a few hundred of these traps would be kept.
TEST(TrapReceiver, ABurstWaitsWhileTheHandlerIsBusy) {
  if (::geteuid() != 0) GTEST_SKIP() << "a buffer past the system's rmem_max needs root";
  constexpr size_t kBurst = 5000;
  std::mutex mu;
  std::condition_variable changed;
  bool released = false;
  size_t handled = 0;
  RunningReceiver running([&](const Message&, const UdpAddress&) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return released; });  // the first trap holds the loop until released
    ++handled;
    changed.notify_all();
  });
  ASSERT_TRUE(running.reciver.WaitUntilReady());
  Sender sender(running.reciver.BoundPort());
  for (size_t i = 0; i < kBurst; ++i) sender.send(Hex(golden::kTrapV2c));
  {
    std::unique_lock lock(mu);
    released = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return handled == kBurst; });
    EXPECT_EQ(handled, kBurst);
  }
}

TEST(TrapReceiver, CloseEndsStartAndRemovesTheReceiver) {
  TrapReciver reciver("127.0.0.1:0", nullptr);  // no handler: datagrams are read and dropped
  std::thread thread([&] { reciver.Start(); });
  ASSERT_TRUE(reciver.WaitUntilReady());
  Sender(reciver.BoundPort()).send(Hex(golden::kTrapV2c));
  reciver.Close();
  thread.join();  // Start has returned
  EXPECT_EQ(RegisteredReciver("127.0.0.1:0"), nullptr);
  reciver.Close();  // a second Close does nothing
}

TEST(TrapReceiver, CloseBeforeStartMakesStartReturn) {
  TrapReciver reciver("127.0.0.1:0", nullptr);
  reciver.Close();
  reciver.Start();
  EXPECT_EQ(RegisteredReciver("127.0.0.1:0"), nullptr);
}

}  // namespace
}  // namespace xelb::snmp
