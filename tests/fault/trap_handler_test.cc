#include "fault/trap_handler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fault/alarm_fixture.h"
#include "snmp/golden_messages.h"
#include "snmp/test_bytes.h"

namespace xelb::fault {
namespace {

using snmp::test::Hex;

snmp::Message decode(std::string_view hex) {
  auto message = snmp::DecodeMessage(Hex(hex));
  EXPECT_TRUE(message) << (message ? "" : message.error().text);
  return message ? *message : snmp::Message{};
}

// An SNMPv2-Trap with sysUpTime.0, snmpTrapOID.0 = trapOID (unless empty) and `extra`.
snmp::Message v2Trap(std::string_view trapOID, std::vector<snmp::Variable> extra = {},
                     snmp::PduType type = snmp::PduType::SNMPv2Trap) {
  snmp::Message message;
  message.community = "public";
  message.pduType = type;
  message.requestId = 7;
  message.variables.push_back(snmp::UnsignedVariable(".1.3.6.1.2.1.1.3.0", snmp::Asn1Type::TimeTicks, 56458));
  if (!trapOID.empty()) {
    message.variables.push_back(
        snmp::BytesVariable(std::string(kSnmpTrapOID), snmp::Asn1Type::ObjectIdentifier, std::string(trapOID)));
  }
  for (auto& variable : extra) message.variables.push_back(std::move(variable));
  // Through the codec both ways, as the receiver would hand it over.
  auto bytes = snmp::EncodeMessage(message);
  EXPECT_TRUE(bytes);
  auto decoded = snmp::DecodeMessage(*bytes);
  EXPECT_TRUE(decoded);
  return *decoded;
}

class TrapHandlerTest : public test::AlarmFixture {
 protected:
  void SetUp() override {
    model::Device device;
    device.IP = "127.0.0.1";
    device.Name = "sw1";
    store.SaveDevice(device);
    model::Port port;
    port.ID = "127.0.0.1:3";
    port.Index = 3;
    port.Name = "eth0";
    port.DeviceIP = "127.0.0.1";
    store.SavePort(port);
  }

  void Handle(const snmp::Message& message, const std::string& from = "127.0.0.1") {
    registDeviceTrapHandler(store, registry, message, snmp::UdpAddress{from, 40000});
  }

  test::LogRecorder log;
};

TEST_F(TrapHandlerTest, LinkDownRaisesRenewsAndLinkUpClears) {
  Handle(decode(snmp::golden::kTrapV2c));  // net-snmp's linkDown, ifIndex.3 = 3
  auto alarm = registry.GetAlarmByID("LinkDown_127.0.0.1:3");
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->AO, "127.0.0.1:3");
  EXPECT_EQ(alarm->AOM, "eth0");
  EXPECT_EQ(alarm->DeviceIP, "127.0.0.1:3");
  EXPECT_EQ(alarm->DeviceName, "sw1");
  EXPECT_EQ(alarm->Reporter, "127.0.0.1");
  EXPECT_EQ(alarm->Counter, 1);
  EXPECT_EQ(notifier.Notified().size(), 1u);

  Handle(decode(snmp::golden::kTrapV2c));
  EXPECT_EQ(registry.GetAlarmByID("LinkDown_127.0.0.1:3")->Counter, 2);
  EXPECT_EQ(notifier.Notified().size(), 1u);
  EXPECT_EQ(log.Count("Update Alarm: LinkDown_127.0.0.1:3"), 1);

