#include <gtest/gtest.h>

#include "fault/alarm_fixture.h"
#include "resource/offline_detect.h"
#include "resource/port_status_detect.h"
#include "snmp/fake_client.h"
#include "snmp/engine.h"

namespace xelb::resource {
namespace {

// The expected alarm IDs and log lines repeat this address as literal text, so a change here needs
// the same change there.
constexpr char kIP[] = "10.0.0.9";

// The client starts without devices, so a ping fails until Answering(true), and a port query fails
// until PortReads gives it a status. The member recorder counts over a whole test.
class DetectionTest : public fault::test::AlarmFixture {
 protected:
  model::Device StoreDevice(bool online, bool monitor = true) {
    model::Device device;
    device.IP = kIP;
    device.Name = "router9";
    device.Type = "Linux";
    device.Community = "public";
    device.SnmpPort = "1161";
    device.Online = online;
    device.Monitor = monitor;
    store.SaveDevice(device);
    return device;
  }
  model::Port StorePort(int64_t index, int64_t admin, bool monitor = true) {
    model::Port port;
    port.Index = index;
    port.ID = std::string(kIP) + ":" + std::to_string(index);
    port.Name = "eth" + std::to_string(index);
    port.Descr = "port " + std::to_string(index);
    port.AdminStatus = admin;
    port.DeviceIP = kIP;
    port.Monitor = monitor;
    store.SavePort(port);
    return port;
  }
  // An entry in the map is what makes the fake answer, and a blank device is enough because the
  // detections need only a reply. Without it the ping ends with the timeout error that the tests
  // look for in the log.
  void Answering(bool answers) {
    if (answers) client.devices[kIP] = model::Device{};
    else client.devices.erase(kIP);
  }
  void PortReads(int64_t index, int64_t oper) {
    model::Port read;
    read.OperStatus = oper;
    client.portInfo[std::string(kIP) + " " + std::to_string(index)] = read;
  }
  bool StoredOnline() {
    model::Device device;
    store.GetDevice(kIP, device);
    return device.Online;
  }

