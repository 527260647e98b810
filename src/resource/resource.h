// The start of resource management: the server's own addresses become protected devices, then
// the device synchronisation and the two detection services are scheduled.
#pragma once

#include <functional>

#include "resource/device_sync.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::resource {

// The device group that receives the server's own devices (seeded by the store).
inline constexpr const char* kNMSServerGroupID = "NMS 服务器_1";

// Start-up only, on the main thread, after the store's own PreInit. For each management-server
// address in list order: protects it (ProtectedID); when no device with that IP is stored,
// discovers it, adds it to group "NMS 服务器_1" and synchronises it (an address that does not
// answer is skipped silently). Then, unless a home-page port is already set, makes every port
// of the first address's device that carries that address monitored and the home-page port
// (the last such port wins in memory; each is stored). Raises store::OpenError.
void PreInit(store::Store& store, snmp::Client& client, DeviceSync& sync);

// The detection services that start after device synchronisation, in this order. Each is
// called once on the start-up thread; an empty one is skipped.
struct DetectionServices {
  std::function<void()> startDeviceOfflineDetect;
  std::function<void()> startPortStatusDetect;
};

// PreInit, then StartDevicesSyncService, then the device offline detection and the port status
// detection services. Raises store::OpenError from PreInit.
void StartSubSys(store::Store& store, snmp::Client& client, DeviceSync& sync, const DetectionServices& detection);

}  // namespace xelb::resource
