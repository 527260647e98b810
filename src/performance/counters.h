// Turning successive readings of a port's octet counters into bit rates, shared by traffic
// polling and the home-page monitor.
//
// A port keeps one baseline: the time and the two counters of the reading that the next rate is
// measured from. Each new reading is judged against it:
//
//   baseline / reading                       outcome          baseline afterwards
//   no baseline yet                          kBaseline        the reading
//   same whole second as the baseline        kSameSecond      unchanged (the earlier reading)
//   earlier whole second than the baseline   kTimeBackwards   the reading
//   a counter lower than the baseline's      kCountersBackwards the reading
//   otherwise                                kSample          the reading, rates computed
//
// Only kSample yields rates. A same-second reading is dropped rather than taken as the baseline,
// so that the next rate spans the longest interval the two readings allow. A counter that went
// down (a device restart, or a 32-bit counter that wrapped) gives no rate: its difference says
// nothing about the traffic, and a negative rate would look like a port without traffic.
#pragma once

#include <cstdint>
#include <functional>

#include "model/port.h"
#include "model/time.h"

namespace xelb::performance {

// The clock of the services: the current time with the host's UTC offset in production, a fixed
// or stepped time in tests.
using NowSource = std::function<model::Time()>;

enum class CounterOutcome { kBaseline, kSameSecond, kTimeBackwards, kCountersBackwards, kSample };

struct CounterStep {
  CounterOutcome outcome = CounterOutcome::kBaseline;
  int64_t inBits = 0;        // bit/s, set for kSample only
  int64_t outBits = 0;       // bit/s, set for kSample only
  int64_t inOctets = 0;      // input counter difference, set for kSample only
  int64_t intervalSeconds = 0;  // whole seconds between baseline and reading, set for kSample only
};

// The bit rate of `octets` over `seconds` (> 0): octets * 8 / seconds, the division truncating
// toward zero. Saturates at the int64 limits instead of overflowing.
int64_t BitRate(int64_t octets, int64_t seconds);

// Judges `reading` (raw counters and its time) against the baseline (`lastTime`, `lastIn`,
// `lastOut`; a zero `lastTime` means none) by the table above and moves the baseline.
// Pure; the caller guards the baseline.
CounterStep AdvanceCounters(model::Time& lastTime, int64_t& lastIn, int64_t& lastOut,
                            const model::PortTraffic& reading);

}  // namespace xelb::performance
