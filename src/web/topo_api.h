// The device topology routes under /api/topo: the stored view "default" with one node per device,
// and saving the node positions that the page arranges.
#pragma once

#include <vector>

#include "model/topo.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// One node per stored device, in the store's order: ID the address, Name, Label, Image and Type
// of the device, Counter 0. Raises store::OpenError.
std::vector<model::TNode> fillAllNodes(const store::Store& store);

// GET /topo/default, GET /topo/links (the stored LLDP links, ?ip= for one device) and POST
// /topo/save on the given (/api) group.
void RegistTopoAPI(const Router& api, const store::Store& store);

}  // namespace xelb::web