  snmp::test::FakeClient client;
  fault::test::LogRecorder log;
};

// Every row of the state table: stored Online, an active alarm or not, the ping's outcome.
TEST_F(DetectionTest, OfflineStateTable) {
  // The expectations follow from the inputs. An alarm is wanted exactly when the ping fails, and
  // Online ends up equal to the answer. The offline line needs online and no answer, the record
  // line needs offline and an answer, and the cause line needs no answer and no active alarm.
  struct Case {
    bool online;
    bool alarmActive;
    bool answers;
    bool wantAlarm;
    bool wantOnline;
    int wantOfflineLines;
    int wantRecordLines;
    int wantCauseLines;  // the ping's error, logged when the alarm is raised
  } cases[] = {
      {true, false, false, true, false, 1, 0, 1},  {true, true, false, true, false, 1, 0, 0},
      {false, false, false, true, false, 0, 0, 1}, {false, true, false, true, false, 0, 0, 0},
      {true, false, true, false, true, 0, 0, 0},   {true, true, true, false, true, 0, 0, 0},
      {false, false, true, false, true, 0, 1, 0},  {false, true, true, false, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "online=" << c.online << " alarm=" << c.alarmActive << " answers=" << c.answers);
    // A recorder of its own lets each row count from zero, where the member recorder would add up
    // the lines of earlier rows.
    fault::test::LogRecorder caseLog;
    StoreDevice(c.online);
    // The rows share one registry. The second row, for example, leaves its alarm active, while the
    // third must start without one.
    registry.ClearAlarmByID("Offline_10.0.0.9");
    if (c.alarmActive) {
      model::Alarm earlier;
      earlier.Name = "Offline";
      earlier.AO = kIP;
      // A foreign name tells a renewal from a new alarm: after a renewal CreateBy is still
      // "someone" and only UpdateBy names the detection.
      earlier.CreateBy = earlier.UpdateBy = "someone";
      // Needs Name and AO set and must come before the save, so that the service finds this alarm
      // under the ID it looks for.
      earlier.ParseID();
      registry.SaveOrUpdateAlarm(earlier);
    }
    Answering(c.answers);
    DeviceOfflineDetectService service(store, client, registry);
    service.detectOneDevice(kIP, "router9", c.online, ParamOf(StoreDevice(c.online)));

    auto alarm = registry.GetAlarmByID("Offline_10.0.0.9");
    EXPECT_EQ(alarm.has_value(), c.wantAlarm);
    if (alarm) {
      EXPECT_EQ(alarm->UpdateBy, "Offline Detect");
      EXPECT_EQ(alarm->CreateBy, c.alarmActive ? "someone" : "Offline Detect");
      // Holds for renewed alarms too: a renewal by the detection does not raise the counter.
      EXPECT_EQ(alarm->Counter, 0);
    }
    // Cleared rows pile up over the table, so only the last one belongs to this case.
    if (c.alarmActive && c.answers) {
      EXPECT_EQ(ClearedRows().back().ClearBy, "Offline Detect");
    }
    EXPECT_EQ(StoredOnline(), c.wantOnline);
    EXPECT_EQ(caseLog.Count("device 10.0.0.9 offline"), c.wantOfflineLines);
    EXPECT_EQ(caseLog.Count("{10.0.0.9 Linux"), c.wantRecordLines);
    EXPECT_EQ(caseLog.Count("Offline detection of 10.0.0.9: Request timeout (after 3 retries)"), c.wantCauseLines);
  }
}

TEST_F(DetectionTest, NewOfflineAlarmFields) {
  StoreDevice(true);
  DeviceOfflineDetectService service(store, client, registry);
  service.detectOneDevice(kIP, "router9", true, {"public", "1161", ""});
  auto alarm = registry.GetAlarmByID("Offline_10.0.0.9");
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->Name, "Offline");
  EXPECT_EQ(alarm->DisplayName, "Device offline");
  EXPECT_EQ(alarm->DeviceIP, kIP);
  EXPECT_EQ(alarm->DeviceName, "router9");
  EXPECT_EQ(alarm->AO, kIP);
  EXPECT_EQ(alarm->AOM, "");
  EXPECT_EQ(alarm->Reporter, "");
  EXPECT_FALSE(alarm->CreateTime.IsZero());
  EXPECT_EQ(notifier.Notified().size(), 1u);
  // The ping used the device's own community and port.
  ASSERT_EQ(client.Calls().size(), 1u);
  EXPECT_EQ(client.Calls()[0].param.Community, "public");
  EXPECT_EQ(client.Calls()[0].param.Port, "1161");
}

// The device is never stored, which stands for a deletion between the listing and the ping's
// result. The detection works from its arguments, so it still raises the alarm, but it must not
// create a record when it sets Online.
TEST_F(DetectionTest, DeviceRemovedDuringTheTestIsNotWrittenBack) {
  DeviceOfflineDetectService service(store, client, registry);
  service.detectOneDevice(kIP, "router9", true, {"public", "", ""});
  model::Device device;
  store.GetDevice(kIP, device);
  EXPECT_TRUE(device.IP.empty());
  EXPECT_TRUE(registry.GetAlarmByID("Offline_10.0.0.9"));
}

// Runs that come while a device is still being tested skip it with one line each, for both
// detections, and never test one device twice at once.
TEST_F(DetectionTest, RunsSkipADeviceItsPreviousRunStillTests) {
  StoreDevice(true);
  // Holds its requests back until Open, which keeps the first runs in progress for as long as the
  // test needs.
  snmp::test::GatedClient gated;
  gated.devices[kIP] = model::Device{};
  DeviceOfflineDetectService offline(store, gated, registry);
  PortStatusDetectService ports(store, gated, registry);
  offline.execOfflineDetect();
  ports.execPortStatusDetect();
  // Waits until the ping of each service is held at the gate. Without this the skips below would
  // depend on thread timing.
  gated.AwaitWaiting(2);
  offline.execOfflineDetect();
  ports.execPortStatusDetect();
  // Must come before the WaitIdle calls, which would otherwise wait for requests that are still
  // held.
  gated.Open();
  offline.WaitIdle();
  ports.WaitIdle();
  EXPECT_EQ(log.Count("Offline detection of 10.0.0.9 skipped: its previous detection is still in progress"), 1);
  EXPECT_EQ(log.Count("Port status detection of 10.0.0.9 skipped: its previous detection is still in progress"), 1);
  // Both runs count the device, because the skip is decided after the devices have been listed.
  EXPECT_EQ(log.Count("Ranged 1 devices for offline detecting"), 2);
  EXPECT_EQ(gated.KeysOf("GetDeviceInfo").size(), 2u);  // one ping of each service
  EXPECT_EQ(gated.PeakPerDevice(), 2);                  // the two services, each once
}

TEST_F(DetectionTest, OneRunTestsManySilentDevicesAtOnceOnFewThreads) {
  // Loopback addresses on a port nobody answers: every ping goes unanswered. The tests of one
  // run wait for their agents together, not a worker thread each.
  constexpr int kSilent = 300;
  for (int i = 0; i < kSilent; ++i) {
    model::Device device;
    device.IP = fmt::format("127.77.{}.{}", i / 200, i % 200 + 1);
    device.Name = "silent" + std::to_string(i);
    device.Community = "public";
    device.SnmpPort = "9";  // discard: nothing listens there on the loopback
    // The offline line counted below is logged only for a device that was stored as online.
    device.Online = true;
    device.Monitor = true;
    store.SaveDevice(device);
  }
  catalog::DeviceTypes catalogue;
  // Declared before the client that points to it, and the service comes last, so destruction runs
  // from the user to the used.
  snmp::Engine engine;
  // The timeout must be long enough for early pings to be still pending while later ones start,
  // since the peak check below relies on that overlap.
  snmp::AgentClient agents(catalogue, {.timeout = std::chrono::milliseconds(1500), .retries = 1, .engine = &engine});
  DeviceOfflineDetectService service(store, agents, registry);
  service.execOfflineDetect();
  service.WaitIdle();
  for (int i = 0; i < kSilent; ++i) {
    const std::string ip = fmt::format("127.77.{}.{}", i / 200, i % 200 + 1);
    ASSERT_TRUE(registry.GetAlarmByID("Offline_" + ip)) << ip;
  }
  EXPECT_EQ(log.Count("device 127.77."), kSilent);  // "device <ip> offline", once each
  EXPECT_EQ(log.Count("skipped"), 0);
  // Far more devices waited at once than the service has threads: none held a thread to wait.
  EXPECT_GE(service.Work().PeakInProgress(), 100u);
  EXPECT_LE(service.Work().PeakWorkers(), base::DeviceWork::kDefaultThreads);
}

// The unmonitored device would not answer either, so its unchanged Online flag and missing alarm
// show that it was left out of the run and not merely pinged.
TEST_F(DetectionTest, OfflineRunTestsMonitoredDevicesOnly) {
  StoreDevice(true, /*monitor=*/false);
  model::Device other;
  other.IP = "10.0.0.10";
  other.Monitor = true;
  other.Online = true;
  store.SaveDevice(other);
  DeviceOfflineDetectService service(store, client, registry);
  service.execOfflineDetect();
  service.WaitIdle();
  EXPECT_EQ(client.KeysOf("GetDeviceInfo"), std::vector<std::string>{"10.0.0.10"});
  EXPECT_EQ(log.Count("Ranged 1 devices for offline detecting"), 1);
  EXPECT_FALSE(registry.GetAlarmByID("Offline_10.0.0.9"));
  EXPECT_TRUE(StoredOnline());
}

TEST_F(DetectionTest, PortDownRaisesRenewsAndUpClears) {
  const model::Device device = StoreDevice(true);
  const model::Port port = StorePort(3, /*admin=*/1);
  Answering(true);
  PortStatusDetectService service(store, client, registry);

  // An operational status of 2 means down, while the stored admin status of 1 says the port should
  // be up; this combination raises the alarm.
  PortReads(3, 2);
  service.detectPortOfOneDevice(device);
  auto alarm = registry.GetAlarmByID("LinkDown_10.0.0.9:3");
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->AO, "10.0.0.9:3");
  EXPECT_EQ(alarm->AOM, "eth3");
  EXPECT_EQ(alarm->DeviceIP, kIP);
  EXPECT_EQ(alarm->DeviceName, "router9");
  EXPECT_EQ(alarm->DisplayName, "Link down");
  EXPECT_EQ(alarm->CreateBy, "PortStatusDetectService");
  EXPECT_EQ(alarm->Counter, 0);
  EXPECT_EQ(log.Count("PortStatusDetectService :all 1 ports of device router9(10.0.0.9)[Linux] will  checking"), 1);

