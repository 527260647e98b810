/*
 * Pings the monitored devices over SNMP and turns each answer or failure into a change of the
 * device's Offline alarm and stored Online flag. A run reads the device list once and gives every
 * monitored device its own chain: a queued start sends the ping, the reply callback posts a step
 * back to a worker, and that step calls recordPing and then the Done that frees the device. The
 * submit and post helpers put a try block around such work, so a caught error is logged and ends
 * one device's detection, not the run. recordPing goes by the Online value read at the start of
 * the run, while markOnline reads the record again before writing.
 */
#include "resource/offline_detect.h"

#include <cstdlib>

#include "base/log.h"
#include "config/settings.h"
#include "snmp/device_param.h"
#include "store/sqlite.h"

namespace xelb::resource {
namespace {

constexpr std::string_view kOfflineAlarm = "Offline";

template <typename T>
std::string fieldText(const T& value) {
  if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
  else if constexpr (std::is_same_v<T, model::Time>) return value.StoredText();
  else return fmt::format("{}", value);
}

// The field values of a device in one line, "{10.0.0.1 Linux ...}".
std::string deviceLine(const model::Device& device) {
  std::string line = "{";
  bool first = true;
  model::ForEachField<model::Device>([&](const auto& field) {
    if (!first) line += ' ';
    first = false;
    // A secret field still gets its separator but no value, so the later fields keep their place:
    // the values a, secret, c give "{a  c}".
    if (!field.secret) line += fieldText(device.*field.member);
  });
  return line + "}";
}

// A variable that is set but empty counts as missing. The fallback is appended straight to
// missingMessage, so the message must end with its own space.
std::string settingOr(std::string_view name, std::string_view fallback, std::string_view missingMessage) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value != nullptr && *value != '\0') return value;
  base::Log(std::string(missingMessage) + std::string(fallback));
  return std::string(fallback);
}

}  // namespace

bool SubmitDetection(base::DeviceWork& work, const std::string& what, const std::string& ip,
                     std::function<void()> detect) {
  // The strings are copied into the task because it may run after the caller's arguments are gone.
  // Only store::OpenError is caught here; the two asynchronous helpers below catch every
  // std::exception.
  return work.Submit(ip, [what, ip, detect = std::move(detect)] {
    try {
      detect();
    } catch (const store::OpenError& error) {
      base::Logf("{} of {} failed: {}", what, ip, error.what());
    }
  });
}

namespace {

// Logs what escaped a detection's step; the step's device then ends.
void logFailedStep(const std::string& what, const std::string& ip) {
  try {
    // Rethrows the exception being handled to sort it by type, so this may only be called from
    // inside a catch block: a bare throw with nothing in flight terminates the program.
    throw;
  } catch (const store::OpenError& error) {
    base::Logf("{} of {} failed: {}", what, ip, error.what());
  } catch (const std::exception& error) {
    base::Logf("Work of device {} failed: {}", ip, error.what());
  }
}

// The reason a ping failed, or nothing when the device answered.
std::optional<std::string> FailureOf(const base::Expected<model::Device>& reply) {
  if (reply) return std::nullopt;
  return reply.error().text;
}

}  // namespace

bool SubmitAsyncDetection(base::DeviceWork& work, const std::string& what, const std::string& ip,
                          std::function<void(const base::DeviceWork::Done&)> start) {
  return work.SubmitAsync(ip, [what, ip, start = std::move(start)](base::DeviceWork::Done done) {
    try {
      // start gets done by reference and copies it if it needs it later. This task keeps its own,
      // so a start that throws can still end the detection; without that the device would count as
      // busy and later runs would skip it.
      start(done);
    } catch (const std::exception&) {
      logFailedStep(what, ip);
      done();
    }
  });
}

void PostDetectionStep(base::DeviceWork& work, const std::string& what, const std::string& ip,
                       base::DeviceWork::Done done, std::function<void(const base::DeviceWork::Done&)> step) {
  // Posted under the same ip as the detection it continues. A step must either call done or start
  // something that will call it later.
  work.Post(ip, [what, ip, done = std::move(done), step = std::move(step)] {
    try {
      step(done);
    } catch (const std::exception&) {
      logFailedStep(what, ip);
      done();
    }
  });
}

snmp::SNMPParam ParamOf(const model::Device& device) { return snmp::DeviceParam(device); }

DeviceOfflineDetectService::DeviceOfflineDetectService(const store::Store& store, snmp::Client& client,
                                                       fault::AlarmCache& registry, base::Metrics* metrics)
    : store_(store), client_(client), registry_(registry), metrics_(metrics) {}

