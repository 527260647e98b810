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
// Threads: each scheduled run starts one thread per monitored device and does not wait for
// them. All methods may be called from any thread; the service must outlive its runs (the
// destructor waits for the device threads still running).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/metrics.h"
#include "config/scheduler.h"
#include "fault/alarm_cache.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::resource {

inline constexpr std::string_view kDeviceOfflineDetectCronSetting = "DeviceOfflineDetectServiceCron";
inline constexpr std::string_view defaultDeviceOfflineDetectServiceCron = "00 */5 * * * *";
inline constexpr std::string_view OfflineDetect = "Offline Detect";

// The per-device threads of detection runs. Launch starts `work` on a detached thread; a
// store::OpenError that escapes it is logged with `what` (the thread ends, the process goes on).
// WaitIdle and the destructor wait until every launched thread has finished.
class DetectionThreads {
 public:
  DetectionThreads() = default;
  ~DetectionThreads() { WaitIdle(); }
  DetectionThreads(const DetectionThreads&) = delete;
  DetectionThreads& operator=(const DetectionThreads&) = delete;

  void Launch(std::string what, std::function<void()> work);
  void WaitIdle();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mu_
};

// The SNMP parameters of a stored device: its community and port, no version.
snmp::SNMPParam ParamOf(const model::Device& device);

class DeviceOfflineDetectService {
 public:
  // All three must outlive the service; so must `metrics` (may be nullptr), which counts the runs
  // and times each until its last device thread has ended.
  DeviceOfflineDetectService(const store::Store& store, snmp::Client& client, fault::AlarmCache& registry,
                             base::Metrics* metrics = nullptr);

  // Reads DeviceOfflineDetectServiceCron (default every fifth minute, logged when taken), logs
  // the schedule in use and schedules execOfflineDetect. A rejected schedule leaves
  // the service without a job, silently.
  void StartDeviceOfflineDetectService();

  // One run: starts detectOneDevice for every monitored device on a thread of its own, logs
  // "Ranged <n> devices for offline detecting" and returns without waiting. Raises
  // store::OpenError when the devices cannot be read.
  void execOfflineDetect();

  // Tests one device and moves its (Online, alarm) state by the table above.
  void detectOneDevice(const std::string& ip, const std::string& name, bool online, const snmp::SNMPParam& param);

  // Waits until the device threads of earlier runs have finished (for tests).
  void WaitIdle() { threads_.WaitIdle(); }

 private:
  void markOnline(const std::string& ip, bool online);

  const store::Store& store_;
  snmp::Client& client_;
  fault::AlarmCache& registry_;
  base::Metrics* const metrics_;
  DetectionThreads threads_;
  config::Scheduler deviceStatusCron_;
};

}  // namespace xelb::resource
