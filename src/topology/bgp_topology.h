// The BGP autonomous-system graphs drawn from the stored BGP peer records.
//
// Both views are computed anew from the records given, in the order given; nothing is stored.
// A device is known in a graph by its display name: the device-name cache's name for its
// address, or the address itself. Edge and AS node lists come in first-seen order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/bgp_peer.h"
#include "model/topo.h"
#include "store/store.h"

namespace xelb::topology {

// The display name of an address.
using DisplayNameOf = std::function<std::string(const std::string& address)>;

// The ID of the edge between two AS: the smaller number, ":", the larger ("100:100" for equal).
std::string getAsEdgeID(int64_t a, int64_t b);

// The AS-level view: one "as" node per AS with the count of distinct names seen in it, one edge
// per AS pair, directed as the first record of the pair, counting the records of the pair.
// Nodes and Edges are always set (empty lists when there are no records).
model::Topo BuildBGPASTopology(const std::vector<model::BgpPeer>& peers, const DisplayNameOf& displayName);

// The view around one AS: the records whose LocalAs in decimal equals `aas` exactly; one "device"
// node per local device name, then one "as" node per remote AS, and one edge per device and
// remote AS counting their records.
model::Topo BuildBGPOneASTopology(const std::vector<model::BgpPeer>& peers, const std::string& aas,
                                  const DisplayNameOf& displayName);

// The two views over every stored peer record, names from the store's device-name cache. The
// store read raises store::OpenError when the database cannot be opened. Any thread.
model::Topo GetBGPASTopology(const store::Store& store);
model::Topo GetBGPOneASTopology(const store::Store& store, const std::string& aas);

}  // namespace xelb::topology
