#include "performance/traffic_polling.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <thread>

#include "performance/traffic_file.h"
#include "performance_fixture.h"

namespace xelb::performance::test {
namespace {

namespace fs = std::filesystem;

class PollingTest : public PerformanceTest {
 protected:
  PollingTest() : polling(home.Path(), store, client, registry, cache, Clock()) {}

  void AddDevice(const std::string& ip, const std::string& name, const std::string& community = "public",
                 const std::string& snmpPort = "") {
    model::Device device;
    device.IP = ip;
    device.Name = name;
    device.Community = community;
    device.SnmpPort = snmpPort;
    store.SaveDevice(device);
  }
  void AddPort(const std::string& id, bool monitor = true, const std::string& lowBits = "") {
    model::Port port;
    port.ID = id;
    port.Name = "if" + id.substr(id.find(':') + 1);
    port.Monitor = monitor;
    port.LowBits = lowBits;
    store.SavePort(port);
  }
  // One run in which each given port reads the given counters at the given time.
  void Run(const model::Time& readAt, std::initializer_list<std::tuple<std::string, int64_t, int64_t>> readings) {
    // Entries stay in the client between runs: a port left out of the list answers with its
    // previous reading, so a test that wants a failed read must erase the entry.
    for (const auto& [id, in, out] : readings) client.traffic[id] = Reading(readAt, in, out);
    polling.execPolling();
  }
  fs::path DayFile(const std::string& day, const std::string& ip) const {
    return fs::path(home.Path()) / "data/traffic" / day / (ip + ".csv");
  }
  // Empty both for a port the cache does not know and for one that has only a baseline; tests that
  // must tell these apart ask the cache directly.
  std::vector<model::PortTraffic> Samples(const std::string& id) const {
    auto entry = cache.Get(id);
    return entry ? entry->Data : std::vector<model::PortTraffic>{};
  }

  // Declared before the service that is constructed with it, since members are initialized in
  // declaration order.
  TodayTrafficCache cache;
  TrafficPollingService polling;
};

TEST_F(PollingTest, RatesFromTheSecondReadingOnward) {
  AddDevice("10.0.0.1", "core", "secret", "1161");
  AddPort("10.0.0.1:3");
  const model::Time first = LocalTime(31, 12, 0, 0, 250000000);
  Run(first, {{"10.0.0.1:3", 1000, 0}});

  auto baseline = cache.Get("10.0.0.1:3");
  ASSERT_TRUE(baseline) << "the first reading is kept as the baseline";
  EXPECT_EQ(baseline->LastTime, first);
  EXPECT_EQ(baseline->LastIn, 1000);
  EXPECT_TRUE(baseline->Data.empty());
  EXPECT_FALSE(fs::exists(fs::path(home.Path()) / "data")) << "no line, no directory for a baseline";
  ASSERT_EQ(client.Calls().size(), 1u);
  EXPECT_EQ(client.Calls()[0].param.Community, "secret");
  EXPECT_EQ(client.Calls()[0].param.Port, "1161");

  // 375000 octets in 300 s: 10000 bit/s; 10 octets in 7 s: 80 / 7 truncated to 11. Whole seconds
  // count: the fractions of the reading times are dropped before subtracting.
  const model::Time second = LocalTime(31, 12, 5, 0, 100000000);
  // Keeping the fractions would show: the gaps would be 299.85 s and 7.8 s, and the rates 10005
  // and 10 instead of 10000 and 11.
  Run(second, {{"10.0.0.1:3", 376000, 10}});
  now = LocalTime(31, 12, 5, 1);
  Run(LocalTime(31, 12, 5, 7, 900000000), {{"10.0.0.1:3", 376010, 10}});

  const auto samples = Samples("10.0.0.1:3");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].Time, second);
  EXPECT_EQ(samples[0].In, 10000);
  EXPECT_EQ(samples[0].Out, 0);
  EXPECT_EQ(samples[1].In, 11);
  // Each line holds port ID, reading time in nanoseconds since the epoch, in rate and out rate.
  // The time keeps the fraction that the rate calculation drops.
  EXPECT_EQ(ReadFile(DayFile("20200131", "10.0.0.1")),
            "10.0.0.1:3,1580443500100000000,10000,0\n"
            "10.0.0.1:3,1580443507900000000,11,0\n");
  EXPECT_EQ(log.Count("Will execute traffic polling for 1 ports"), 3);
}

