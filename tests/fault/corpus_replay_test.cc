// Replays the fuzz corpus of the trap path: each seed is a sender choice (first byte: the two
// inventory devices, a stranger, an IPv6 stranger) and a datagram, decoded and handled by the
// trap handler into a registry over a throw-away store. After every seed the registry equals
// the "alarms" table. SNMPv3 seeds pass through the trap port's security model with the trap
// users of the fuzz target first.
#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "fault/alarm_fixture.h"
#include "fault/trap_handler.h"
#include "fuzz_corpus.h"
#include "snmp/trap_security.h"

namespace xelb::fault {
namespace {

class TrapCorpus : public test::AlarmFixture {
 protected:
  void SetUp() override {
    for (std::string ip : {"127.0.0.1", "127.0.0.2"}) {
      model::Device device;
      device.IP = ip;
      device.Name = "sw-" + ip;
      store.SaveDevice(device);
      for (int index : {1, 2, 3, 1000000}) {
        model::Port port;
        port.ID = ip + ":" + std::to_string(index);
        port.Index = index;
        port.Name = "eth" + std::to_string(index);
        port.DeviceIP = ip;
        store.SavePort(port);
      }
    }
  }

  void ExpectRegistryEqualsTable(const std::string& seed) {
    auto active = registry.GetAllAlarm();
    auto rows = ActiveRows();
    ASSERT_EQ(rows.size(), active.size()) << seed;
    for (const auto& row : rows) {
      auto entry = active.find(row.ID);
      ASSERT_NE(entry, active.end()) << seed << ": " << row.ID;
      EXPECT_EQ(entry->second.Counter, row.Counter) << seed << ": " << row.ID;
    }
  }

  test::LogRecorder log;
  // The engine and trap users of the fuzz target (fuzz/trap_path.cc), whose pass phrases the v3
  // seeds were made with.
  snmp::V3TrapSecurity security{std::string("\x80\x00\x00\x00\x05fuzz-engine", 16), 1, [] {
    std::vector<snmp::TrapUserKeys> users;
    users.push_back({.user = "fuzzsha", .auth = snmp::AuthProtocol::SHA, .priv = snmp::PrivProtocol::AES,
                     .authKey = *snmp::PasswordToKey(snmp::AuthProtocol::SHA, "fuzz-auth-phrase"),
                     .privKey = *snmp::PasswordToKey(snmp::AuthProtocol::SHA, "fuzz-priv-phrase")});
    users.push_back({.user = "fuzzmd5", .auth = snmp::AuthProtocol::MD5,
                     .authKey = *snmp::PasswordToKey(snmp::AuthProtocol::MD5, "fuzz-md5-phrase")});
    return users;
  }};
};

TEST_F(TrapCorpus, EverySeedKeepsTheRegistryEqualToTheTable) {
  static const char* senders[] = {"127.0.0.1", "127.0.0.2", "192.0.2.9", "::1"};
  auto seeds = xelb::test::FuzzCorpus("trap_path");
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    if (seed.data.empty()) continue;
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(seed.data.data()), seed.data.size());
    std::optional<snmp::Message> message;
    if (auto version = snmp::PeekVersion(bytes.subspan(1)); version && *version == 3) {
      snmp::V3Outcome outcome = security.Process(bytes.subspan(1));
      // The traps made with the users' pass phrases pass; the inform's discovery probe is answered.
      if (seed.name.starts_with("v3-auth")) {
        EXPECT_TRUE(outcome.notification) << seed.name;
      }
      if (seed.name == "v3-inform-discovery-probe") {
        EXPECT_FALSE(outcome.reply.empty());
      }
      message = std::move(outcome.notification);
    } else if (auto decoded = snmp::DecodeMessage(bytes.subspan(1))) {
      message = std::move(*decoded);
    }
    if (!message) continue;
    registDeviceTrapHandler(store, registry, *message, snmp::UdpAddress{senders[bytes[0] % 4], 40000});
    ExpectRegistryEqualsTable(seed.name);
  }
  EXPECT_TRUE(registry.GetAlarmByID("LinkDown_127.0.0.2:77")) << "the linkdown-unknown-port seed raised nothing";
  EXPECT_TRUE(registry.GetAlarmByID("LinkDown_127.0.0.2:45")) << "the linkdown-45-odd-bindings seed raised nothing";
}

}  // namespace
}  // namespace xelb::fault