  Handle(v2Trap(kLinkUpOID, {snmp::IntegerVariable(".1.3.6.1.2.1.2.2.1.1.3", 3)}));
  EXPECT_FALSE(registry.GetAlarmByID("LinkDown_127.0.0.1:3"));
  ASSERT_EQ(ClearedRows().size(), 1u);
  EXPECT_EQ(ClearedRows()[0].ClearBy, "Trap");
  EXPECT_EQ(log.Count("Clear Alarm: LinkDown_127.0.0.1:3"), 1);
}

TEST_F(TrapHandlerTest, IfIndexFormsAndUnknownPorts) {
  struct Case {
    std::string oid;
    int64_t ifIndex;
    std::string wantID;
    std::string wantAOM;
  } cases[] = {
      {".1.3.6.1.2.1.2.2.1.1", 3, "LinkDown_127.0.0.1:3", "eth0"},   // the bare column
      {".1.3.6.1.2.1.2.2.1.1.9", 9, "LinkDown_127.0.0.1:9", ""},    // no such port stored
      {".1.3.6.1.2.1.2.2.1.1.3", 12, "LinkDown_127.0.0.1:12", ""},  // the value names the port
  };
  for (const Case& c : cases) {
    Handle(v2Trap(kLinkDownOID, {snmp::IntegerVariable(c.oid, c.ifIndex)}));
    auto alarm = registry.GetAlarmByID(c.wantID);
    ASSERT_TRUE(alarm) << c.oid;
    EXPECT_EQ(alarm->AOM, c.wantAOM) << c.oid;
  }
  EXPECT_EQ(registry.Statistic().Total, 3);
}

TEST_F(TrapHandlerTest, DeviceTrapsRaiseDeviceAlarms) {
  struct Case {
    std::string_view oid;
    std::string id;
  } cases[] = {
      {kColdStartOID, "CordStart_127.0.0.1"},
      {kWarmStartOID, "WarmStart_127.0.0.1"},
      {kAuthFailureOID, "AuthFailure_127.0.0.1"},
  };
  for (const Case& c : cases) {
    Handle(v2Trap(c.oid));
    auto alarm = registry.GetAlarmByID(c.id);
    ASSERT_TRUE(alarm) << c.id;
    EXPECT_EQ(alarm->AO, "127.0.0.1");
    EXPECT_EQ(alarm->AOM, "sw1");
    EXPECT_EQ(alarm->CreateBy, "Trap");
  }
  Handle(v2Trap(kColdStartOID));
  EXPECT_EQ(registry.GetAlarmByID("CordStart_127.0.0.1")->Counter, 2);
  EXPECT_EQ(notifier.Notified().size(), 3u);
}

TEST_F(TrapHandlerTest, UnrecognisedTrapsAreOnlyLogged) {
  snmp::Message v1 = decode(snmp::golden::kTrapV1);  // v1 linkDown: never recognised
  v1.agentAddress = "127.0.0.1";
  Handle(v1);
  Handle(decode(snmp::golden::kInform));   // an inform linkUp: its trap OID is empty
  Handle(v2Trap(""));                      // no snmpTrapOID.0 at all
  Handle(v2Trap(".1.3.6.1.4.1.99.0.1"));  // an enterprise trap
  EXPECT_EQ(registry.Statistic().Total, 0);
  EXPECT_EQ(log.Count("Unkonw TrapOID:  ,map["), 2);
  EXPECT_EQ(log.Count("Unkonw TrapOID: <nil> ,map["), 1);
  EXPECT_EQ(log.Count("Unkonw TrapOID: .1.3.6.1.4.1.99.0.1 ,map["), 1);
  // The bindings in ascending OID order, each with its type number and value.
  EXPECT_EQ(log.Count("Unkonw TrapOID:  ,map[.1.3.6.1.2.1.2.2.1.1.3:{.1.3.6.1.2.1.2.2.1.1.3 2 3}]"), 1);
  EXPECT_EQ(log.Count("Unkonw TrapOID:  ,map[.1.3.6.1.2.1.1.3.0:{.1.3.6.1.2.1.1.3.0 67 56460} "
                      ".1.3.6.1.2.1.2.2.1.1.3:{.1.3.6.1.2.1.2.2.1.1.3 2 3} "
                      ".1.3.6.1.6.3.1.1.4.1.0:{.1.3.6.1.6.3.1.1.4.1.0 6 .1.3.6.1.6.3.1.1.5.4}]"),
            1);
}

TEST_F(TrapHandlerTest, LinkTrapsWithoutIfIndexAreLogged) {
  Handle(v2Trap(kLinkDownOID, {snmp::IntegerVariable(".1.3.6.1.2.1.2.2.1.10.3", 3)}));
  Handle(v2Trap(kLinkUpOID));
  EXPECT_EQ(log.Count("Linkdown with no ifIndex IP:127.0.0.1"), 1);
  EXPECT_EQ(log.Count("Linkup with no ifIndex IP:127.0.0.1"), 1);
  EXPECT_EQ(registry.Statistic().Total, 0);
}

TEST_F(TrapHandlerTest, LinkUpWithoutAlarmChangesNothing) {
  Handle(v2Trap(kLinkUpOID, {snmp::IntegerVariable(".1.3.6.1.2.1.2.2.1.1.3", 3)}));
  EXPECT_TRUE(ClearedRows().empty());
  EXPECT_EQ(log.Count("Clear Alarm"), 0);
}

TEST_F(TrapHandlerTest, TrapsFromUnknownAddressesRaiseNothing) {
  ::testing::internal::CaptureStdout();
  Handle(v2Trap(kColdStartOID), "127.0.0.9");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error for find device IP: 127.0.0.9, Error: Not find\n");
  EXPECT_EQ(registry.Statistic().Total, 0);
  EXPECT_EQ(log.Count("Unkonw"), 0);
}

// An SNMPv1 trap names its device in the agent-address field; 0.0.0.0 there (net-snmp's
// snmptrap sends it unless told otherwise) names nobody and means the datagram's source.
TEST_F(TrapHandlerTest, AnSnmpV1AgentAddressOfZerosMeansTheSender) {
  snmp::Message v1 = decode(snmp::golden::kTrapV1);
  ASSERT_EQ(v1.agentAddress, "0.0.0.0");
  ::testing::internal::CaptureStdout();
  Handle(v1);               // from the known device: found, then logged as a trap not recognised
  Handle(v1, "127.0.0.9");  // from a stranger: unknown by its source address
  v1.agentAddress = "127.0.0.1";
  Handle(v1, "127.0.0.9");  // a real agent address still names the device, whoever relays it
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error for find device IP: 127.0.0.9, Error: Not find\n");
  EXPECT_EQ(log.Count("Unkonw TrapOID:  ,map[.1.3.6.1.2.1.2.2.1.1.3:{.1.3.6.1.2.1.2.2.1.1.3 2 3}]"), 2);
  EXPECT_EQ(registry.Statistic().Total, 0);  // SNMPv1 traps raise nothing
}

TEST_F(TrapHandlerTest, UnknownTrapLinesAreBoundedPerDeviceAndAllCounted) {
  model::Device second;
  second.IP = "127.0.0.2";
  second.Name = "sw2";
  store.SaveDevice(second);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  TrapLogLimiter limiter([&] { return now; });
  base::Metrics metrics;
  auto handle = [&](const std::string& from, int times) {
    for (int i = 0; i < times; ++i) {
      registDeviceTrapHandler(store, registry, v2Trap(".1.3.6.1.4.1.99.0.1"), snmp::UdpAddress{from, 40000}, &metrics,
                              &limiter);
    }
  };
  const std::string unknown = "Unkonw TrapOID: .1.3.6.1.4.1.99.0.1 ,map[";
  const std::string counted = "16 unknown traps from 127.0.0.1 not logged in the last minute";

  handle("127.0.0.1", 25);
  handle("127.0.0.2", 3);  // another device has a bound of its own
  EXPECT_EQ(log.Count(unknown), static_cast<int>(kTrapLinesPerWindow) + 3);
  now += kTrapLogWindow - std::chrono::seconds(1);
  handle("127.0.0.1", 1);  // still the first window
  EXPECT_EQ(log.Count(unknown), static_cast<int>(kTrapLinesPerWindow) + 3);
  EXPECT_EQ(log.Count("not logged"), 0);

  now += std::chrono::seconds(1);
  handle("127.0.0.1", 1);  // a new window: the count of the last one, then the line itself
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find(counted), std::string::npos) << lines[lines.size() - 2];
  EXPECT_NE(lines.back().find(unknown), std::string::npos) << lines.back();

