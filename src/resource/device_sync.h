// Synchronisation of stored devices with the network: identity, ports and BGP peers, on
// request (SyncOneDevice) and on the DeviceSyncConfig schedule (StartDevicesSyncService).
//
// Every stored device is synchronised, whatever its Monitor flag. Writes are whole-record
// writes, so when two synchronisations of one device overlap the last writer wins; none of them
// brings back a device deleted meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/device_work.h"
#include "base/error.h"
#include "base/metrics.h"
#include "catalog/device_types.h"
#include "config/scheduler.h"
#include "model/device.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::resource {

// The device synchronisation service and the synchronisation of one device. One per process,
// built at start-up; the store, client and catalogue must outlive it. Every method may be called
// from any thread, also while scheduled runs go on.
class DeviceSync {
 public:
  // `metrics` (not owned, may be nullptr) counts the scheduled runs and times them.
  DeviceSync(store::Store& store, snmp::Client& client, const catalog::DeviceTypes& catalogue,
             std::shared_ptr<config::Clock> clock = config::SystemClock(), base::Metrics* metrics = nullptr);
  // Stops the schedule, then waits for the synchronisations that syncDevices started.
  ~DeviceSync();

  DeviceSync(const DeviceSync&) = delete;
  DeviceSync& operator=(const DeviceSync&) = delete;

  // Reads the setting DeviceSyncConfig. Empty: logs "invalid config DeviceSyncConfig,
  // DevicesSyncService will not start" and schedules nothing. Otherwise logs "Start
  // DevicesSyncService with config: <spec>" and runs syncDevices at every firing of it; a spec
  // that the scheduler rejects schedules nothing, without a further message. Call once.
  void StartDevicesSyncService();

  // Reads the identity of `device` (the stored record, by value) with its own Community and
  // SnmpPort. When the device does not answer: logs "Sync <ip> failed.<error>", stores the
  // record passed in with Online = false and SyncTime = now, leaves ports and peers alone and
  // returns the error. Otherwise stores the refreshed record (identity just read, Image from the
  // catalogue, SyncTime = now, Online = true; CreateTime, GroupID, Community, SnmpPort, Label
  // and Monitor carried over; Vendor, Status, DetectType emptied), enters its Name into the
  // device-name cache, synchronises the ports (named after the refreshed record) and the BGP
  // peers, and returns that record (with BgpLocalAs when it was read).
  //
  // Every write touches the device only while it is stored: when the device is deleted while
  // the synchronisation runs, nothing more of it (record, ports, peers) is written, one line
  // "Sync <ip> stopped: the device was deleted meanwhile, nothing of it is written back" is
  // logged and an error is returned. Raises store::OpenError when the database cannot be
  // opened. Blocks for the SNMP exchanges (up to about 8 s per request to a silent device).
  base::Expected<model::Device> SyncOneDevice(model::Device device);

  // One scheduled run: every stored device is synchronised with a copy of its record, at most
  // DevicesInProgress of them at once (see base/device_work.h); returns at once without waiting
  // for them. A device whose synchronisation from an earlier run is still queued or going on is
  // skipped with the line "Sync <ip> skipped: its previous synchronisation is still in
  // progress". A synchronisation whose database cannot be opened is logged. Raises
  // store::OpenError when the device list cannot be read.
  void syncDevices();

  struct PortStep {
    base::Expected<void> addressTable;  // the error of the address table read, if any
    bool deviceDeleted = false;         // the device was gone: the ports were not written
    std::vector<model::Port> read;      // the ports of the interfaces read now, as written
  };
  // The port step: the device's interfaces and addresses brought into the stored ports (see
  // the .cc), each port named after `device`. Raises store::OpenError.
  PortStep syncDevicePorts(const model::Device& device, const snmp::SNMPParam& param);

  struct BgpStep {
    std::optional<int64_t> localAs;  // 0 for a device without BGP; nullopt when unreadable
    bool deviceDeleted = false;      // the device was gone: the peers were not written
  };
  // The BGP step: stores the device's peers with its local AS number. Raises store::OpenError.
  BgpStep syncBGPPeer(const model::Device& device, const snmp::SNMPParam& param);

  // Blocks until no synchronisation started by syncDevices is queued or running.
  void WaitForRunningSyncs() { work_.WaitIdle(); }

 private:
  // Logs that the synchronisation of `ip` ends because the device was deleted; its error.
  static std::unexpected<base::Error> deletedWhileSyncing(const std::string& ip);
  // One device of a scheduled run; a database that cannot be opened is logged.
  void scheduledSync(const model::Device& device);

  store::Store& store_;
  snmp::Client& client_;
  const catalog::DeviceTypes& catalogue_;
  base::Metrics* const metrics_;

  // The most threads, and so devices, that scheduled synchronisations take at once: a walk
  // waits for the agent on its thread.
  static constexpr size_t kSyncThreads = 8;
  base::DeviceWork work_{kSyncThreads, kSyncThreads};  // the synchronisations of scheduled runs

  // Last member: destroyed first, so no firing starts once the rest is going away.
  config::Scheduler deviceSyncCron_;
};

}  // namespace xelb::resource
