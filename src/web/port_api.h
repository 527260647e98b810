// The port routes under /api/port: list and count the ports of all devices, change the
// attributes a user owns (group, description, low-traffic threshold) and switch a port's
// monitor flag. The traffic route of a port lives with traffic polling.
//
// Every route answers status 200 with the Result envelope. Store operations that cannot open the
// database raise store::OpenError (status 500), except the lookup of update and setMonitor, which
// answers code 1 with its error. A port ID that no port has never creates or changes a port.
#pragma once

#include "performance/traffic_cache.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// Registers, in this order, on the given (/api) group:
//   GET  /port/all                                every port
//   POST /port/statistic                          {"total","up","down"}: up is OperStatus 1,
//                                                 down every other status
//   POST /port/update     id, groupId, descr, lowBits
//                                                 sets GroupID, DescrX and LowBits, all three
//                                                 always (an empty field clears it)
//   POST /port/setMonitor id, monitor             sets Monitor to the truth value of monitor
// Update and setMonitor of an unknown or empty id answer success with an all-empty port.
// The store must outlive the server.
void RegistPortAPI(const Router& api, const store::Store& store);

// Registers GET /port/ofDevice (query "ip") on the given (/api) group: the ports of that device
// by ifIndex, each port's fields followed by "linkSpeed" (bit/s: the usable speed when set, else
// ifHighSpeed where the 32-bit ifSpeed saturates, else ifSpeed) and, when the traffic cache holds
// a sample of it, "rateIn", "rateOut" (bit/s) and "rateTime" of the latest one. An address that
// no device has gives an empty list; an empty one answers code 1. `cache` may be null (no rates);
// it and the store must outlive the server.
void RegistDevicePortsAPI(const Router& api, const store::Store& store, const performance::TodayTrafficCache* cache);

}  // namespace xelb::web
