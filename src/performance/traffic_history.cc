#include "performance/traffic_history.h"

#include <rrd.h>
// rrd_client.h, unlike rrd.h, declares its functions without C linkage for C++.
extern "C" {
#include <rrd_client.h>
}
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "config/schedule.h"

namespace xelb::performance {
namespace {

constexpr int64_t kDay = 86400;

// One consolidated archive: how many steps a row spans and how many rows it keeps.
struct Archive {
  int64_t stepsPerRow;
  int64_t rows;
};

// The archives for `step` (see the header): each keeps its span at the resolution nearest to
// the one asked that is a whole number of steps; one whose resolution equals a finer one's is
// merged into it (a step of an hour or more).
std::vector<Archive> archivesFor(int64_t step) {
  struct Want {
    int64_t resolution;
    int64_t span;
  };
  const Want wants[] = {{step, 14 * kDay}, {1800, 90 * kDay}, {7200, 395 * kDay}, {kDay, 1826 * kDay}};
  std::vector<Archive> archives;
  for (const Want& want : wants) {
    const int64_t stepsPerRow = std::max<int64_t>(1, (want.resolution + step / 2) / step);
    const int64_t rows = (want.span + stepsPerRow * step - 1) / (stepsPerRow * step);
    if (!archives.empty() && archives.back().stepsPerRow >= stepsPerRow) {
      archives.back().rows = std::max(archives.back().rows, rows * stepsPerRow / archives.back().stepsPerRow);
      continue;
    }
    archives.push_back({stepsPerRow, rows});
  }
  return archives;
}

std::string rrdError(std::string_view what) {
  const char* text = rrd_get_error();
  std::string message = fmt::format("{}: {}", what, text != nullptr && text[0] != '\0' ? text : "unknown error");
  rrd_clear_error();
  return message;
}

std::optional<double> known(double value) {
  if (std::isnan(value)) return std::nullopt;
  return value;
}

// One consolidation function of a file over (from, to]: the archive's step, the time of its
// first row's end, and two values (in, out) per row.
struct Fetched {
  int64_t step = 0;
  int64_t firstEnd = 0;
  std::vector<double> values;
};

base::Expected<Fetched> fetchCF(const std::string& path, const char* cf, int64_t from, int64_t to, int64_t step) {
  time_t start = from;
  time_t end = to;
  unsigned long archiveStep = static_cast<unsigned long>(std::max<int64_t>(step, 1));
  unsigned long dsCount = 0;
  char** dsNames = nullptr;
  rrd_value_t* data = nullptr;
  rrd_clear_error();
  if (rrd_fetch_r(path.c_str(), cf, &start, &end, &archiveStep, &dsCount, &dsNames, &data) != 0) {
    return base::Fail(rrdError("reading the traffic history failed"));
  }
  Fetched fetched{static_cast<int64_t>(archiveStep), static_cast<int64_t>(start + archiveStep), {}};
  const int64_t rows = (end - start) / static_cast<int64_t>(archiveStep);
  if (dsCount == 2) fetched.values.assign(data, data + rows * 2);
  for (unsigned long i = 0; i < dsCount; ++i) rrd_freemem(dsNames[i]);
  rrd_freemem(dsNames);
  rrd_freemem(data);
  if (dsCount != 2) return base::Fail("reading the traffic history failed: the file does not hold in and out");
  return fetched;
}

// Merges points into periods of `step` seconds (ending at multiples of it): the average of the
// known averages, the maximum of the known maxima.
std::vector<HistoryPoint> consolidate(const std::vector<HistoryPoint>& points, int64_t step) {
  struct Sums {
    double in = 0, out = 0;
    int inCount = 0, outCount = 0;
    std::optional<double> inMax, outMax;
  };
  std::map<int64_t, Sums> periods;
  auto maxOf = [](std::optional<double>& into, std::optional<double> value) {
    if (value && (!into || *value > *into)) into = value;
  };
  for (const HistoryPoint& point : points) {
    const int64_t end = (point.time + step - 1) / step * step;
    Sums& sums = periods[end];
    if (point.in) {
      sums.in += *point.in;
      ++sums.inCount;
    }
    if (point.out) {
      sums.out += *point.out;
      ++sums.outCount;
    }
    maxOf(sums.inMax, point.inMax);
    maxOf(sums.outMax, point.outMax);
  }
  std::vector<HistoryPoint> merged;
  merged.reserve(periods.size());
  for (const auto& [end, sums] : periods) {
    HistoryPoint point{.time = end, .inMax = sums.inMax, .outMax = sums.outMax};
    if (sums.inCount > 0) point.in = sums.in / sums.inCount;
    if (sums.outCount > 0) point.out = sums.out / sums.outCount;
    merged.push_back(point);
  }
  return merged;
}

std::optional<double> percentile95(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least 95% of the values at or below it.
  const size_t rank = (values.size() * 95 + 99) / 100;
  return values[std::max<size_t>(rank, 1) - 1];
}

}  // namespace

int64_t StepOfSchedule(std::string_view spec) {
  auto schedule = config::ParseSchedule(spec);
  if (!schedule) return kDefaultHistoryStep;
  using namespace std::chrono;
  // Any fixed moment serves: the gaps of a schedule do not depend on the day it is asked.
  config::Schedule::TimePoint at = system_clock::now();
  std::optional<int64_t> shortest;
  for (int i = 0; i < 17; ++i) {
    const config::Schedule::TimePoint next = schedule->Next(at);
    if (next == config::Schedule::kNever) break;
    if (i > 0) {
      const int64_t gap = duration_cast<seconds>(next - at).count();
      shortest = std::min(shortest.value_or(gap), gap);
    }
    at = next;
  }
  if (!shortest) return kDefaultHistoryStep;
  return std::max<int64_t>(*shortest, 1);
}

std::string PortHistoryFileName(std::string_view portID) {
  std::string name;
  name.reserve(portID.size() + 8);
  for (size_t i = 0; i < portID.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(portID[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      name += static_cast<char>(c);
    } else {
      name += fmt::format("%{:02X}", c);
    }
  }
  return name + ".rrd";
}

// librrd keeps one rrdcached connection per process (the rrdc_ calls): a process has one
// traffic history that talks to a daemon.
struct TrafficHistory::Daemon {
  std::string address;
  std::mutex mu;  // one request at a time on the connection

  explicit Daemon(std::string daemonAddress) : address(std::move(daemonAddress)) {}
  ~Daemon() { rrdc_disconnect(); }

  // Connects when not connected to the address; the caller holds mu.
  bool connect() { return rrdc_connect(address.c_str()) == 0; }
};

TrafficHistory::TrafficHistory(const std::string& home) : home_(home) {}

TrafficHistory::~TrafficHistory() = default;

void TrafficHistory::Configure(int64_t step, std::string daemonAddress) {
  step_ = std::max<int64_t>(step, 1);
  daemonAddress_ = std::move(daemonAddress);
  daemon_ = daemonAddress_.empty() ? nullptr : std::make_unique<Daemon>(daemonAddress_);
}

std::string TrafficHistory::PathOf(std::string_view portID) const {
  // rrdcached resolves relative names against its own directory: give it absolute ones.
  std::error_code ignored;
  std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(home_) / "data" / "rrd", ignored);
  return (dir / PortHistoryFileName(portID)).string();
}

bool TrafficHistory::Has(const std::string& portID) const {
  struct stat info;
  return ::stat(PathOf(portID).c_str(), &info) == 0;
}

base::Expected<void> TrafficHistory::create(const std::string& path, int64_t lastUpdate) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return base::Fail(fmt::format("creating the traffic history directory failed: {}", error.message()));
  const int64_t heartbeat = 2 * step_;
  std::vector<std::string> definitions = {fmt::format("DS:in:GAUGE:{}:0:U", heartbeat),
                                          fmt::format("DS:out:GAUGE:{}:0:U", heartbeat)};
  for (const char* cf : {"AVERAGE", "MAX"}) {
    for (const Archive& archive : archivesFor(step_)) {
      definitions.push_back(fmt::format("RRA:{}:0.5:{}:{}", cf, archive.stepsPerRow, archive.rows));
    }
  }
  std::vector<const char*> argv;
  for (const std::string& definition : definitions) argv.push_back(definition.c_str());
  rrd_clear_error();
  if (rrd_create_r(path.c_str(), static_cast<unsigned long>(step_), static_cast<time_t>(lastUpdate),
                   static_cast<int>(argv.size()), argv.data()) != 0) {
    return base::Fail(rrdError("creating the traffic history failed"));
  }
  return {};
}

