// The SNMP library against Debian's snmpd, in a network namespace that this program makes for
// itself (run as root). Two agents serve the whole program: a plain one on 127.0.0.1:161 and one
// on 127.0.0.1:1161 that also serves BGP4-MIB through a pass program and has no 64-bit octet
// counters.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "base/log.h"
#include "catalog/device_types.h"
#include "snmp/client.h"
#include "snmp/engine.h"
#include "snmp/queries.h"
#include "snmp/session.h"
#include "snmp/trap_receiver.h"
#include "snmpd_env.h"

namespace xelb::snmp {
namespace {

using namespace std::chrono_literals;

// Gives 60 interfaces, 65 with lo, pdua, pdub, tra and trb. The table test computes its size from
// this, but the request limit in the test of many ports is written for 33 ports and has to follow
// a change here.
constexpr int kVethPairs = 30;
// An empty port means the standard one, 161.
const SNMPParam kPlain{.Community = "public", .Port = ""};
const SNMPParam kWithBgp{.Community = "public", .Port = "1161"};

// Serves bgpLocalAs.0 = 65001 and two rows of bgpPeerTable for snmpd's pass protocol.
constexpr const char* kBgpPassProgram = R"(#!/usr/bin/python3
import sys
E = ".1.3.6.1.2.1.15"
rows = ["192.0.2.2", "192.0.2.3"]
objs = [(E + ".2.0", "integer", "65001")]
for col, typ, vals in [(2, "integer", ["6", "3"]), (4, "integer", ["4", "4"]),
                       (5, "ipaddress", ["192.0.2.1", "192.0.2.1"]), (7, "ipaddress", rows),
                       (9, "integer", ["65002", "65003"])]:
    for row, val in zip(rows, vals):
        objs.append(("%s.3.1.%d.%s" % (E, col, row), typ, val))
key = lambda oid: [int(x) for x in oid.strip(".").split(".")]
objs.sort(key=lambda o: key(o[0]))
mode, oid = sys.argv[1], sys.argv[2]
hit = []
if mode == "-g":
    hit = [o for o in objs if o[0] == oid]
elif mode == "-n":
    hit = [o for o in objs if key(o[0]) > key(oid)][:1]
print("\n".join(hit[0]) if hit else "NONE")
)";

// Registered once for the program: the framework calls SetUp before the first test and TearDown
// after the last. The network comes first, because the agents bind inside it and report its
// interfaces, then the files they read, then the agents. A failed ASSERT in SetUp keeps the tests
// from running.
class AgentEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error = agent::EnterPrivateNetwork();
    ASSERT_EQ(error, "");
    std::vector<std::string> batch;
    for (int i = 0; i < kVethPairs; ++i) {
      batch.push_back(fmt::format("link add v{}a type veth peer name v{}b", i, i));
      // Both ends are switched on, because a veth is operationally up only while its peer is up
      // too.
      batch.push_back(fmt::format("link set v{}a up", i));
      batch.push_back(fmt::format("link set v{}b up", i));
    }
    // pdua is up, its peer pdub stays down: admin up, oper not up.
    batch.push_back("link add pdua type veth peer name pdub");
    batch.push_back("link set pdua up");
    // tra/trb carry traffic; tra has two addresses.
    batch.push_back("link add tra type veth peer name trb");
    batch.push_back("link set tra up");
    batch.push_back("link set trb up");
    batch.push_back("addr add 10.9.0.1/24 dev tra");
    batch.push_back("addr add 10.9.0.2/24 dev tra");
    ASSERT_EQ(agent::IpBatch(batch), 0);

    dir = agent::MakeTempDir();
    ASSERT_NE(dir, "");
    std::string pass = dir + "/bgp-pass";
    // The temporary stream is closed at the end of the statement, so the program is complete on
    // disk before an agent runs it.
    std::ofstream(pass) << kBgpPassProgram;
    ::chmod(pass.c_str(), 0755);
    // snmpd reads its config as root; keep the directory private anyway.
    ::chmod(dir.c_str(), 0700);
    // IdentityOfTheAgent expects these same values, so the two change together.
    std::vector<std::string> identity = {"sysName agent-under-test", "sysContact noc@example.net",
                                         "sysLocation Lab row 3", "sysServices 72"};
    plain = std::make_unique<agent::Snmpd>(dir, "plain", "udp:127.0.0.1:161", identity);
    // A copy, so both agents have the same identity and differ only in what is added below.
    auto bgpLines = identity;
    // pass hands the whole subtree to the program: snmpd runs it with -g for a get and -n for a
    // get-next.
    bgpLines.push_back("pass .1.3.6.1.2.1.15 " + pass);
    // An older device's agent: no 64-bit octet counters (ifHCInOctets, ifHCOutOctets).
    std::string none = dir + "/none-pass";
    // NONE is the pass protocol's answer for an object that does not exist, given here to any
    // request.
    std::ofstream(none) << "#!/bin/sh\necho NONE\n";
    ::chmod(none.c_str(), 0755);
    bgpLines.push_back("pass .1.3.6.1.2.1.31.1.1.1.6 " + none);
    bgpLines.push_back("pass .1.3.6.1.2.1.31.1.1.1.10 " + none);
    withBgp = std::make_unique<agent::Snmpd>(dir, "bgp", "udp:127.0.0.1:1161", bgpLines);
    // Both agents are created before the first wait, so their start-up times overlap.
    ASSERT_TRUE(plain->WaitUntilAnswering("127.0.0.1", "161"));
    ASSERT_TRUE(withBgp->WaitUntilAnswering("127.0.0.1", "1161"));
  }

  void TearDown() override {
    // The agents go first, since their files lie in the directory removed last.
    plain.reset();
    withBgp.reset();
    agent::RemoveTree(dir);
  }

  std::string dir;
  std::unique_ptr<agent::Snmpd> plain;
  std::unique_ptr<agent::Snmpd> withBgp;
};

