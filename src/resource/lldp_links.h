// The physical links of a device, learnt from its LLDP-MIB (lldpLocPortTable, lldpRemTable and
// lldpRemManAddrTable) during its synchronisation and kept in the table "lldp_links".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/device.h"
#include "model/lldp_link.h"
#include "model/port.h"
#include "snmp/session.h"
#include "snmp/walk.h"
#include "store/store.h"

namespace xelb::resource {

// What the three LLDP tables of one device hold, as the walk returned them.
struct LldpTables {
  snmp::TableResult localPorts;   // index: lldpLocPortNum
  snmp::TableResult remotes;      // index: timeMark.localPortNum.remIndex
  snmp::TableResult manAddrs;     // index: timeMark.localPortNum.remIndex.subtype.len.address
};

// The links that the tables describe, with our local port and the neighbour in the inventory
// matched where they can be: the local port by the LLDP port number as ifIndex, else by the
// LLDP local port ID or description equal to a port's name or description; the neighbour by
// its management address, else by its system name equal to a device's name; its port by the
// remote port ID or description equal to a port's name or description, or its MAC.
// `ports` holds every stored port (of all devices), `devices` every stored device.
std::vector<model::LldpLink> LinksFromTables(const std::string& deviceIP, const LldpTables& tables,
                                             const std::vector<model::Device>& devices,
                                             const std::vector<model::Port>& ports);

// Reads the LLDP tables of `device`, stores the links it reports now (keeping the first-seen
// time of those already known) and removes its stored links that it no longer reports, one log
// line each. An agent without LLDP-MIB gives no links and one debug line; a failed walk changes
// nothing. Raises store::OpenError.
void SyncLldpLinks(const store::Store& store, const model::Device& device, const snmp::SNMPParam& param);

}  // namespace xelb::resource
