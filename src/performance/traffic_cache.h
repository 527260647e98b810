// todayTrafficCache: the traffic samples of every polled port since the process started, keyed
// by port ID. Written by traffic polling runs, read by the port API.
//
// Threads: every method may be called from any thread; each runs under the cache's one lock and
// readers get copies. Entries are never removed, and the cache is not emptied at the change of
// day.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/json.h"
#include "model/port.h"
#include "model/time.h"
#include "performance/counters.h"

namespace xelb::performance {

// The traffic data of one port: its latest reading (raw octet counters) and its samples (rates
// in bit/s), oldest first.
struct PTData {
  std::string ID;
  model::Time LastTime;
  int64_t LastIn = 0;
  int64_t LastOut = 0;
  std::vector<model::PortTraffic> Data;
};

// {"id","time","lastIn","lastOut","data":[{"time","in","out"},...]}
model::Json ToJson(const PTData& data);

class TodayTrafficCache {
 public:
  // A copy of the port's entry, or nullopt when the port has never been read.
  std::optional<PTData> Get(const std::string& portID) const;

  // Records a successful reading (raw counters) of the port: creates its entry when missing,
  // moves its baseline by AdvanceCounters, and for a kSample appends the sample (the reading's
  // time with the rates) to its data. Returns the step; `sample` receives the appended sample.
  CounterStep Record(const std::string& portID, const model::PortTraffic& reading, model::PortTraffic& sample);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, PTData> entries_;  // guarded by mu_
};

}  // namespace xelb::performance
