#include "performance/traffic_polling.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "config/settings.h"
#include "performance/abnormal.h"
#include "performance/traffic_file.h"

namespace xelb::performance {
namespace {

const model::Device kNoDevice;

}  // namespace

TrafficPollingService::TrafficPollingService(const std::string& home, const store::Store& store, snmp::Client& client,
                                             fault::AlarmCache& registry, TodayTrafficCache& cache, NowSource now,
                                             base::Metrics* metrics, TrafficHistory* history)
    : home_(home),
      store_(store),
      client_(client),
      registry_(registry),
      todayTrafficCache_(cache),
      now_(std::move(now)),
      metrics_(metrics),
      history_(history) {}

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
  if (scheduler_.Add(spec, [this] { execPolling(); })) scheduler_.Start();
}

void TrafficPollingService::execPolling() {
  base::RunHandle run = base::StartRun(metrics_, &base::Metrics::trafficPolling);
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
  std::vector<std::string> order;
  std::map<std::string, std::vector<const model::Port*>> portsOf;
  for (const model::Port& port : ports) {
    const std::string deviceIP = port.ID.substr(0, port.ID.find(':'));
    auto [entry, added] = portsOf.try_emplace(deviceIP);
    if (added) order.push_back(deviceIP);
    entry->second.push_back(&port);
  }

  // This run's devices: the run waits for them, since its end (the failure line, the alarms of
  // unchecked ports) needs every reading.
  struct RunState {
    std::mutex mu;
    std::condition_variable done;
    size_t left = 0;           // guarded by mu
    HistoryFailures failures;  // guarded by mu
  } state;
  for (const std::string& deviceIP : order) {
    auto found = devices.find(deviceIP);
    const model::Device& device = found != devices.end() ? found->second : kNoDevice;
    const std::vector<const model::Port*>& devicePorts = portsOf[deviceIP];
    {
      std::lock_guard lock(state.mu);
      ++state.left;
    }
    auto poll = [this, &state, &device, &devicePorts, &deviceIP] {
      HistoryFailures failures;
      for (const model::Port* port : devicePorts) pollOnePort(*port, device, deviceIP, failures);
      std::lock_guard lock(state.mu);
      if (failures.count > 0 && state.failures.count == 0) state.failures.first = failures.first;
      state.failures.count += failures.count;
    };
    // Counted as done only once the device is free: the next run may then take it at once.
    auto released = [&state] {
      std::lock_guard lock(state.mu);
      if (--state.left == 0) state.done.notify_all();
    };
    const bool queued = work_.Submit(deviceIP, poll, released);
    if (!queued) {
      base::Logf("Traffic polling of device {} skipped: its previous polling is still in progress", deviceIP);
      std::lock_guard lock(state.mu);
      --state.left;
    }
  }
  std::unique_lock lock(state.mu);
  state.done.wait(lock, [&state] { return state.left == 0; });
  const HistoryFailures failures = state.failures;
  lock.unlock();
  // One line per run, however many ports failed: a broken rrdcached would fail them all.
  if (failures.count > 0) {
    base::Logf("Traffic history not written for {} ports, the first: {}", failures.count, failures.first);
  }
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

void TrafficPollingService::pollOnePort(const model::Port& port, const model::Device& device,
                                        const std::string& deviceIP, HistoryFailures& failures) {
  auto reading = client_.GetPortTraffic(port.ID, snmp::SNMPParam{device.Community, device.SnmpPort, ""});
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
  checkTriffaAbnormal(registry_, device, port, sample, now_);
  WriteTrafficData(home_, now_(), sample, deviceIP, port.ID);
}

}  // namespace xelb::performance
