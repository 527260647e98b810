/*
 * Checks how alarm.conf and conf.ini are read from disk and how settings are read from the
 * environment. The ConfigFiles fixture gives each test its own directory and collects the log,
 * since the log line is often the visible result of a load. ExportConfIni writes the keys of a
 * file into the process environment, so the tests observe it through getenv. That environment is
 * shared by the tests of the process, which is why variables are cleared before use.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/ini.h"
#include "config/settings.h"

namespace xelb::config {
namespace {

namespace fs = std::filesystem;

// A temporary directory with captured log lines; restores the variables it touches.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of tests running at the same time apart.
    dir_ = fs::temp_directory_path() / ("xelb-config-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Drops the 20 characters of date and time before each message, so that lines can be compared
    // exactly.
    base::SetLogSink([this](std::string_view line) { log_.emplace_back(line.substr(20)); });
    // A value exported by an earlier test would otherwise still be set and hide a missing export
    // or default.
    for (const char* name : {"NMSServerIPs", "DeviceSyncConfig", "XelbTestA", "XelbTestB"}) unsetenv(name);
  }
  void TearDown() override {
    // The sink refers to this fixture, so it has to go before the fixture does.
    base::SetLogSink(nullptr);
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Makes an unset variable distinguishable from an empty one.
  static std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
  }

  fs::path dir_;
  std::vector<std::string> log_;
};

// Only LinkDown and Offline count: the note has too few fields and WarmStart has no line end. The
// line end stays in the fourth field when that field is the last, hence "port\n"; in the Offline
// line it falls into the ignored fifth field.
TEST_F(ConfigFiles, AlarmConfLinesKeepTheirLineEndAndUnterminatedLastLineIsDropped) {
  AlarmDefinitions alarms;
  std::string path = write("alarm.conf",
                           "LinkDown,Link down,major,port\n"
                           "note without enough fields\n"
                           "\n"
                           "Offline,Device offline,critical,device,extra\r\n"
                           "WarmStart,Warm,minor,device");
  alarms.Load(path);
  auto linkDown = alarms.Lookup("LinkDown");
  EXPECT_EQ(linkDown.DisplayName, "Link down");
  EXPECT_EQ(linkDown.Severity, "major");
  EXPECT_EQ(linkDown.AoType, "port\n");
  EXPECT_EQ(alarms.Lookup("Offline").AoType, "device");  // fields past the fourth are ignored
  EXPECT_EQ(alarms.Lookup("WarmStart").Name, "");         // the unterminated last line
  EXPECT_EQ(alarms.Lookup("Missing").DisplayName, "");
  EXPECT_EQ(log_, std::vector<std::string>{"Load 2 valid alarm  definations from: " + path + "\n"});
}

// The number logged is that of valid lines, not of distinct names: two lines, one entry.
TEST_F(ConfigFiles, AlarmConfRepeatedNameCountsTwiceAndKeepsTheSecond) {
  AlarmDefinitions alarms;
  std::string path = write("alarm.conf", "LinkDown,first,major,port\nLinkDown,second,minor,port\n");
  alarms.Load(path);
  EXPECT_EQ(alarms.Lookup("LinkDown").DisplayName, "second");
  EXPECT_EQ(log_.back(), "Load 2 valid alarm  definations from: " + path + "\n");
}

// A file that cannot be opened gives this one line and no "Load" line with a count.
TEST_F(ConfigFiles, AlarmConfMissingLogsAndLeavesTableEmpty) {
  AlarmDefinitions alarms;
  alarms.Load((dir_ / "absent.conf").string());
  EXPECT_EQ(log_, std::vector<std::string>{"Failt load alarm cofig: " + (dir_ / "absent.conf").string() + "\n"});
}

// Reads the file in the source tree. Lookup gives an empty DisplayName for an unknown name, so a
// text here proves that the definition exists.
TEST_F(ConfigFiles, ShippedAlarmConfDefinesEveryAlarmTheSystemRaises) {
  AlarmDefinitions alarms;
  alarms.Load(std::string(XELB_SOURCE_DIR) + "/config/alarm.conf");
  for (const char* name : {"CordStart", "WarmStart", "LinkDown", "AuthFailure", "Offline", "TrafficAbnormal"}) {
    EXPECT_FALSE(alarms.Lookup(name).DisplayName.empty()) << name;
  }
}

// Sections are flattened into one set of variables: XelbTestB is in both [one] and [two], and the
// later value stays. The file also replaces a value set beforehand, and NMSServerIPs, absent from
// it, gets 127.0.0.1.
TEST_F(ConfigFiles, ConfIniExportsEveryKeyAndFileWinsOverEnvironment) {
  setenv("DeviceSyncConfig", "from environment", 1);
  std::string path = write("conf.ini",
                           "XelbTestA = default section\n"
                           "[one]\nDeviceSyncConfig = */10 * * * * *\nXelbTestB = first\n"
                           "[two]\nXelbTestB = last section wins\n");
  EXPECT_TRUE(ExportConfIni(path));
  EXPECT_EQ(env("DeviceSyncConfig"), "*/10 * * * * *");
  EXPECT_EQ(env("XelbTestA"), "default section");
  EXPECT_EQ(env("XelbTestB"), "last section wins");
  EXPECT_EQ(env("NMSServerIPs"), "127.0.0.1");
  EXPECT_EQ(log_, (std::vector<std::string>{"Load config from file: " + path + "\n", "User ServerIPs: 127.0.0.1\n"}));
}

