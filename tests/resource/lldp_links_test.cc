/*
 * Checks how rows of the LLDP-MIB become links between stored devices and ports, in two stages.
 * The match cases build the tables by hand and give them to LinksFromTables with a fixed
 * inventory, so neither store nor client takes part. The sync cases put rows of the same form into
 * the fake client, run SyncLldpLinks on a real store in a temporary home, and read back the stored
 * links and the log. Remote numbers its rows by what the table already holds, so the order of its
 * calls decides the row indexes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "resource/lldp_links.h"
#include "resource_fixture.h"
#include "snmp/ber.h"

namespace xelb::resource {
namespace {

using snmp::Asn1Type;

// The first two end in a dot and take a column number, as in kRem + "9" for the system name;
// kRemManAddr is a whole column already.
const std::string kLocPort = ".1.0.8802.1.1.2.1.3.7.1.";
const std::string kRem = ".1.0.8802.1.1.2.1.4.1.1.";
const std::string kRemManAddr = ".1.0.8802.1.1.2.1.4.2.1.3";

// These variables carry no OID of their own: the key they stand under in a row names the column.
snmp::Variable Text(const std::string& bytes) { return snmp::BytesVariable("", Asn1Type::OctetString, bytes); }
snmp::Variable Number(int64_t value) { return snmp::IntegerVariable("", value); }
// The explicit length keeps the zero bytes; without it the string would end after 0x02. Mac(0xa1)
// is the six bytes 02 00 00 00 00 a1, which a stored port writes as "2:0:0:0:0:a1".
std::string Mac(unsigned char last) { return std::string("\x02\x00\x00\x00\x00", 5) + static_cast<char>(last); }

// One local port as lldpLocPortTable gives it: ID subtype (3 MAC, 5 ifName, 7 local), ID, description.
void LocalPort(LldpTables& tables, int portNum, int64_t subtype, const std::string& id, const std::string& descr) {
  tables.localPorts[std::to_string(portNum)] = {
      {kLocPort + "2", Number(subtype)}, {kLocPort + "3", Text(id)}, {kLocPort + "4", Text(descr)}};
}

// One remote row in readable form. An empty manAddr gives no address row at all, while an empty
// portDescr still gives its column, with an empty value.
struct Neighbour {
  int portNum;
  std::string chassis;  // a MAC's six bytes
  std::string sysName;
  int64_t portSubtype;  // 3 MAC, 5 ifName
  std::string portId;
  std::string portDescr;
  std::string manAddr;  // "a.b.c.d" or empty
};

// The row index is time mark, local port number and remote index: time mark 0 on port 3 gives
// "0.3.1" for the first row.
void Remote(LldpTables& tables, int timeMark, const Neighbour& n) {
  // Distinct as long as no whole row is removed between calls, so even a neighbour added twice
  // gets two rows.
  const std::string remIndex = std::to_string(tables.remotes.size() + 1);
  const std::string index = std::to_string(timeMark) + "." + std::to_string(n.portNum) + "." + remIndex;
  // Column 4 is the subtype of the chassis ID, where 4 means a MAC address; for port IDs the MAC
  // is subtype 3.
  tables.remotes[index] = {{kRem + "4", Number(4)}, {kRem + "5", Text(n.chassis)}, {kRem + "6", Number(n.portSubtype)},
                           {kRem + "7", Text(n.portId)}, {kRem + "8", Text(n.portDescr)}, {kRem + "9", Text(n.sysName)}};
  if (!n.manAddr.empty()) {
    std::string address = n.manAddr;
    // A dot would stop the extraction of numbers after the first octet, hence the blanks.
    std::replace(address.begin(), address.end(), '.', ' ');
    std::istringstream parts(address);
    std::string dotted;
    for (int byte; parts >> byte;) dotted += "." + std::to_string(byte);
    tables.manAddrs[index + ".1.4" + dotted] = {{kRemManAddr, Number(2)}};
  }
}

// Name and Descr are the same, and both status fields keep their defaults; the sync test sets them
// itself.
model::Port StoredPort(const std::string& deviceIP, int64_t index, const std::string& name, const std::string& mac,
                       const std::string& ip = "") {
  return model::Port{.Index = index, .ID = deviceIP + ":" + std::to_string(index), .IP = ip, .Mac = mac, .Name = name,
                     .Descr = name, .DeviceIP = deviceIP};
}

// The inventory of the cases: a Linux host 10.0.0.1 (ifIndex = LLDP port number, MAC port IDs),
// a switch 10.0.0.2 that numbers its LLDP ports on its own (port 1 is Gi0/1, ifIndex 10101, while
// ifIndex 1 is Vlan1) and whose VLAN interfaces share one MAC, and a router 10.0.0.3 known by its
// name only, its management address on a port.
class LldpMatchTest : public ::testing::Test {
 protected:
  std::vector<model::Device> devices_{{.IP = "10.0.0.1", .Name = "host-a"}, {.IP = "10.0.0.2", .Name = "sw-b"},
                                      {.IP = "10.0.0.3", .Name = "rt-c"}};
  // MACs stand here without leading zeros, so the raw bytes of a port ID must be brought to this
  // form before they can match.
  std::vector<model::Port> ports_{
      StoredPort("10.0.0.1", 1, "lo", ""),
      StoredPort("10.0.0.1", 3, "eth0", "2:0:0:0:0:a1"),
      StoredPort("10.0.0.2", 1, "Vlan1", "2:0:0:0:0:b0"),
      StoredPort("10.0.0.2", 2, "Vlan2", "2:0:0:0:0:b0"),
      StoredPort("10.0.0.2", 10101, "Gi0/1", "2:0:0:0:0:b1"),
      StoredPort("10.0.0.2", 10102, "Gi0/2", "2:0:0:0:0:b2"),
      StoredPort("10.0.0.3", 7, "ge-0/0/7", "2:0:0:0:0:c7", "192.0.2.3"),
  };
};

// All links of a case are flattened into one string, so a surplus link fails it as a wrong field
// does. No expected text has a "; ", so each case wants exactly one link.
TEST_F(LldpMatchTest, LocalPortsNeighboursAndTheirPortsAreMatched) {
  struct Case {
    std::string what;
    std::string deviceIP;
    std::function<void(LldpTables&)> tables;
    std::string expected;  // localPortID localPortName -> remoteDeviceIP remotePortRef (remoteManAddr)
  };
  const std::vector<Case> cases = {
      {"lldpd: ifIndex numbering, MAC port IDs, neighbour by its address",
       "10.0.0.1",
       [](LldpTables& t) {
         LocalPort(t, 3, 3, Mac(0xa1), "eth0");
         // "uplink" is no stored port's name, so only the MAC b1 can lead to ifIndex 10101.
         Remote(t, 0, {3, Mac(0xbb), "sw-b", 3, Mac(0xb1), "uplink", "10.0.0.2"});
       },
       "10.0.0.1:3 eth0 -> 10.0.0.2 10.0.0.2:10101 (10.0.0.2)"},
      {"a switch's own port numbers: the port ID names the port, not ifIndex 1",
       "10.0.0.2",
       [](LldpTables& t) {
         LocalPort(t, 1, 5, "Gi0/1", "uplink");
         // Without a management address the neighbour is found by its name, host-a.
         Remote(t, 0, {1, Mac(0xaa), "host-a", 3, Mac(0xa1), "eth0", ""});
       },
       "10.0.0.2:10101 Gi0/1 -> 10.0.0.1 10.0.0.1:3 ()"},
      {"a MAC that several ports share names none: the description does",
       "10.0.0.2",
       [](LldpTables& t) {
         // b0 belongs to Vlan1 and Vlan2, and 9 is no ifIndex of the switch, so only "Gi0/2" is
         // left to decide.
         LocalPort(t, 9, 3, Mac(0xb0), "Gi0/2");
         Remote(t, 0, {9, Mac(0xcc), "rt-c", 5, "ge-0/0/7", "", "192.0.2.3"});
       },
       "10.0.0.2:10102 Gi0/2 -> 10.0.0.3 10.0.0.3:7 (192.0.2.3)"},
      {"no local port row: the LLDP port number as ifIndex",
       "10.0.0.1",
       [](LldpTables& t) { Remote(t, 0, {3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""}); },
       "10.0.0.1:3 eth0 -> 10.0.0.2 10.0.0.2:10101 ()"},
      {"a neighbour outside the inventory, on a port we do not know",
       "10.0.0.1",
       [](LldpTables& t) {
         // No stored port fits the number, the ID or the description: the link keeps an empty port
         // ID and takes the description as its name.
         LocalPort(t, 42, 7, "42", "port 42");
         Remote(t, 0, {42, Mac(0xee), "new-switch", 5, "xe-1", "", "198.51.100.9"});
       },
       " port 42 ->   (198.51.100.9)"},
      {"a row that lost its later columns while the agent was walked is left for the next time",
       "10.0.0.1",
       [](LldpTables& t) {
         Remote(t, 0, {3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""});
         Remote(t, 0, {3, Mac(0xcc), "sw-c", 5, "Gi0/9", "", ""});
         // The second row, on port 3 under time mark 0. Column 9 is the last one Remote writes,
         // and its absence alone must keep the row from becoming a link.
         t.remotes["0.3.2"].erase(kRem + "9");
       },
       "10.0.0.1:3 eth0 -> 10.0.0.2 10.0.0.2:10101 ()"},
      {"one neighbour under two time marks is one link",
       "10.0.0.1",
       [](LldpTables& t) {
         // The indexes "100.3.1" and "200.3.2" differ in the remote index too, so the two rows can
         // only be recognised as one link by their contents.
         Remote(t, 100, {3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""});
         Remote(t, 200, {3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""});
       },
       "10.0.0.1:3 eth0 -> 10.0.0.2 10.0.0.2:10101 ()"},
  };
  for (const Case& c : cases) {
    LldpTables tables;
    c.tables(tables);
    std::string got;
    for (const model::LldpLink& link : LinksFromTables(c.deviceIP, tables, devices_, ports_)) {
      got += (got.empty() ? "" : "; ") + link.LocalPortID + " " + link.LocalPortName + " -> " + link.RemoteDeviceIP +
             " " + link.RemotePortRef + " (" + link.RemoteManAddr + ")";
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

class LldpSyncTest : public ResourceTest {
 protected:
  const std::string ip_ = "10.0.0.1";
  // Made from ip_, which must stay declared above it. The key names column 4, but the result
  // stored under it holds columns 4 to 9.
  const std::string remotesKey_ = ip_ + " " + kRem + "4";

  void SetUp() override {
    // Comes first because it gives the store its home, which both saves need.
    ResourceTest::SetUp();
    store_.SaveDevice({.IP = ip_, .Name = "host-a"});
    store_.SavePort(StoredPort(ip_, 3, "eth0", "2:0:0:0:0:a1"));
  }
  // Replaces the three answers together, so a call states all the device knows now. The local port
  // table is an empty success, which leaves the LLDP port number to be taken as ifIndex.
  void Reports(const std::vector<Neighbour>& neighbours) {
    LldpTables tables;
    for (const Neighbour& n : neighbours) Remote(tables, 0, n);
    client_.tables[remotesKey_] = tables.remotes;
    client_.tables[ip_ + " " + kLocPort + "2"] = snmp::TableResult{};
    client_.tables[ip_ + " " + kRemManAddr] = tables.manAddrs;
  }
  std::vector<model::LldpLink> Stored() {
    std::vector<model::LldpLink> links;
    store_.GetAll(links);
    return links;
  }
};

// One sequence on one store: each step starts from the links the step before has left.
TEST_F(LldpSyncTest, LinksFollowWhatTheDeviceReports) {
  const model::Device device{.IP = ip_, .Name = "host-a"};
  model::Port eth0 = StoredPort(ip_, 3, "eth0", "2:0:0:0:0:a1");
  // 1 is up and 2 is down, as in the interfaces table.
  eth0.AdminStatus = 1;
  eth0.OperStatus = 1;
  Reports({{3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""}, {3, Mac(0xcc), "sw-c", 5, "Gi0/9", "", ""}});
  SyncLldpLinks(store_, client_, device, {}, {eth0});
  ASSERT_EQ(Stored().size(), 2u);
  const model::Time firstSeen = Stored()[0].FirstSeen;
  EXPECT_TRUE(Logged("Sync 10.0.0.1 lldp links total: 2"));

  // A failed walk says nothing about the links: they stay.
  client_.tables[remotesKey_] = base::Fail("Request timeout (after 3 retries)");
  // Only the remote table fails; the other two still give the answers set by Reports.
  SyncLldpLinks(store_, client_, device, {}, {eth0});
  EXPECT_EQ(Stored().size(), 2u);

  Reports({{3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""}});
  SyncLldpLinks(store_, client_, device, {}, {eth0});
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0].RemoteSysName, "sw-b");
  // A link that is reported again keeps the time it was first seen.
  EXPECT_EQ(Stored()[0].FirstSeen, firstSeen);
  EXPECT_TRUE(Logged("Sync 10.0.0.1 lldp link removed: port eth0 to sw-c Gi0/9"));

  // The agent forgets the neighbour of a port that went down; the link stays while the port is
  // switched on and down, and goes once the port is switched off or gone from the agent. An agent
  // without LLDP-MIB answers an empty walk: no links, one line, no error.
  Reports({});
  eth0.OperStatus = 2;
  SyncLldpLinks(store_, client_, device, {}, {eth0});
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Logs().back(), "Sync 10.0.0.1 lldp: no neighbour reported");
  model::Port switchedOff = eth0;
  switchedOff.AdminStatus = 2;
  // The empty list is a port gone from the agent, the other one a port switched off. Each round
  // reports sw-b first, since the round before has removed the link and there would be nothing
  // left to remove.
  for (const std::vector<model::Port>& read : {std::vector<model::Port>{}, std::vector{switchedOff}}) {
    Reports({{3, Mac(0xbb), "sw-b", 5, "Gi0/1", "", ""}});
    SyncLldpLinks(store_, client_, device, {}, {eth0});
    ASSERT_EQ(Stored().size(), 1u);
    Reports({});
    SyncLldpLinks(store_, client_, device, {}, read);
    EXPECT_TRUE(Stored().empty()) << read.size();
    EXPECT_EQ(Logs().back(), "Sync 10.0.0.1 lldp link removed: port eth0 to sw-b Gi0/1");
  }
}

}  // namespace
}  // namespace xelb::resource