// The catalogue is loaded once for the suite. Each call of client() makes a new AgentClient with
// default options, so the cases share no client.
class Agent : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    catalogue = new catalog::DeviceTypes;
    catalogue->initDeviceTypes();
  }
  static void TearDownTestSuite() { delete catalogue; }
  AgentClient client() const { return AgentClient(*catalogue); }

  static catalog::DeviceTypes* catalogue;
};
catalog::DeviceTypes* Agent::catalogue = nullptr;

// The kernel's index is the ifIndex that snmpd reports. An unknown name gives 0, which no
// interface has, so a lookup with at() would then throw.
int64_t indexOf(const char* name) { return static_cast<int64_t>(if_nametoindex(name)); }

TEST_F(Agent, IdentityOfTheAgent) {
  auto device = client().GetDeviceInfo("127.0.0.1", kPlain);
  ASSERT_TRUE(device) << device.error().text;
  EXPECT_EQ(device->Name, "agent-under-test");
  EXPECT_EQ(device->Contract, "noc@example.net");
  EXPECT_EQ(device->Location, "Lab row 3");
  EXPECT_EQ(device->Services, "72");
  // net-snmp's identifier for Linux; the catalogue turns it into the type checked next.
  EXPECT_EQ(device->OId, ".1.3.6.1.4.1.8072.3.2.10");
  EXPECT_EQ(device->Type, "Linux");
  EXPECT_NE(device->Desc.find("Linux"), std::string::npos);
  EXPECT_FALSE(device->UpTime.empty());
  // The uptime is a bare number in text form, not a formatted duration.
  EXPECT_EQ(device->UpTime.find_first_not_of("0123456789"), std::string::npos) << device->UpTime;
  EXPECT_EQ(device->IP, "127.0.0.1");
  EXPECT_TRUE(client().Ping("127.0.0.1", kPlain));
}

TEST_F(Agent, InterfacesTableOfDozensOfVeths) {
  auto ports = client().GetPortsInformation("127.0.0.1", kPlain);
  ASSERT_TRUE(ports) << ports.error().text;
  EXPECT_EQ(ports->size(), 2u * kVethPairs + 5);  // lo, the veths, pdua/pdub, tra/trb
  for (const auto& [index, port] : *ports) {
    EXPECT_EQ(port.Index, index);
    // snmpd on Linux gives the kernel's interface name for both.
    EXPECT_EQ(port.Name, port.Descr);
  }
  const model::Port& lo = ports->at(indexOf("lo"));
  EXPECT_EQ(lo.Name, "lo");
  // The loopback interface has no hardware address, and that comes out as an empty string.
  EXPECT_EQ(lo.Mac, "");
  EXPECT_EQ(lo.OperStatus, 1);
  const model::Port& v7 = ports->at(indexOf("v7a"));
  EXPECT_EQ(v7.Name, "v7a");
  EXPECT_EQ(v7.Mtu, 1500);
  EXPECT_GT(v7.Speed, 0);
  // Six bytes have five colons between them. The value itself is not checked, because the kernel
  // picks the addresses of veths at random.
  EXPECT_EQ(std::count(v7.Mac.begin(), v7.Mac.end(), ':'), 5) << v7.Mac;
  EXPECT_EQ(v7.AdminStatus, 1);
  EXPECT_EQ(v7.OperStatus, 1);
  const model::Port& half = ports->at(indexOf("pdua"));
  EXPECT_EQ(half.AdminStatus, 1);
  // Compared with up only: the MIB has several states that are not up, and which one the agent
  // gives here does not matter.
  EXPECT_NE(half.OperStatus, 1);
  // Never switched on, unlike its peer, so even its admin status is down.
  EXPECT_EQ(ports->at(indexOf("pdub")).AdminStatus, 2);
}