  now += kTrapLogWindow;
  handle("127.0.0.1", 1);  // nothing was left out in the window before
  EXPECT_EQ(log.Count("not logged"), 1);
  EXPECT_EQ(log.Count(unknown), static_cast<int>(kTrapLinesPerWindow) + 5);
  EXPECT_EQ(metrics.trapsUnknownOid.Value(), 31u);
}

// A stranger's trap flood writes its standard-output line a bounded number of times per window,
// then says how many it left out; every trap is still counted.
TEST_F(TrapHandlerTest, UnknownSenderLinesAreBoundedAndAllCounted) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  TrapLogLimiter limiter([&] { return now; });
  base::Metrics metrics;
  auto handle = [&](int times) {
    for (int i = 0; i < times; ++i) {
      registDeviceTrapHandler(store, registry, v2Trap(kColdStartOID), snmp::UdpAddress{"127.0.0.9", 40000}, &metrics,
                              &limiter);
    }
  };
  const std::string line = "Error for find device IP: 127.0.0.9, Error: Not find\n";
  std::string expected;
  for (size_t i = 0; i < kTrapLinesPerWindow; ++i) expected += line;

  ::testing::internal::CaptureStdout();
  handle(40);
  now += kTrapLogWindow;
  handle(1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, expected + "30 traps from unknown sender 127.0.0.9 not written in the last minute\n" + line);
  EXPECT_EQ(metrics.trapsUnknownSender.Value(), 41u);
  EXPECT_EQ(registry.Statistic().Total, 0);
}

