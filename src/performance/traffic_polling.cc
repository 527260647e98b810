#include "performance/traffic_polling.h"

#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "config/settings.h"
#include "performance/abnormal.h"
#include "performance/traffic_file.h"
#include "snmp/device_param.h"

namespace xelb::performance {
namespace {

const model::Device kNoDevice;

}  // namespace

TrafficPollingService::TrafficPollingService(const std::string& home, const store::Store& store, snmp::Client& client,
                                             fault::AlarmCache& registry, TodayTrafficCache& cache, NowSource now,
                                             base::Metrics* metrics, TrafficHistory* history,
                                             RemoteWriteSender* remoteWrite)
    : home_(home),
      store_(store),
      client_(client),
      registry_(registry),
      todayTrafficCache_(cache),
      now_(std::move(now)),
      metrics_(metrics),
      history_(history),
      remoteWrite_(remoteWrite) {}

void TrafficPollingService::StartTrafficPollingService() {
  const char* configured = std::getenv(std::string(kTrafficPollingCronSetting).c_str());
  std::string spec = configured != nullptr ? configured : "";
  if (spec.empty()) {
    spec = defaultTrafficPollingServiceCron;
    base::Log("invalid config TrafficPollingServiceCron, will use default " + spec);
  }
  base::Logf("Start {} with config: {}", kTrafficPollingServiceName, spec);
  work_.SetLimit(config::GetCountSetting("DevicesInProgress"));
  if (history_ != nullptr) {
    const char* daemon = std::getenv(std::string(kRRDCachedAddressSetting).c_str());
    history_->Configure(StepOfSchedule(spec), daemon != nullptr ? daemon : "");
    base::Logf("Traffic history in {}, step {} s{}", home_ + "/data/rrd", history_->Step(),
               daemon != nullptr && daemon[0] != '\0' ? fmt::format(", written through rrdcached at {}", daemon) : "");
  }
  if (remoteWrite_ != nullptr) remoteWrite_->StartFromSettings();
  if (scheduler_.Add(spec, [this] { execPolling(); })) scheduler_.Start();
}

void TrafficPollingService::execPolling() {
  base::RunHandle timing = base::StartRun(metrics_, &base::Metrics::trafficPolling);
  std::vector<model::Port> ports;
  model::Port monitored;
  monitored.Monitor = true;
  try {
    store_.GetAllWhere(ports, monitored);
  } catch (const store::OpenError& error) {
    base::Logf("Execute traffic polling error: {}", error.what());
    return;
  }
  base::Logf("Will execute traffic polling for {} ports", ports.size());

  std::vector<model::Device> deviceList;
  store_.GetAll(deviceList);
  std::map<std::string, model::Device> devices;
  for (model::Device& device : deviceList) devices.emplace(device.IP, std::move(device));

  // The ports of each device, in store order; devices in the order of their first port.
  std::vector<std::pair<std::string, std::vector<const model::Port*>>> byDevice;
  std::map<std::string, size_t> deviceSlot;
  for (const model::Port& port : ports) {
    std::string deviceIP = port.ID.substr(0, port.ID.find(':'));
    auto [slot, added] = deviceSlot.try_emplace(deviceIP, byDevice.size());
    if (added) byDevice.emplace_back(std::move(deviceIP), std::vector<const model::Port*>{});
    byDevice[slot->second].second.push_back(&port);
  }

  // Each device gathers into a RunState of its own, read only once the device is done; they are
  // combined in device order, so that the run's samples and its first history failure do not
  // depend on which device finished first. The run waits for its devices, since its end (the
  // failure line, the remote-write hand-over, the alarms of unchecked ports) needs every reading.
  std::vector<RunState> gathered(byDevice.size());
  struct Pending {
    std::mutex mu;
    std::condition_variable done;
    size_t left = 0;  // guarded by mu
  } pending;
  for (size_t slot = 0; slot < byDevice.size(); ++slot) {
    const std::string& deviceIP = byDevice[slot].first;
    const std::vector<const model::Port*>& devicePorts = byDevice[slot].second;
    auto found = devices.find(deviceIP);
    const model::Device& device = found != devices.end() ? found->second : kNoDevice;
    {
      std::lock_guard lock(pending.mu);
      ++pending.left;
    }
    auto poll = [this, &device, &devicePorts, &deviceIP, &deviceRun = gathered[slot]](base::DeviceWork::Done done) {
      pollDevicePorts(devicePorts, device, deviceIP, deviceRun, done);
    };
    // Counted as done only once the device is free: the next run may then take it at once.
    auto released = [&pending] {
      std::lock_guard lock(pending.mu);
      if (--pending.left == 0) pending.done.notify_all();
    };
    const bool queued = work_.SubmitAsync(deviceIP, poll, released);
    if (!queued) {
      base::Logf("Traffic polling of device {} skipped: its previous polling is still in progress", deviceIP);
      std::lock_guard lock(pending.mu);
      --pending.left;
    }
  }
  {
    std::unique_lock lock(pending.mu);
    pending.done.wait(lock, [&pending] { return pending.left == 0; });
  }
  RunState run;
  size_t sampleCount = 0;
  for (const RunState& deviceRun : gathered) sampleCount += deviceRun.remoteSamples.size();
  run.remoteSamples.reserve(sampleCount);
  for (RunState& deviceRun : gathered) {
    if (run.historyFailures.count == 0) run.historyFailures.first = std::move(deviceRun.historyFailures.first);
    run.historyFailures.count += deviceRun.historyFailures.count;
    run.remoteSamples.insert(run.remoteSamples.end(), std::make_move_iterator(deviceRun.remoteSamples.begin()),
                             std::make_move_iterator(deviceRun.remoteSamples.end()));
  }
  // One line per run, however many ports failed: a broken rrdcached would fail them all.
  if (run.historyFailures.count > 0) {
    base::Logf("Traffic history not written for {} ports, the first: {}", run.historyFailures.count,
               run.historyFailures.first);
  }
  // One hand-over per run: the sender never sees half a run, and the run never waits for it.
  if (remoteWrite_ != nullptr) remoteWrite_->Send(std::move(run.remoteSamples));
  clearUncheckedTrafficAlarms(ports);
}

void TrafficPollingService::clearUncheckedTrafficAlarms(const std::vector<model::Port>& monitored) {
  std::set<std::string> checked;
  for (const model::Port& port : monitored) {
    if (!port.LowBits.empty()) checked.insert(port.ID);
  }
  for (auto& [id, alarm] : registry_.GetAllAlarm()) {
    if (alarm.Name != kTrafficAbnormal || checked.contains(alarm.AO)) continue;
    // The ports were read when the run began: read this one again, so that a threshold set or
    // a port monitored meanwhile keeps its alarm.
    model::Port port;
    if (!store_.GetObjWhere(port, model::Port{.ID = alarm.AO})) continue;
    std::string_view reason;
    if (port.ID.empty()) {
      reason = "port deleted";
    } else if (!port.Monitor) {
      reason = "port no longer monitored";
    } else if (port.LowBits.empty()) {
      reason = "threshold removed";
    } else {
      continue;
    }
    alarm.Descr += fmt::format("Clear, {}", reason);
    alarm.ClearBy = kTrafficPollingServiceName;
    alarm.ClearTime = now_();
    registry_.ClearAlarm(alarm);
  }
}

void TrafficPollingService::writeHistory(const std::string& portID, const model::Time& readAt,
                                         std::optional<int64_t> inBits, std::optional<int64_t> outBits,
                                         HistoryFailures& failures) {
  if (history_ == nullptr) return;
  // Whole seconds, as the rates are measured: a rate then fills exactly the periods between
  // its two readings.
  auto written = history_->Write(portID, readAt.UnixSeconds(), inBits, outBits);
  if (!written && failures.count++ == 0) failures.first = fmt::format("port {}: {}", portID, written.error().text);
}

void TrafficPollingService::pollDevicePorts(const std::vector<const model::Port*>& ports, const model::Device& device,
                                            const std::string& deviceIP, RunState& run,
                                            const base::DeviceWork::Done& done) {
  std::vector<std::string> portIDs;
  portIDs.reserve(ports.size());
  for (const model::Port* port : ports) portIDs.push_back(port->ID);
  client_.AsyncGetPortsTraffic(
      portIDs, snmp::DeviceParam(device), [this, &ports, &device, &deviceIP, &run, done](snmp::PortsTraffic readings) {
        work_.Post(deviceIP, [this, &ports, &device, &deviceIP, &run, done, readings = std::move(readings)] {
          // The device ends also when a reading's record throws (the worker logs it).
          struct EndsDevice {
            const base::DeviceWork::Done& done;
            ~EndsDevice() { done(); }
          } ends{done};
          for (size_t i = 0; i < ports.size(); ++i) recordReading(*ports[i], device, deviceIP, readings[i], run);
        });
      });
}

void TrafficPollingService::recordReading(const model::Port& port, const model::Device& device,
                                          const std::string& deviceIP,
                                          const base::Expected<model::PortTraffic>& reading,
                                          RunState& run) {
  HistoryFailures& failures = run.historyFailures;
  if (!reading) {
    base::Logf("Error on execute traffic polling of port {} device: {}", port.ID, device.Name);
    return;
  }
  model::PortTraffic sample;
  const CounterStep step = todayTrafficCache_.Record(port.ID, *reading, sample);
  switch (step.outcome) {
    case CounterOutcome::kSample:
      break;
    case CounterOutcome::kCountersBackwards:
      base::Logf("Traffic counters of port {} went backwards, the reading is taken as a new baseline", port.ID);
      writeHistory(port.ID, reading->Time, std::nullopt, std::nullopt, failures);
      return;
    case CounterOutcome::kTimeBackwards:
      base::Logf("Traffic reading of port {} is older than the previous one, it is taken as a new baseline",
                 port.ID);
      return;
    case CounterOutcome::kBaseline:
      // Nothing is known of the time since the port's last reading (before a restart, or never).
      writeHistory(port.ID, reading->Time, std::nullopt, std::nullopt, failures);
      return;
    case CounterOutcome::kSameSecond:
      return;
  }
  writeHistory(port.ID, sample.Time, step.inBits, step.outBits, failures);
  if (remoteWrite_ != nullptr && remoteWrite_->Started()) {
    run.remoteSamples.push_back(RemoteSample{.deviceIP = deviceIP,
                                             .deviceName = device.Name,
                                             .portID = port.ID,
                                             .portName = port.Name,
                                             .timestampMs = sample.Time.UnixSeconds() * 1000 + sample.Time.Nanos() / 1'000'000,
                                             .inBits = step.inBits,
                                             .outBits = step.outBits});
  }
  checkTriffaAbnormal(registry_, device, port, sample, now_);
  WriteTrafficData(home_, now_(), sample, deviceIP, port.ID);
}

}  // namespace xelb::performance
