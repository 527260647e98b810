// Abnormal traffic detection: a monitored port whose LowBits threshold is set gets the alarm
// "TrafficAbnormal_<port ID>" while the mean of its input and output rates is below the
// threshold, and loses it when a sample is at or above it (or the threshold is invalid).
//
// The check keeps no state: the port is abnormal while its alarm is active in the registry.
#pragma once

#include <cstdint>
#include <string_view>

#include "fault/alarm_cache.h"
#include "model/device.h"
#include "model/port.h"
#include "performance/counters.h"

namespace xelb::performance {

// The producer name of traffic polling, the signer of its alarms.
inline constexpr std::string_view kTrafficPollingServiceName = "TrafficPollingService";
inline constexpr std::string_view kTrafficAbnormal = "TrafficAbnormal";

// A threshold text in bit/s: a signed decimal integer followed by one unit letter, "K"/"k"
// (x1000), "M"/"m" (x1000000) or "G"/"g" (x1000000000), nothing else ("10M" -> 10000000,
// "-5M" -> -5000000). Returns -1 for any other text, and for a value beyond 64 bits.
int64_t ParseBits(std::string_view text);

// Checks one sample (rates in bit/s) of `port` against its threshold and raises, renews or
// clears its alarm through `registry`:
//   LowBits empty                          nothing, an active alarm stays
//   limit > 0 and (in + out) / 2 < limit   raise ("Limit:<LowBits>, BitsIn:<in>, BitsOut:<out>",
//                                          Counter 0, notified by the registry) or renew
//                                          (UpdateTime and UpdateBy only)
//   anything else                          clear an active alarm, its description followed by
//                                          "Clear, BitsIn:<in>, BitsOut:<out>"
// `device` may be empty (no such device in the inventory). Raises store::OpenError from the
// registry's store.
void checkTriffaAbnormal(fault::AlarmCache& registry, const model::Device& device, const model::Port& port,
                         const model::PortTraffic& sample, const NowSource& now);

}  // namespace xelb::performance