  PortReads(3, 7);  // lowerLayerDown is down as well
  service.detectOnePortStatus(device, port, ParamOf(device));
  EXPECT_EQ(registry.GetAlarmByID("LinkDown_10.0.0.9:3")->UpdateBy, "PortStatusDetectService");
  // Still the one notification of the first detection, because renewing an active alarm does not
  // notify again.
  EXPECT_EQ(notifier.Notified().size(), 1u);

  PortReads(3, 1);
  service.detectOnePortStatus(device, port, ParamOf(device));
  EXPECT_FALSE(registry.GetAlarmByID("LinkDown_10.0.0.9:3"));
  ASSERT_EQ(ClearedRows().size(), 1u);
  EXPECT_EQ(ClearedRows()[0].ClearBy, "PortStatusDetectService");
}

// An alarm raised elsewhere with the port's ID as object gets the same LinkDown ID as the poll's
// own, so the poll finds and clears it whoever created it.
TEST_F(DetectionTest, TrapRaisedLinkDownIsClearedByThePoll) {
  const model::Device device = StoreDevice(true);
  const model::Port port = StorePort(3, 1);
  registry.newAlarm("LinkDown", kIP, "router9", port.ID, port.Name);
  Answering(true);
  PortReads(3, 1);
  PortStatusDetectService(store, client, registry).detectOnePortStatus(device, port, ParamOf(device));
  EXPECT_FALSE(registry.GetAlarmByID("LinkDown_10.0.0.9:3"));
}

