// Port status detection: on a schedule, the operational status of every monitored port of every
// monitored, online device is read. A port that is down while it was administratively up at the
// last synchronisation gets the active alarm "LinkDown_<port ID>" (the same ID that linkDown
// traps raise), signed "PortStatusDetectService"; a port that reads up has that alarm cleared,
// whoever raised it. A port that was administratively down is left alone. Port records are
// never written.
//
// Threads: each run queues one detection per device (its ports are tested one after the other)
// and does not wait for them; at most DevicesInProgress devices are tested at once. The requests
// go out on the SNMP engine and hold no thread while they wait; each reply hands the next step
// to one of the service's few workers. A device
// whose detection from an earlier run is still queued or going on is skipped with the line
// "Port status detection of <ip> skipped: its previous detection is still in progress". The
// service must outlive its runs (the destructor waits).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/scheduler.h"
#include "fault/alarm_cache.h"
#include "resource/offline_detect.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::resource {

inline constexpr std::string_view kPortStatusDetectCronSetting = "PortStatusDetectServiceCron";
inline constexpr std::string_view defaultPortStatusDetectServiceCron = "00 */5 * * * *";
inline constexpr std::string_view PortStatusDetectServiceName = "PortStatusDetectService";

class PortStatusDetectService {
 public:
  // All three must outlive the service; so must `metrics` (may be nullptr), which counts the runs
  // and times each until its last device has been tested.
  PortStatusDetectService(const store::Store& store, snmp::Client& client, fault::AlarmCache& registry,
                          base::Metrics* metrics = nullptr);

  // Reads PortStatusDetectServiceCron (default every fifth minute, logged when taken), logs
  // "Start PortStatusDetectService with config: <spec>" and schedules execPortStatusDetect.
  void StartPortStatusDetectService();

  // One run: queues detectPortOfOneDevice for every device, logs
  // "Ranged <n> devices for port status checking" and returns without waiting. Raises
  // store::OpenError when the devices cannot be read.
  void execPortStatusDetect();

  // Skips (with a log line) a device that is not both monitored and online, or that does not
  // answer; otherwise tests its monitored ports in store order. Waits for the end.
  void detectPortOfOneDevice(const model::Device& device);

  // Reads one port's status and raises, renews or clears its LinkDown alarm.
  void detectOnePortStatus(const model::Device& device, const model::Port& port, const snmp::SNMPParam& param);

 private:
  struct DeviceCheck;
  // detectPortOfOneDevice without waiting: `done` ends it.
  void startDevice(const model::Device& device, const base::DeviceWork::Done& done);
  // Asks for the status of the device's next monitored port, or ends the device.
  void checkNextPort(const std::shared_ptr<DeviceCheck>& check);
  // Raises, renews or clears the port's LinkDown alarm by the status read (or logs the failure).
  void recordPortStatus(const model::Device& device, const model::Port& port,
                        const base::Expected<model::Port>& status);

 public:

  // Waits until the detections of earlier runs have finished (for tests).
  void WaitIdle() { work_.WaitIdle(); }

 private:
  const store::Store& store_;
  snmp::Client& client_;
  fault::AlarmCache& registry_;
  base::Metrics* const metrics_;
  base::DeviceWork work_;
  // Last member: destroyed first, so no firing starts once the rest is going away.
  config::Scheduler portStatusCron_;
};

}  // namespace xelb::resource
