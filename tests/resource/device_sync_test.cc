/*
 * Checks how DeviceSync reads a device, its interfaces, addresses and BGP data through a fake SNMP
 * client and merges them into the store. A synchronisation goes in a fixed order: identity, device
 * record, ports, local AS, peers; a failed first request ends it. The tests store old values that
 * differ from what the agent will report, so that kept, replaced and emptied fields can be told
 * apart afterwards. Replies are set per address in the fake, where a missing entry means a timeout
 * and an empty table is a valid answer. Scheduled runs work in the background and need
 * WaitForRunningSyncs before the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/bgp_peer.h"
#include "model/time.h"
#include "resource_fixture.h"

namespace xelb::resource {
namespace {

// The BGP4-MIB scalar bgpLocalAs. The fake looks it up under the address, a space and this OID, so
// the leading dot must match what the synchronisation asks for.
constexpr const char* kBgpLocalAs = ".1.3.6.1.2.1.15.2.0";

// A fixed time far enough back that a rewritten timestamp cannot be mistaken for a kept one. The
// last argument is the zone offset in seconds.
model::Time longAgo() { return model::Time::FromUnix(1577836800, 0, 8 * 3600); }  // 2020-01-01 08:00 +08:00

class DeviceSyncTest : public ResourceTest {
 public:
  // A stored device with everything that the inventory owns set, and values that the
  // synchronisation must empty or replace.
  model::Device StoreDevice(const std::string& ip, const std::string& name) {
    model::Device device = Identity(ip, name);
    device.Community = "private";
    device.SnmpPort = "1161";
    device.GroupID = "core_1";
    device.Label = "rack 4";
    device.Monitor = true;
    device.CreateTime = longAgo();
    device.SyncTime = longAgo();
    device.SyncOkTime = longAgo();
    // From here on come the values that must not survive: vendor, status and detect type end up
    // empty, the local AS becomes the one read or 0, and the image is chosen anew, linux.png for a
    // Linux device.
    device.Vendor = "vendor";
    device.Status = "status";
    device.DetectType = "ping";
    device.BgpLocalAs = 65999;
    device.Image = "stale.png";
    store_.SaveDevice(device);
    return device;
  }
  model::Port StorePort(const std::string& deviceIP, int64_t index, const std::string& ip) {
    // The "old-eth" name differs from the "eth" names the agent reports, which makes an
    // overwritten name visible.
    model::Port port = Interface(index, "old-eth" + std::to_string(index));
    port.ID = deviceIP + ":" + std::to_string(index);
    port.IP = ip;
    port.Descr = "stored descr " + std::to_string(index);
    port.DeviceIP = deviceIP;
    port.DeviceName = "old-name";
    port.CreateTime = longAgo();
    port.SyncTime = longAgo();
    // The agent does not supply these fields, so a synchronisation must carry them over from the
    // stored port.
    port.DescrX = "user text";
    port.LowBits = "10M";
    port.Monitor = true;
    port.GroupID = "uplinks_2";
    port.UsefullSpeed = 1000;
    store_.SavePort(port);
    return port;
  }
  // Sets successful but empty answers: local AS 0 and no peers. This gives the log line "bgp peer
  // total:0", whereas missing entries would make the requests time out.
  void AnswerWithoutBgp(const std::string& ip) {
    client_.ints[ip + " " + kBgpLocalAs] = 0;
    client_.bgpPeers[ip] = std::vector<model::BgpPeer>{};
  }
  // Tests compare the full list of lines, so the store's own failure messages are dropped first.
  // Searching backwards from position 0 matches only at the start of a line.
  std::vector<std::string> SyncLines() {
    std::vector<std::string> lines;
    for (const std::string& line : Logs())
      if (line.rfind("Store statement failed", 0) != 0) lines.push_back(line);
    return lines;
  }
};

// Covers the four fates of a port in one run: port 1 is no longer reported, port 2 gains an
// address, port 3 loses its address and port 4 is new.
TEST_F(DeviceSyncTest, RefreshesDeviceAndBringsPortsInStepWithTheInterfaces) {
  const model::Device stored = StoreDevice("10.0.0.1", "old-name");
  const model::Port port1 = StorePort("10.0.0.1", 1, "10.0.1.1");
  StorePort("10.0.0.1", 2, "");
  StorePort("10.0.0.1", 3, "10.0.3.1");  // loses its address
  client_.devices["10.0.0.1"] = Identity("10.0.0.1", "new-name");
  client_.ports["10.0.0.1"] = std::map<int64_t, model::Port>{
      {2, Interface(2, "eth2")}, {3, Interface(3, "eth3")}, {4, Interface(4, "eth4")}};
  client_.ports["10.0.0.1"]->at(2).HighSpeed = 10000;
  client_.ipTables["10.0.0.1"] = std::map<int64_t, std::string>{{2, "10.0.2.1"}, {4, "10.0.4.1"}};
  AnswerWithoutBgp("10.0.0.1");
  // Whole seconds, taken before the call, so a timestamp written within the same second still
  // passes the greater-or-equal checks.
  const int64_t before = model::Time::Now().UnixSeconds();

  auto refreshed = sync_.SyncOneDevice(stored);

  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text;
  // The first number counts the reported interfaces 2, 3 and 4, the second the stored ports 1, 2
  // and 3. The order of the lines also fixes that the ports are handled before the peers.
  EXPECT_EQ(SyncLines(), (std::vector<std::string>{
                             "Sync 10.0.0.1 ports total: 3, last sync: 3",
                             "10.0.0.1  port  1  can not success sync, maybe not exist ",
                             "Sync  10.0.0.1  get  1  new ports",
                             "Sync 10.0.0.1 bgp peer total:0",
                         }));
  // Every request used the stored community and port.
  for (const auto& call : client_.Calls()) {
    EXPECT_EQ(call.param.Community, "private") << call.method;
    EXPECT_EQ(call.param.Port, "1161") << call.method;
  }

  const model::Device device = StoredDevice("10.0.0.1");
  // The caller gets the device as it was stored, including the fields carried over from the old
  // record.
  EXPECT_EQ(AsText(device), AsText(*refreshed));
  EXPECT_EQ(device.Name, "new-name");
  EXPECT_EQ(device.Type, "Linux");
  EXPECT_EQ(device.Image, "linux.png");
  EXPECT_TRUE(device.Online);
  EXPECT_GE(device.SyncTime.UnixSeconds(), before);
  EXPECT_EQ(device.SyncOkTime, device.SyncTime) << "a success is the last successful synchronisation";
  EXPECT_EQ(device.CreateTime, longAgo());
  EXPECT_EQ(device.GroupID, "core_1");
  EXPECT_EQ(device.Community, "private");
  EXPECT_EQ(device.SnmpPort, "1161");
  EXPECT_EQ(device.Label, "rack 4");
  EXPECT_TRUE(device.Monitor);
  // The synchronisation does not carry these fields over, so their stored values are gone.
  EXPECT_EQ(device.Vendor, "");
  EXPECT_EQ(device.Status, "");
  EXPECT_EQ(device.DetectType, "");
  EXPECT_EQ(device.BgpLocalAs, 0);

  const std::vector<model::Port> ports = PortsOf("10.0.0.1");
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(AsText(ports[0]), AsText(port1)) << "a port the device no longer reports stays as it was";

  const model::Port& updated = ports[1];
  EXPECT_EQ(updated.Name, "eth2");
  // A stored description wins over the reported one, while name and MAC are replaced; only a new
  // port takes its description from the interface.
  EXPECT_EQ(updated.Descr, "stored descr 2");
  EXPECT_EQ(updated.Mac, "0:c:29:a:0:2");
  EXPECT_EQ(updated.IP, "10.0.2.1");
  EXPECT_EQ(updated.DeviceName, "new-name") << "ports take the name just read";
  EXPECT_GE(updated.SyncTime.UnixSeconds(), before);
  EXPECT_EQ(updated.CreateTime, longAgo());
  EXPECT_EQ(updated.DescrX, "user text");
  EXPECT_EQ(updated.LowBits, "10M");
  EXPECT_TRUE(updated.Monitor);
  EXPECT_EQ(updated.GroupID, "uplinks_2");
  EXPECT_EQ(updated.UsefullSpeed, 1000);
  EXPECT_EQ(updated.HighSpeed, 10000);
  EXPECT_EQ(ports[2].IP, "") << "an interface without an address loses the stored one";

  const model::Port& created = ports[3];
  EXPECT_EQ(created.ID, "10.0.0.1:4");
  EXPECT_EQ(created.Name, "eth4");
  EXPECT_EQ(created.Descr, "eth4");
  EXPECT_EQ(created.IP, "10.0.4.1");
  EXPECT_EQ(created.DeviceIP, "10.0.0.1");
  EXPECT_EQ(created.DeviceName, "new-name");
  // Equal times mark a port that has been seen only once.
  EXPECT_EQ(created.CreateTime, created.SyncTime);
  EXPECT_GE(created.CreateTime.UnixSeconds(), before);
  // A new port starts unmonitored, so the port status detection does not query it until monitoring
  // is turned on.
  EXPECT_FALSE(created.Monitor);
  EXPECT_EQ(created.DescrX, "");

  // The cache maps an address to a device name. The device's own address and those of updated
  // ports must show the new name at once, not the old one.
  store::DeviceNameCache& names = store_.Tables().deviceNameCache;
  EXPECT_EQ(names.Get("10.0.0.1"), "new-name");
  EXPECT_EQ(names.Get("10.0.2.1"), "new-name");
  EXPECT_EQ(names.Get("10.0.4.1"), std::nullopt) << "new ports' addresses are not entered";
}

// The ports of one synchronisation are one transaction: when the database refuses one of them
// (here a new port, by a trigger), the stored ports seen again are not changed either.
TEST_F(DeviceSyncTest, PortsOfOneSynchronisationAreWrittenAllOrNothing) {
  const model::Device stored = StoreDevice("10.0.0.1", "old-name");
  const model::Port port1 = StorePort("10.0.0.1", 1, "10.0.1.1");
  client_.devices["10.0.0.1"] = Identity("10.0.0.1", "new-name");
  client_.ports["10.0.0.1"] =
      std::map<int64_t, model::Port>{{1, Interface(1, "eth1")}, {2, Interface(2, "eth2")}};
  client_.ipTables["10.0.0.1"] = std::map<int64_t, std::string>{};
  AnswerWithoutBgp("10.0.0.1");
  {
    // A second connection to the same file. The trigger is part of the database, so it also acts
    // on the store's connection, and it aborts only the insert of port 2.
    auto connection = store::Connection::Open(store_.DatabasePath());
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->Exec("CREATE TRIGGER refuse_port_2 BEFORE INSERT ON ports WHEN NEW.id = '10.0.0.1:2' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }

  // A refused port write does not fail the synchronisation as a whole, so the loss shows only in
  // the stored ports.
  ASSERT_TRUE(sync_.SyncOneDevice(stored).has_value());

  const std::vector<model::Port> ports = PortsOf("10.0.0.1");
  ASSERT_EQ(ports.size(), 1u);
  // Port 1 alone would have been accepted. Its old name and old SyncTime prove that its update was
  // rolled back together with the refused insert.
  EXPECT_EQ(AsText(ports[0]), AsText(port1)) << "the port seen again keeps what was stored";
}

// A device added through the API is stored without a name until its first synchronisation.
TEST_F(DeviceSyncTest, FirstSynchronisationOfANamelessDeviceNamesItsPorts) {
  model::Device added;
  added.IP = "10.0.0.6";
  added.Community = "public";
  store_.SaveDevice(added);
  client_.devices["10.0.0.6"] = Identity("10.0.0.6", "edge-6");
  client_.ports["10.0.0.6"] = std::map<int64_t, model::Port>{{1, Interface(1, "eth1")}, {2, Interface(2, "eth2")}};
  client_.ipTables["10.0.0.6"] = std::map<int64_t, std::string>{{1, "10.0.6.1"}};
  AnswerWithoutBgp("10.0.0.6");

  ASSERT_TRUE(sync_.SyncOneDevice(added).has_value());

  const std::vector<model::Port> ports = PortsOf("10.0.0.6");
  ASSERT_EQ(ports.size(), 2u);
  // The passed device has no name, so the ports can only be named if the port step uses the record
  // just refreshed from the agent.
  for (const model::Port& port : ports) EXPECT_EQ(port.DeviceName, "edge-6") << port.ID;
}

TEST_F(DeviceSyncTest, SilentDeviceTurnsOfflineAndKeepsItsPorts) {
  model::Device stored = StoreDevice("10.0.0.9", "quiet");
  // The device must start online in the store, or the change to offline could not be seen.
  stored.Online = true;
  store_.UpdateObj(stored);
  const model::Port port = StorePort("10.0.0.9", 1, "10.0.9.1");
  const int64_t before = model::Time::Now().UnixSeconds();

  auto result = sync_.SyncOneDevice(stored);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "Request timeout (after 3 retries)");
  EXPECT_EQ(SyncLines(), std::vector<std::string>{"Sync 10.0.0.9 failed.Request timeout (after 3 retries)"});
  // Takes the old record, changes the two fields that may differ and compares the whole text, so
  // any other changed field fails the test too. SyncTime is copied because its exact value is
  // unknown.
  model::Device expected = stored;
  expected.Online = false;
  model::Device device = StoredDevice("10.0.0.9");
  EXPECT_GE(device.SyncTime.UnixSeconds(), before);
  expected.SyncTime = device.SyncTime;
  EXPECT_EQ(AsText(device), AsText(expected)) << "only Online and SyncTime change, not SyncOkTime";
  EXPECT_EQ(AsText(PortsOf("10.0.0.9")), AsText(std::vector<model::Port>{port}));
  // After a failed first request the agent is not asked for anything more, which spares the waits
  // for further timeouts.
  EXPECT_EQ(client_.KeysOf("GetPortsInformation").size() + client_.KeysOf("GetOneIntOID").size(), 0u);
}

TEST_F(DeviceSyncTest, UnreadableTablesLeavePortsAloneOrEmptyTheirAddresses) {
  const model::Device stored = StoreDevice("10.0.0.2", "sw");
  StorePort("10.0.0.2", 1, "10.0.1.1");
  StorePort("10.0.0.2", 2, "10.0.2.1");
  client_.devices["10.0.0.2"] = Identity("10.0.0.2", "sw");
  AnswerWithoutBgp("10.0.0.2");

  // Neither table answers: the interfaces count as none, so every stored port is only logged.
  const std::vector<model::Port> before = PortsOf("10.0.0.2");
  // An unreadable interface table does not fail the synchronisation. Stored ports must survive it,
  // because no answer is no proof that they are gone.
  EXPECT_TRUE(sync_.SyncOneDevice(stored).has_value());
  EXPECT_TRUE(Logged("Sync 10.0.0.2 ports total: 0, last sync: 2"));
  EXPECT_TRUE(Logged("10.0.0.2  port  1  can not success sync, maybe not exist "));
  EXPECT_TRUE(Logged("10.0.0.2  port  2  can not success sync, maybe not exist "));
  EXPECT_EQ(AsText(PortsOf("10.0.0.2")), AsText(before));

  // Only the address table fails: the ports are updated without addresses, and the step
  // reports the error.
  client_.ports["10.0.0.2"] = std::map<int64_t, model::Port>{{1, Interface(1, "eth1")}, {2, Interface(2, "eth2")}};
  // Calls the step directly because its result names the address table's error. The fake still has
  // no address table for this device, so that request times out.
  auto step = sync_.syncDevicePorts(stored, snmp::SNMPParam{"private", "1161", ""});
  ASSERT_FALSE(step.addressTable.has_value());
  EXPECT_EQ(step.addressTable.error().text, "Request timeout (after 3 retries)");
  // Keeps a failed table apart from a deletion, which would stop the synchronisation.
  EXPECT_FALSE(step.deviceDeleted);
  for (const model::Port& port : PortsOf("10.0.0.2")) {
    EXPECT_EQ(port.IP, "") << port.ID;
    EXPECT_EQ(port.Name, "eth" + std::to_string(port.Index));
  }
}

model::BgpPeer peerRow(const std::string& src, const std::string& remote, int64_t remoteAs, int64_t state) {
  model::BgpPeer peer;
  peer.SrcAddr = src;
  peer.PeerLocalAddr = src;
  peer.PeerRemoteAddr = remote;
  peer.PeerRemoteAs = remoteAs;
  peer.PeerState = state;
  peer.PeerVersion = "4";
  peer.SyncTime = model::Time::Now();
  return peer;
}

// The local AS is read first and decides whether peers are handled at all. In the first case the
// peer table would answer, yet nothing is stored or logged.
TEST_F(DeviceSyncTest, BgpStepStoresPeersByTheirIdWithTheLocalAs) {
  struct Case {
    const char* name;
    bool localAsAnswers;
    bool tableAnswers;
    std::vector<std::string> lines;  // the BGP lines logged
    int64_t bgpLocalAs;              // stored with the device
    size_t peers;                    // stored peers afterwards
  };
  const std::vector<Case> cases = {
      {"local AS unreadable: nothing", false, true, {}, 0, 0},
      {"peer table unreadable", true, false, {"Sync 10.0.0.3 bgp error:Request timeout (after 3 retries)"}, 65001, 0},
      {"two peers", true, true, {"Sync 10.0.0.3 bgp peer total:2"}, 65001, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the fixture so that a case does not see the device or peers of the one before. The
    // BGP replies are cleared as well, or an earlier answer could hide a missing one.
    TearDown();
    SetUp();
    client_.bgpPeers.clear();
    client_.ints.clear();
    const model::Device stored = StoreDevice("10.0.0.3", "rtr");
    client_.devices["10.0.0.3"] = Identity("10.0.0.3", "rtr");
    // Empty maps are answers without entries, so the port step succeeds and only the BGP replies
    // differ between the cases.
    client_.ports["10.0.0.3"] = std::map<int64_t, model::Port>{};
    client_.ipTables["10.0.0.3"] = std::map<int64_t, std::string>{};
    if (c.localAsAnswers) client_.ints[std::string("10.0.0.3 ") + kBgpLocalAs] = 65001;
    if (c.tableAnswers)
      client_.bgpPeers["10.0.0.3"] = std::vector<model::BgpPeer>{peerRow("10.0.0.3", "10.9.0.1", 65002, 6),
                                                                  peerRow("10.0.0.3", "10.9.0.2", 65003, 1)};

    auto refreshed = sync_.SyncOneDevice(stored);

    ASSERT_TRUE(refreshed.has_value());
    std::vector<std::string> bgpLines;
    for (const std::string& line : SyncLines())
      if (line.find("bgp") != std::string::npos) bgpLines.push_back(line);
    EXPECT_EQ(bgpLines, c.lines);
    EXPECT_EQ(refreshed->BgpLocalAs, c.bgpLocalAs);
    EXPECT_EQ(StoredDevice("10.0.0.3").BgpLocalAs, c.bgpLocalAs);
    std::vector<model::BgpPeer> peers;
    store_.GetAll(peers);
    EXPECT_EQ(peers.size(), c.peers);
  }

  // The same peer seen again keeps one record, its fields replaced.
  client_.bgpPeers["10.0.0.3"] = std::vector<model::BgpPeer>{peerRow("10.0.0.3", "10.9.0.1", 65002, 3)};
  ASSERT_TRUE(sync_.SyncOneDevice(StoredDevice("10.0.0.3")).has_value());
  std::vector<model::BgpPeer> peers;
  store_.GetAll(peers);
  ASSERT_EQ(peers.size(), 2u) << "a peer no longer reported stays stored";
  // Picks the record by ID, so the test does not depend on the order in which the store returns
  // the peers.
  const auto& seen = peers[0].ID == "10.0.0.3:10.9.0.1" ? peers[0] : peers[1];
  EXPECT_EQ(seen.ID, "10.0.0.3:10.9.0.1");
  EXPECT_EQ(seen.LocalAs, 65001);
  EXPECT_EQ(seen.PeerState, 3);
  EXPECT_EQ(seen.PeerRemoteAs, 65002);
}

// A fake agent whose reply to one request comes after a user deleted the device, as when the
// device is deleted through the API while its synchronisation waits for the agent.
class DeletingClient : public snmp::test::FakeClient {
 public:
  // The name must equal one of the overridden methods exactly, otherwise nothing is deleted. The
  // store is held by reference and must outlive this client.
  DeletingClient(const store::Store& store, std::string deleteDuring)
      : store_(store), deleteDuring_(std::move(deleteDuring)) {}

  base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const snmp::SNMPParam& param) override {
    // The deletion comes before the base class produces the reply, so the synchronisation receives
    // its answer, or its timeout, when the record is already gone.
    deleteOn("GetDeviceInfo", ip);
    return FakeClient::GetDeviceInfo(ip, param);
  }
  base::Expected<std::map<int64_t, std::string>> GetIPTable(const std::string& ip,
                                                            const snmp::SNMPParam& param) override {
    deleteOn("GetIPTable", ip);
    return FakeClient::GetIPTable(ip, param);
  }
  base::Expected<int64_t> GetOneIntOID(const std::string& ip, const std::string& oid,
                                       const snmp::SNMPParam& param) override {
    deleteOn("GetOneIntOID", ip);
    return FakeClient::GetOneIntOID(ip, oid, param);
  }
  base::Expected<std::vector<model::BgpPeer>> GetBGPPeerTable(const std::string& ip,
                                                              const snmp::SNMPParam& param) override {
    deleteOn("GetBGPPeerTable", ip);
    return FakeClient::GetBGPPeerTable(ip, param);
  }

 private:
  // A separate void function because ASSERT macros return from the function they stand in and
  // cannot be used in one that returns a value.
  void deleteOn(const std::string& method, const std::string& ip) {
    if (method == deleteDuring_) {
      // DeleteDevice returns a value only on failure, so an empty result means the device was
      // deleted.
      ASSERT_FALSE(store_.DeleteDevice(model::Device{.IP = ip}).has_value());
    }
  }
  const store::Store& store_;
  const std::string deleteDuring_;
};

TEST_F(DeviceSyncTest, DeviceDeletedWhileItSynchronisesStaysDeleted) {
  struct Case {
    // Moving the deletion from request to request tests each write that follows. The silent agent
    // is a case of its own, since marking a device offline is a write too and could bring the
    // record back.
    const char* deleteDuring;  // the request whose reply comes after the deletion
    bool agentAnswers;
  };
  // Before any write; after the device's write; after the ports' write; before the peers' write.
  const std::vector<Case> cases = {
      {"GetDeviceInfo", false}, {"GetDeviceInfo", true}, {"GetIPTable", true},
      {"GetOneIntOID", true},   {"GetBGPPeerTable", true},
  };
  const std::string stopped =
      "Sync 10.0.0.7 stopped: the device was deleted meanwhile, nothing of it is written back";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deleteDuring) + (c.agentAnswers ? ", agent answers" : ", agent silent"));
    TearDown();
    SetUp();
    const model::Device stored = StoreDevice("10.0.0.7", "rtr7");
    StorePort("10.0.0.7", 1, "10.0.7.1");
    DeletingClient client(store_, c.deleteDuring);
    if (c.agentAnswers) {
      client.devices["10.0.0.7"] = Identity("10.0.0.7", "rtr7");
      client.ports["10.0.0.7"] = std::map<int64_t, model::Port>{{1, Interface(1, "eth1")}, {2, Interface(2, "eth2")}};
      client.ipTables["10.0.0.7"] = std::map<int64_t, std::string>{{1, "10.0.7.1"}};
      client.ints[std::string("10.0.0.7 ") + kBgpLocalAs] = 65007;
      client.bgpPeers["10.0.0.7"] = std::vector<model::BgpPeer>{peerRow("10.0.0.7", "10.9.0.1", 65002, 6)};
    }
    // The fixture's own sync_ uses client_, so a local one is needed to talk to the deleting
    // client.
    DeviceSync sync(store_, client, catalogue_);

    auto result = sync.SyncOneDevice(stored);

    ASSERT_FALSE(result.has_value());
    // The deletion is reported even where the agent was silent, in place of the timeout error.
    EXPECT_EQ(result.error().text, "Device 10.0.0.7 was deleted during its synchronisation");
    // Reading a device that is not stored gives an empty record, hence the check on the address.
    EXPECT_EQ(StoredDevice("10.0.0.7").IP, "") << "the device is not written back";
    EXPECT_TRUE(PortsOf("10.0.0.7").empty()) << "nor its ports";
    std::vector<model::BgpPeer> peers;
    store_.GetAll(peers);
    EXPECT_TRUE(peers.empty()) << "nor its peers";
    const std::vector<std::string> lines = SyncLines();
    // Exactly one line, so the synchronisation stops at the first step that notices the deletion
    // and later steps do not report it again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), stopped), 1);
  }
}

// One device answers and one stays silent, which shows that a failure does not keep the run from
// finishing the other device.
TEST_F(DeviceSyncTest, ScheduledRunSynchronisesEveryStoredDevice) {
  StoreDevice("10.0.0.4", "answers");
  StoreDevice("10.0.0.5", "silent");
  client_.devices["10.0.0.4"] = Identity("10.0.0.4", "answers-now");
  client_.ports["10.0.0.4"] = std::map<int64_t, model::Port>{{1, Interface(1, "eth1")}};
  client_.ipTables["10.0.0.4"] = std::map<int64_t, std::string>{};
  AnswerWithoutBgp("10.0.0.4");

  sync_.syncDevices();
  // syncDevices only starts the work, so without this wait the checks could read the old records.
  sync_.WaitForRunningSyncs();

  EXPECT_TRUE(StoredDevice("10.0.0.4").Online);
  EXPECT_EQ(StoredDevice("10.0.0.4").Name, "answers-now");
  EXPECT_EQ(PortsOf("10.0.0.4").size(), 1u);
  EXPECT_FALSE(StoredDevice("10.0.0.5").Online);
  EXPECT_TRUE(Logged("Sync 10.0.0.5 failed.Request timeout (after 3 retries)"));
}

// A run that comes while the previous run still synchronises a device skips that device with one
// line, and the two never read one device at once; once it is done, the next run takes it again.
TEST_F(DeviceSyncTest, ScheduledRunSkipsADeviceItsPreviousRunStillSynchronises) {
  // The gated client knows no device, so once the gate opens a synchronisation ends at
  // GetDeviceInfo. Counting that request therefore counts the synchronisations.
  snmp::test::GatedClient gated;
  DeviceSync sync(store_, gated, catalogue_);
  StoreDevice("10.0.0.4", "slow");
  sync.syncDevices();
  // Makes sure the first run is waiting for the agent before the next two start, so both must skip
  // the device.
  gated.AwaitWaiting(1);
  sync.syncDevices();
  sync.syncDevices();
  gated.Open();
  sync.WaitForRunningSyncs();
  EXPECT_EQ(std::ranges::count(Logs(), "Sync 10.0.0.4 skipped: its previous synchronisation is still in progress"), 2);
  EXPECT_EQ(gated.KeysOf("GetDeviceInfo"), std::vector<std::string>{"10.0.0.4"});
  EXPECT_EQ(gated.PeakPerDevice(), 1);
  // The gate stays open, so this run gets its reply without another Open. It also shows that the
  // mark of a device in progress is removed after a failed synchronisation.
  sync.syncDevices();
  sync.WaitForRunningSyncs();
  EXPECT_EQ(gated.KeysOf("GetDeviceInfo").size(), 2u);
}

// Unlike the detection services, this one has no default schedule and must not start without one.
// The variable is removed first in case the environment sets it.
TEST_F(DeviceSyncTest, ServiceNeedsItsSchedule) {
  unsetenv("DeviceSyncConfig");
  sync_.StartDevicesSyncService();
  EXPECT_EQ(SyncLines(), std::vector<std::string>{"invalid config DeviceSyncConfig, DevicesSyncService will not start"});
}

}  // namespace
}  // namespace xelb::resource