TEST_F(Agent, OneInterfaceByIndex) {
  std::string index = std::to_string(indexOf("pdua"));
  auto port = client().GetPortInformation("127.0.0.1", kPlain, index);
  ASSERT_TRUE(port) << port.error().text;
  EXPECT_EQ(port->Index, indexOf("pdua"));
  EXPECT_EQ(port->Name, "pdua");
  EXPECT_EQ(port->AdminStatus, 1);
  EXPECT_NE(port->OperStatus, 1);

  auto missing = client().GetPortInformation("127.0.0.1", kPlain, "99999");
  // An index the agent does not have is no error: the record carries the index asked for, the text
  // "<nil>" as name and zero as status. A caller has to look at these and not only at success.
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->Index, 99999);
  EXPECT_EQ(missing->Name, "<nil>");
  EXPECT_EQ(missing->OperStatus, 0);
}

TEST_F(Agent, AddressTableWithTwoAddressesOnOneInterface) {
  auto table = client().GetIPTable("127.0.0.1", kPlain);
  ASSERT_TRUE(table) << table.error().text;
  EXPECT_EQ(table->at(indexOf("lo")), "127.0.0.1");
  const std::string& tra = table->at(indexOf("tra"));
  // The table keeps one address for each ifIndex, so only one of tra's two rows is left. Either is
  // accepted, since nothing here fixes which.
  EXPECT_TRUE(tra == "10.9.0.1" || tra == "10.9.0.2") << tra;
}

// Sends broadcast datagrams out of `device`, so they cross the veth pair.
void sendTrafficOut(const char* device, int datagrams) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // For SO_BROADCAST, without which the kernel refuses a broadcast destination. Binding to the
  // device then fixes the way out, whatever the routes say.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, std::strlen(device));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.9.0.255", &to.sin_addr);
  // Below the MTU of 1500, so each datagram is one frame and adds its 1000 bytes plus headers to
  // the sender's octets. Nobody has to listen on the other end for that.
  std::vector<char> payload(1000, 'x');
  for (int i = 0; i < datagrams; ++i) {
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

TEST_F(Agent, SixtyFourBitCountersMoveWithTraffic) {
  // A port ID is the device's address, a colon and the ifIndex.
  std::string portID = "127.0.0.1:" + std::to_string(indexOf("tra"));
  auto before = client().GetPortTraffic(portID, kPlain);
  ASSERT_TRUE(before) << before.error().text;
  sendTrafficOut("tra", 200);
  // The agent refreshes its interface statistics every few seconds: poll.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  base::Expected<model::PortTraffic> after = before;
  while (std::chrono::steady_clock::now() < deadline) {
    after = client().GetPortTraffic(portID, kPlain);
    ASSERT_TRUE(after) << after.error().text;
    // 200 datagrams of 1000 bytes are at least 200,000 octets; the headers come on top, so the
    // bound holds without counting them.
    if (after->Out >= before->Out + 200 * 1000) break;
    std::this_thread::sleep_for(250ms);
  }
  // Asked again after the loop, because the loop also ends when the deadline passes without enough
  // growth.
  EXPECT_GE(after->Out, before->Out + 200 * 1000);
  EXPECT_TRUE(before->Time.Before(after->Time));
}

// Many ports' counters read together give what each port read alone gives (a value between two
// reads of it alone), by the 64-bit counters, or by the 32-bit ones where the agent has no
// 64-bit ones, in a few requests.
TEST_F(Agent, CountersOfManyPortsReadTogetherAsEachAlone) {
  // Makes sure that tra has something to count, on which the last check of each round relies.
  sendTrafficOut("tra", 50);
  // tra has to stay second: together[1] is read below as the port with traffic.
  std::vector<std::string> portIDs = {"127.0.0.1:1", "127.0.0.1:" + std::to_string(indexOf("tra")),
                                      "127.0.0.1:" + std::to_string(indexOf("pdua"))};
  for (int i = 0; i < kVethPairs; ++i) {
    portIDs.push_back(fmt::format("127.0.0.1:{}", indexOf(fmt::format("v{}a", i).c_str())));
  }
  for (const SNMPParam& param : {kPlain, kWithBgp}) {
    SCOPED_TRACE("agent port " + (param.Port.empty() ? std::string("161") : param.Port));
    std::vector<base::Expected<model::PortTraffic>> before, after;
    // Counters only grow, so a value read between two others must lie between them. This is why
    // each port is read alone both before and after the common read.
    for (const std::string& id : portIDs) before.push_back(client().GetPortTraffic(id, param));
    // New for each agent, so it counts the requests of this one call.
    base::Metrics metrics;
    const auto together = GetPortsTraffic(portIDs, param, SessionOptions{.metrics = &metrics});
    for (const std::string& id : portIDs) after.push_back(client().GetPortTraffic(id, param));

    // 33 ports, at most 17 in a request (its reply bounded by one frame): two requests for the
    // 64-bit counters, two more for the 32-bit ones of the ports whose 64-bit ones read 0.
    EXPECT_LE(metrics.snmpRequests.Value(), 4u);
    // One result for each ID, in the order given, so the same index means the same port in all
    // three lists.
    ASSERT_EQ(together.size(), portIDs.size());
    for (size_t i = 0; i < portIDs.size(); ++i) {
      SCOPED_TRACE(portIDs[i]);
      ASSERT_TRUE(before[i] && together[i] && after[i]);
      EXPECT_LE(before[i]->In, together[i]->In);
      EXPECT_LE(together[i]->In, after[i]->In);
      EXPECT_LE(before[i]->Out, together[i]->Out);
      EXPECT_LE(together[i]->Out, after[i]->Out);
      EXPECT_FALSE(together[i]->Time.Before(before[i]->Time));
    }
    EXPECT_GT(together[1]->Out, 0) << "the port with traffic reads its counters";
  }
  // A port ID without a colon, or of another device, fails alone.
  const auto mixed = GetPortsTraffic({"127.0.0.1:1", "no-colon", "127.0.0.2:1"}, kPlain);
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_TRUE(mixed[0]);
  EXPECT_EQ(mixed[1].error().text, "invalid port ID no-colon");
  EXPECT_EQ(mixed[2].error().text, "port 127.0.0.2:1 is not of device 127.0.0.1");
}

TEST_F(Agent, BgpPeersAndLocalAsWhereServedAndTheirAbsenceElsewhere) {
  auto peers = client().GetBGPPeerTable("127.0.0.1", kWithBgp);
  ASSERT_TRUE(peers) << peers.error().text;
  ASSERT_EQ(peers->size(), 2u);
  // Sorted here so that the checks do not depend on the order in which the table was read.
  std::sort(peers->begin(), peers->end(),
            [](const auto& a, const auto& b) { return a.PeerRemoteAddr < b.PeerRemoteAddr; });
  EXPECT_EQ(peers->at(0).PeerRemoteAddr, "192.0.2.2");
  EXPECT_EQ(peers->at(0).PeerLocalAddr, "192.0.2.1");
  EXPECT_EQ(peers->at(0).PeerRemoteAs, 65002);
  EXPECT_EQ(peers->at(0).PeerState, 6);
  EXPECT_EQ(peers->at(0).PeerVersion, "4");
  EXPECT_EQ(peers->at(1).PeerRemoteAs, 65003);
  EXPECT_EQ(peers->at(1).PeerState, 3);
  // SrcAddr is the agent that was asked, not an address from its table.
  EXPECT_EQ(peers->at(1).SrcAddr, "127.0.0.1");
  EXPECT_EQ(client().GetOneIntOID("127.0.0.1", ".1.3.6.1.2.1.15.2.0", kWithBgp).value(), 65001);

  auto none = client().GetBGPPeerTable("127.0.0.1", kPlain);
  ASSERT_TRUE(none) << none.error().text;
  // An agent without BGP4-MIB is no failure: the table is empty and the local AS is 0. A caller
  // cannot tell this from an error, because there is none.
  EXPECT_TRUE(none->empty());
  auto localAs = client().GetOneIntOID("127.0.0.1", ".1.3.6.1.2.1.15.2.0", kPlain);
  ASSERT_TRUE(localAs) << localAs.error().text;
  EXPECT_EQ(*localAs, 0);
}

// Compares only what stays the same between two reads of a quiet system, and leaves the status
// fields out. Both maps are in index order, and equal() also refuses different sizes.
bool samePorts(const std::map<int64_t, model::Port>& a, const std::map<int64_t, model::Port>& b) {
  return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.Name == y.second.Name && x.second.Mac == y.second.Mac &&
           x.second.Speed == y.second.Speed && x.second.Mtu == y.second.Mtu;
  });
}

