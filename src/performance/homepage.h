// The home-page real-time port monitor: samples the home-page port (DefaultRTPMHomePage) on its
// own schedule (RealTimePortMonitorHomePageCron, by default every 30 seconds) while the home page
// is being watched, and keeps the latest state (RTMData) and a ring of the last 1440 samples.
//
// Dormant at start: ticks send nothing until GetRTHomePagePortDataLast has been called. A tick
// that finds the last request (or the last awake tick) more than 300 seconds old forgets the
// latest state and falls dormant again; an awake tick keeps the monitor awake, so with a period
// of 300 seconds or less it samples until the process ends. A tick while no home-page port is
// set does nothing.
//
// Rates follow counters.h: the first reading after waking gives a sample with rates 0; a
// same-second reading is dropped; a counter or time gone backwards becomes the new baseline
// without a sample.
//
// Threads: ticks run on scheduler threads; a tick that comes while the previous one still reads
// the port passes with the line "Home-page port monitor skipped a tick: the previous one is
// still reading <port ID>", so reads never overlap. The readers run on HTTP threads. The
// activity time is atomic; the latest state and the ring are guarded by one lock and handed out
// as copies. The monitor and what it refers to must outlive its ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/scheduler.h"
#include "model/fields.h"
#include "model/port.h"
#include "performance/counters.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::performance {

inline constexpr std::string_view kHomePageCronSetting = "RealTimePortMonitorHomePageCron";
inline constexpr std::string_view defaultHomePageCron = "*/30 * * * * *";

// The latest state of the home-page port: its last raw counters and its latest rates (bit/s).
struct RTMData {
  std::string ID;
  std::string DeviceName;
  std::string PortName;
  model::Time LastTime;
  int64_t LastIn = 0;
  int64_t LastOut = 0;
  int64_t In = 0;
  int64_t Out = 0;

  static constexpr std::string_view kRecordName = "RTMData";
  static constexpr auto Fields() {
    return std::tuple{
        model::Field("ID", "id", &RTMData::ID),
        model::Field("DeviceName", "deviceName", &RTMData::DeviceName),
        model::Field("PortName", "portName", &RTMData::PortName),
        model::Field("LastTime", "time", &RTMData::LastTime),
        model::Field("LastIn", "lastIn", &RTMData::LastIn),
        model::Field("LastOut", "lastOut", &RTMData::LastOut),
        model::Field("In", "in", &RTMData::In),
        model::Field("Out", "out", &RTMData::Out),
    };
  }
};

class HomePagePortMonitor {
 public:
  static constexpr size_t kRingSlots = 1440;
  static constexpr int64_t kDormantAfterSeconds = 300;

  // `store` gives the home-page port and its device; both references must outlive the monitor.
  HomePagePortMonitor(const store::Store& store, snmp::Client& client, NowSource now = model::Time::Now);

  // Reads RealTimePortMonitorHomePageCron (when empty, logs "invalid config
  // RealTimePortMonitorHomePageCron, will use default */30 * * * * *"), logs "Start HomePort
  // Realtime monitor with config: <spec>", empties the ring and schedules exeHomePortMonitor.
  // A rejected schedule leaves the service without a job, silently.
  void StartHomePagePortMonitorService();

  // One tick (see the top of this file). Logs "update realtime port traffic of:<port ID>" when
  // it reads, and "============= <octets>,<seconds>" when it computes rates. A failed read
  // changes nothing. Raises store::OpenError when the device cannot be read.
  void exeHomePortMonitor();

  // Marks the home page as watched (the activity time becomes now) and returns a copy of the
  // latest state, or nullopt while there is none.
  std::optional<RTMData> GetRTHomePagePortDataLast();

  // The samples of the ring, oldest first, without empty slots.
  std::vector<model::PortTraffic> HomePagePortData() const;

 private:
  // Applies a successful reading of `portID` under mu_; returns the log line to write, if any.
  std::optional<std::string> applyReading(const std::string& portID, const std::string& deviceName,
                                          const std::string& portName, const model::PortTraffic& reading);

  const store::Store& store_;
  snmp::Client& client_;
  const NowSource now_;
  std::atomic<int64_t> lastRequestTime_{0};  // whole seconds since 1970; 0: never asked
  std::atomic<bool> reading_{false};         // a tick is reading the port

  mutable std::mutex mu_;
  std::optional<RTMData> homePagePortDataLast_;                 // guarded by mu_
  std::vector<std::optional<model::PortTraffic>> ring_;         // guarded by mu_; kRingSlots slots
  size_t cursor_ = 0;                                           // guarded by mu_; next slot, the oldest

  config::Scheduler scheduler_;
};

}  // namespace xelb::performance
