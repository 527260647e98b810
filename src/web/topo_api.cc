#include "web/topo_api.h"

#include "base/log.h"

namespace xelb::web {
namespace {

constexpr const char* kDefaultTopoID = "default";
constexpr const char* kDefaultTopoName = "全拓扑";

// The stored view "default"; an empty ID when there is none.
base::Expected<model::Topo> defaultTopo(const store::Store& store) {
  model::Topo topo;
  model::Topo where;
  where.ID = kDefaultTopoID;
  if (auto status = store.GetObjWhere(topo, where); !status) return std::unexpected(status.error());
  return topo;
}

Result getDefaultTopo(const store::Store& store) {
  auto topo = defaultTopo(store);
  if (!topo) return Failure(1, topo.error().text);
  if (topo->ID.empty()) return Success();
  base::Logf("{{{} {} {} {}}}", topo->ID, topo->Name, topo->Options, topo->Positions);
  topo->Nodes = fillAllNodes(store);
  topo->Edges.reset();  // never stored: rendered as null
  return Success(model::ToJson(*topo));
}

Result savePositions(Context& context, const store::Store& store) {
  std::string positions = context.Form("positions");
  auto topo = defaultTopo(store);
  if (!topo) return Failure(1, topo.error().text);
  if (topo->ID.empty()) {
    // The view was removed behind the server's back: store it again rather than a record
    // without an ID.
    topo->ID = kDefaultTopoID;
    topo->Name = kDefaultTopoName;
  }
  topo->Positions = std::move(positions);
  store.UpdateObj(*topo);
  return Success();
}

}  // namespace

std::vector<model::TNode> fillAllNodes(const store::Store& store) {
  std::vector<model::Device> devices;
  store.GetAll(devices);
  std::vector<model::TNode> nodes;
  nodes.reserve(devices.size());
  for (const model::Device& device : devices) {
    nodes.push_back(model::TNode{.ID = device.IP, .Name = device.Name, .Label = device.Label,
                                 .Type = device.Type, .Image = device.Image, .Counter = 0});
  }
  return nodes;
}

void RegistTopoAPI(const Router& api, const store::Store& store) {
  api.Get("/topo/default", [&store](Context&) { return getDefaultTopo(store); });
  api.Post("/topo/save", [&store](Context& context) { return savePositions(context, store); });
}

}  // namespace xelb::web
