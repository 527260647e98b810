// A store in a fresh temporary home, the alarm registry over it with a recording notifier, a
// recording fake SNMP client, a clock the test sets, and the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/alarm_definitions.h"
#include "fault/alarm_cache.h"
#include "fault/alarm_fixture.h"
#include "model/time.h"
#include "performance/counters.h"
#include "snmp/fake_client.h"
#include "store/store.h"

namespace xelb::performance::test {

inline constexpr int32_t kOffset = 8 * 3600;  // the host's UTC offset in these tests: +08:00

// 2020-01-31 at the given local time of day (+08:00).
inline model::Time LocalTime(int day, int hour, int minute, int second, int32_t nanos = 0) {
  return model::Time::FromCivil(model::CivilTime{2020, 1, day, hour, minute, second, nanos}, kOffset);
}

inline model::PortTraffic Reading(model::Time time, int64_t in, int64_t out) { return {time, in, out}; }

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class PerformanceTest : public ::testing::Test {
 protected:
  PerformanceTest() : store(home.Path()), registry(store, definitions, notifier) {
    definitions.LoadText("TrafficAbnormal,Traffic below threshold,major,port\n");
  }

  NowSource Clock() {
    return [this] { return now; };
  }

  fault::test::TempHome home;
  store::Store store;
  config::AlarmDefinitions definitions;
  fault::test::RecordingNotifier notifier;
  fault::AlarmCache registry;
  snmp::test::FakeClient client;
  fault::test::LogRecorder log;
  model::Time now = LocalTime(31, 12, 0, 0);
};

}  // namespace xelb::performance::test
