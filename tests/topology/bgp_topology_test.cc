/*
 * Checks how BGP peer records become a topology graph, either of whole AS or as seen from inside
 * one AS. Records made by peer() go to the builders together with nameOf, and nodes() and edges()
 * flatten the resulting graph into strings, so that one comparison covers content, counters and
 * list order. The last test takes the same path from a store, with the names coming from its
 * device name cache.
 */
#include "topology/bgp_topology.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace xelb::topology {
namespace {

// ParseID runs last, so the addresses and AS numbers are already set when it is called.
model::BgpPeer peer(const std::string& src, int64_t localAs, const std::string& remote, int64_t remoteAs) {
  model::BgpPeer p;
  p.SrcAddr = src;
  p.LocalAs = localAs;
  p.PeerRemoteAddr = remote;
  p.PeerRemoteAs = remoteAs;
  p.ParseID();
  return p;
}

// Managed devices have names in the cache; other addresses are drawn under their text.
const std::map<std::string, std::string> kNames = {{"10.0.0.1", "core-a"}, {"10.0.0.2", "core-b"},
                                                   {"10.0.0.3", "edge-c"}};
std::string nameOf(const std::string& address) {
  auto found = kNames.find(address);
  return found != kNames.end() ? found->second : address;
}

// "id:label:counter" per node and "id:from>to:counter" per edge, in list order.
std::vector<std::string> nodes(const model::Topo& topo) {
  std::vector<std::string> out;
  // Four fields are joined: "100:AS 100:as:2" is ID 100, label "AS 100", type "as" and counter 2.
  // Nodes must hold a list by now, as the optional is dereferenced here.
  for (const auto& n : *topo.Nodes) out.push_back(n.ID + ":" + n.Label + ":" + n.Type + ":" + std::to_string(n.Counter));
  return out;
}
std::vector<std::string> edges(const model::Topo& topo) {
  std::vector<std::string> out;
  for (const auto& e : *topo.Edges) out.push_back(e.ID + ":" + e.From + ">" + e.To + ":" + std::to_string(e.Counter));
  return out;
}

// Both directions of a peering must give one ID, with the smaller AS first; otherwise the records
// of its two ends would make two edges.
TEST(BgpTopology, EdgeIdIsOrderedAndSymmetric) {
  EXPECT_EQ(getAsEdgeID(200, 100), "100:200");
  EXPECT_EQ(getAsEdgeID(100, 200), "100:200");
  EXPECT_EQ(getAsEdgeID(100, 100), "100:100");
}

struct AsViewCase {
  const char* name;
  std::vector<model::BgpPeer> peers;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
};

TEST(BgpTopology, AsLevelView) {
  const AsViewCase cases[] = {
      {"no records", {}, {}, {}},
      {"two devices listing each other: one edge counted twice, directed by the first record",
       {peer("10.0.0.2", 200, "10.0.0.1", 100), peer("10.0.0.1", 100, "10.0.0.2", 200)},
       {"200:AS 200:as:1", "100:AS 100:as:1"},
       {"100:200:200>100:2"}},
      {"an unmanaged peer address counts under its text",
       {peer("10.0.0.1", 100, "192.0.2.9", 300)},
       {"100:AS 100:as:1", "300:AS 300:as:1"},
       {"100:300:100>300:1"}},
      {"two devices of one AS peering with one remote address",
       {peer("10.0.0.1", 100, "192.0.2.9", 300), peer("10.0.0.2", 100, "192.0.2.9", 300)},
       {"100:AS 100:as:2", "300:AS 300:as:1"},
       {"100:300:100>300:2"}},
      {"a peering inside one AS is an edge to itself",
       {peer("10.0.0.1", 100, "10.0.0.2", 100)},
       {"100:AS 100:as:2"},
       {"100:100:100>100:1"}},
  };
  for (const auto& c : cases) {
    model::Topo topo = BuildBGPASTopology(c.peers, nameOf);
    // Stops before the helpers dereference the lists. With no records the lists must still be set,
    // only empty.
    ASSERT_TRUE(topo.Nodes.has_value() && topo.Edges.has_value()) << c.name;
    EXPECT_EQ(nodes(topo), c.nodes) << c.name;
    EXPECT_EQ(edges(topo), c.edges) << c.name;
    EXPECT_TRUE(topo.ID.empty() && topo.Name.empty() && topo.Positions.empty()) << c.name;
  }
}

TEST(BgpTopology, OneAsViewPutsDevicesFirstAndCountsPerDevice) {
  std::vector<model::BgpPeer> peers = {peer("10.0.0.1", 100, "192.0.2.9", 300),
                                       peer("10.0.0.2", 100, "192.0.2.9", 300)};
  model::Topo topo = BuildBGPOneASTopology(peers, "100", nameOf);
  EXPECT_EQ(nodes(topo), (std::vector<std::string>{"core-a:core-a:device:0", "core-b:core-b:device:0",
                                                   "300:AS 300:as:1"}));
  EXPECT_EQ(edges(topo), (std::vector<std::string>{"core-a:300:core-a>300:1", "core-b:300:core-b>300:1"}));

  // Records of other AS change nothing, wherever they fall in the store's order.
  std::vector<model::BgpPeer> mixed = {peer("10.0.0.3", 300, "10.0.0.1", 100), peers[0],
                                       peer("10.0.0.3", 300, "10.0.0.2", 100), peers[1]};
  model::Topo again = BuildBGPOneASTopology(mixed, "100", nameOf);
  EXPECT_EQ(nodes(again), nodes(topo));
  EXPECT_EQ(edges(again), edges(topo));
}

TEST(BgpTopology, OneAsViewSelectsByExactDecimalText) {
  std::vector<model::BgpPeer> peers = {peer("10.0.0.1", 100, "10.0.0.2", 100)};
  // "0100" equals 100 as a number but still selects nothing, and blanks are not trimmed.
  for (const char* aas : {"200", "0100", " 100", "100 ", ""}) {
    model::Topo topo = BuildBGPOneASTopology(peers, aas, nameOf);
    EXPECT_TRUE(topo.Nodes->empty() && topo.Edges->empty()) << "'" << aas << "'";
  }
  // The selected AS has a node of its own only when a device peers inside it.
  model::Topo inside = BuildBGPOneASTopology(peers, "100", nameOf);
  // core-b is only the remote end of this record, so it gets no device node and is counted in the
  // node of AS 100 instead.
  EXPECT_EQ(nodes(inside), (std::vector<std::string>{"core-a:core-a:device:0", "100:AS 100:as:1"}));
}

// The store-backed views read the stored records and name devices through the cache.
TEST(BgpTopology, StoredPeersNamedThroughTheDeviceNameCache) {
  // The process ID keeps test runs that overlap in time in separate directories.
  std::string home = ::testing::TempDir() + "xelb-topology-" + std::to_string(getpid());
  std::filesystem::create_directories(home + "/db");
  store::Store store(home);
  EXPECT_TRUE(GetBGPASTopology(store).Nodes->empty());  // no table yet: empty, no error
  store.SaveOrUpdateBGPPeer(peer("10.0.0.1", 100, "10.0.0.2", 200));
  store.SaveOrUpdateBGPPeer(peer("10.0.0.1", 100, "10.0.0.2", 200));  // the same peer once more
  store.Tables().deviceNameCache.Set("10.0.0.1", "core-a");
  EXPECT_EQ(nodes(GetBGPASTopology(store)), (std::vector<std::string>{"100:AS 100:as:1", "200:AS 200:as:1"}));
  // The counter stays at 1, which shows that saving the same peer twice left one record.
  EXPECT_EQ(edges(GetBGPASTopology(store)), std::vector<std::string>{"100:200:100>200:1"});
  EXPECT_EQ(nodes(GetBGPOneASTopology(store, "100")),
            (std::vector<std::string>{"core-a:core-a:device:0", "200:AS 200:as:1"}));
  // The checks above are all EXPECT, which do not leave the test on failure, so a failed one still
  // reaches this cleanup.
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace xelb::topology