// Readers on many threads share one engine with small limits: every one reads what a reader
// alone reads, and the requests to the agent in flight never pass the limit.
TEST_F(Agent, ConcurrentReadersThroughOneEngineReadTheSameWithinItsLimits) {
  // Read through a client outside the shared engine, before the threads start, as the result that
  // each of them must repeat.
  auto alone = client().GetPortsInformation("127.0.0.1", kPlain);
  ASSERT_TRUE(alone) << alone.error().text;
  // Eight readers of one agent could want eight requests in flight at once, so the limit of 3 per
  // agent is the one that binds; 16 is out of reach here.
  Engine engine(EngineLimits{.inFlight = 16, .inFlightPerAgent = 3});
  AgentClient shared(*catalogue, SessionOptions{.engine = &engine});
  std::vector<std::thread> readers;
  // The threads only count their mismatches; the check is made once they have ended.
  std::atomic<int> different{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        auto ports = shared.GetPortsInformation("127.0.0.1", kPlain);
        auto identity = shared.GetDeviceInfo("127.0.0.1", kPlain);
        if (!ports || !identity || identity->Name != "agent-under-test" || !samePorts(*ports, *alone)) ++different;
      }
    });
  }
  // The threads hold references to the locals above, so they must end before the test does.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(different.load(), 0);
  EXPECT_LE(engine.stats().peakInFlightPerAgent, 3u);
  // A peak of at least one shows that the requests really went through this engine.
  EXPECT_GE(engine.stats().peakInFlightPerAgent, 1u);
}

