/*
 * Drives the monitor that samples the traffic of the port shown on the home page.
 * GetRTHomePagePortDataLast both answers the latest sample and wakes the monitor; until it is
 * called, exeHomePortMonitor reads nothing. An awake tick reads the port, works out rates against
 * the previous reading and adds the sample to the ring that HomePagePortData returns. The tests
 * set the clock and the client's next reading by hand, so the order of request, clock step and
 * tick decides each result.
 */
#include "performance/homepage.h"

#include <thread>

#include "performance_fixture.h"

namespace xelb::performance::test {
namespace {

constexpr const char* kPortID = "10.0.0.1:3";

class HomePageTest : public PerformanceTest {
 protected:
  // The monitor is built before the body saves the device and the home-page port, so it has to
  // look both up later, not at construction.
  HomePageTest() : monitor(store, client, Clock()) {
    model::Device device;
    device.IP = "10.0.0.1";
    device.Name = "core";
    device.Community = "secret";
    store.SaveDevice(device);
    store.Tables().SetDefaultRTPMHomePage(model::PortMonitor{kPortID, "core", "eth0", model::kRTPMHomePage});
  }

  // Advances the clock by `seconds`, lets the port read `in` octets then, and ticks.
  void TickAfter(int64_t seconds, int64_t in, int64_t out = 0) {
    // The clock moves first so that the reading carries the time of the tick. kOffset must be
    // passed on, because times with different offsets do not compare equal.
    now = model::Time::FromUnix(now.UnixSeconds() + seconds, 0, kOffset);
    client.traffic[kPortID] = Reading(now, in, out);
    monitor.exeHomePortMonitor();
  }
  // The number of port reads tells a tick that passed from one that sampled.
  size_t Reads() const { return client.KeysOf("GetPortTraffic").size(); }

  HomePagePortMonitor monitor;
};

TEST_F(HomePageTest, DormantUntilAskedThenZeroSampleThenRates) {
  TickAfter(30, 1000);
  TickAfter(30, 1000);
  EXPECT_EQ(Reads(), 0u) << "no request before the home page asks";
  // This call answers nothing yet, but it is the request that wakes the monitor for the next tick.
  EXPECT_FALSE(monitor.GetRTHomePagePortDataLast());
  EXPECT_TRUE(monitor.HomePagePortData().empty());

  TickAfter(30, 1000);
  ASSERT_EQ(Reads(), 1u);
  EXPECT_EQ(client.Calls()[0].param.Community, "secret");
  auto first = monitor.GetRTHomePagePortDataLast();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, kPortID);
  EXPECT_EQ(first->DeviceName, "core");
  EXPECT_EQ(first->PortName, "eth0");
  EXPECT_EQ(first->LastIn, 1000);
  EXPECT_EQ(first->In, 0);

  // In grows by 30000 octets in 30 s: 30000 * 8 / 30 = 8000 bit/s, and out gives 300 * 8 / 30 =
  // 80. The first sample had nothing to compare with, so its rates are 0.
  TickAfter(30, 31000, 300);
  auto second = monitor.GetRTHomePagePortDataLast();
  EXPECT_EQ(second->In, 8000);
  EXPECT_EQ(second->Out, 80);
  EXPECT_EQ(second->LastTime, now);
  EXPECT_EQ(log.Count("update realtime port traffic of:10.0.0.1:3"), 2);
  EXPECT_EQ(log.Count("============= 30000,30"), 1);
  const auto samples = monitor.HomePagePortData();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].In, 0);
  EXPECT_EQ(samples[1].In, 8000);
  EXPECT_EQ(samples[1].Time, now);
}

// A tick while the previous one still reads the port passes with one line and reads nothing.
TEST_F(HomePageTest, ATickWhileThePreviousOneStillReadsPasses) {
  snmp::test::GatedClient gated;
  gated.traffic[kPortID] = Reading(now, 1000, 0);
  HomePagePortMonitor slow(store, gated, Clock());
  slow.GetRTHomePagePortDataLast();
  std::thread reading([&slow] { slow.exeHomePortMonitor(); });
  // The second tick may start only once the first is inside its read; otherwise it could become
  // the reader itself and block at the closed gate.
  gated.AwaitWaiting(1);
  // The gate opens after this call, so a tick that waited for the other one would hang the test
  // here.
  slow.exeHomePortMonitor();
  EXPECT_EQ(log.Count("Home-page port monitor skipped a tick: the previous one is still reading 10.0.0.1:3"), 1);
  gated.Open();
  reading.join();
  EXPECT_EQ(gated.KeysOf("GetPortTraffic").size(), 1u);
  EXPECT_EQ(slow.GetRTHomePagePortDataLast()->LastIn, 1000);
}

