/*
 * Checks how the monitoring server's own addresses are treated at start: discovery of a single
 * agent, PreInit, which protects the addresses, stores the devices that answer and chooses the
 * home-page port, and StartSubSys, whose services must follow in order. Answering gives the fake
 * client an agent to play. The store's own PreInit has to run before the resource one, since it
 * seeds the shared tables. A second Store on the same home plays the next start of the program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/port_monitor.h"
#include "resource/discover.h"
#include "resource/resource.h"
#include "resource_fixture.h"

namespace xelb::resource {
namespace {

constexpr const char* kBgpLocalAs = ".1.3.6.1.2.1.15.2.0";

class ResourceStartTest : public ResourceTest {
 public:
  // An agent at `ip` answering to "public" with one interface carrying `ip` and one without
  // an address.
  void Answering(const std::string& ip, const std::string& name) {
    client_.devices[ip] = Identity(ip, name);
    client_.ports[ip] = std::map<int64_t, model::Port>{{1, Interface(1, "lo")}, {2, Interface(2, "eth0")}};
    // Maps ifIndex to address; interface 2 has no entry, which is how it stays without one.
    client_.ipTables[ip] = std::map<int64_t, std::string>{{1, ip}};
    // A zero AS and an empty peer list are successful answers, those of a device without BGP.
    client_.ints[ip + " " + kBgpLocalAs] = 0;
    client_.bgpPeers[ip] = std::vector<model::BgpPeer>{};
  }
};

TEST_F(ResourceStartTest, DiscoveryTriesPublicAndFillsTheNameCache) {
  Answering("10.0.0.1", "host-a");

  std::optional<model::Device> found = DiscoverDevice("10.0.0.1", client_, store_.Tables().deviceNameCache);
  // No agent is set up at this address. As the last request made, it is also the one that
  // Calls().back() shows below.
  std::optional<model::Device> missing = DiscoverDevice("10.0.0.2", client_, store_.Tables().deviceNameCache);

  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Community, "public");
  EXPECT_TRUE(found->Monitor);
  EXPECT_GT(found->CreateTime.UnixSeconds(), 0);
  EXPECT_EQ(found->Name, "host-a");
  EXPECT_EQ(store_.Tables().deviceNameCache.Get("10.0.0.1"), "host-a");
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(client_.Calls().back().param.Community, "public");
  EXPECT_EQ(client_.Calls().back().param.Port, "");
  // An address that does not answer is no event for the log.
  EXPECT_TRUE(Logs().empty());
  std::vector<model::Device> stored;
  store_.GetAll(stored);
  EXPECT_TRUE(stored.empty()) << "discovery saves nothing";
}

TEST_F(ResourceStartTest, ServerAddressesAreProtectedAndTheAnsweringOnesAdded) {
  store_.PreInit();  // the store's own seeding: groups, the server list from the setting
  // Must follow the store's PreInit, which fills the same list.
  store_.Tables().NMSServerIPs = {"10.0.0.1", "10.0.0.2"};
  Answering("10.0.0.1", "nms");

  PreInit(store_, client_, sync_);

  // Protection does not depend on an answer: the silent second address gets it too.
  EXPECT_EQ(store_.Tables().ProtectedID.count("10.0.0.1"), 1u);
  EXPECT_EQ(store_.Tables().ProtectedID.count("10.0.0.2"), 1u);
  const model::Device device = StoredDevice("10.0.0.1");
  EXPECT_EQ(device.GroupID, "NMS 服务器_1");
  EXPECT_EQ(device.Community, "public");
  EXPECT_TRUE(device.Online);
  EXPECT_TRUE(device.Monitor);
  // The image comes from the catalogue row that SetUp adds for the agent's OID.
  EXPECT_EQ(device.Image, "linux.png");
  // StoredDevice returns an empty record when nothing is found, so an empty IP means not stored.
  EXPECT_EQ(StoredDevice("10.0.0.2").IP, "");
  for (const std::string& line : Logs()) EXPECT_EQ(line.find("10.0.0.2"), std::string::npos) << line;

  // The port carrying the first address becomes the monitored home-page port.
  const std::vector<model::Port> ports = PortsOf("10.0.0.1");
  // PortsOf sorts by index, so ports[0] is interface 1, the one with the address.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_TRUE(ports[0].Monitor);
  EXPECT_FALSE(ports[1].Monitor);
  auto homePage = store_.Tables().DefaultRTPMHomePage();
  ASSERT_TRUE(homePage.has_value());
  EXPECT_EQ(homePage->ID, "10.0.0.1:1");
  EXPECT_EQ(homePage->DeviceName, "nms");
  EXPECT_EQ(homePage->PortName, "lo");
  EXPECT_EQ(homePage->Type, model::kRTPMHomePage);
  std::vector<model::PortMonitor> monitors;
  store_.GetAll(monitors);
  // Compares whole records: the home page is the one monitor stored, with the same contents.
  EXPECT_EQ(AsText(monitors), AsText(std::vector<model::PortMonitor>{*homePage}));
}

TEST_F(ResourceStartTest, EmptyEntriesOfTheServerListAreSkipped) {
  Answering("10.0.0.1", "nms");
  for (const char* setting : {",10.0.0.1", "10.0.0.1,", " ,10.0.0.1,\t, "}) {
    SCOPED_TRACE(setting);
    // Each setting needs an empty home and an empty log, which the framework gives only once per
    // test. The fake client is not reset, so the agent set up above answers in every round.
    TearDown();
    SetUp();
    // Another device with a port that has no address: an empty server address would take it
    // for a port of the server itself.
    store_.SaveDevice(Identity("10.0.0.5", "other"));
    model::Port other = Interface(1, "eth1");
    other.ID = "10.0.0.5:1";
    other.DeviceIP = "10.0.0.5";
    store_.SavePort(other);
    // Set before PreInit reads it and removed right after, so that later tests do not see it.
    setenv("NMSServerIPs", setting, 1);
    store::Store store(home_);  // fresh shared tables: no home page chosen yet
    // The fixture's sync_ is bound to store_, so this store needs one of its own.
    DeviceSync sync(store, client_, catalogue_);

    store.PreInit();
    PreInit(store, client_, sync);
    unsetenv("NMSServerIPs");

    EXPECT_EQ(store.Tables().NMSServerIPs, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(store.Tables().ProtectedID.count(""), 0u);
    std::vector<std::string> skipped;
    for (const std::string& line : Logs())
      if (line.find("empty entries") != std::string::npos) skipped.push_back(line);
    // One line however many entries were empty: the last setting has three blank ones around the
    // address.
    EXPECT_EQ(skipped.size(), 1u);
    // PortsOf reads through store_, which shares the home directory and so sees what the local
    // store wrote.
    for (const model::Port& port : PortsOf("10.0.0.5")) EXPECT_FALSE(port.Monitor) << port.ID;
    const std::vector<model::Port> server = PortsOf("10.0.0.1");
    ASSERT_EQ(server.size(), 2u);
    EXPECT_TRUE(server[0].Monitor);
    EXPECT_FALSE(server[1].Monitor) << "the server's port without an address stays unmonitored";
    std::vector<model::PortMonitor> monitors;
    store.GetAll(monitors);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].ID, "10.0.0.1:1");
  }
}

TEST_F(ResourceStartTest, StoredDeviceAndHomePageAreLeftAsTheyAre) {
  store_.PreInit();
  store_.Tables().NMSServerIPs = {"10.0.0.1"};
  Answering("10.0.0.1", "nms");
  PreInit(store_, client_, sync_);
  // A copy, kept to compare with what the second store reads back.
  const auto chosen = store_.Tables().DefaultRTPMHomePage();
  ASSERT_TRUE(chosen.has_value());

  // The next start: the device is stored and the home page is read back by the store.
  store::Store restarted(home_);
  restarted.PreInit();
  restarted.Tables().NMSServerIPs = {"10.0.0.1"};
  // Knows no agent but records each request, so an empty call list proves that none was tried.
  snmp::test::FakeClient silent;
  DeviceSync restartedSync(restarted, silent, catalogue_);
  PreInit(restarted, silent, restartedSync);

  EXPECT_TRUE(silent.Calls().empty()) << "a stored server is neither discovered nor synchronised";
  EXPECT_EQ(restarted.Tables().ProtectedID.count("10.0.0.1"), 1u);
  ASSERT_TRUE(restarted.Tables().DefaultRTPMHomePage().has_value());
  EXPECT_EQ(AsText(*restarted.Tables().DefaultRTPMHomePage()), AsText(*chosen));
  std::vector<model::PortMonitor> monitors;
  restarted.GetAll(monitors);
  // The second start adds no further monitor for the same port.
  EXPECT_EQ(monitors.size(), 1u);
}

TEST_F(ResourceStartTest, SubsystemStartsItsServicesInOrder) {
  // Without this setting the periodic service refuses to start and logs one line, which gives it a
  // place in the order below.
  unsetenv("DeviceSyncConfig");
  store_.PreInit();
  store_.Tables().NMSServerIPs = {"10.0.0.1"};
  Answering("10.0.0.1", "nms");
  // Both callbacks only log, so the log shows when each was called.
  DetectionServices detection{
      .startDeviceOfflineDetect = [] { base::Log("offline detection started"); },
      .startPortStatusDetect = [] { base::Log("port status detection started"); },
  };

  StartSubSys(store_, client_, sync_, detection);

  std::vector<std::string> order;
  // The refusal says "will not start", which "started" does not match, so it is picked by the
  // service's name.
  for (const std::string& line : Logs()) {
    if (line.find("started") != std::string::npos || line.find("DevicesSyncService") != std::string::npos ||
        line.find("ports total") != std::string::npos)
      order.push_back(line);
  }
  // The log is read without waiting, so the server's first synchronisation must be over when
  // StartSubSys returns, and before either detection starts.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Sync 10.0.0.1 ports total: 2, last sync: 0",
                       "invalid config DeviceSyncConfig, DevicesSyncService will not start",
                       "offline detection started",
                       "port status detection started",
                   }));
}

}  // namespace
}  // namespace xelb::resource