base::Expected<void> TrafficHistory::update(const std::string& path, const std::string& values) {
  const char* argv[] = {values.c_str()};
  if (daemon_) {
    std::lock_guard lock(daemon_->mu);
    rrd_clear_error();
    if (!daemon_->connect() || rrdc_update(path.c_str(), 1, argv) != 0) {
      // A broken connection is opened again at the next write.
      rrdc_disconnect();
      return base::Fail(rrdError("writing the traffic history through rrdcached failed"));
    }
    return {};
  }
  rrd_clear_error();
  if (rrd_update_r(path.c_str(), nullptr, 1, argv) != 0) return base::Fail(rrdError("writing the traffic history failed"));
  return {};
}

base::Expected<void> TrafficHistory::Write(const std::string& portID, int64_t unixSeconds,
                                           std::optional<int64_t> inBits, std::optional<int64_t> outBits) {
  const std::string path = PathOf(portID);
  auto text = [](std::optional<int64_t> value) { return value ? std::to_string(*value) : std::string("U"); };
  const std::string values = fmt::format("{}:{}:{}", unixSeconds, text(inBits), text(outBits));
  std::lock_guard lock(writeMu_);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (auto created = create(path, unixSeconds - 1); !created) return created;
  }
  return update(path, values);
}

void TrafficHistory::flushCached(const std::string& path) const {
  if (!daemon_) return;
  std::lock_guard lock(daemon_->mu);
  // A daemon that cannot be reached holds nothing we could read; the file answers as it is.
  if (daemon_->connect()) rrdc_flush(path.c_str());
  rrd_clear_error();
}