TEST_F(HomePageTest, RingKeepsTheLast1440Samples) {
  monitor.GetRTHomePagePortDataLast();
  // One request keeps all 1441 ticks sampling: they come 30 s apart, although the last is 43230 s
  // after the request. The first sample, at 12:00:30, is the one pushed out of the ring.
  for (int i = 0; i < 1441; ++i) TickAfter(30, 1000 * i);
  const auto samples = monitor.HomePagePortData();
  ASSERT_EQ(samples.size(), 1440u);
  EXPECT_EQ(samples.front().Time, LocalTime(31, 12, 1, 0)) << "the second sample taken comes first";
  EXPECT_EQ(samples.back().Time, now);
  for (size_t i = 1; i < samples.size(); ++i) ASSERT_TRUE(samples[i - 1].Time.Before(samples[i].Time));
}

TEST_F(HomePageTest, FallsDormantWhenTicksComeMoreThan300SecondsAfterTheLastRequest) {
  monitor.GetRTHomePagePortDataLast();
  TickAfter(300, 1000);  // exactly 300 s: still awake
  ASSERT_TRUE(monitor.GetRTHomePagePortDataLast());
  // Here 600 s have passed since both the last tick and the last request, so the tick finds the
  // monitor dormant and reads nothing.
  TickAfter(600, 2000);  // a ten-minute period with no request in between
  EXPECT_EQ(Reads(), 1u);
  monitor.GetRTHomePagePortDataLast();  // wakes it: answers none, the next tick samples
  EXPECT_FALSE(monitor.GetRTHomePagePortDataLast());
  TickAfter(10, 3000);
  auto woken = monitor.GetRTHomePagePortDataLast();
  ASSERT_TRUE(woken);
  // The rate is 0, not one worked out from the 1000 read before the pause, which would average
  // over the whole gap.
  EXPECT_EQ(woken->In, 0) << "a new baseline after the dormant phase";
  EXPECT_EQ(monitor.HomePagePortData().size(), 2u) << "the ring keeps samples from before";
}

TEST_F(HomePageTest, FailedOrSameSecondReadChangesNothing) {
  monitor.GetRTHomePagePortDataLast();
  TickAfter(30, 1000);
  const auto before = monitor.GetRTHomePagePortDataLast();
  now = model::Time::FromUnix(now.UnixSeconds() + 30, 0, kOffset);
  client.traffic[kPortID] = base::Fail("Request timeout (after 3 retries)");
  monitor.exeHomePortMonitor();
  // Only the nanoseconds differ from the last reading, so the elapsed whole seconds are 0 and
  // there is nothing to divide by. The read is counted, but its 9000 must not become the new
  // baseline.
  client.traffic[kPortID] = Reading(model::Time::FromUnix(before->LastTime.UnixSeconds(), 5000, kOffset), 9000, 0);
  monitor.exeHomePortMonitor();  // a reading in the same second as the last one
  EXPECT_EQ(Reads(), 3u);
  auto after = monitor.GetRTHomePagePortDataLast();
  EXPECT_EQ(after->LastTime, before->LastTime);
  EXPECT_EQ(after->LastIn, 1000);
  EXPECT_EQ(monitor.HomePagePortData().size(), 1u);
}

TEST_F(HomePageTest, BackwardsCounterGivesNoNegativeRate) {
  monitor.GetRTHomePagePortDataLast();
  TickAfter(30, 100000);
  TickAfter(30, 130000);
  // The counter drops from 130000 to 500. The last rate of 8000 stays, while 500 becomes the
  // baseline, so the next tick gives (30500 - 500) * 8 / 30 = 8000 again.
  TickAfter(30, 500);  // restarted device
  auto last = monitor.GetRTHomePagePortDataLast();
  EXPECT_EQ(last->LastIn, 500);
  EXPECT_EQ(last->In, 8000);
  for (const auto& sample : monitor.HomePagePortData()) EXPECT_GE(sample.In, 0);
  TickAfter(30, 30500);
  EXPECT_EQ(monitor.GetRTHomePagePortDataLast()->In, 8000);
}

TEST_F(HomePageTest, NoHomePagePortMeansNoRequest) {
  // The home-page port was set on the fixture's store object; this second one, though on the same
  // folder, has none, so even an awake monitor has nothing to read.
  store::Store other(home.Path());
  HomePagePortMonitor unset(other, client, Clock());
  unset.GetRTHomePagePortDataLast();
  unset.exeHomePortMonitor();
  EXPECT_EQ(Reads(), 0u);
  EXPECT_FALSE(unset.GetRTHomePagePortDataLast());
}

}  // namespace
}  // namespace xelb::performance::test
