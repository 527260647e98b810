/*
 * Calls the summary handlers directly, without a server, and compares the whole JSON reply as
 * text, so key order and null versus empty matter. The fake SNMP client answers from tables keyed
 * by address, and an address without an entry acts as a device that timed out. The traffic tests
 * feed a cache or a temporary store instead.
 */
#include "web/summary_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "snmp/fake_client.h"

namespace xelb::web {
namespace {

std::string Text(const Result& result) { return model::JsonText(ToJson(result)); }

TEST(SummaryAPITest, ProcessorLoadSummary) {
  snmp::test::FakeClient client;
  // The average is cut to an integer: (10 + 20 + 35) / 3 = 21.67 gives 21.
  client.processorLoads["127.0.0.1"] = std::vector<snmp::HrProcessorLoad>{{10}, {20}, {35}};
  client.processorLoads["127.0.0.2"] = std::vector<snmp::HrProcessorLoad>{};
  client.processorLoads["127.0.0.3"] = std::vector<snmp::HrProcessorLoad>{{0}, {0}};
  EXPECT_EQ(Text(serverCPUMemLoad(client, "127.0.0.1")),
            R"({"code":0,"msg":"success","data":{"avg":21,"counter":3,"max":35}})");
  EXPECT_EQ(Text(serverCPUMemLoad(client, "127.0.0.2")),
            R"({"code":0,"msg":"success","data":{"avg":0,"counter":0,"max":0}})");
  EXPECT_EQ(Text(serverCPUMemLoad(client, "127.0.0.3")),
            R"({"code":0,"msg":"success","data":{"avg":0,"counter":2,"max":0}})");
  // The j delimiter is needed because the message contains a parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_EQ(Text(serverCPUMemLoad(client, "127.0.0.9")),
            R"j({"code":1,"msg":"Request timeout (after 3 retries)","data":null})j");
  EXPECT_EQ(client.Calls()[0].param.Community, "public");
  EXPECT_EQ(client.Calls()[0].param.Port, "");
}

TEST(SummaryAPITest, StorageRowsOrNullOnFailure) {
  snmp::test::FakeClient client;
  client.storages["127.0.0.1"] = std::vector<snmp::WinStorage>{{"Physical memory", 1024, 4000, 1000}};
  EXPECT_EQ(Text(serverStorageLoad(client, "127.0.0.1")),
            R"({"code":0,"msg":"success","data":[{"descr":"Physical memory","units":1024,"size":4000,"used":1000}]})");
  // A failed storage read is reported as success with null data, whereas the processor route
  // returns code 1 and the message.
  EXPECT_EQ(Text(serverStorageLoad(client, "127.0.0.9")), R"({"code":0,"msg":"success","data":null})");
}

TEST(SummaryAPITest, PortTrafficOnlyForTheDayPeriod) {
  performance::TodayTrafficCache cache;
  model::PortTraffic sample;
  // 1580443200 is 2020-01-31T04:00:00Z, the time expected in the entry below. One sample sets the
  // last counters but leaves data empty.
  cache.Record("10.0.0.1:3", {model::Time::FromUnix(1580443200, 0), 1000, 2000}, sample);
  const std::string entry =
      R"({"id":"10.0.0.1:3","time":"2020-01-31T04:00:00Z","lastIn":1000,"lastOut":2000,"data":[]})";
  // The period matches the whole word in either case, so "DD" yields null just as "W" does.
  const std::pair<std::string, std::string> cases[] = {
      {"D", entry}, {"d", entry}, {"W", "null"}, {"", "null"}, {"DD", "null"},
  };
  for (const auto& [peroid, data] : cases) {
    EXPECT_EQ(Text(portTraffic(cache, "10.0.0.1:3", peroid)),
              std::string(R"({"code":0,"msg":"success","data":)") + data + "}")
        << peroid;
  }
  EXPECT_EQ(Text(portTraffic(cache, "10.0.0.1:4", "D")), R"({"code":0,"msg":"success","data":null})");
}

TEST(SummaryAPITest, HomePageRoutesBeforeAnySampleAndWithoutHomePort) {
  // mkdtemp overwrites the X characters in place, so the pattern must be a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "xelb-summary-XXXXXX").string();
  const std::string home = ::mkdtemp(pattern.data());
  store::Store store(home);
  snmp::test::FakeClient client;
  performance::HomePagePortMonitor monitor(store, client);
  EXPECT_EQ(Text(homePagePortTraffic(monitor, store)),
            R"({"code":0,"msg":"success","data":{"data":[],"deviceName":"","portName":""}})");
  // The home port is set after the monitor was built, and the next reply must already carry its
  // names.
  store.Tables().SetDefaultRTPMHomePage(model::PortMonitor{"10.0.0.1:3", "core", "eth0", model::kRTPMHomePage});
  EXPECT_EQ(Text(homePagePortTraffic(monitor, store)),
            R"({"code":0,"msg":"success","data":{"data":[],"deviceName":"core","portName":"eth0"}})");
  EXPECT_EQ(Text(homePagePortTrafficLast(monitor)), R"({"code":0,"msg":"success","data":null})");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace xelb::web
