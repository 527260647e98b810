#include "web/topo_api.h"

#include <map>
#include <set>
#include <utility>

#include "base/log.h"
#include "model/json.h"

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

// One end of a physical link: a device (or an unmanaged neighbour's node) and its port name.
using LinkEnd = std::pair<std::string, std::string>;

std::string remotePortName(const model::LldpLink& link, const std::map<std::string, model::Port>& ports) {
  if (auto port = ports.find(link.RemotePortRef); port != ports.end()) return port->second.Name;
  return link.RemotePortDescr.empty() ? link.RemotePortID : link.RemotePortDescr;
}

bool portDown(const std::map<std::string, model::Port>& ports, const std::string& id) {
  auto port = ports.find(id);
  return port != ports.end() && port->second.OperStatus != 1;
}

// The learnt cabling beside the stored view: "linkEdges", one per physical link (a link that
// both ends report is one edge, with both port names), "down" when a port of it is not up; and
// "unmanagedNodes", the neighbours that are not in the inventory, with the address to add them by.
void addLinkView(const store::Store& store, model::Json& reply) {
  std::vector<model::LldpLink> links;
  store.GetAll(links);
  std::vector<model::Port> storedPorts;
  store.GetPortsOf(storedPorts, "");
  std::map<std::string, model::Port> ports;
  for (model::Port& port : storedPorts) ports.emplace(port.ID, std::move(port));
  std::vector<model::Device> devices;
  store.GetAll(devices);
  std::set<std::string> inventory;
  for (const model::Device& device : devices) inventory.insert(device.IP);

  model::Json edges = model::Json::array();
  model::Json unmanaged = model::Json::array();
  std::map<std::pair<LinkEnd, LinkEnd>, size_t> edgeAt;
  std::set<std::string> unmanagedIDs;
  for (model::LldpLink& link : links) {
    // A link stored while its neighbour was being deleted still names it: it is unmanaged now.
    if (!inventory.contains(link.RemoteDeviceIP)) {
      link.RemoteDeviceIP.clear();
      link.RemotePortRef.clear();
    }
    // A neighbour added by its management address after this link was stored is that device
    // already, before the next synchronisation matches its port.
    if (link.RemoteDeviceIP.empty() && inventory.contains(link.RemoteManAddr)) link.RemoteDeviceIP = link.RemoteManAddr;
    std::string to = link.RemoteDeviceIP;
    if (to.empty()) {
      to = "lldp:" + (link.RemoteChassisID.empty() ? link.RemoteSysName : link.RemoteChassisID);
      if (unmanagedIDs.insert(to).second) {
        unmanaged.push_back({{"id", to}, {"name", link.RemoteSysName.empty() ? link.RemoteChassisID : link.RemoteSysName},
                             {"chassisID", link.RemoteChassisID}, {"manAddr", link.RemoteManAddr}, {"unmanaged", true}});
      }
    }
    const LinkEnd from{link.LocalDeviceIP, link.LocalPortName};
    const LinkEnd toEnd{to, remotePortName(link, ports)};
    const bool down = portDown(ports, link.LocalPortID) || portDown(ports, link.RemotePortRef);
    auto key = from < toEnd ? std::pair{from, toEnd} : std::pair{toEnd, from};
    if (auto seen = edgeAt.find(key); seen != edgeAt.end()) {
      model::Json& edge = edges[seen->second];
      edge["bothEnds"] = true;
      if (down) edge["down"] = true;
      continue;
    }
    edgeAt.emplace(key, edges.size());
    edges.push_back({{"id", link.ID}, {"from", from.first}, {"to", toEnd.first}, {"fromPort", from.second},
                     {"toPort", toEnd.second}, {"down", down}, {"bothEnds", false}});
  }
  reply["linkEdges"] = std::move(edges);
  reply["unmanagedNodes"] = std::move(unmanaged);
}

Result getDefaultTopo(const store::Store& store) {
  auto topo = defaultTopo(store);
  if (!topo) return Failure(1, topo.error().text);
  if (topo->ID.empty()) return Success();
  base::Logf("{{{} {} {} {}}}", topo->ID, topo->Name, topo->Options, topo->Positions);
  topo->Nodes = fillAllNodes(store);
  topo->Edges.reset();  // never stored: rendered as null
  model::Json reply = model::ToJson(*topo);
  addLinkView(store, reply);
  return Success(std::move(reply));
}

Result getLinks(Context& context, const store::Store& store) {
  std::vector<model::LldpLink> links;
  store.GetAllWhere(links, model::LldpLink{.LocalDeviceIP = context.Query("ip")});
  return Success(model::ToJson(links));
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
  api.Get("/topo/links", [&store](Context& context) { return getLinks(context, store); });
  api.Post("/topo/save", [&store](Context& context) { return savePositions(context, store); });
}

}  // namespace xelb::web