TEST_F(Agent, NothingAnsweringGivesTheTimeoutAfterFourAttempts) {
  // Nothing listens on this port in the private network. The kernel may report it closed at once,
  // and still the session has to wait out each attempt.
  Session session("127.0.0.1", SNMPParam{.Community = "public", .Port = "1999"});
  auto started = std::chrono::steady_clock::now();
  auto reply = session.Get({".1.3.6.1.2.1.1.5.0"});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "Request timeout (after 3 retries)");
  // The error text counts the retries, attempts() also the first sending: 1 + 3.
  EXPECT_EQ(session.attempts(), 4);
  // The bound is 100 ms below the full eight seconds, as slack for the timers.
  EXPECT_GE(took, 7900ms);  // four attempts of two seconds each

  // A wrong community is not answered either.
  AgentClient quick(*catalogue, SessionOptions{.timeout = 200ms, .retries = 3});
  auto wrong = quick.GetDeviceInfo("127.0.0.1", SNMPParam{.Community = "private"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "Request timeout (after 3 retries)");

  // Names under .invalid are reserved and never resolve. Only the start of the error is compared,
  // because the rest is the resolver's own wording.
  auto unresolved = quick.GetDeviceInfo("no-such-host.invalid", kPlain);
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().text.starts_with("error establishing connection to host: ")) << unresolved.error().text;
}

// Last of the agent's cases: it waits for the agent's first minute of processor samples.
TEST_F(Agent, HostResources) {
  // snmpd serves hrProcessorLoad only once it has sampled the processors for a minute.
  auto deadline = std::chrono::steady_clock::now() + 100s;
  auto loads = client().GetHrProcessorLoad("127.0.0.1", kPlain);
  // Goes on only while the answer is an empty success: an error ends the loop at once and is shown
  // by the ASSERT below.
  while (loads && loads->empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2s);
    loads = client().GetHrProcessorLoad("127.0.0.1", kPlain);
  }
  ASSERT_TRUE(loads) << loads.error().text;
  ASSERT_FALSE(loads->empty());
  for (const HrProcessorLoad& load : *loads) {
    EXPECT_GE(load.Load, 0);
    EXPECT_LE(load.Load, 100);
  }
  auto storages = client().GetWinStorage("127.0.0.1", kPlain);
  ASSERT_TRUE(storages) << storages.error().text;
  // Looked up by its description, so the test depends on no fixed place in the storage table.
  auto memory = std::find_if(storages->begin(), storages->end(),
                             [](const WinStorage& s) { return s.Descr == "Physical memory"; });
  ASSERT_NE(memory, storages->end());
  EXPECT_GT(memory->Units, 0);
  EXPECT_GT(memory->Size, 0);
  EXPECT_GT(memory->Used, 0);
}

// ---- the trap receiver with net-snmp's senders ----

class Traps : public testing::Test {
 protected:
  // Start blocks until Close, so it gets a thread of its own. The receiver is bound to port 0,
  // which lets the kernel choose; the real port is known only once it is ready, so the target is
  // built last.
  void SetUp() override {
    thread = std::thread([this] { reciver.Start(); });
    ASSERT_TRUE(reciver.WaitUntilReady());
    target = "127.0.0.1:" + std::to_string(reciver.BoundPort());
  }
  void TearDown() override {
    // Close ends Start; a join before it would wait without end.
    reciver.Close();
    thread.join();
  }
  // Returns a copy as soon as there are count messages, or after ten seconds with whatever has
  // come. It can therefore hold fewer or more than asked for, and callers check the size.
  std::vector<std::pair<Message, UdpAddress>> waitFor(size_t count) {
    std::unique_lock lock(mu);
    arrived.wait_for(lock, 10s, [&] { return received.size() >= count; });
    return received;
  }

  // Taken by the handler and by waitFor, which use the list from different threads.
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::pair<Message, UdpAddress>> received;  // guarded by mu
  // Declared after the mutex, the condition and the list, which its handler uses: members are
  // built in this order and destroyed in reverse, so they outlive the receiver.
  TrapReciver reciver{"127.0.0.1:0", [this](const Message& message, const UdpAddress& sender) {
                        std::lock_guard lock(mu);
                        received.emplace_back(message, sender);
                        arrived.notify_all();
                      }};
  std::thread thread;
  std::string target;
};

