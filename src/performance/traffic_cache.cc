/*
 * Keeps each port's samples in memory under one lock: a raw counter reading advances the port's
 * baseline, and a resulting rate is stored and handed back.
 */
#include "performance/traffic_cache.h"

namespace xelb::performance {

model::Json ToJson(const PTData& data) {
  model::Json json = model::Json::object();
  json["id"] = data.ID;
  json["time"] = data.LastTime.RFC3339();
  json["lastIn"] = data.LastIn;
  json["lastOut"] = data.LastOut;
  json["data"] = model::ToJson(data.Data);
  return json;
}

std::optional<PTData> TodayTrafficCache::Get(const std::string& portID) const {
  std::lock_guard lock(mu_);
  auto found = entries_.find(portID);
  if (found == entries_.end()) return std::nullopt;
  // The copy is made before the lock is released, so a concurrent Record cannot change it.
  return found->second;
}

CounterStep TodayTrafficCache::Record(const std::string& portID, const model::PortTraffic& reading,
                                      model::PortTraffic& sample) {
  std::lock_guard lock(mu_);
  PTData& entry = entries_[portID];
  entry.ID = portID;
  CounterStep step = AdvanceCounters(entry.LastTime, entry.LastIn, entry.LastOut, reading);
  // For other outcomes `sample` is left untouched, so callers must check the returned step first.
  if (step.outcome == CounterOutcome::kSample) {
    sample = model::PortTraffic{reading.Time, step.inBits, step.outBits};
    entry.Data.push_back(sample);
  }
  return step;
}

}  // namespace xelb::performance
