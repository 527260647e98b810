#include "resource/device_sync.h"

#include <map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "config/settings.h"
#include "model/bgp_peer.h"
#include "model/port.h"
#include "model/time.h"
#include "resource/lldp_links.h"
#include "snmp/device_param.h"

namespace xelb::resource {
namespace {

using GuardedWrite = store::Store::GuardedWrite;

constexpr const char* kBgpLocalAsOID = ".1.3.6.1.2.1.15.2.0";

// The record the identity read gives, with what the inventory owns carried over from `stored`.
model::Device refreshedRecord(model::Device read, const model::Device& stored, const catalog::DeviceTypes& catalogue) {
  read.Image = catalogue.IconOf(read.OId);
  read.SyncTime = model::Time::Now();
  read.SyncOkTime = read.SyncTime;
  read.Online = true;
  read.CreateTime = stored.CreateTime;
  read.GroupID = stored.GroupID;
  read.Community = stored.Community;
  read.SnmpPort = stored.SnmpPort;
  snmp::CopyCredentials(stored, read);
  read.Label = stored.Label;
  read.Alias = stored.Alias;
  read.Monitor = stored.Monitor;
  read.Vendor.clear();
  read.Status.clear();
  read.DetectType.clear();
  read.BgpLocalAs = 0;
  return read;
}

// What the agent says about an interface, over what is stored of it; the rest of the stored
// port (ID, Descr, DeviceIP, CreateTime and what users set) stays.
void takeInterface(model::Port& stored, const model::Port& read) {
  stored.Index = read.Index;
  stored.Name = read.Name;
  stored.Mac = read.Mac;
  stored.Mtu = read.Mtu;
  stored.Speed = read.Speed;
  stored.HighSpeed = read.HighSpeed;
  stored.AdminStatus = read.AdminStatus;
  stored.OperStatus = read.OperStatus;
}

std::string addressOf(const std::map<int64_t, std::string>& addresses, int64_t index) {
  auto found = addresses.find(index);
  return found == addresses.end() ? std::string() : found->second;
}


}  // namespace

DeviceSync::DeviceSync(store::Store& store, snmp::Client& client, const catalog::DeviceTypes& catalogue,
                       std::shared_ptr<config::Clock> clock, base::Metrics* metrics)
    : store_(store), client_(client), catalogue_(catalogue), metrics_(metrics), deviceSyncCron_(std::move(clock)) {}

DeviceSync::~DeviceSync() {
  deviceSyncCron_.Stop();
  WaitForRunningSyncs();
}

void DeviceSync::StartDevicesSyncService() {
  const std::string spec = config::GetSetting("DeviceSyncConfig").value_or("");
  if (spec.empty()) {
    base::Log("invalid config DeviceSyncConfig, DevicesSyncService will not start");
    return;
  }
  base::Log("Start DevicesSyncService with config: " + spec);
  // The walks of a synchronisation wait on their thread: its devices in progress are its threads.
  const size_t syncing = std::min<size_t>(config::GetCountSetting("DevicesInProgress"), kSyncThreads);
  work_.SetLimit(syncing);
  work_.SetThreads(syncing);
  deviceSyncCron_.Add(spec, [this] { syncDevices(); });
  deviceSyncCron_.Start();
}

base::Expected<model::Device> DeviceSync::SyncOneDevice(model::Device device) {
  const snmp::SNMPParam param = snmp::DeviceParam(device);
  auto info = client_.GetDeviceInfo(device.IP, param);
  if (!info) {
    base::Log("Sync " + device.IP + " failed." + info.error().text);
    device.Online = false;
    device.SyncTime = model::Time::Now();
    if (store_.UpdateExisting(device) == GuardedWrite::kRowMissing) return deletedWhileSyncing(device.IP);
    return std::unexpected(info.error());
  }

  model::Device refreshed = refreshedRecord(std::move(*info), device, catalogue_);
  // Only writes that touch a stored row: a device deleted while its agent was being read stays
  // deleted, and so do its ports and peers.
  if (store_.UpdateExisting(refreshed) == GuardedWrite::kRowMissing) return deletedWhileSyncing(device.IP);
  store_.Tables().deviceNameCache.Set(device.IP, refreshed.Name);

  // The ports take the name just read: the record passed in may carry none yet (a device added
  // through the API has no name before its first synchronisation).
  PortStep ports = syncDevicePorts(refreshed, param);
  if (ports.deviceDeleted) return deletedWhileSyncing(device.IP);
  // The links are matched to the ports just stored, and know which of them are down.
  SyncLldpLinks(store_, client_, refreshed, param, ports.read);

  BgpStep bgp = syncBGPPeer(device, param);
  if (bgp.deviceDeleted) return deletedWhileSyncing(device.IP);
  if (bgp.localAs) {
    refreshed.BgpLocalAs = *bgp.localAs;
    if (store_.UpdateExisting(refreshed) == GuardedWrite::kRowMissing) return deletedWhileSyncing(device.IP);
  }
  return refreshed;
}

std::unexpected<base::Error> DeviceSync::deletedWhileSyncing(const std::string& ip) {
  base::Logf("Sync {} stopped: the device was deleted meanwhile, nothing of it is written back", ip);
  return base::Fail("Device " + ip + " was deleted during its synchronisation");
}

DeviceSync::PortStep DeviceSync::syncDevicePorts(const model::Device& device, const snmp::SNMPParam& param) {
  // An unreadable interfaces table counts as no interfaces: every stored port is then logged
  // as not seen, and none is changed.
  std::map<int64_t, model::Port> interfaces = client_.GetPortsInformation(device.IP, param).value_or(
      std::map<int64_t, model::Port>{});
  auto addressTable = client_.GetIPTable(device.IP, param);
  const std::map<int64_t, std::string> addresses =
      addressTable ? *addressTable : std::map<int64_t, std::string>{};
  PortStep step;
  if (!addressTable) step.addressTable = std::unexpected(addressTable.error());

  model::Port where;
  where.DeviceIP = device.IP;
  std::vector<model::Port> stored;
  store_.GetAllWhere(stored, where);
  base::Logf("Sync {} ports total: {}, last sync: {}", device.IP, interfaces.size(), stored.size());

  std::vector<model::Port> written;  // the stored ports seen again, then the new ones
  for (model::Port& port : stored) {
    auto seen = interfaces.find(port.Index);
    if (seen == interfaces.end()) {
      base::Logf("{}  port  {}  can not success sync, maybe not exist ", device.IP, port.Index);
      continue;
    }
    takeInterface(port, seen->second);
    port.IP = addressOf(addresses, port.Index);
    port.DeviceName = device.Name;
    port.SyncTime = model::Time::Now();
    written.push_back(std::move(port));
    interfaces.erase(seen);
  }
  // The interfaces not stored yet become new ports, named after the device and its address.
  const size_t storedCount = written.size();
  if (!interfaces.empty()) base::Logf("Sync  {}  get  {}  new ports", device.IP, interfaces.size());
  for (const auto& [index, read] : interfaces) {
    model::Port& port = written.emplace_back();
    takeInterface(port, read);
    port.Descr = read.Descr;
    port.IP = addressOf(addresses, index);
    port.DeviceName = device.Name;
    port.DeviceIP = device.IP;
    port.ID = device.IP + ":" + std::to_string(read.Index);
    port.SyncTime = model::Time::Now();
    port.CreateTime = port.SyncTime;
  }
  // The stored ports seen again and the new ones are written while the device is stored, all
  // in one transaction: one commit per device however many interfaces it has, and a refused
  // write leaves every port as the previous synchronisation stored it.
  if (store_.SaveAllWhileDeviceStored(device.IP, written) == GuardedWrite::kRowMissing) {
    step.deviceDeleted = true;
    return step;
  }
  // Only the addresses of ports that were stored before enter the device-name cache.
  store::DeviceNameCache& names = store_.Tables().deviceNameCache;
  for (size_t i = 0; i < storedCount; ++i) {
    if (!written[i].IP.empty()) names.Set(written[i].IP, device.Name);
  }
  step.read = std::move(written);
  return step;
}

DeviceSync::BgpStep DeviceSync::syncBGPPeer(const model::Device& device, const snmp::SNMPParam& param) {
  BgpStep step;
  auto localAs = client_.GetOneIntOID(device.IP, kBgpLocalAsOID, param);
  if (!localAs) return step;
  step.localAs = *localAs;

  auto peers = client_.GetBGPPeerTable(device.IP, param);
  if (!peers) {
    base::Logf("Sync {} bgp error:{}", device.IP, peers.error().text);
    return step;
  }
  base::Logf("Sync {} bgp peer total:{}", device.IP, peers->size());
  for (model::BgpPeer& peer : *peers) {
    peer.LocalAs = *localAs;
    peer.ParseID();
  }
  step.deviceDeleted = store_.SaveAllWhileDeviceStored(device.IP, *peers) == GuardedWrite::kRowMissing;
  return step;
}

void DeviceSync::syncDevices() {
  std::vector<model::Device> devices;
  store_.GetAll(devices);
  base::RunHandle run = base::StartRun(metrics_, &base::Metrics::deviceSync);
  for (model::Device& device : devices) {
    const std::string ip = device.IP;
    // `run` is held until this device's synchronisation has ended.
    if (!work_.Submit(ip, [this, device = std::move(device), run] { scheduledSync(device); })) {
      base::Logf("Sync {} skipped: its previous synchronisation is still in progress", ip);
    }
  }
}

void DeviceSync::scheduledSync(const model::Device& device) {
  // Nothing above would catch: an unopenable database ends this one synchronisation, not the
  // process.
  try {
    (void)SyncOneDevice(device);
  } catch (const store::OpenError& error) {
    base::Logf("Sync {} failed.{}", device.IP, error.what());
  }
}

}  // namespace xelb::resource
