// Fuzz target of the schedule parser. A schedule that parses must answer Next for a few
// instants (field schedules search a bounded range, so every call ends) and its answer must lie
// strictly after the instant asked, or be "never".
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using xelb::config::Schedule;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schedule = xelb::config::ParseSchedule(text);
  if (!schedule) {
    if (schedule.error().text.empty()) std::abort();
    return 0;
  }
  using namespace std::chrono;
  const Schedule::TimePoint instants[] = {
      Schedule::TimePoint{},                                      // the Unix epoch
      Schedule::TimePoint{seconds{1700000000} + milliseconds{250}},  // a day in 2023
      Schedule::kNever - hours{1},                                // the edge of the range
  };
  for (auto after : instants) {
    auto next = schedule->Next(after);
    if (next != Schedule::kNever && next <= after) std::abort();
  }
  return 0;
}
