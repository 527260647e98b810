/*
 * Enters the management server's own addresses as devices at start-up and then starts the
 * scheduled services. PreInit handles all addresses before it picks the home-page port, because
 * that choice reads the stored ports of the first address. The services follow last, so their runs
 * begin with the server's devices already entered.
 */
#include "resource/resource.h"

#include <string>
#include <vector>

#include "model/port.h"
#include "model/port_monitor.h"
#include "resource/discover.h"

namespace xelb::resource {
namespace {

void enterServerAddress(const std::string& ip, store::Store& store, snmp::Client& client, DeviceSync& sync) {
  model::Device where;
  where.IP = ip;
  model::Device stored;
  // An unreadable database shows up as "not stored": discovery then runs, and the write after
  // it raises.
  (void)store.GetObjWhere(stored, where);
  // Done before both early returns, so an address is protected when its device is already stored
  // and also when discovery gets no answer.
  store.Tables().ProtectedID.insert(ip);
  if (!stored.IP.empty()) return;

  std::optional<model::Device> device = DiscoverDevice(ip, client, store.Tables().deviceNameCache);
  if (!device) return;
  device->GroupID = kNMSServerGroupID;
  (void)store.AddDevice(*device);
  (void)sync.SyncOneDevice(*device);
}

void chooseHomePagePort(store::Store& store) {
  store::SharedTables& tables = store.Tables();
  // The second test also guards front() below, which must not be called on an empty list.
  if (tables.DefaultRTPMHomePage() || tables.NMSServerIPs.empty()) return;
  const std::string& firstAddress = tables.NMSServerIPs.front();
  std::vector<model::Port> ports;
  store.GetPortsOf(ports, firstAddress);
  for (model::Port& port : ports) {
    if (port.IP != firstAddress) continue;
    // Port status detection tests monitored ports only, so this also brings the port under that
    // service.
    port.Monitor = true;
    store.SavePort(port);
    model::PortMonitor monitor;
    monitor.ID = port.ID;
    monitor.DeviceName = port.DeviceName;
    monitor.PortName = port.Name;
    monitor.Type = model::kRTPMHomePage;
    tables.SetDefaultRTPMHomePage(monitor);
    (void)store.SaveRTPMHomePage();
  }
}

}  // namespace

void PreInit(store::Store& store, snmp::Client& client, DeviceSync& sync) {
  // A copy: the list is the store's, and it is not to change while we walk it.
  const std::vector<std::string> addresses = store.Tables().NMSServerIPs;
  for (const std::string& ip : addresses) enterServerAddress(ip, store, client, sync);
  chooseHomePagePort(store);
}

void StartSubSys(store::Store& store, snmp::Client& client, DeviceSync& sync, const DetectionServices& detection) {
  PreInit(store, client, sync);
  sync.StartDevicesSyncService();
  // Calling an empty std::function would throw, hence the test.
  if (detection.startDeviceOfflineDetect) detection.startDeviceOfflineDetect();
  if (detection.startPortStatusDetect) detection.startPortStatusDetect();
}

}  // namespace xelb::resource
