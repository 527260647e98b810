// The summary routes of the home page under /api/summary (the management server's own processor
// load, storage and inventory record, and the home-page port's live traffic), and the traffic
// route of one port, /api/port/traffic. All answer status 200 with the Result envelope.
//
// The server's own agent is the first address of NMSServerIPs, asked with community "public" on
// the default SNMP port.
#pragma once

#include <string>

#include "performance/homepage.h"
#include "performance/traffic_cache.h"
#include "snmp/client.h"
#include "store/store.h"
#include "web/result.h"
#include "web/router.h"

namespace xelb::web {

// GET /summary/serverCPUMemLoad: {"avg","counter","max"} over the agent's processor loads, avg
// the truncated mean; an empty processor table gives all three 0. A failed read answers code 1
// with the SNMP error text.
Result serverCPUMemLoad(snmp::Client& client, const std::string& serverIP);

// GET /summary/serverStorageLoad: the agent's storage rows ("descr","units","size","used"), or
// data null (still success) when the read fails.
Result serverStorageLoad(snmp::Client& client, const std::string& serverIP);

// GET /summary/homePagePortTrafficLast: wakes the home-page monitor; data is the latest RTMData
// or null while there is none (also while no home-page port is set).
Result homePagePortTrafficLast(performance::HomePagePortMonitor& homePage);

// GET /summary/homePagePortTraffic: {"data": the ring's samples oldest first, "deviceName",
// "portName"} with the names of the home-page port (empty when none is set). Does not wake the
// monitor.
Result homePagePortTraffic(const performance::HomePagePortMonitor& homePage, const store::Store& store);

// GET /port/traffic: the port's entry of todayTrafficCache when `peroid` is "D" or "d" and the
// port has been read; data null otherwise. Always success.
Result portTraffic(const performance::TodayTrafficCache& cache, const std::string& id, const std::string& peroid);

// Registers the five /summary routes on the given (/api) group. Every reference must outlive
// the server. serverInfo raises store::OpenError (answered 500 by the router).
void RegistSummaryAPI(const Router& api, const store::Store& store, snmp::Client& client,
                      performance::HomePagePortMonitor& homePage);

// Registers GET /port/traffic (query "id", "peroid") on the given (/api) group.
void RegistPortTrafficAPI(const Router& api, const performance::TodayTrafficCache& cache);

}  // namespace xelb::web
