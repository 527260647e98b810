/*
 * Samples one port on a schedule and keeps its rates for the page that displays them. An atomic
 * request time decides whether a tick works or returns at once. A working tick looks up the port
 * and its device, reads the counters without holding the lock, and only then takes the lock to
 * update the latest state and the ring. Requests for the latest state refresh the request time,
 * which is what wakes the ticks.
 */
#include "performance/homepage.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/log.h"
#include "snmp/device_param.h"

namespace xelb::performance {

HomePagePortMonitor::HomePagePortMonitor(const store::Store& store, snmp::Client& client, NowSource now)
    : store_(store), client_(client), now_(std::move(now)), ring_(kRingSlots) {}

void HomePagePortMonitor::StartHomePagePortMonitorService() {
  const char* configured = std::getenv(std::string(kHomePageCronSetting).c_str());
  std::string spec = configured != nullptr ? configured : "";
  if (spec.empty()) {
    spec = defaultHomePageCron;
    base::Log("invalid config RealTimePortMonitorHomePageCron, will use default " + spec);
  }
  base::Log("Start HomePort Realtime monitor with config: " + spec);
  {
    std::lock_guard lock(mu_);
    // Emptied before the job is scheduled, and kept at full length because the cursor arithmetic
    // divides by the ring's size.
    ring_.assign(kRingSlots, std::nullopt);
    cursor_ = 0;
  }
  if (scheduler_.Add(spec, [this] { exeHomePortMonitor(); })) scheduler_.Start();
}

void HomePagePortMonitor::exeHomePortMonitor() {
  const int64_t now = now_().UnixSeconds();
  int64_t lastRequest = lastRequestTime_.load();
  // The initial 0 lies far more than 300 seconds back, so the monitor starts dormant. After a
  // request at 1000, a tick at 1300 still reads and one at 1301 does not.
  if (now - lastRequest > kDormantAfterSeconds) {
    // Fall dormant, unless a request woke the monitor since the value was read.
    if (lastRequest != 0 && lastRequestTime_.compare_exchange_strong(lastRequest, 0)) {
      std::lock_guard lock(mu_);
      homePagePortDataLast_.reset();
    }
    return;
  }
  lastRequestTime_.store(now);

  const std::optional<model::PortMonitor> homePage = store_.Tables().DefaultRTPMHomePage();
  if (!homePage) return;
  // Ticks never overlap: one still waiting for its device makes the next one pass.
  if (reading_.exchange(true)) {
    base::Logf("Home-page port monitor skipped a tick: the previous one is still reading {}", homePage->ID);
    return;
  }
  // Clears the flag on every way out, including an exception from the device lookup; otherwise all
  // later ticks would be skipped.
  struct EndOfReading {
    std::atomic<bool>& reading;
    ~EndOfReading() { reading.store(false); }
  } endOfReading{reading_};
  base::Log("update realtime port traffic of:" + homePage->ID);
  model::Device device;
  store_.GetDevice(homePage->IP(), device);
  auto reading = client_.GetPortTraffic(homePage->ID, snmp::DeviceParam(device));
  if (!reading) return;
  if (auto line = applyReading(homePage->ID, device.Name, homePage->PortName, *reading)) base::Log(*line);
}

std::optional<std::string> HomePagePortMonitor::applyReading(const std::string& portID, const std::string& deviceName,
                                                             const std::string& portName,
                                                             const model::PortTraffic& reading) {
  std::lock_guard lock(mu_);
  // A new home-page port starts afresh: its counters are not comparable with the old port's.
  if (!homePagePortDataLast_ || homePagePortDataLast_->ID != portID) {
    homePagePortDataLast_ = RTMData{.ID = portID, .DeviceName = deviceName, .PortName = portName};
  }
  RTMData& last = *homePagePortDataLast_;
  // Moves the baseline inside the shared state, so mu_ must be held here.
  const CounterStep step = AdvanceCounters(last.LastTime, last.LastIn, last.LastOut, reading);
  std::optional<std::string> line;
  switch (step.outcome) {
    case CounterOutcome::kSample:
      line = fmt::format("============= {},{}", step.inOctets, step.intervalSeconds);
      last.In = step.inBits;
      last.Out = step.outBits;
      break;
    case CounterOutcome::kBaseline:
      break;  // the first sample after waking carries rates 0
    case CounterOutcome::kSameSecond:
      return std::nullopt;
    // The baseline has already moved, while In and Out keep their earlier rates and the ring gets
    // no entry.
    case CounterOutcome::kCountersBackwards:
    case CounterOutcome::kTimeBackwards:
      return fmt::format("Traffic counters of home-page port {} went backwards, the reading is taken as a new baseline",
                         portID);
  }
  // The ring entry carries bit rates in the fields that hold raw counters in the reading.
  ring_[cursor_] = model::PortTraffic{reading.Time, last.In, last.Out};
  cursor_ = (cursor_ + 1) % ring_.size();
  return line;
}

std::optional<RTMData> HomePagePortMonitor::GetRTHomePagePortDataLast() {
  // Stored even when there is no state to return, so the first call after dormancy can give
  // nullopt and still wake the next tick.
  lastRequestTime_.store(now_().UnixSeconds());
  std::lock_guard lock(mu_);
  return homePagePortDataLast_;
}

std::vector<model::PortTraffic> HomePagePortMonitor::HomePagePortData() const {
  std::lock_guard lock(mu_);
  std::vector<model::PortTraffic> samples;
  samples.reserve(ring_.size());
  for (size_t i = 0; i < ring_.size(); ++i) {
    // Once the ring is full, the cursor points at the oldest sample. Before that, with the cursor
    // at 3, slots 3 to 1439 are empty and skipped, then 0, 1 and 2 follow in order.
    const auto& slot = ring_[(cursor_ + i) % ring_.size()];
    if (slot) samples.push_back(*slot);
  }
  return samples;
}

}  // namespace xelb::performance
