#include "performance/traffic_history.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <thread>

#include "performance/traffic_polling.h"
#include "performance_fixture.h"

namespace xelb::performance::test {
namespace {

namespace fs = std::filesystem;

TEST(PortHistoryFileNameTest, EncodesEveryByteThatCouldNameAnotherPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.1:3", "10.0.0.1%3A3.rrd"},
      {"../../etc/passwd:1", "%2E.%2F..%2Fetc%2Fpasswd%3A1.rrd"},
      {".hidden", "%2Ehidden.rrd"},
      {"a b%c", "a%20b%25c.rrd"},
      {"fe80::1:7", "fe80%3A%3A1%3A7.rrd"},
      {std::string("x\0y\xff", 4), "x%00y%FF.rrd"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(PortHistoryFileName(id), name) << id;
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
  EXPECT_NE(PortHistoryFileName("a:1"), PortHistoryFileName("a%3A1")) << "the escape character is escaped too";
}

TEST(StepOfScheduleTest, ShortestGapOfTheSchedule) {
  const std::pair<std::string, int64_t> cases[] = {
      {"00 */5 * * * *", 300}, {"*/10 * * * * *", 10}, {"@every 90s", 90},  {"0 0,10 * * * *", 600},
      {"@hourly", 3600},       {"not a schedule", kDefaultHistoryStep},    {"0 0 0 30 2 *", kDefaultHistoryStep},
  };
  for (const auto& [spec, step] : cases) EXPECT_EQ(StepOfSchedule(spec), step) << spec;
}

TEST(HistoryStatsTest, AveragesMaximaAndNearestRankPercentile) {
  std::vector<HistoryPoint> points;
  for (int i = 1; i <= 100; ++i) points.push_back({.time = i, .in = i * 1.0, .out = std::nullopt, .inMax = i * 2.0});
  points.push_back({.time = 101});  // unknown everywhere: counts nowhere
  HistoryStats stats = StatsOf(points);
  EXPECT_EQ(stats.inAvg, 50.5);
  EXPECT_EQ(stats.in95, 95.0);
  EXPECT_EQ(stats.inMax, 200.0);
  EXPECT_FALSE(stats.outAvg || stats.out95 || stats.outMax) << "no known out value";

  EXPECT_EQ(StatsOf({{.time = 1, .in = 7.0}}).in95, 7.0);
  std::vector<HistoryPoint> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back({.time = i, .in = i * 1.0});
  EXPECT_EQ(StatsOf(twenty).in95, 19.0);
  EXPECT_FALSE(StatsOf({}).inAvg);
}

class HistoryFileTest : public ::testing::Test {
 protected:
  // A multiple of a day, so that every archive's rows end on its points.
  static constexpr int64_t kStart = 1699920000;
  static constexpr int64_t kStep = 300;

  // A pattern that is not monotonic, so that a maximum and an average differ from the ends.
  static int64_t InAt(int64_t i) { return (i * 7 % 13) * 1000; }

  fault::test::TempHome home;
  TrafficHistory history{home.Path()};
};

TEST_F(HistoryFileTest, PointsAtTheStepAndCoarserArchivesKeepAverageAndMaximum) {
  history.Configure(kStep, "");
  // The file begins with an unknown reading (as the polling run's first reading, its baseline,
  // is), then twelve hours of samples, one unknown.
  for (int64_t i = 0; i <= 144; ++i) {
    auto written = i == 0 || i == 50 ? history.Write("10.0.0.1:3", kStart + i * kStep, std::nullopt, std::nullopt)
                           : history.Write("10.0.0.1:3", kStart + i * kStep, InAt(i), i);
    ASSERT_TRUE(written) << written.error().text;
  }
  EXPECT_TRUE(fs::exists(fs::path(home.Path()) / "data/rrd/10.0.0.1%3A3.rrd"));
  auto again = history.Write("10.0.0.1:3", kStart + 144 * kStep, 1, 1);
  ASSERT_FALSE(again) << "a time not after the last update is refused";
  EXPECT_NE(again.error().text.find("traffic history"), std::string::npos) << again.error().text;

  auto fine = history.Fetch("10.0.0.1:3", kStart, kStart + 144 * kStep, 0);
  ASSERT_TRUE(fine) << fine.error().text;
  EXPECT_EQ(fine->step, kStep);
  ASSERT_EQ(fine->points.size(), 144u);
  for (int64_t i = 1; i <= 144; ++i) {
    const HistoryPoint& point = fine->points[i - 1];
    ASSERT_EQ(point.time, kStart + i * kStep);
    if (i == 50) {
      EXPECT_FALSE(point.in || point.out || point.inMax) << "an unknown sample stays unknown, never 0";
      continue;
    }
    EXPECT_EQ(point.in, static_cast<double>(InAt(i))) << i;
    EXPECT_EQ(point.out, static_cast<double>(i));
    EXPECT_EQ(point.inMax, point.in);
  }

  // 30-minute rows: each the average and the maximum of its six points (the unknown one left out).
  auto halfHours = history.Fetch("10.0.0.1:3", kStart, kStart + 144 * kStep, 1800);
  ASSERT_TRUE(halfHours) << halfHours.error().text;
  EXPECT_EQ(halfHours->step, 1800);
  ASSERT_EQ(halfHours->points.size(), 24u);
  auto expectRow = [&](const HistoryPoint& row, int64_t first, int64_t last) {
    std::vector<double> ins;
    for (int64_t i = first; i <= last; ++i) {
      if (i != 50) ins.push_back(static_cast<double>(InAt(i)));
    }
    EXPECT_EQ(row.time, kStart + last * kStep);
    EXPECT_EQ(row.inMax, *std::max_element(ins.begin(), ins.end())) << "row ending at point " << last;
    ASSERT_TRUE(row.in);
    EXPECT_NEAR(*row.in, std::accumulate(ins.begin(), ins.end(), 0.0) / ins.size(), 1e-6);
  };
  for (int64_t row = 0; row < 24; ++row) expectRow(halfHours->points[row], row * 6 + 1, row * 6 + 6);

  // An hour: the half-hour archive, merged two rows at a time.
  auto hours = history.Fetch("10.0.0.1:3", kStart, kStart + 144 * kStep, 3600);
  ASSERT_TRUE(hours) << hours.error().text;
  EXPECT_EQ(hours->step, 3600);
  ASSERT_EQ(hours->points.size(), 12u);
  for (int64_t row = 0; row < 12; ++row) {
    std::vector<double> ins;
    for (int64_t i = row * 12 + 1; i <= row * 12 + 12; ++i) {
      if (i != 50) ins.push_back(static_cast<double>(InAt(i)));
    }
    EXPECT_EQ(hours->points[row].inMax, *std::max_element(ins.begin(), ins.end()));
  }

  // Another history over the same home (a restart) reads the same file.
  TrafficHistory reopened(home.Path());
  auto read = reopened.Fetch("10.0.0.1:3", kStart, kStart + 144 * kStep, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->points.size(), 144u);
  EXPECT_EQ(read->points[0].in, fine->points[0].in);
  EXPECT_FALSE(reopened.Fetch("10.0.0.1:4", kStart, kStart + 3600, 0)) << "no file, no series";
}

TEST_F(HistoryFileTest, FileTakesTheStepItWasCreatedWith) {
  history.Configure(10, "");
  ASSERT_TRUE(history.Write("p:1", kStart + 10, 80, 80));
  ASSERT_TRUE(history.Write("p:1", kStart + 20, 160, 160));
  auto series = history.Fetch("p:1", kStart, kStart + 20, 0);
  ASSERT_TRUE(series) << series.error().text;
  EXPECT_EQ(series->step, 10);
  ASSERT_EQ(series->points.size(), 2u);
  EXPECT_EQ(series->points[1].in, 160.0);
  // 14 days of 10-second rows, and the coarser archives: the file's size is fixed at creation.
  EXPECT_GT(fs::file_size(history.PathOf("p:1")), 14u * 8640 * 2 * 2 * 8);
}

// Debian's rrdcached on a socket of the test's home, holding every update in memory (its write
// delay is an hour) until it is asked to flush.
class RRDCached {
 public:
  explicit RRDCached(const std::string& dir) : socket_(dir + "/rrdcached.sock") {
    const std::string listen = "unix:" + socket_, pidFile = dir + "/rrdcached.pid";
    std::vector<std::string> args = {"rrdcached", "-g", "-l", listen, "-p", pidFile, "-w", "3600", "-z", "1", "-f", "7200"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "rrdcached", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~RRDCached() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Waits until the daemon listens (or has ended); true when it does.
  bool Ready() const {
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (fs::exists(socket_)) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Address() const { return "unix:" + socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

TEST_F(HistoryFileTest, WritesGoThroughRRDCachedAndAReadFlushesThemFirst) {
  RRDCached daemon(home.Path());
  ASSERT_TRUE(daemon.Ready()) << "rrdcached did not start (package rrdcached)";
  history.Configure(kStep, daemon.Address());
  ASSERT_TRUE(history.Write("10.0.0.1:3", kStart, std::nullopt, std::nullopt));
  for (int64_t i = 1; i <= 3; ++i) {
    auto written = history.Write("10.0.0.1:3", kStart + i * kStep, InAt(i), i);
    ASSERT_TRUE(written) << written.error().text;
  }
  // The daemon holds the updates: the file itself has none of them yet.
  TrafficHistory direct(home.Path());
  auto unflushed = direct.Fetch("10.0.0.1:3", kStart, kStart + 3 * kStep, 0);
  ASSERT_TRUE(unflushed) << unflushed.error().text;
  EXPECT_TRUE(std::ranges::none_of(unflushed->points, [](const HistoryPoint& p) { return p.in.has_value(); }));

  auto read = history.Fetch("10.0.0.1:3", kStart, kStart + 3 * kStep, 0);
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_EQ(read->points.size(), 3u);
  for (int64_t i = 1; i <= 3; ++i) EXPECT_EQ(read->points[i - 1].in, static_cast<double>(InAt(i))) << i;

  auto refused = history.Write("10.0.0.1:3", kStart + 2 * kStep, 1, 1);
  ASSERT_FALSE(refused) << "the daemon refuses a time before the last update";
  EXPECT_NE(refused.error().text.find("rrdcached"), std::string::npos) << refused.error().text;
}

// The polling run writes the rates that it computes; a reading that gives no rate closes an
// unknown period.
class PollingHistoryTest : public PerformanceTest {
 protected:
  PollingHistoryTest() : polling(home.Path(), store, client, registry, cache, Clock(), nullptr, &history) {
    model::Device device;
    device.IP = "10.0.0.1";
    device.Name = "core";
    store.SaveDevice(device);
    model::Port port;
    port.ID = "10.0.0.1:3";
    port.Monitor = true;
    store.SavePort(port);
  }
  void Run(int minute, int64_t in, int64_t out) {
    client.traffic["10.0.0.1:3"] = Reading(LocalTime(31, 12, minute, 0, 200000000), in, out);
    polling.execPolling();
  }

  TodayTrafficCache cache;
  TrafficHistory history{home.Path()};
  TrafficPollingService polling;
};

TEST_F(PollingHistoryTest, SamplesAreWrittenAndReBaselinedReadingsAreUnknown) {
  Run(0, 0, 0);             // baseline: unknown
  Run(5, 375000, 37500);    // 10000 / 1000 bit/s
  Run(10, 750000, 75000);   // 10000 / 1000 bit/s
  Run(15, 100, 75000);      // counters went backwards: unknown
  Run(20, 300100, 105000);  // 8000 / 800 bit/s from the new baseline
  const int64_t noon = LocalTime(31, 12, 0, 0).UnixSeconds();
  auto series = history.Fetch("10.0.0.1:3", noon - 300, noon + 1200, 0);
  ASSERT_TRUE(series) << series.error().text;
  ASSERT_EQ(series->step, 300);
  std::vector<std::optional<double>> ins, outs;
  for (const HistoryPoint& point : series->points) ins.push_back(point.in), outs.push_back(point.out);
  using U = std::optional<double>;
  // Periods ending at 12:00 (the baseline) to 12:20.
  EXPECT_EQ(ins, (std::vector<U>{U(), 10000.0, 10000.0, U(), 8000.0}));
  EXPECT_EQ(outs, (std::vector<U>{U(), 1000.0, 1000.0, U(), 800.0}));
  const auto samples = cache.Get("10.0.0.1:3")->Data;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(series->points[4].in, static_cast<double>(samples[2].In)) << "the same rate as the cache of today";
}

TEST_F(PollingHistoryTest, FailedWritesAreLoggedOncePerRun) {
  Run(5, 0, 0);
  // The history directory cannot be made: the run says once that the history was not written.
  const int64_t before = log.Count("Traffic history not written");
  fs::remove_all(fs::path(home.Path()) / "data" / "rrd");
  fs::create_directories(fs::path(home.Path()) / "data");
  std::ofstream(fs::path(home.Path()) / "data" / "rrd") << "a file where the directory should be";
  Run(10, 300000, 300000);
  EXPECT_EQ(log.Count("Traffic history not written for 1 ports, the first: port 10.0.0.1:3"), before + 1);
  EXPECT_EQ(cache.Get("10.0.0.1:3")->Data.size(), 1u) << "the cache and the file lines go on without it";
}

}  // namespace
}  // namespace xelb::performance::test