// A run that comes while an earlier run still reads a device skips that device with one line and
// polls the others; the earlier run reads the device's ports together.
TEST_F(PollingTest, ARunSkipsADeviceAnEarlierRunStillReads) {
  AddDevice("10.0.0.1", "slow");
  AddPort("10.0.0.1:1");
  AddPort("10.0.0.1:2");
  snmp::test::GatedClient gated;
  const model::Time readAt = LocalTime(31, 12, 0, 0);
  gated.traffic["10.0.0.1:1"] = Reading(readAt, 1, 1);
  gated.traffic["10.0.0.1:2"] = Reading(readAt, 2, 2);
  TrafficPollingService slow(home.Path(), store, gated, registry, cache, Clock());
  std::thread earlier([&slow] { slow.execPolling(); });
  // The earlier run must hold the device before the second one starts. Otherwise the second could
  // take the device itself and block this thread, the one that opens the gate.
  gated.AwaitWaiting(1);
  slow.execPolling();  // returns at once: its only device is busy
  EXPECT_EQ(log.Count("Traffic polling of device 10.0.0.1 skipped: its previous polling is still in progress"), 1);
  // Must come before the join, because the earlier run cannot finish while its read is held.
  gated.Open();
  earlier.join();
  // A single read naming both ports also shows that the skipped run sent none of its own.
  EXPECT_EQ(gated.KeysOf("GetPortsTraffic"), std::vector<std::string>{"10.0.0.1:1 10.0.0.1:2"});
  EXPECT_EQ(gated.PeakPerDevice(), 1);
}

