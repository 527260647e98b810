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
#include "snmp/client.h"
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
// matched where they can be: the local port by the LLDP local port ID or description equal to
// the name, description or MAC of exactly one of the device's ports, else by the LLDP port
// number as ifIndex; the neighbour by its management address (a device's, else a port's), else
// by its system name equal to a device's name; its port as the local port, by the remote port
// ID or description.
// `ports` holds every stored port (of all devices), `devices` every stored device.
std::vector<model::LldpLink> LinksFromTables(const std::string& deviceIP, const LldpTables& tables,
                                             const std::vector<model::Device>& devices,
                                             const std::vector<model::Port>& ports);

// Reads the LLDP tables of `device`, stores the links it reports now (keeping the first-seen
// time of those already known) and removes its stored links that it no longer reports, one log
// line each; `readPorts` are the device's ports as this synchronisation read them. A link whose
// local port is among them, switched on (admin up) and not up stays as it was (LLDP agents forget
// the neighbours of a port that goes down, while the cable is what an operator looks for then);
// it goes once its port is up without it, switched off or gone. An agent without LLDP-MIB (or without neighbours) gives no links and
// the one line "Sync <ip> lldp: no neighbour reported"; a failed walk changes nothing. Raises
// store::OpenError.
void SyncLldpLinks(const store::Store& store, snmp::Client& client, const model::Device& device,
                   const snmp::SNMPParam& param, const std::vector<model::Port>& readPorts);

}  // namespace xelb::resource
