/*
 * Turns BGP peer records into graphs of nodes and counted edges. Each builder walks the records
 * once, feeding a MemberSets with the names seen per AS and an EdgeTable with the links, then
 * moves both into a Topo. Both helpers pair a vector, which keeps first-seen order, with a hash
 * container for lookup, so the output order depends only on the record order. The Get functions
 * load the peers from the store and supply a cache-backed name lookup to the builders.
 */
#include "topology/bgp_topology.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace xelb::topology {
namespace {

// Insertion-ordered sets of names per AS, so that the node order follows the records.
class MemberSets {
 public:
  void Add(int64_t as, const std::string& name) {
    auto [it, inserted] = members_.try_emplace(as);
    // Only a new AS enters order_, so AppendNodes emits each AS once and its at() lookup finds
    // every entry.
    if (inserted) order_.push_back(as);
    it->second.insert(name);
  }
  void AppendNodes(std::vector<model::TNode>& nodes) const {
    for (int64_t as : order_) {
      std::string id = std::to_string(as);
      nodes.push_back(model::TNode{.ID = id, .Name = id, .Label = "AS " + id, .Type = "as", .Image = "",
                                   .Counter = static_cast<int64_t>(members_.at(as).size())});
    }
  }

 private:
  std::vector<int64_t> order_;
  std::unordered_map<int64_t, std::unordered_set<std::string>> members_;
};

// Edges by ID in first-seen order; the first record of an ID fixes its direction.
class EdgeTable {
 public:
  void Count(const std::string& id, const std::string& from, const std::string& to) {
    // The size before the push is the new edge's position; for a known ID the stored position
    // stays and only the counter rises.
    auto [it, inserted] = index_.try_emplace(id, edges_.size());
    if (inserted) edges_.push_back(model::Edge{.ID = id, .From = from, .To = to, .Counter = 0});
    ++edges_[it->second].Counter;
  }
  // Moves the edges out while index_ keeps its positions, so Count must not be called afterwards.
  std::vector<model::Edge> Take() { return std::move(edges_); }

 private:
  std::vector<model::Edge> edges_;
  std::unordered_map<std::string, size_t> index_;
};

std::vector<model::BgpPeer> allPeers(const store::Store& store) {
  std::vector<model::BgpPeer> peers;
  store.GetAll(peers);
  return peers;
}

// The returned function holds a reference to the store and must not outlive it.
DisplayNameOf cachedNames(const store::Store& store) {
  return [&store](const std::string& address) {
    return store.Tables().deviceNameCache.Get(address).value_or(address);
  };
}

}  // namespace

std::string getAsEdgeID(int64_t a, int64_t b) {
  return std::to_string(std::min(a, b)) + ":" + std::to_string(std::max(a, b));
}

model::Topo BuildBGPASTopology(const std::vector<model::BgpPeer>& peers, const DisplayNameOf& displayName) {
  MemberSets members;
  EdgeTable edges;
  for (const model::BgpPeer& peer : peers) {
    members.Add(peer.LocalAs, displayName(peer.SrcAddr));
    members.Add(peer.PeerRemoteAs, displayName(peer.PeerRemoteAddr));
    // Records 200 to 100 and then 100 to 200 share the ID "100:200": one edge from 200 to 100 with
    // Counter 2.
    edges.Count(getAsEdgeID(peer.LocalAs, peer.PeerRemoteAs), std::to_string(peer.LocalAs),
                std::to_string(peer.PeerRemoteAs));
  }
  model::Topo topo;
  topo.Nodes.emplace();
  members.AppendNodes(*topo.Nodes);
  topo.Edges = edges.Take();
  return topo;
}

model::Topo BuildBGPOneASTopology(const std::vector<model::BgpPeer>& peers, const std::string& aas,
                                  const DisplayNameOf& displayName) {
  std::vector<std::string> devices;
  std::unordered_set<std::string> seenDevices;
  MemberSets remotes;
  EdgeTable edges;
  for (const model::BgpPeer& peer : peers) {
    // Compared as text, so "0100" does not select AS 100.
    if (std::to_string(peer.LocalAs) != aas) continue;
    std::string device = displayName(peer.SrcAddr);
    if (seenDevices.insert(device).second) devices.push_back(device);
    remotes.Add(peer.PeerRemoteAs, displayName(peer.PeerRemoteAddr));
    std::string remoteAs = std::to_string(peer.PeerRemoteAs);
    edges.Count(device + ":" + remoteAs, device, remoteAs);
  }
  model::Topo topo;
  topo.Nodes.emplace();
  for (const std::string& device : devices) {
    topo.Nodes->push_back(model::TNode{.ID = device, .Name = device, .Label = device, .Type = "device",
                                       .Image = "", .Counter = 0});
  }
  // The chosen AS gets a node of its own only when it also occurs as a remote AS.
  remotes.AppendNodes(*topo.Nodes);
  topo.Edges = edges.Take();
  return topo;
}

model::Topo GetBGPASTopology(const store::Store& store) {
  return BuildBGPASTopology(allPeers(store), cachedNames(store));
}

model::Topo GetBGPOneASTopology(const store::Store& store, const std::string& aas) {
  return BuildBGPOneASTopology(allPeers(store), aas, cachedNames(store));
}

}  // namespace xelb::topology