TEST(TrapLogLimiterTest, RemembersABoundedNumberOfSources) {
  TrapLogLimiter limiter;
  for (size_t i = 0; i < kTrapLinesPerWindow; ++i) EXPECT_TRUE(limiter.Admit("10.0.0.1").log);
  EXPECT_FALSE(limiter.Admit("10.0.0.1").log);
  // As many other sources as it remembers: the first one is forgotten and starts afresh.
  for (size_t i = 0; i < kTrapLogSources; ++i) limiter.Admit("source " + std::to_string(i));
  EXPECT_TRUE(limiter.Admit("10.0.0.1").log);
  // The latest ones are still remembered.
  const std::string last = "source " + std::to_string(kTrapLogSources - 1);
  for (size_t i = 1; i < kTrapLinesPerWindow; ++i) EXPECT_TRUE(limiter.Admit(last).log);
  EXPECT_FALSE(limiter.Admit(last).log);
}

TEST_F(TrapHandlerTest, AHugeBindingMapIsCutInTheLog) {
  std::vector<snmp::Variable> extra;
  for (int i = 0; i < 300; ++i) {
    // Two-byte characters, so that the cut may fall inside one.
    extra.push_back(snmp::BytesVariable(".1.3.6.1.4.1.99.1." + std::to_string(i), snmp::Asn1Type::OctetString,
                                        std::string(i % 7 + 40, 'x') + "\xc3\xa9\xc3\xa9"));
  }
  Handle(v2Trap(".1.3.6.1.4.1.99.0.1", std::move(extra)));
  ASSERT_EQ(log.Count("Unkonw TrapOID: "), 1);
  std::string line;
  for (const std::string& each : log.Lines()) {
    if (each.find("Unkonw TrapOID: ") != std::string::npos) line = each;
  }
  const size_t marker = line.find("... [cut at ");
  ASSERT_NE(marker, std::string::npos) << line.substr(0, 200);
  EXPECT_NE(line.find(", 302 bindings in all]\n", marker), std::string::npos) << line.substr(marker);
  const size_t mapStart = line.find("map[");
  EXPECT_LE(marker - mapStart, kMaxLoggedBindingMap);
  EXPECT_GT(marker - mapStart, kMaxLoggedBindingMap - 4);
  // No character is cut in two.
  for (size_t i = mapStart; i < marker; ++i) {
    if (line[i] == '\xc3') {
      EXPECT_EQ(line[i + 1], '\xa9') << i;
    }
    if (line[i] == '\xa9') {
      EXPECT_EQ(line[i - 1], '\xc3') << i;
    }
  }
  EXPECT_LT(line.size(), kMaxLoggedBindingMap + 200);
}

TEST_F(TrapHandlerTest, ServiceReceivesTrapsOnItsAddress) {
  AlarmProcessService service("127.0.0.1:0", store, registry);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.Receiver()->WaitUntilReady());
  EXPECT_EQ(log.Count("Start Alarm processing service running ..."), 1);

  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(service.Receiver()->BoundPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto bytes = Hex(snmp::golden::kTrapV2c);
  const auto garbage = Hex("3003020101");
  // A coldStart whose other bindings are of types no reader takes (NsapAddress, a nine-byte
  // INTEGER, an OID arc over 32 bits, an Opaque float): still a coldStart.
  const auto odd = Hex(snmp::golden::kTrapV2cOddBindings);
  for (const auto* datagram : {&garbage, &bytes, &odd}) {
    ::sendto(sock, datagram->data(), datagram->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(sock);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!registry.GetAlarmByID("CordStart_127.0.0.1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(registry.GetAlarmByID("LinkDown_127.0.0.1:3"));
  EXPECT_TRUE(registry.GetAlarmByID("CordStart_127.0.0.1"));
}

}  // namespace
}  // namespace xelb::fault