void DeviceOfflineDetectService::StartDeviceOfflineDetectService() {
  const std::string spec = settingOr(kDeviceOfflineDetectCronSetting, defaultDeviceOfflineDetectServiceCron,
                                     "No DeviceOfflineDetectServiceCron config will use default config: ");
  base::Log("Start DeviceOfflineDetectService with config: " + spec);
  // Set before the scheduler starts, so the first firing already works under the limit.
  work_.SetLimit(config::GetCountSetting("DevicesInProgress"));
  if (deviceStatusCron_.Add(spec, [this] { execOfflineDetect(); })) deviceStatusCron_.Start();
}

void DeviceOfflineDetectService::execOfflineDetect() {
  std::vector<model::Device> devices;
  store_.GetAll(devices);
  // Taken after the list was read, so a run that cannot read its devices is not counted. The
  // callbacks below carry copies of it, which keeps the run open after this method has returned.
  base::RunHandle run = base::StartRun(metrics_, &base::Metrics::offlineDetection);
  int ranged = 0;
  for (const model::Device& device : devices) {
    if (!device.Monitor) continue;
    const bool queued = SubmitAsyncDetection(
        work_, "Offline detection", device.IP,
        [this, ip = device.IP, name = device.Name, online = device.Online, param = ParamOf(device),
         run](const base::DeviceWork::Done& done) {
          client_.AsyncPing(ip, param, [this, ip, name, online, run, done](base::Expected<model::Device> reply) {
            // The reply callback does no alarm or store work itself. It reduces the reply to its
            // failure text and leaves the rest to a worker.
            PostDetectionStep(work_, "Offline detection", ip, done,
                              [this, ip, name, online, run, failure = FailureOf(reply)](
                                  const base::DeviceWork::Done& detected) {
                                recordPing(ip, name, online, failure);
                                // Called last, so that the device cannot be queued again before
                                // its new state is recorded.
                                detected();
                              });
          });
        });
    if (!queued) base::Logf("Offline detection of {} skipped: its previous detection is still in progress", device.IP);
    // Skipped devices count too: with 10 monitored devices of which 2 are still busy, the line
    // below says 10.
    ++ranged;
  }
  base::Logf("Ranged {} devices for offline detecting", ranged);
}

void DeviceOfflineDetectService::detectOneDevice(const std::string& ip, const std::string& name, bool online,
                                                 const snmp::SNMPParam& param) {
  recordPing(ip, name, online, FailureOf(client_.Ping(ip, param)));
}

void DeviceOfflineDetectService::recordPing(const std::string& ip, const std::string& name, bool online,
                                            const std::optional<std::string>& failure) {
  const std::string id = std::string(kOfflineAlarm) + "_" + ip;
  std::optional<model::Alarm> alarm = registry_.GetAlarmByID(id);

  if (failure) {
    if (alarm) {
      alarm->UpdateTime = model::Time::Now();
      alarm->UpdateBy = OfflineDetect;
    } else {
      // Once per outage, why: a device that answers with a refusal (an SNMPv3 report of a
      // wrong key, an unknown user or a security level) is offline as a silent one is, and only
      // the reason tells the operator which one to mend.
      base::Logf("Offline detection of {}: {}", ip, *failure);
      alarm.emplace();
      alarm->ID = id;
      alarm->Name = kOfflineAlarm;
      alarm->DisplayName = registry_.DisplayNameOf(alarm->Name);
      alarm->DeviceIP = ip;
      alarm->DeviceName = name;
      alarm->AO = ip;
      alarm->CreateTime = model::Time::Now();
      alarm->UpdateTime = model::Time::Now();
      alarm->CreateBy = OfflineDetect;
      alarm->UpdateBy = OfflineDetect;
    }
    registry_.SaveOrUpdateAlarm(*alarm);
    // The alarm is saved first. If markOnline then raises, the device is still stored as online,
    // so the next failed ping renews the alarm and tries the flag again.
    if (online) markOnline(ip, false);
    return;
  }

  if (alarm) {
    alarm->ClearBy = OfflineDetect;
    alarm->ClearTime = model::Time::Now();
    registry_.ClearAlarm(*alarm);
  }
  if (!online) markOnline(ip, true);
}

// Writes the new Online flag into the stored device; a device removed meanwhile is not written
// back, also when the removal lands between the read and the write (the write only updates).
void DeviceOfflineDetectService::markOnline(const std::string& ip, bool online) {
  // Read afresh instead of reusing the run's copy, so that changes made to other fields while the
  // ping was under way are not overwritten.
  model::Device device;
  store_.GetDevice(ip, device);
  if (device.IP.empty()) return;
  device.Online = online;
  if (online) base::Log(deviceLine(device));
  if (store_.UpdateExisting(device) == store::Store::GuardedWrite::kRowMissing) return;
  if (!online) base::Logf("device {} offline", ip);
}

}  // namespace xelb::resource