TEST_F(PollingTest, BackwardsCounterBecomesNewBaselineWithoutSampleOrAlarm) {
  AddDevice("10.0.0.1", "core");
  AddPort("10.0.0.1:3", true, "1K");
  Run(LocalTime(31, 12, 0, 0), {{"10.0.0.1:3", 5000000, 5000000}});
  Run(LocalTime(31, 12, 5, 0), {{"10.0.0.1:3", 5300000, 5300000}});  // 8000 bit/s each way
  ASSERT_EQ(Samples("10.0.0.1:3").size(), 1u);

  // The device restarted: both counters start again near zero.
  Run(LocalTime(31, 12, 10, 0), {{"10.0.0.1:3", 100, 5400000}});
  // Only the in counter falls here, from 5300000 to 100, while out rises by 100000. One backwards
  // counter is enough to drop the sample for both directions.
  EXPECT_EQ(Samples("10.0.0.1:3").size(), 1u);
  EXPECT_EQ(cache.Get("10.0.0.1:3")->LastIn, 100);
  // Taken as a rate, the drop would be -5299900 * 8 / 300, about -141330 bit/s, which is below the
  // 1K limit. The out rate of 2666 is above it and would raise nothing.
  EXPECT_FALSE(registry.GetAlarmByID("TrafficAbnormal_10.0.0.1:3")) << "no negative rate reaches the check";
  EXPECT_EQ(log.Count("Traffic counters of port 10.0.0.1:3 went backwards"), 1);

  Run(LocalTime(31, 12, 15, 0), {{"10.0.0.1:3", 300100, 5700000}});
  const auto samples = Samples("10.0.0.1:3");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].In, 8000) << "measured from the new baseline";
  const std::string lines = ReadFile(DayFile("20200131", "10.0.0.1"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_EQ(lines.find('-'), std::string::npos);
}

// An abnormal-traffic alarm is judged on its port's samples only: once the port is no longer
// checked, the next run clears it and says why. A port whose reading merely failed keeps it.
TEST_F(PollingTest, AlarmOfAPortNoLongerCheckedIsClearedAtTheNextRun) {
  AddDevice("10.0.0.1", "core");
  for (const char* id : {"10.0.0.1:1", "10.0.0.1:2", "10.0.0.1:3", "10.0.0.1:4"}) AddPort(id, true, "10M");
  Run(LocalTime(31, 12, 0, 0), {{"10.0.0.1:1", 0, 0}, {"10.0.0.1:2", 0, 0}, {"10.0.0.1:3", 0, 0}, {"10.0.0.1:4", 0, 0}});
  // The first run only sets baselines. This one yields the first samples, 0 bit/s each way, which
  // is under 10M and raises one alarm per port.
  Run(LocalTime(31, 12, 5, 0), {{"10.0.0.1:1", 0, 0}, {"10.0.0.1:2", 0, 0}, {"10.0.0.1:3", 0, 0}, {"10.0.0.1:4", 0, 0}});
  ASSERT_EQ(registry.Statistic().Total, 4);

  // From here each port meets a different fate: limit removed, monitoring off, port deleted, read
  // failing. Only the first three end the check of the port.
  AddPort("10.0.0.1:1", true, "");
  AddPort("10.0.0.1:2", false, "10M");
  store.DeleteObj(model::Port{.ID = "10.0.0.1:3"});
  client.traffic.erase("10.0.0.1:4");
  now = LocalTime(31, 12, 10, 1);
  Run(LocalTime(31, 12, 10, 0), {{"10.0.0.1:1", 0, 0}});

  std::vector<model::ClearedAlarm> cleared;
  store.GetAll(cleared);
  std::map<std::string, std::string> reasons;
  for (const model::ClearedAlarm& alarm : cleared) {
    EXPECT_EQ(alarm.ClearBy, "TrafficPollingService") << alarm.ID;
    EXPECT_EQ(alarm.ClearTime, now) << alarm.ID;
    reasons[alarm.AO] = alarm.Descr;
  }
  // The clearing reason is appended directly to the description the alarm was raised with, with no
  // separator.
  const std::string raised = "Limit:10M, BitsIn:0, BitsOut:0";
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {"10.0.0.1:1", raised + "Clear, threshold removed"},
                         {"10.0.0.1:2", raised + "Clear, port no longer monitored"},
                         {"10.0.0.1:3", raised + "Clear, port deleted"},
                     }));
  EXPECT_TRUE(registry.GetAlarmByID("TrafficAbnormal_10.0.0.1:4")) << "a failed reading clears nothing";
  EXPECT_EQ(registry.Statistic().Total, 1);
}

TEST_F(PollingTest, SameSecondReadingKeepsTheEarlierBaseline) {
  AddDevice("10.0.0.1", "core");
  AddPort("10.0.0.1:3");
  Run(LocalTime(31, 12, 0, 0, 100), {{"10.0.0.1:3", 1000, 1000}});
  // Both readings fall in the same whole second, so the gap is 0 and no rate can be computed. The
  // reading is ignored instead of replacing the baseline.
  Run(LocalTime(31, 12, 0, 0, 900000000), {{"10.0.0.1:3", 2000, 2000}});
  auto entry = cache.Get("10.0.0.1:3");
  EXPECT_TRUE(entry->Data.empty());
  EXPECT_EQ(entry->LastIn, 1000);
  EXPECT_EQ(entry->LastTime, LocalTime(31, 12, 0, 0, 100));
  EXPECT_FALSE(fs::exists(fs::path(home.Path()) / "data"));

  Run(LocalTime(31, 12, 0, 10), {{"10.0.0.1:3", 11000, 1000}});
  ASSERT_EQ(Samples("10.0.0.1:3").size(), 1u);
  // Had the second reading become the baseline, this would be 9000 * 8 / 10 = 7200.
  EXPECT_EQ(Samples("10.0.0.1:3")[0].In, 8000);  // 10000 octets over the 10 s since the first reading
}

