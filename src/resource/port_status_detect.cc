/*
 * Reads the operational status of monitored ports over SNMP and raises, renews or clears their
 * LinkDown alarms. A run queues each stored device; startDevice drops the unmonitored and offline
 * ones, pings the rest and loads their ports, and checkNextPort then asks for one port at a time.
 * Each reply is posted to a worker, which records it and asks for the next port until the list is
 * used up. A DeviceCheck, shared by the callbacks, carries the state of one device along this
 * chain, and calling its Done ends the device's detection.
 */
#include "resource/port_status_detect.h"

#include <atomic>
#include <cstdlib>
#include <future>

#include "base/go_format.h"
#include "base/log.h"
#include "config/settings.h"
#include "snmp/device_param.h"

namespace xelb::resource {
namespace {

constexpr std::string_view kLinkDownAlarm = "LinkDown";
constexpr int64_t kStatusUp = 1;
const std::string kWhat = "Port status detection";

// As with the offline service, a variable that is set but empty is treated as missing.
std::string cronSetting() {
  const char* value = std::getenv(std::string(kPortStatusDetectCronSetting).c_str());
  if (value != nullptr && *value != '\0') return value;
  base::Logf("No PortStatusDetectServiceCron config will use default config: {}", defaultPortStatusDetectServiceCron);
  return std::string(defaultPortStatusDetectServiceCron);
}

// "<service> :all ports of device <name>(<ip>)[<type>] will skip checking :<reason>"
void logSkip(const model::Device& device, std::string_view reason) {
  base::Logf("{} :all ports of device {}({})[{}] will skip checking :{}", PortStatusDetectServiceName, device.Name,
             device.IP, device.Type, reason);
}

}  // namespace

PortStatusDetectService::PortStatusDetectService(const store::Store& store, snmp::Client& client,
                                                 fault::AlarmCache& registry, base::Metrics* metrics)
    : store_(store), client_(client), registry_(registry), metrics_(metrics) {}

void PortStatusDetectService::StartPortStatusDetectService() {
  const std::string spec = cronSetting();
  base::Logf("Start {} with config: {}", PortStatusDetectServiceName, spec);
  work_.SetLimit(config::GetCountSetting("DevicesInProgress"));
  if (portStatusCron_.Add(spec, [this] { execPortStatusDetect(); })) portStatusCron_.Start();
}

void PortStatusDetectService::execPortStatusDetect() {
  std::vector<model::Device> devices;
  store_.GetAll(devices);
  base::RunHandle run = base::StartRun(metrics_, &base::Metrics::portStatusDetection);
  for (const model::Device& stored : devices) {
    // Copies just the fields that the checks, the requests, the log lines and the alarms use. The
    // task owns this copy, since the device list is gone when the run returns.
    model::Device device;
    device.IP = stored.IP;
    device.Type = stored.Type;
    device.Name = stored.Name;
    device.Online = stored.Online;
    device.Monitor = stored.Monitor;
    device.Community = stored.Community;
    device.SnmpPort = stored.SnmpPort;
    snmp::CopyCredentials(stored, device);
    // Unlike the offline run, this one also queues unmonitored devices. startDevice drops them
    // with a log line, and they count in the "Ranged" total.
    const bool queued = SubmitAsyncDetection(work_, kWhat, device.IP,
                                             [this, device, run](const base::DeviceWork::Done& done) {
                                               // The wrapped Done holds the run's handle, so the
                                               // run stays open until this device's last port is
                                               // done, without startDevice having to know about
                                               // runs.
                                               startDevice(device, [done, run] { done(); });
                                             });
    if (!queued) {
      base::Logf("Port status detection of {} skipped: its previous detection is still in progress", device.IP);
    }
  }
  base::Logf("Ranged {} devices for port status checking", devices.size());
}

// State of one device's detection. Its steps follow one another with a single request under way at
// a time, so it needs no lock. Once the first port is asked for, ports must not change, because
// the callbacks hold references into it.
struct PortStatusDetectService::DeviceCheck {
  model::Device device;
  snmp::SNMPParam param;
  std::vector<model::Port> ports;  // the monitored ones, in store order
  size_t next = 0;
  base::DeviceWork::Done done;
};

void PortStatusDetectService::detectPortOfOneDevice(const model::Device& device) {
  std::promise<void> ended;
  // Guards the promise: set_value throws on a second call, and done can come twice when a step
  // throws after having called it.
  std::atomic<bool> once{false};
  startDevice(device, [&ended, &once] {
    if (!once.exchange(true)) ended.set_value();
  });
  // Blocks until a worker has run the last step, so a call from one of work_'s own workers would
  // hold a thread those steps may need.
  ended.get_future().wait();
}

void PortStatusDetectService::startDevice(const model::Device& device, const base::DeviceWork::Done& done) {
  if (!device.Monitor || !device.Online) {
    logSkip(device, fmt::format("Monitor[{}],Online[{}]", base::GoBool(device.Monitor), base::GoBool(device.Online)));
    return done();
  }
  auto check = std::make_shared<DeviceCheck>();
  check->device = device;
  check->param = ParamOf(device);
  check->done = done;
  client_.AsyncPing(device.IP, check->param, [this, check](base::Expected<model::Device> reply) {
    PostDetectionStep(work_, kWhat, check->device.IP, check->done,
                      [this, check, answered = reply.has_value()](const base::DeviceWork::Done& ended) {
                        if (!answered) {
                          logSkip(check->device, "Snmp ping faild");
                          return ended();
                        }
                        // GetPortsOf raises when the store cannot be opened, so there is no "no list"
                        // outcome to report with "Fetech port faild" here: the raise ends this
                        // device's detection with a log line.
                        std::vector<model::Port> ports;
                        store_.GetPortsOf(ports, check->device.IP);
                        base::Logf("{} :all {} ports of device {}({})[{}] will  checking",
                                   PortStatusDetectServiceName, ports.size(), check->device.Name,
                                   check->device.IP, check->device.Type);
                        for (model::Port& port : ports) {
                          // The number logged above covers all ports of the device; from here on
                          // only the monitored ones remain.
                          if (port.Monitor) check->ports.push_back(std::move(port));
                        }
                        checkNextPort(check);
                      });
  });
}

void PortStatusDetectService::checkNextPort(const std::shared_ptr<DeviceCheck>& check) {
  // Also ends a device without monitored ports, where both values are 0 at the first call.
  if (check->next == check->ports.size()) return check->done();
  // next moves on before the request goes out, so a port whose read fails is not asked again. The
  // reference stays valid because each callback holds check.
  const model::Port& port = check->ports[check->next++];
  client_.AsyncGetPortInformation(
      check->device.IP, check->param, std::to_string(port.Index),
      [this, check, &port](base::Expected<model::Port> status) {
        PostDetectionStep(work_, kWhat, check->device.IP, check->done,
                          [this, check, &port, status = std::move(status)](const base::DeviceWork::Done&) {
                            recordPortStatus(check->device, port, status);
                            // Runs after a failed read as well, so one silent port does not keep
                            // the following ones from being tested.
                            checkNextPort(check);
                          });
      });
}

void PortStatusDetectService::detectOnePortStatus(const model::Device& device, const model::Port& port,
                                                  const snmp::SNMPParam& param) {
  recordPortStatus(device, port, client_.GetPortInformation(device.IP, param, std::to_string(port.Index)));
}

void PortStatusDetectService::recordPortStatus(const model::Device& device, const model::Port& port,
                                               const base::Expected<model::Port>& status) {
  // A failed read says nothing about the link, so an existing alarm is neither renewed nor
  // cleared.
  if (!status) {
    base::Logf("{} :Port {}[{}] of device {}({})[{}] checking failed with :{}", PortStatusDetectServiceName,
               port.Descr, port.Index, device.Name, device.IP, device.Type, status.error().text);
    return;
  }
  const std::string id = std::string(kLinkDownAlarm) + "_" + port.ID;
  std::optional<model::Alarm> alarm = registry_.GetAlarmByID(id);

  // Only the value 1 clears the alarm. Any other status goes on to the alarm part below, not just
  // one that means down.
  if (status->OperStatus == kStatusUp) {
    if (alarm) {
      alarm->ClearTime = model::Time::Now();
      alarm->ClearBy = PortStatusDetectServiceName;
      registry_.ClearAlarm(*alarm);
    }
    return;
  }
  // Looks at the stored port, not at the status just read, which supplies the operational value
  // alone. An alarm that already exists stays as it is.
  if (port.AdminStatus != kStatusUp) return;  // down by choice at the last synchronisation
  if (alarm) {
    alarm->UpdateTime = model::Time::Now();
    alarm->UpdateBy = PortStatusDetectServiceName;
  } else {
    alarm.emplace();
    alarm->ID = id;
    alarm->Name = kLinkDownAlarm;
    alarm->DisplayName = registry_.DisplayNameOf(alarm->Name);
    alarm->AO = port.ID;
    alarm->AOM = port.Name;
    alarm->DeviceIP = device.IP;
    alarm->DeviceName = device.Name;
    alarm->CreateTime = model::Time::Now();
    alarm->UpdateTime = model::Time::Now();
    alarm->CreateBy = PortStatusDetectServiceName;
    alarm->UpdateBy = PortStatusDetectServiceName;
  }
  registry_.SaveOrUpdateAlarm(*alarm);
}

}  // namespace xelb::resource
