#include "web/bgp_api.h"

#include "topology/bgp_topology.h"

namespace xelb::web {
namespace {

// The peerings reported by the device at srcAddr, or every peer record without it.
Result getPeers(Context& context, const store::Store& store) {
  std::vector<model::BgpPeer> peers;
  model::BgpPeer where;
  where.SrcAddr = context.Query("srcAddr");
  if (where.SrcAddr.empty()) store.GetAll(peers);
  else store.GetAllWhere(peers, where);
  return Success(model::ToJson(peers));
}

// The AS-level view without queries, the view of AS `aas` with it alone; `bas` is not drawn.
Result getTopology(Context& context, const store::Store& store) {
  std::string aas = context.Query("aas");
  std::string bas = context.Query("bas");
  if (!bas.empty()) return Success();
  if (aas.empty()) return Success(model::ToJson(topology::GetBGPASTopology(store)));
  return Success(model::ToJson(topology::GetBGPOneASTopology(store, aas)));
}

}  // namespace

void RegisterBGPApi(const Router& api, const store::Store& store) {
  api.Get("/bgp/peers", [&store](Context& context) { return getPeers(context, store); });
  api.Get("/bgp/topo", [&store](Context& context) { return getTopology(context, store); });
}

}  // namespace xelb::web
