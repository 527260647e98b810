/*
 * Exercises the alarm raised when a port's mean traffic falls below its configured limit.
 * ParseBits turns the limit text into a number; checkTriffaAbnormal compares it with the mean of
 * the in and out rates and raises, renews or clears one alarm in registry. A raise reaches
 * notifier, and a cleared alarm is found in store. The tests change port, device and the shared
 * clock between calls of Check, so each step builds on the alarm state the previous one left.
 */
#include "performance/abnormal.h"

#include "performance_fixture.h"

namespace xelb::performance::test {
namespace {

// A valid text is an optional sign, digits and one unit letter in either case, with decimal
// factors: 500K is 500 * 1000. Anything else gives -1, and so does a product beyond 64 bits:
// 9223372036G still fits, 9223372036854775807K does not. A signed text such as -5M is read as a
// negative number, so -1 is not the only negative result.
TEST(ParseBitsTest, UnitsSignsAndInvalidTexts) {
  const std::pair<std::string, int64_t> cases[] = {
      {"10M", 10000000},   {"10m", 10000000}, {"500K", 500000}, {"500k", 500000},
      {"2G", 2000000000},  {"1g", 1000000000}, {"+3K", 3000},   {"-5M", -5000000},
      {"0M", 0},           {"10", -1},         {"1.5M", -1},    {"10b", -1},
      {"M", -1},           {"", -1},           {" 10M", -1},    {"10 M", -1},
      {"1_0M", -1},        {"--5M", -1},       {"10MM", -1},    {"9223372036854775807K", -1},
      {"9223372036G", 9223372036000000000},
  };
  for (const auto& [text, bits] : cases) EXPECT_EQ(ParseBits(text), bits) << text;
}

class AbnormalTest : public PerformanceTest {
 protected:
  AbnormalTest() {
    device.IP = "10.0.0.1";
    device.Name = "core";
    port.ID = "10.0.0.1:3";
    port.Name = "eth0";
    port.LowBits = "10M";
  }

  // The sample and the clock both show now, so a test moves time by setting now before the call.
  void Check(int64_t in, int64_t out) { checkTriffaAbnormal(registry, device, port, {now, in, out}, Clock()); }

  // Alarm name and port ID joined by "_", which is the key the registry finds the alarm under.
  static constexpr const char* kID = "TrafficAbnormal_10.0.0.1:3";
  model::Device device;
  model::Port port;
};

TEST_F(AbnormalTest, RaiseRenewAndClearWithAppendedText) {
  Check(12000000, 7000000);  // mean 9500000 < 10M
  auto raised = registry.GetAlarmByID(kID);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->Name, "TrafficAbnormal");
  EXPECT_EQ(raised->DisplayName, "Traffic below threshold");
  EXPECT_EQ(raised->AO, "10.0.0.1:3");
  EXPECT_EQ(raised->AOM, "eth0");
  EXPECT_EQ(raised->DeviceIP, "10.0.0.1");
  EXPECT_EQ(raised->DeviceName, "core");
  EXPECT_EQ(raised->Descr, "Limit:10M, BitsIn:12000000, BitsOut:7000000");
  EXPECT_EQ(raised->CreateBy, "TrafficPollingService");
  EXPECT_EQ(raised->UpdateBy, "TrafficPollingService");
  EXPECT_EQ(raised->Counter, 0);
  EXPECT_EQ(raised->CreateTime, now);
  EXPECT_EQ(notifier.NotifiedIDs(), std::vector<std::string>{kID});

  now = LocalTime(31, 12, 5, 0);
  // The mean of 50 is still below 10M, so the active alarm is renewed: UpdateTime moves on, while
  // Descr keeps the figures of the raise.
  Check(100, 0);
  auto renewed = registry.GetAlarmByID(kID);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->UpdateTime, now);
  EXPECT_EQ(renewed->CreateTime, raised->CreateTime);
  EXPECT_EQ(renewed->Descr, raised->Descr);
  EXPECT_EQ(renewed->Counter, 0);
  EXPECT_EQ(notifier.Notified().size(), 1u) << "a renewal notifies nobody";

  now = LocalTime(31, 12, 10, 0);
  Check(12000000, 8000000);  // mean 10000000: not below the limit
  EXPECT_FALSE(registry.GetAlarmByID(kID));
  std::vector<model::ClearedAlarm> cleared;
  store.GetAll(cleared);
  ASSERT_EQ(cleared.size(), 1u);
  // The clearing text is appended to the old one with no separator, hence "7000000Clear".
  EXPECT_EQ(cleared[0].Descr,
            "Limit:10M, BitsIn:12000000, BitsOut:7000000Clear, BitsIn:12000000, BitsOut:8000000");
  EXPECT_EQ(cleared[0].ClearBy, "TrafficPollingService");
  EXPECT_EQ(cleared[0].ClearTime, now);
}

TEST_F(AbnormalTest, MeanTruncatesTowardZero) {
  port.LowBits = "1K";
  // (3 + 0) / 2 in whole numbers is 1, below the limit of 1000.
  Check(3, 0);  // mean 1
  EXPECT_TRUE(registry.GetAlarmByID(kID));
  port.LowBits = "0K";  // a limit of 0 is no limit
  Check(0, 0);
  EXPECT_FALSE(registry.GetAlarmByID(kID));
}

TEST_F(AbnormalTest, EmptyThresholdKeepsActiveAlarmInvalidOneClearsIt) {
  Check(0, 0);
  ASSERT_TRUE(registry.GetAlarmByID(kID));

  port.LowBits = "";
  Check(0, 0);
  EXPECT_TRUE(registry.GetAlarmByID(kID)) << "no threshold: the alarm stays as it is";

  // An invalid or negative limit clears the alarm, unlike an empty one. Each round first goes back
  // to 10M to have an active alarm: without that, the second text would find it already cleared
  // and prove nothing.
  for (const char* invalid : {"10b", "-5M"}) {
    port.LowBits = "10M";
    Check(0, 0);
    port.LowBits = invalid;
    Check(0, 0);
    EXPECT_FALSE(registry.GetAlarmByID(kID)) << invalid;
  }
}

TEST_F(AbnormalTest, PortWithoutDeviceRaisesWithEmptyDeviceFields) {
  Check(0, 0);
  auto alarm = registry.GetAlarmByID(kID);
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->DeviceIP, "10.0.0.1");
  // The device fields of the alarm come from the device record alone: with an empty one DeviceIP
  // stays empty, although the port ID contains an address.
  device = {};
  port.ID = "10.0.0.9:1";
  Check(0, 0);
  auto orphan = registry.GetAlarmByID("TrafficAbnormal_10.0.0.9:1");
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->DeviceIP, "");
  EXPECT_EQ(orphan->DeviceName, "");
}

}  // namespace
}  // namespace xelb::performance::test
