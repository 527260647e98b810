/*
 * Derives bit rates from the difference between a port's baseline and a new reading. The caller
 * owns the baseline and passes it by reference, so one call judges the reading and prepares the
 * next call. The rates have to be computed before the baseline is overwritten.
 */
#include "performance/counters.h"

#include <limits>

namespace xelb::performance {

int64_t BitRate(int64_t octets, int64_t seconds) {
  // In 128 bits so that octets * 8 of a 64-bit counter difference cannot overflow.
  const __int128 rate = static_cast<__int128>(octets) * 8 / seconds;
  if (rate > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (rate < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rate);
}

CounterStep AdvanceCounters(model::Time& lastTime, int64_t& lastIn, int64_t& lastOut,
                            const model::PortTraffic& reading) {
  CounterStep step;
  const auto takeReading = [&] {
    lastTime = reading.Time;
    lastIn = reading.In;
    lastOut = reading.Out;
  };
  if (lastTime.IsZero()) {
    takeReading();
    return step;
  }
  // Whole seconds since 1970 of each time, then the difference.
  const int64_t interval = reading.Time.UnixSeconds() - lastTime.UnixSeconds();
  // Readings at 10.2 s and 10.9 s both count as second 10; returning here also keeps a zero
  // divisor away from BitRate.
  if (interval == 0) {
    step.outcome = CounterOutcome::kSameSecond;
    return step;
  }
  if (interval < 0) {
    step.outcome = CounterOutcome::kTimeBackwards;
    takeReading();
    return step;
  }
  // One lower counter is enough to discard the rates of both directions.
  if (reading.In < lastIn || reading.Out < lastOut) {
    step.outcome = CounterOutcome::kCountersBackwards;
    takeReading();
    return step;
  }
  step.outcome = CounterOutcome::kSample;
  step.inOctets = reading.In - lastIn;
  step.intervalSeconds = interval;
  // 3750 octets over 30 seconds give 3750 * 8 / 30 = 1000 bit/s.
  step.inBits = BitRate(step.inOctets, interval);
  step.outBits = BitRate(reading.Out - lastOut, interval);
  takeReading();
  return step;
}

}  // namespace xelb::performance