TEST_F(DetectionTest, AdminDownPortIsLeftAlone) {
  const model::Device device = StoreDevice(true);
  const model::Port port = StorePort(4, /*admin=*/2);
  // The port also reads as down, so only its admin status keeps the alarm from being raised.
  PortReads(4, 2);
  PortStatusDetectService service(store, client, registry);
  service.detectOnePortStatus(device, port, ParamOf(device));
  EXPECT_FALSE(registry.GetAlarmByID("LinkDown_10.0.0.9:4"));

  // An alarm it already has is neither renewed nor cleared.
  registry.newAlarm("LinkDown", kIP, "router9", port.ID, port.Name);
  const auto before = registry.GetAlarmByID("LinkDown_10.0.0.9:4");
  service.detectOnePortStatus(device, port, ParamOf(device));
  EXPECT_EQ(registry.GetAlarmByID("LinkDown_10.0.0.9:4")->UpdateTime, before->UpdateTime);
}

// Walks through the checks in the order the service makes them: the Monitor and Online flags, then
// the ping, then the monitored ports. Each stage removes the obstacle of the one before.
TEST_F(DetectionTest, PortSkipsAndFailures) {
  PortStatusDetectService service(store, client, registry);
  model::Device device = StoreDevice(false);
  service.detectPortOfOneDevice(device);
  EXPECT_EQ(log.Count("PortStatusDetectService :all ports of device router9(10.0.0.9)[Linux] will skip checking "
                      ":Monitor[true],Online[false]"),
            1);

  // Changes only the local copy. The store still says offline, so reaching the ping shows that the
  // service goes by the device it is given.
  device.Online = true;
  service.detectPortOfOneDevice(device);  // the agent does not answer
  EXPECT_EQ(log.Count("router9(10.0.0.9)[Linux] will skip checking :Snmp ping faild"), 1);

  Answering(true);
  service.detectPortOfOneDevice(device);
  EXPECT_EQ(log.Count("all 0 ports of device router9(10.0.0.9)[Linux] will  checking"), 1);

  StorePort(5, 1, /*monitor=*/false);
  // No PortReads for this port, so its query times out.
  const model::Port failing = StorePort(6, 1);
  service.detectPortOfOneDevice(device);  // port 6's query fails, port 5 is never asked
  EXPECT_EQ(client.KeysOf("GetPortInformation"), std::vector<std::string>{"10.0.0.9 6"});
  EXPECT_EQ(log.Count("PortStatusDetectService :Port port 6[6] of device router9(10.0.0.9)[Linux] checking failed "
                      "with :Request timeout (after 3 retries)"),
            1);
  // A failed query says nothing about the link, so it must not count as down and raise an alarm.
  EXPECT_EQ(registry.Statistic().Total, 0);
}

// Unlike the offline run, this one lists unmonitored devices as well and decides on the skip per
// device, with a log line that shows both flags.
TEST_F(DetectionTest, PortRunVisitsEveryDevice) {
  StoreDevice(true, false);
  model::Device other;
  other.IP = "10.0.0.10";
  store.SaveDevice(other);
  PortStatusDetectService service(store, client, registry);
  service.execPortStatusDetect();
  service.WaitIdle();
  EXPECT_EQ(log.Count("Ranged 2 devices for port status checking"), 1);
  EXPECT_EQ(log.Count("will skip checking :Monitor[false],Online[true]"), 1);
  EXPECT_EQ(log.Count("will skip checking :Monitor[false],Online[false]"), 1);
}

// An unset variable and an empty one must behave alike, so each service gets one of the two. The
// environment belongs to the whole process, hence the cleanup at the end.
TEST_F(DetectionTest, EmptyCronSettingsTakeTheDefaults) {
  ::unsetenv("DeviceOfflineDetectServiceCron");
  ::setenv("PortStatusDetectServiceCron", "", 1);
  DeviceOfflineDetectService offline(store, client, registry);
  PortStatusDetectService ports(store, client, registry);
  offline.StartDeviceOfflineDetectService();
  ports.StartPortStatusDetectService();
  EXPECT_EQ(log.Count("No DeviceOfflineDetectServiceCron config will use default config: 00 */5 * * * *"), 1);
  EXPECT_EQ(log.Count("Start DeviceOfflineDetectService with config: 00 */5 * * * *"), 1);
  EXPECT_EQ(log.Count("No PortStatusDetectServiceCron config will use default config: 00 */5 * * * *"), 1);
  EXPECT_EQ(log.Count("Start PortStatusDetectService with config: 00 */5 * * * *"), 1);
  ::unsetenv("PortStatusDetectServiceCron");
}

}  // namespace
}  // namespace xelb::resource