base::Expected<HistorySeries> TrafficHistory::Fetch(const std::string& portID, int64_t from, int64_t to,
                                                    int64_t step) const {
  const std::string path = PathOf(portID);
  if (!Has(portID)) return base::Fail(fmt::format("no traffic history of port {}", portID));
  flushCached(path);
  auto averages = fetchCF(path, "AVERAGE", from, to, step);
  if (!averages) return std::unexpected(averages.error());
  auto maxima = fetchCF(path, "MAX", from, to, step);
  if (!maxima) return std::unexpected(maxima.error());
  HistorySeries series{averages->step, {}};
  const size_t rows = averages->values.size() / 2;
  const bool sameRows = maxima->step == averages->step && maxima->firstEnd == averages->firstEnd &&
                        maxima->values.size() == averages->values.size();
  series.points.reserve(rows);
  for (size_t row = 0; row < rows; ++row) {
    HistoryPoint point{.time = averages->firstEnd + static_cast<int64_t>(row) * averages->step,
                       .in = known(averages->values[2 * row]),
                       .out = known(averages->values[2 * row + 1])};
    if (sameRows) {
      point.inMax = known(maxima->values[2 * row]);
      point.outMax = known(maxima->values[2 * row + 1]);
    }
    if (point.time > to) break;
    series.points.push_back(point);
  }
  if (step >= 2 * series.step) {
    const int64_t merged = step / series.step * series.step;
    series.points = consolidate(series.points, merged);
    series.step = merged;
  }
  return series;
}

HistoryStats StatsOf(const std::vector<HistoryPoint>& points) {
  HistoryStats stats;
  std::vector<double> ins, outs;
  double inSum = 0, outSum = 0;
  for (const HistoryPoint& point : points) {
    if (point.in) {
      ins.push_back(*point.in);
      inSum += *point.in;
    }
    if (point.out) {
      outs.push_back(*point.out);
      outSum += *point.out;
    }
    if (point.inMax && (!stats.inMax || *point.inMax > *stats.inMax)) stats.inMax = point.inMax;
    if (point.outMax && (!stats.outMax || *point.outMax > *stats.outMax)) stats.outMax = point.outMax;
  }
  if (!ins.empty()) stats.inAvg = inSum / static_cast<double>(ins.size());
  if (!outs.empty()) stats.outAvg = outSum / static_cast<double>(outs.size());
  stats.in95 = percentile95(std::move(ins));
  stats.out95 = percentile95(std::move(outs));
  return stats;
}

}  // namespace xelb::performance
