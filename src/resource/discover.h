// Discovery of a device that is not in the inventory yet: which community it answers to and
// who it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/device.h"
#include "snmp/client.h"
#include "store/shared_tables.h"

namespace xelb::resource {

// The communities that discovery tries, in this order.
inline const std::vector<std::string> SnmpParams = {"public"};

// Asks `ip` for its identity with each community of SnmpParams in turn (default port) and stops
// at the first answer. Returns a new, unsaved record with the answering Community, CreateTime =
// now and Monitor = true, and enters its Name into `names` under `ip`; nullopt (and no log line)
// when no community is answered. Blocks for the SNMP exchanges; safe from any thread.
std::optional<model::Device> DiscoverDevice(const std::string& ip, snmp::Client& client,
                                            store::DeviceNameCache& names);

}  // namespace xelb::resource
