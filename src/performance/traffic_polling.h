// Traffic polling: on a schedule (TrafficPollingServiceCron, by default second 0 of every fifth
// minute), the octet counters of every monitored port are read and turned into input and output
// rates in bit/s against the port's previous reading. Each sample goes into todayTrafficCache,
// through abnormal traffic detection, into the device's daily traffic file and into the port's
// traffic history (traffic_history.h), where a reading without a rate closes an unknown period;
// when RemoteWriteURL is set, the run's samples also go to that receiver (remote_write.h).
//
// A port's first reading since start-up is only its baseline; see counters.h for readings that
// give no sample (same second as the baseline, a counter or the clock gone backwards).
//
// Threads: each scheduled run executes on a thread of its own and may overlap the next. The
// ports of one device are read together, by one work item of that device; at most
// DevicesInProgress devices are read at once (base/device_work.h), and a device still being read
// by an earlier run is skipped with the line
// "Traffic polling of device <ip> skipped: its previous polling is still in progress".
// The SNMP read and the file write happen outside the cache's lock. The service and everything
// it refers to must outlive its runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/device_work.h"
#include "base/metrics.h"
#include "config/scheduler.h"
#include "fault/alarm_cache.h"
#include "performance/counters.h"
#include "performance/remote_write.h"
#include "performance/traffic_cache.h"
#include "performance/traffic_history.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::performance {

inline constexpr std::string_view kTrafficPollingCronSetting = "TrafficPollingServiceCron";
inline constexpr std::string_view defaultTrafficPollingServiceCron = "00 */5 * * * *";

class TrafficPollingService {
 public:
  // Every reference must outlive the service. Lines are written under `home`/data/traffic (read at
  // each write, so the home may be set after construction, before the first run); `now` gives
  // the moment of writing and the alarm times.
  // `metrics` (may be nullptr) counts and times the runs. `history` (may be nullptr: no history is
  // kept) receives every reading's rates, or unknown. `remoteWrite` (may be nullptr) gets each
  // run's samples, once it has been started.
  TrafficPollingService(const std::string& home, const store::Store& store, snmp::Client& client,
                        fault::AlarmCache& registry, TodayTrafficCache& cache, NowSource now = model::Time::Now,
                        base::Metrics* metrics = nullptr, TrafficHistory* history = nullptr,
                        RemoteWriteSender* remoteWrite = nullptr);

  // Reads TrafficPollingServiceCron (when empty, logs "invalid config TrafficPollingServiceCron,
  // will use default 00 */5 * * * *" and uses that), logs "Start TrafficPollingService with
  // config: <spec>" and schedules execPolling. A rejected schedule leaves the service
  // without a job, silently. The history takes its step from the schedule and its rrdcached
  // address from RRDCachedAddress; logs "Traffic history in <dir>, step <n> s" (and the address).
  // The remote-write sender starts when RemoteWriteURL is set (RemoteWriteSender::StartFromSettings).
  void StartTrafficPollingService();

  // One polling run over the monitored ports: the counters of a device's ports are read together
  // (see snmp::GetPortsTraffic) by one work item of that device, the devices queued in the order
  // of their first port in the store; returns when every device of the run has been read. Logs
  // "Execute traffic polling error: <text>" and ends when the monitored ports cannot be read; a
  // port whose read fails is logged and skipped. Then clears every TrafficAbnormal alarm whose
  // port is no longer checked (see clearUncheckedTrafficAlarms). The run's samples go to the
  // remote-write queue at its end, in that device order and each device's ports in store order.
  // Raises store::OpenError when the devices cannot be read, or from the alarm registry.
  void execPolling();

 private:
  // The history writes of one run that failed: how many, and the first failure's text.
  struct HistoryFailures {
    int64_t count = 0;
    std::string first;
  };
  // What one run gathers across its ports; each device of the run fills one of its own, and the
  // run combines them once all its devices are done.
  struct RunState {
    HistoryFailures historyFailures;
    std::vector<RemoteSample> remoteSamples;  // only while remote write is on
  };
  // Reads the counters of `ports`, all of the device `deviceIP`, and records each reading on a
  // worker once the readings are in; then calls `done`. Waits for the agent without a thread.
  void pollDevicePorts(const std::vector<const model::Port*>& ports, const model::Device& device,
                       const std::string& deviceIP, RunState& run, const base::DeviceWork::Done& done);
  void recordReading(const model::Port& port, const model::Device& device, const std::string& deviceIP,
                     const base::Expected<model::PortTraffic>& reading, RunState& run);
  void writeHistory(const std::string& portID, const model::Time& readAt, std::optional<int64_t> inBits,
                    std::optional<int64_t> outBits, HistoryFailures& failures);
  // A TrafficAbnormal alarm is judged only on its port's samples; once the port stops being
  // monitored, loses its threshold or is deleted, no sample will ever clear it. Such an alarm
  // is cleared by "TrafficPollingService", its description followed by "Clear, " and the
  // reason: "port no longer monitored", "threshold removed" or "port deleted". `monitored` is
  // this run's list of monitored ports; the port is read again before its alarm is cleared.
  void clearUncheckedTrafficAlarms(const std::vector<model::Port>& monitored);

  const std::string& home_;
  const store::Store& store_;
  snmp::Client& client_;
  fault::AlarmCache& registry_;
  TodayTrafficCache& todayTrafficCache_;
  const NowSource now_;
  base::Metrics* const metrics_;
  TrafficHistory* const history_;
  RemoteWriteSender* const remoteWrite_;
  base::DeviceWork work_;
  // Last member: destroyed first, so no firing starts once the rest is going away.
  config::Scheduler scheduler_;
};

}  // namespace xelb::performance
