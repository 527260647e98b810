// The help route: the device types that the built-in catalogue knows.
#pragma once

#include "catalog/device_types.h"
#include "web/router.h"

namespace xelb::web {

// Registers GET /help/supportDeviceTypes on the given (/api) group: data {"deviceType": [...]},
// one type text per catalogued sysObjectID, in no fixed order. The catalogue must outlive the
// server and is only read.
void RegistHelpAPI(const Router& api, const catalog::DeviceTypes& catalogue);

}  // namespace xelb::web