TEST_F(PollingTest, ReadingOlderThanTheBaselineBecomesTheBaseline) {
  AddDevice("10.0.0.1", "core");
  AddPort("10.0.0.1:3");
  Run(LocalTime(31, 12, 5, 0), {{"10.0.0.1:3", 5000, 5000}});
  Run(LocalTime(31, 12, 0, 0), {{"10.0.0.1:3", 1000, 1000}});  // an overlapping run that read earlier
  EXPECT_TRUE(Samples("10.0.0.1:3").empty());
  Run(LocalTime(31, 12, 10, 0), {{"10.0.0.1:3", 61000, 1000}});
  ASSERT_EQ(Samples("10.0.0.1:3").size(), 1u);
  // 60000 octets over the 600 s since 12:00. Against the 12:05 baseline it would be 56000 * 8 /
  // 300 = 1493.
  EXPECT_EQ(Samples("10.0.0.1:3")[0].In, 800);
}

TEST_F(PollingTest, FilesPerDeviceAndFailedPortsSkipped) {
  AddDevice("10.0.0.1", "core");
  AddDevice("10.0.0.2", "edge");
  AddPort("10.0.0.1:1");
  AddPort("10.0.0.1:2");
  AddPort("10.0.0.1:9", false);  // not monitored: never read
  AddPort("10.0.0.2:1");
  AddPort("10.0.0.3:1");  // no such device: read with empty parameters, and it never answers
  Run(LocalTime(31, 12, 0, 0), {{"10.0.0.1:1", 0, 0}, {"10.0.0.1:2", 0, 0}, {"10.0.0.2:1", 0, 0}});
  client.traffic.erase("10.0.0.1:2");  // this one stops answering
  Run(LocalTime(31, 12, 5, 0), {{"10.0.0.1:1", 3000, 0}, {"10.0.0.2:1", 6000, 0}});
  client.traffic["10.0.0.1:2"] = Reading(LocalTime(31, 12, 10, 0), 300, 0);
  Run(LocalTime(31, 12, 10, 0), {{"10.0.0.1:1", 6000, 0}, {"10.0.0.2:1", 12000, 0}});

  // Port 2 missed the 12:05 run but kept its 12:00 baseline, hence 300 * 8 / 600 = 4 and no line
  // for 12:05.
  EXPECT_EQ(ReadFile(DayFile("20200131", "10.0.0.1")),
            "10.0.0.1:1,1580443500000000000,80,0\n"
            "10.0.0.1:1,1580443800000000000,80,0\n"
            "10.0.0.1:2,1580443800000000000,4,0\n");  // over the 10 minutes since its last reading
  EXPECT_EQ(ReadFile(DayFile("20200131", "10.0.0.2")),
            "10.0.0.2:1,1580443500000000000,160,0\n"
            "10.0.0.2:1,1580443800000000000,160,0\n");
  EXPECT_FALSE(cache.Get("10.0.0.3:1"));
  EXPECT_FALSE(cache.Get("10.0.0.1:9"));
  EXPECT_EQ(log.Count("Error on execute traffic polling of port 10.0.0.1:2 device: core"), 1);
  EXPECT_EQ(log.Count("Error on execute traffic polling of port 10.0.0.3:1 device: "), 3);
  for (const auto& call : client.Calls()) {
    if (call.key == "10.0.0.3:1") {
      EXPECT_EQ(call.param.Community, "");
    }
    EXPECT_NE(call.key, "10.0.0.1:9");
  }
  // The port without a device record counts, the unmonitored one does not.
  EXPECT_EQ(log.Count("Will execute traffic polling for 4 ports"), 3);
  // The ports of a device are read together, once per run; the devices of a run are read at
  // the same time, so in any order within the run.
  const std::vector<std::string> perRun = {"10.0.0.1:1 10.0.0.1:2", "10.0.0.2:1", "10.0.0.3:1"};
  const std::vector<std::string> keys = client.KeysOf("GetPortsTraffic");
  ASSERT_EQ(keys.size(), 3 * perRun.size());
  for (size_t run = 0; run < 3; ++run) {
    // Each run adds one key per device, so run 1 owns entries 3 to 5. Sorting inside the slice
    // removes the order between devices.
    std::vector<std::string> ofRun(keys.begin() + run * perRun.size(), keys.begin() + (run + 1) * perRun.size());
    std::ranges::sort(ofRun);
    EXPECT_EQ(ofRun, perRun) << "run " << run;
  }
}

