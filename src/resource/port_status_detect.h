// Port status detection: on a schedule, the operational status of every monitored port of every
// monitored, online device is read. A port that is down while it was administratively up at the
// last synchronisation gets the active alarm "LinkDown_<port ID>" (the same ID that linkDown
// traps raise), signed "PortStatusDetectService"; a port that reads up has that alarm cleared,
// whoever raised it. A port that was administratively down is left alone. Port records are
// never written.
//
// Threads: each run starts one thread per device (its ports are tested one after the other on
// it) and does not wait for them. The service must outlive its runs (the destructor waits).
#pragma once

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
  // and times each until its last device thread has ended.
  PortStatusDetectService(const store::Store& store, snmp::Client& client, fault::AlarmCache& registry,
                          base::Metrics* metrics = nullptr);

  // Reads PortStatusDetectServiceCron (default every fifth minute, logged when taken), logs
  // "Start PortStatusDetectService with config: <spec>" and schedules execPortStatusDetect.
  void StartPortStatusDetectService();

  // One run: starts detectPortOfOneDevice for every device on a thread of its own, logs
  // "Ranged <n> devices for port status checking" and returns without waiting. Raises
  // store::OpenError when the devices cannot be read.
  void execPortStatusDetect();

  // Skips (with a log line) a device that is not both monitored and online, or that does not
  // answer; otherwise tests its monitored ports in store order.
  void detectPortOfOneDevice(const model::Device& device);

  // Reads one port's status and raises, renews or clears its LinkDown alarm.
  void detectOnePortStatus(const model::Device& device, const model::Port& port, const snmp::SNMPParam& param);

  // Waits until the device threads of earlier runs have finished (for tests).
  void WaitIdle() { threads_.WaitIdle(); }

 private:
  const store::Store& store_;
  snmp::Client& client_;
  fault::AlarmCache& registry_;
  base::Metrics* const metrics_;
  DetectionThreads threads_;
  config::Scheduler portStatusCron_;
};

}  // namespace xelb::resource
