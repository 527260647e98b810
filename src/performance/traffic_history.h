// The traffic history of the monitored ports: one round-robin file (RRDtool, librrd) per port
// under <home>/data/rrd/, written by the polling runs with the rates they compute and read by the
// history routes.
//
// A file holds two data sources, "in" and "out" (GAUGE, bit/s, at least 0), and the archives
//
//   AVERAGE and MAX of   one step          for 14 days
//                        30 minutes        for 90 days
//                        2 hours           for 13 months (395 days)
//                        1 day             for 5 years (1826 days)
//
// where the step is the polling period (StepOfSchedule) and the heartbeat twice the step: a
// period without a sample within two steps is unknown. A reading that gives no rate (the first one
// after start-up, counters gone backwards) is written as unknown, so the period it closes is
// unknown rather than 0 or filled from the next sample. A coarser period is unknown when more than
// half of its steps are. With the default 5-minute step a file takes about 470 KiB, allocated
// when it is created (at the port's first reading); files are never removed by the system, so a
// port removed from monitoring keeps its history. A file keeps the step it was created with.
//
// File names: the port ID with every byte other than A-Z a-z 0-9 '.' '-' '_' written as %XX
// (upper-case hexadecimal), then ".rrd": "10.0.0.1:3" is "10.0.0.1%3A3.rrd". No ID can name
// another directory ("/" and a leading "." are encoded too).
//
// When RRDCachedAddress names an rrdcached socket (e.g. "unix:/run/rrdcached.sock"), updates go
// to the daemon, which batches them; files are still created here, and a read asks the daemon to
// flush the file first.
//
// Threads: every method may be called from any thread. Writes take the history's lock (a
// polling run that overlaps the previous one waits for it); reads do not.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace xelb::performance {

inline constexpr std::string_view kRRDCachedAddressSetting = "RRDCachedAddress";
inline constexpr int64_t kDefaultHistoryStep = 300;

// The history step of a polling schedule: the shortest gap between its next 16 firings, in whole
// seconds (at least 1). kDefaultHistoryStep when the schedule does not parse or never fires.
int64_t StepOfSchedule(std::string_view spec);

// The file name of a port's history (see above), without directory.
std::string PortHistoryFileName(std::string_view portID);

// One period of a series: its end as Unix seconds and the average and maximum rates over it, in
// bit/s; nullopt where unknown.
struct HistoryPoint {
  int64_t time = 0;
  std::optional<double> in, out, inMax, outMax;
};

struct HistorySeries {
  int64_t step = 0;  // seconds per point
  std::vector<HistoryPoint> points;  // oldest first, one per step
};

class TrafficHistory {
 public:
  // Files go under `home`/data/rrd, the home read at each call (it may be set after
  // construction). The step is kDefaultHistoryStep until Configure.
  explicit TrafficHistory(const std::string& home);
  ~TrafficHistory();
  TrafficHistory(const TrafficHistory&) = delete;
  TrafficHistory& operator=(const TrafficHistory&) = delete;

  // The step of files created from now on, and the rrdcached address ("" writes the files
  // directly). Start-up, before the first run.
  void Configure(int64_t step, std::string daemonAddress);
  int64_t Step() const { return step_; }

  // Writes the rates of the period that ends at `unixSeconds` (bit/s), or unknown for nullopt.
  // Creates the port's file (and directories) when missing. Fails with librrd's or rrdcached's
  // text, e.g. for a time not after the file's last update.
  base::Expected<void> Write(const std::string& portID, int64_t unixSeconds, std::optional<int64_t> inBits,
                             std::optional<int64_t> outBits);

  // True when the port has a history file.
  bool Has(const std::string& portID) const;

  // The port's series over (from, to], at the finest archive that covers `from` (step 0), or at
  // `step` seconds: the archive closest to it, consolidated further (average of the known
  // averages, maximum of the maxima) when the step asked is a multiple of the archive's or more.
  // Fails when the port has no file or librrd cannot read it.
  base::Expected<HistorySeries> Fetch(const std::string& portID, int64_t from, int64_t to, int64_t step) const;

  std::string PathOf(std::string_view portID) const;

 private:
  base::Expected<void> create(const std::string& path, int64_t lastUpdate);
  base::Expected<void> update(const std::string& path, const std::string& values);
  void flushCached(const std::string& path) const;

  const std::string& home_;
  int64_t step_ = kDefaultHistoryStep;
  std::string daemonAddress_;
  std::mutex writeMu_;  // orders the writes of overlapping runs
  struct Daemon;
  std::unique_ptr<Daemon> daemon_;  // the rrdcached connection; null without an address
};

// Statistics of a series: averages and maxima over the known points, and the 95th percentile
// (nearest rank) of the known averages. nullopt where no point is known.
struct HistoryStats {
  std::optional<double> inAvg, outAvg, inMax, outMax, in95, out95;
};
HistoryStats StatsOf(const std::vector<HistoryPoint>& points);

}  // namespace xelb::performance