// The list is taken as one text; the space after the comma stays, so whoever splits it has to
// expect that.
TEST_F(ConfigFiles, ConfIniKeepsGivenServerAddressesUntrimmed) {
  std::string path = write("conf.ini", "NMSServerIPs = 10.0.0.1, 10.0.0.2\n");
  ExportConfIni(path);
  EXPECT_EQ(log_.back(), "User ServerIPs: 10.0.0.1, 10.0.0.2\n");
}

// The good first line is not exported either, so a broken file never leaves the environment half
// changed.
TEST_F(ConfigFiles, ConfIniWithOneBadLineExportsNothing) {
  std::string path = write("conf.ini", "DeviceSyncConfig = */10 * * * * *\njust words\n");
  EXPECT_FALSE(ExportConfIni(path));
  EXPECT_EQ(env("DeviceSyncConfig"), "<unset>");
  EXPECT_EQ(env("NMSServerIPs"), "<unset>");  // the default is applied later, by the store
  EXPECT_EQ(log_, std::vector<std::string>{"could not parse line: just words\n"});
}

TEST_F(ConfigFiles, ConfIniMissingLogsTheOpenError) {
  EXPECT_FALSE(ExportConfIni((dir_ / "absent.ini").string()));
  ASSERT_EQ(log_.size(), 1u);
  // Only the path is checked, not the wording of the error.
  EXPECT_NE(log_[0].find("absent.ini"), std::string::npos);
}

TEST(Settings, ShippedConfIniParsesAndNamesEverySetting) {
  std::ifstream in(std::string(XELB_SOURCE_DIR) + "/config/conf.ini");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(ParseIni(text).has_value());
  for (const SettingInfo& setting : kSettings) {
    if (setting.key == "XELBHome") continue;  // read before conf.ini: only from the environment
    // This is a plain text search, so a setting that is merely shown in a comment line counts as
    // named too.
    EXPECT_NE(text.find(std::string(setting.key) + " ="), std::string::npos) << setting.key;
  }
}

// Unset and empty give the default silently; a refused value gives it with a log line. Zero, a
// sign, trailing letters and a leading space are refused, and so is the 20-digit number, which is
// larger than 64 bits can hold.
TEST_F(ConfigFiles, CountSettingsTakeTheirDefaultUnlessAWholeNumberOfAtLeastOne) {
  struct Case {
    const char* value;  // nullptr: unset
    uint64_t want;
    bool logged;
  } cases[] = {
      {nullptr, 100000, false}, {"", 100000, false},       {"2500", 2500, false},
      {"0", 100000, true},      {"-5", 100000, true},      {"12x", 100000, true},
      {" 7", 100000, true},     {"99999999999999999999", 100000, true},
  };
  for (const Case& c : cases) {
    // The whole log is compared below, so lines of the previous case must go.
    log_.clear();
    if (c.value) {
      setenv("SnmpWalkMaxRows", c.value, 1);
    } else {
      unsetenv("SnmpWalkMaxRows");
    }
    EXPECT_EQ(GetCountSetting("SnmpWalkMaxRows"), c.want) << (c.value ? c.value : "unset");
    std::vector<std::string> want;
    if (c.logged) want.push_back("invalid config SnmpWalkMaxRows, will use default 100000\n");
    EXPECT_EQ(log_, want) << (c.value ? c.value : "unset");
  }
  unsetenv("SnmpWalkMaxRows");
  // 64 << 20 is 67108864, that is 64 MiB.
  EXPECT_EQ(GetCountSetting("SnmpWalkMaxBytes"), 64u << 20);
}

TEST(Settings, EmptyCountsAsMissing) {
  setenv("TrafficPollingServiceCron", "", 1);
  EXPECT_FALSE(GetSetting("TrafficPollingServiceCron"));
  EXPECT_EQ(GetSettingOrDefault("TrafficPollingServiceCron"), "00 */5 * * * *");
  unsetenv("TrafficPollingServiceCron");
}

}  // namespace
}  // namespace xelb::config