TEST_F(PollingTest, LineJustAfterMidnightGoesToTheNewDay) {
  AddDevice("10.0.0.1", "core");
  AddPort("10.0.0.1:3");
  Run(LocalTime(31, 23, 55, 0), {{"10.0.0.1:3", 0, 0}});
  // The clock is already in February while the reading is from 23:59:59 on January 31. The clock
  // picks the day file; the line keeps the reading's time, and 2990 octets over 299 s give 80.
  now = model::Time::FromCivil({2020, 2, 1, 0, 0, 1, 0}, kOffset);
  Run(LocalTime(31, 23, 59, 59), {{"10.0.0.1:3", 2990, 0}});
  EXPECT_FALSE(fs::exists(DayFile("20200131", "10.0.0.1")));
  EXPECT_EQ(ReadFile(DayFile("20200201", "10.0.0.1")), "10.0.0.1:3,1580486399000000000,80,0\n");
}

TEST_F(PollingTest, DirectoryAndFileModesBeforeUmask) {
  // With a zero umask the modes on disk are exactly those the writer asks for. The umask belongs
  // to the whole process, so it is restored right after the writes.
  const mode_t saved = ::umask(0);
  const model::PortTraffic sample = Reading(now, 1, 2);
  WriteTrafficData(home.Path() + "/deep/home", now, sample, "10.0.0.1", "10.0.0.1:1");
  // The second write finds the directories and the file in place and must append to them.
  WriteTrafficData(home.Path() + "/deep/home", now, sample, "10.0.0.1", "10.0.0.1:2");
  ::umask(saved);
  const fs::path file = fs::path(home.Path()) / "deep/home/data/traffic/20200131/10.0.0.1.csv";
  for (fs::path dir = file.parent_path(); dir != fs::path(home.Path()); dir = dir.parent_path()) {
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0755)) << dir;
  }
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  EXPECT_EQ(ReadFile(file), "10.0.0.1:1,1580443200000000000,1,2\n10.0.0.1:2,1580443200000000000,1,2\n");
}

TEST_F(PollingTest, DeviceAddressThatIsNoPlainFileNameWritesNothing) {
  // The address becomes part of a file name, so one with a slash, such as "../x", would lead out
  // of the day's directory. The name function answers with an empty string and the writer then
  // creates nothing, not even the data directory.
  for (const char* ip : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_EQ(trafficDataFileName(home.Path(), now, ip), "") << ip;
    WriteTrafficData(home.Path(), now, Reading(now, 1, 1), ip, std::string(ip) + ":1");
  }
  EXPECT_FALSE(fs::exists(fs::path(home.Path()) / "data"));
  EXPECT_EQ(trafficDataFileName(home.Path(), now, "fe80::1"), home.Path() + "/data/traffic/20200131/fe80::1.csv");
}

TEST_F(PollingTest, StoreThatCannotOpenEndsTheRunWithItsMessage) {
  store::Store missing(home.Path() + "/no/such/home");
  TrafficPollingService broken(home.Path(), missing, client, registry, cache, Clock());
  broken.execPolling();
  EXPECT_EQ(log.Count("Execute traffic polling error: "), 1);
  EXPECT_TRUE(client.Calls().empty());
}

TEST(BitRateTest, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(BitRate(375000, 300), 10000);
  EXPECT_EQ(BitRate(10, 7), 11);
  // -80 / 7 is about -11.4; rounding down would give -12.
  EXPECT_EQ(BitRate(-10, 7), -11);
  EXPECT_EQ(BitRate(INT64_MAX, 1), INT64_MAX);
  // The result fits in 64 bits although octets times 8 does not, so clamping the product before
  // dividing would give a wrong, smaller rate.
  EXPECT_EQ(BitRate(INT64_MAX, 8), INT64_MAX);
}

}  // namespace
}  // namespace xelb::performance::test
