// The traffic history at scale: one polling run's writes for many ports, and a 1-year read of
// one port, through the server's own store (performance/traffic_history.h).
//
//   xelb_history_bench DIR [PORTS] [RUNS] [RRDCACHED_ADDRESS]
//
// DIR is a home to fill (DIR/data/rrd, one file per port, about 470 KiB each: PORTS 100000 needs
// some 48 GB). The first run creates the files (the ports' first readings, unknown); each further
// run writes one sample per port, 5 minutes after the previous run, and is timed. With an
// rrdcached address, as many runs follow whose writes go to the daemon (its own flush to the
// files, every few minutes, is not timed). Then one port gets
// a year of 5-minute samples and its year is read 20 times (the read the 1-year view makes).
// Prints one line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "performance/traffic_history.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string portID(int index) { return "10." + std::to_string(index / 65536) + "." + std::to_string(index / 256 % 256) + ".1:" + std::to_string(index % 256 + 1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [PORTS] [RUNS] [RRDCACHED_ADDRESS]\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  const int ports = argc > 2 ? std::stoi(argv[2]) : 100000;
  const int runs = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::string daemon = argc > 4 ? argv[4] : "";
  constexpr int64_t kStep = 300;
  xelb::performance::TrafficHistory history(home);
  history.Configure(kStep, "");

  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() / kStep * kStep;
  const int64_t first = now - (2 * runs + 1) * kStep;
  int failures = 0;
  auto start = Clock::now();
  for (int i = 0; i < ports; ++i) failures += !history.Write(portID(i), first, std::nullopt, std::nullopt);
  std::printf("create %d files (first run): %.2f s, %d failures\n", ports, secondsSince(start), failures);
  const int allRuns = daemon.empty() ? runs : 2 * runs;
  for (int run = 1; run <= allRuns; ++run) {
    if (run == runs + 1) history.Configure(kStep, daemon);
    failures = 0;
    start = Clock::now();
    std::string firstFailure;
    for (int i = 0; i < ports; ++i) {
      auto written = history.Write(portID(i), first + run * kStep, 1000000 + i, 2000000 + run);
      if (!written && failures++ == 0) firstFailure = written.error().text;
    }
    if (failures > 0) std::printf("first failure: %s\n", firstFailure.c_str());
    std::printf("run %d: %d ports written in %.2f s (%.1f us per port), %d failures%s\n", run, ports,
                secondsSince(start), secondsSince(start) * 1e6 / ports, failures, run > runs ? " [rrdcached]" : "");
  }

  // A year of one port, written directly (not through the daemon).
  xelb::performance::TrafficHistory direct(home);
  direct.Configure(kStep, "");
  const std::string yearPort = "192.0.2.1:1";
  const int64_t yearStart = now - 366 * 86400;
  start = Clock::now();
  for (int64_t at = yearStart; at <= now; at += kStep) {
    direct.Write(yearPort, at, 1000000 + (at / kStep) % 1000 * 1000, 2000000);
  }
  std::printf("a year of one port written in %.2f s\n", secondsSince(start));
  std::vector<double> millis;
  size_t points = 0;
  for (int i = 0; i < 20; ++i) {
    start = Clock::now();
    auto series = direct.Fetch(yearPort, now - 365 * 86400, now, 0);
    auto stats = xelb::performance::StatsOf(series ? series->points : std::vector<xelb::performance::HistoryPoint>{});
    millis.push_back(secondsSince(start) * 1000);
    points = series ? series->points.size() : 0;
    (void)stats;
  }
  std::sort(millis.begin(), millis.end());
  std::printf("1-year read of one port (fetch + statistics): %zu points, median %.2f ms, max %.2f ms\n", points,
              millis[millis.size() / 2], millis.back());
  return 0;
}