TEST_F(Traps, VersionTwoVersionOneAndInformAreHandedOver) {
  // The exit code only says that the trap was sent, as traps have no reply; its arrival is checked
  // below. The empty argument after the target lets snmptrap fill in its own uptime. The community
  // "anything" shows that the receiver hands over messages with other names than "public".
  EXPECT_EQ(agent::Run({"snmptrap", "-v", "2c", "-c", "anything", target, "", ".1.3.6.1.6.3.1.1.5.3",
                        ".1.3.6.1.2.1.2.2.1.1.3", "i", "3"}),
            0);
  // Version 1 has fields of its own in place of a trap OID: enterprise and agent address, both
  // left to the sender's defaults, then generic trap 2, which is linkDown, and specific trap 0.
  EXPECT_EQ(agent::Run({"snmptrap", "-v", "1", "-c", "public", target, "", "", "2", "0", "",
                        ".1.3.6.1.2.1.2.2.1.1.3", "i", "3"}),
            0);
  // The inform is handed over but never acknowledged, so its sender gives up.
  EXPECT_NE(agent::Run({"snmpinform", "-v", "2c", "-c", "public", "-t", "1", "-r", "0", target, "",
                        ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3"}),
            0);

  auto got = waitFor(3);
  // Exactly three, because "-r 0" keeps snmpinform from sending its message again. Each sender
  // ends before the next starts, so the order is that of the calls.
  ASSERT_EQ(got.size(), 3u);
  const Message& v2 = got[0].first;
  EXPECT_EQ(v2.version, Version::V2c);
  EXPECT_EQ(v2.community, "anything");
  EXPECT_EQ(v2.pduType, PduType::SNMPv2Trap);
  // The uptime and the trap OID always come first in a version 2 trap, so the one variable given
  // on the command line is the third.
  ASSERT_EQ(v2.variables.size(), 3u);
  EXPECT_EQ(v2.variables[1].oid, ".1.3.6.1.6.3.1.1.4.1.0");
  // The value of an OID variable is kept in bytes as dotted text.
  EXPECT_EQ(v2.variables[1].bytes, ".1.3.6.1.6.3.1.1.5.3");
  EXPECT_EQ(v2.variables[2], IntegerVariable(".1.3.6.1.2.1.2.2.1.1.3", 3));
  EXPECT_EQ(got[0].second.IP, "127.0.0.1");

  const Message& v1 = got[1].first;
  EXPECT_EQ(v1.version, Version::V1);
  EXPECT_EQ(v1.pduType, PduType::Trap);
  EXPECT_EQ(v1.genericTrap, 2);
  // Only checked for being present, since both values are the sender's defaults.
  EXPECT_FALSE(v1.agentAddress.empty());
  EXPECT_FALSE(v1.enterprise.empty());

  EXPECT_EQ(got[2].first.pduType, PduType::InformRequest);
}

TEST_F(Traps, RandomBytesAreDroppedAndTheNextTrapHandled) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(reciver.BoundPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A fixed seed, so a failure comes back with the same bytes.
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    // From 1 to 300 bytes, never none, so noise[0] below exists.
    std::vector<uint8_t> noise(1 + random() % 300);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    // 0x30 is the BER tag of a sequence, with which an SNMP message begins; it takes the decoder
    // past the first byte in every second datagram.
    if (i % 2) noise[0] = 0x30;  // some look like a sequence
    ::sendto(fd, noise.data(), noise.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  EXPECT_EQ(agent::Run({"snmptrap", "-v", "2c", "-c", "public", target, "", ".1.3.6.1.6.3.1.1.5.4"}), 0);
  auto got = waitFor(1);
  // The trap was sent after all the noise, so a list of exactly one message shows that no random
  // datagram was handed over.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.variables.at(1).bytes, ".1.3.6.1.6.3.1.1.5.4");
}

TEST(TrapPort, APortTheAgentHoldsEndsStartAfterTheRunningLine) {
  std::vector<std::string> lines;
  base::SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  // The plain agent of the environment holds this address, so binding fails. No message can
  // arrive, and the null handler is never called.
  TrapReciver reciver("127.0.0.1:161", nullptr);
  // Called on the test's own thread: it returns because the bind fails, and would otherwise block.
  reciver.Start();
  // Removed before the checks, because a failed ASSERT leaves the function and the sink refers to
  // the local list.
  base::SetLogSink(nullptr);
  // A failed start has to wake those who wait and tell them so, not leave them waiting.
  EXPECT_FALSE(reciver.WaitUntilReady());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Trap Receiver 127.0.0.1:161 running ..."), std::string::npos);
}

// ---- SNMPv3 ----

// An snmpd of its own with one user per combination of protocols, plus users for the error
// cases. Restarted by the rediscovery test, so it is not shared with the other suites.
class V3Agent : public testing::Test {
 protected:
  static constexpr const char* kPort = "2161";
  // Both pass phrases are longer than the eight bytes that SNMPv3 asks for at least.
  static constexpr const char* kAuthPass = "auth-pass-phrase";
  static constexpr const char* kPrivPass = "priv-pass-phrase";
  // Four authentication protocols with three choices of privacy, the empty one meaning none, make
  // twelve users; "anybody" is the thirteenth.
  static inline const std::vector<std::string> kAuths = {"MD5", "SHA", "SHA-256", "SHA-512"};
  static inline const std::vector<std::string> kPrivs = {"", "DES", "AES"};

  // Dashes are dropped from the whole name: "SHA-256" with "AES" gives "SHA256AES", and "MD5"
  // without privacy gives "MD5none". Both the agent's configuration and the requests take their
  // names from here.
  static std::string userOf(const std::string& auth, const std::string& priv) {
    std::string name = auth + "-" + (priv.empty() ? "none" : priv);
    std::erase(name, '-');
    return name;
  }

  // The keys of a user are bound to the engine ID, so each start of an agent creates all users
  // again under the ID it is given.
  static std::vector<std::string> configLines(const std::string& engineId) {
    std::vector<std::string> lines = {"sysName agent-under-test", "engineID " + engineId,
                                      "createUser anybody", "rouser anybody noauth"};
    for (const std::string& auth : kAuths) {
      for (const std::string& priv : kPrivs) {
        std::string user = userOf(auth, priv);
        // Without privacy the line ends after the authentication pass phrase, so such a user has
        // no privacy key at all.
        lines.push_back(fmt::format("createUser {} {} {}{}", user, auth, kAuthPass,
                                    priv.empty() ? "" : fmt::format(" {} {}", priv, kPrivPass)));
        // The level is the least a request must have. A user with privacy is therefore refused
        // when asked with authentication only, which one of the error cases relies on.
        lines.push_back(fmt::format("rouser {} {}", user, priv.empty() ? "auth" : "priv"));
      }
    }
    return lines;
  }

  static void StartAgent(const std::string& name, const std::string& engineId) {
    // The old agent must be gone before the new one starts, because both use the same port.
    agentProcess.reset();
    agentProcess = std::make_unique<agent::Snmpd>(dir, name, std::string("udp:127.0.0.1:") + kPort,
                                                  configLines(engineId));
    ASSERT_TRUE(agentProcess->WaitUntilAnswering("127.0.0.1", kPort));
  }

  static void SetUpTestSuite() {
    catalogue = new catalog::DeviceTypes;
    catalogue->initDeviceTypes();
    dir = agent::MakeTempDir();
    ::chmod(dir.c_str(), 0700);
    StartAgent("v3", "xelb-engine-one");
  }
  static void TearDownTestSuite() {
    agentProcess.reset();
    agent::RemoveTree(dir);
    delete catalogue;
  }

  // An empty protocol also leaves its pass phrase empty, so the arguments alone set the security
  // level: v3("anybody", "", "") has neither authentication nor privacy.
  static SNMPParam v3(const std::string& user, const std::string& auth, const std::string& priv) {
    return SNMPParam{.Port = kPort,
                     .Ver = "3",
                     .User = user,
                     .AuthProto = auth,
                     .AuthPass = auth.empty() ? "" : kAuthPass,
                     .PrivProto = priv,
                     .PrivPass = priv.empty() ? "" : kPrivPass};
  }
  // One retry of one second keeps a case that gets no answer short.
  AgentClient client() const { return AgentClient(*catalogue, SessionOptions{.timeout = 1s, .retries = 1}); }

  static inline catalog::DeviceTypes* catalogue = nullptr;
  static inline std::string dir;
  static inline std::unique_ptr<agent::Snmpd> agentProcess;
};

TEST_F(V3Agent, EveryProtocolCombinationReadsWhatV2cReads) {
  // The same agent read with v2c gives the values that each SNMPv3 user has to repeat.
  const SNMPParam v2c{.Community = "public", .Port = kPort};
  auto expected = client().GetDeviceInfo("127.0.0.1", v2c);
  ASSERT_TRUE(expected) << expected.error().text;
  auto expectedAddresses = client().GetIPTable("127.0.0.1", v2c);
  ASSERT_TRUE(expectedAddresses) << expectedAddresses.error().text;
  auto expectedPorts = client().GetPortsInformation("127.0.0.1", v2c);
  ASSERT_TRUE(expectedPorts) << expectedPorts.error().text;

  std::vector<SNMPParam> params = {v3("anybody", "", "")};
  for (const std::string& auth : kAuths) {
    for (const std::string& priv : kPrivs) params.push_back(v3(userOf(auth, priv), auth, priv));
  }
  for (const SNMPParam& param : params) {
    // The user's name holds both protocols, so it tells which combination failed.
    SCOPED_TRACE(param.User);
    auto device = client().GetDeviceInfo("127.0.0.1", param);
    ASSERT_TRUE(device) << device.error().text;
    EXPECT_EQ(device->Name, "agent-under-test");
    EXPECT_EQ(device->Desc, expected->Desc);
    EXPECT_EQ(device->OId, expected->OId);
    auto addresses = client().GetIPTable("127.0.0.1", param);
    ASSERT_TRUE(addresses) << addresses.error().text;
    EXPECT_EQ(*addresses, *expectedAddresses);
    auto ports = client().GetPortsInformation("127.0.0.1", param);
    ASSERT_TRUE(ports) << ports.error().text;
    // The same size, and at() throwing for an index the first read did not have, together prove
    // the same set of interfaces.
    ASSERT_EQ(ports->size(), expectedPorts->size());
    for (const auto& [index, port] : *ports) EXPECT_EQ(port.Name, expectedPorts->at(index).Name);
  }
}

TEST_F(V3Agent, WrongUserPassPhraseOrLevelFailWithTheirCause) {
  struct Case {
    const char* what;
    SNMPParam param;
    const char* error;
  };
  // Each of the three has one wrong value and is right in all else, so the error can only come
  // from that value.
  SNMPParam wrongAuthPass = v3("SHA256AES", "SHA-256", "AES");
  wrongAuthPass.AuthPass = "not-the-pass-phrase";
  // The digest is still right here, so the request passes authentication and fails only when it is
  // decrypted.
  SNMPParam wrongPrivPass = v3("SHA256AES", "SHA-256", "AES");
  wrongPrivPass.PrivPass = "not-the-pass-phrase";
  // The user was made with SHA-256. To the agent a wrong protocol is a wrong digest like any
  // other, so the text names both causes.
  SNMPParam wrongAuthProtocol = v3("SHA256AES", "SHA-512", "AES");
  const Case cases[] = {
      {"unknown user", v3("nobody", "SHA", "AES"), "SNMPv3 unknown user name \"nobody\": the agent has no such user"},
      {"wrong auth pass phrase", wrongAuthPass,
       "SNMPv3 wrong digest: wrong authentication pass phrase or protocol (SHA-256) for user \"SHA256AES\""},
      {"wrong auth protocol", wrongAuthProtocol,
       "SNMPv3 wrong digest: wrong authentication pass phrase or protocol (SHA-512) for user \"SHA256AES\""},
      {"wrong priv pass phrase", wrongPrivPass,
       "SNMPv3 decryption error: wrong privacy pass phrase or protocol (AES) for user \"SHA256AES\" (the agent "
       "answers it without privacy but not with)"},
      {"privacy asked of a user without", v3("MD5none", "MD5", "DES"),
       "SNMPv3 unsupported security level: user \"MD5none\" is not set up for authPriv"},
      {"level below the user's access", v3("SHA256AES", "SHA-256", ""),
       "SNMPv3 authorization error: user \"SHA256AES\" may not read this with security level authNoPriv"},
      {"short pass phrase", [] {
         // "short" has 5 bytes where 8 are needed; the fault lies in the parameters themselves and
         // not in what the agent knows.
         SNMPParam param = v3("SHA256AES", "SHA-256", "AES");
         param.AuthPass = "short";
         return param;
       }(),
       "SNMPv3 authentication pass phrase: pass phrase too short: 5 bytes, at least 8 needed"},
      {"unknown protocol", v3("SHA256AES", "SHA-3", ""),
       "SNMPv3 parameters: unknown authentication protocol \"SHA-3\" (none, MD5, SHA, SHA-224, SHA-256, SHA-384, "
       "SHA-512)"},
  };
  for (const Case& c : cases) {
    auto device = client().GetDeviceInfo("127.0.0.1", c.param);
    // An unexpected success ends the test here, since there would be no error text to compare.
    ASSERT_FALSE(device) << c.what;
    EXPECT_EQ(device.error().text, c.error) << c.what;
  }
}

// A cached engine whose boots are out of step with the agent's (as after a reboot of the
// device) draws a report of the time window; an agent restarted with another engine ID reports
// the cached one unknown. Each time the client synchronises again and the request succeeds.
TEST_F(V3Agent, AgentRestartsAreFollowedByResynchronisation) {
  SNMPParam param = v3("SHA512DES", "SHA-512", "DES");
  // Shows that these parameters work before the cached engine is changed, so a later failure comes
  // from the synchronisation.
  ASSERT_TRUE(client().GetDeviceInfo("127.0.0.1", param));
  // snmpd makes a text engine ID of 0x80, its enterprise number 8072 and format 4 before the text.
  RememberEngine(std::string("127.0.0.1:") + kPort, std::string("\x80\x00\x1f\x88\x04", 5) + "xelb-engine-one", 1000, 5);
  // With no retries, each attempt beyond the first comes from synchronising again, which makes the
  // exact count below meaningful.
  Session again("127.0.0.1", param, SessionOptions{.timeout = 1s, .retries = 0});
  auto reply = again.Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->variables.at(0).bytes, "agent-under-test");
  EXPECT_EQ(again.attempts(), 2);  // the report of the time window, then the answer

  // The same port, users and pass phrases under another engine ID, so the keys made for the first
  // engine no longer fit.
  StartAgent("v3-other", "xelb-engine-two");
  Session other("127.0.0.1", param, SessionOptions{.timeout = 1s, .retries = 0});
  reply = other.Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->variables.at(0).bytes, "agent-under-test");
  EXPECT_EQ(other.attempts(), 3);  // the report of the unknown engine, discovery, the answer
}

}  // namespace
}  // namespace xelb::snmp

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Asked before the environment is registered, because the network namespace cannot be made
  // without root. The program then ends as failed and not as passed with no tests run.
  if (::geteuid() != 0) {
    std::fprintf(stderr, "these tests make a network namespace and need root\n");
    return 1;
  }
  // The framework takes ownership of the environment and deletes it.
  testing::AddGlobalTestEnvironment(new xelb::snmp::AgentEnvironment);
  return RUN_ALL_TESTS();
}
