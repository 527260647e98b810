// Device offline detection: on a schedule, every monitored device is pinged over SNMP. A device
// that does not answer gets the active alarm "Offline_<ip>" (signed "Offline Detect") and is
// marked offline; a device that answers again has that alarm cleared and is marked online.
//
//   stored state          ping      result
//   online,  no alarm     fails     alarm created, marked offline, "device <ip> offline" logged
//   online,  alarm        fails     alarm renewed, marked offline, logged
//   offline, no alarm     fails     alarm created
//   offline, alarm        fails     alarm renewed
//   online,  no alarm     answers   nothing
//   online,  alarm        answers   alarm cleared
//   offline, no alarm     answers   marked online, record logged
//   offline, alarm        answers   alarm cleared, marked online, record logged
//
// Threads: each scheduled run queues one detection per monitored device and does not wait for
// them; at most DevicesInProgress devices are tested at once (base/device_work.h). A test holds
// no thread while it waits for the agent: the ping goes out on the SNMP engine and its reply (or
// timeout) hands the rest to one of the service's few workers. A device
// whose detection from an earlier run is still queued or going on is skipped with the line
// "Offline detection of <ip> skipped: its previous detection is still in progress". All
// methods may be called from any thread; the service must outlive its runs (the destructor
// waits for the detections still queued or running).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/device_work.h"
#include "base/metrics.h"
#include "config/scheduler.h"
#include "fault/alarm_cache.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::resource {

inline constexpr std::string_view kDeviceOfflineDetectCronSetting = "DeviceOfflineDetectServiceCron";
inline constexpr std::string_view defaultDeviceOfflineDetectServiceCron = "00 */5 * * * *";
inline constexpr std::string_view OfflineDetect = "Offline Detect";

// Queues `detect` for the device `ip` on `work`; a store::OpenError that escapes it is logged as
// "<what> of <ip> failed: <error>" and ends only that device's detection. False, and nothing
// queued, when the device's previous detection is still queued or going on.
bool SubmitDetection(base::DeviceWork& work, const std::string& what, const std::string& ip,
                     std::function<void()> detect);

// Queues the detection of the device `ip` that waits without a thread: `start` is called on a
// worker with the Done that ends it (base/device_work.h). A store::OpenError that escapes it
// is logged as for SubmitDetection and ends the device's detection. False, and nothing queued,
// when the device's previous detection is still queued or going on.
bool SubmitAsyncDetection(base::DeviceWork& work, const std::string& what, const std::string& ip,
                          std::function<void(const base::DeviceWork::Done&)> start);

// Runs the next `step` of the detection of `ip` on a worker of `work` (after a reply); an
// exception that escapes it is logged as for SubmitDetection and ends the device's detection
// (calls `done`).
void PostDetectionStep(base::DeviceWork& work, const std::string& what, const std::string& ip,
                       base::DeviceWork::Done done, std::function<void(const base::DeviceWork::Done&)> step);

// The SNMP parameters of a stored device: its community and port, no version.
snmp::SNMPParam ParamOf(const model::Device& device);

class DeviceOfflineDetectService {
 public:
  // All three must outlive the service; so must `metrics` (may be nullptr), which counts the runs
  // and times each until its last device has been tested.
  DeviceOfflineDetectService(const store::Store& store, snmp::Client& client, fault::AlarmCache& registry,
                             base::Metrics* metrics = nullptr);

  // Reads DeviceOfflineDetectServiceCron (default every fifth minute, logged when taken), logs
  // the schedule in use and schedules execOfflineDetect. A rejected schedule leaves
  // the service without a job, silently.
  void StartDeviceOfflineDetectService();

  // One run: queues detectOneDevice for every monitored device, logs "Ranged <n> devices for
  // offline detecting" (n: the monitored devices) and returns without waiting. Raises
  // store::OpenError when the devices cannot be read.
  void execOfflineDetect();

  // Tests one device and moves its (Online, alarm) state by the table above.
  void detectOneDevice(const std::string& ip, const std::string& name, bool online, const snmp::SNMPParam& param);

  // Moves the device's (Online, alarm) state by the table above, once its ping has answered
  // (no `failure`) or failed for the reason given.
  void recordPing(const std::string& ip, const std::string& name, bool online,
                  const std::optional<std::string>& failure);

  // Waits until the detections of earlier runs have finished (for tests).
  void WaitIdle() { work_.WaitIdle(); }
  // The work of the runs, for its peaks (tests).
  const base::DeviceWork& Work() const { return work_; }

 private:
  void markOnline(const std::string& ip, bool online);

  const store::Store& store_;
  snmp::Client& client_;
  fault::AlarmCache& registry_;
  base::Metrics* const metrics_;
  base::DeviceWork work_;
  // Last member: destroyed first, so no firing starts once the rest is going away.
  config::Scheduler deviceStatusCron_;
};

}  // namespace xelb::resource
