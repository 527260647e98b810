// The BGP routes under /api/bgp: the stored peer records and the AS graphs drawn from them.
#pragma once

#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// GET /bgp/peers (query srcAddr) and GET /bgp/topo (queries aas, bas) on the given (/api) group.
void RegisterBGPApi(const Router& api, const store::Store& store);

}  // namespace xelb::web
