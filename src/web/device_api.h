// The device routes under /api/device: list, search, add, change, remove and re-synchronise the
// managed devices, test an address over SNMP, count devices, switch a device's monitor flag and
// map device addresses to display names.
//
// Every route answers status 200 with the Result envelope. Codes: 0 success; 1 a refusal or a
// failure of the store, the SNMP test or the synchronisation; 3 an add of an address already
// stored. Store operations that cannot open the database raise store::OpenError, which the
// router turns into status 500.
//
// A device's "alias" is the operator's display name; the synchronisation keeps it, while "name"
// takes the sysName. The add and update routes read it from the form field "alias": absent
// keeps it (none on add), present sets it trimmed (empty clears it), longer than 255 bytes is
// refused with code 1 and nothing stored.
#pragma once

#include "resource/device_sync.h"
#include "snmp/client.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// What the device routes work with; all of it must outlive the server. Handlers run on many
// threads at once and keep no state between requests.
struct DeviceApiParts {
  const store::Store& store;
  snmp::Client& snmpClient;          // the SNMP test (Ping)
  resource::DeviceSync& deviceSync;  // synchronisation of one device on request
};

// Registers, in this order, on the given (/api) group:
//   GET  /device/all                                         every device
//   POST /device/remove       ip                             code 1 "受保护资源" for a protected address;
//                                                            else success, data null or the refusal
//                                                            ({"Code":2,"Msg":"Invalid identifire"})
//   GET  /device/allTypes                                    device types in use at start-up
//   GET  /device/search       groupId, deviceType, ip, name  (query) devices containing each text
//   POST /device/snmpPing     ip, community                  code 1 with the SNMP error
//   POST /device/add          ip, community, groupID, offline
//                                                            stores the device offline and unmonitored
//                                                            without contacting it; 3 "Device already
//                                                            exist"; an empty ip is never stored (1)
//   POST /device/update       ip, community, groupID, name, detectType
//                                                            sets the non-empty fields of a stored
//                                                            device; an unknown ip stores nothing
//   POST /device/sync         ip                             1 "No device find by ip : <ip>", or the
//                                                            synchronisation's error
//   POST /device/statistic                                   {"total","online","offline"}
//   POST /device/setMonitor   id, monitor                    1 "Not find" for an unknown address
//   GET  /device/one          ip                             (query) 1 "Not find"
//   GET  /device/ipName       ip                             (query) {address: name}; every cached
//                                                            name when ip is empty
void RegistDeviceAPI(const Router& api, DeviceApiParts parts);

}  // namespace xelb::web
