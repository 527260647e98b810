/*
 * Drives the alarm registry through raises, renewals, acknowledgements and clears, and checks
 * after the steps that memory, the active table, the cleared archive and the notifier agree. Traps
 * act by name and object, while detection code saves or clears with a copy of the alarm it read
 * earlier. The ID joins name and object and is reused after a clear, so CreateTime tells one life
 * of an alarm from the next. Other tests cover the text that ends a cleared alarm's ID,
 * statistics, a restart from the same store and many threads at once.
 */
#include "fault/alarm_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "fault/alarm_fixture.h"
#include "fault/cleared_alarm_id.h"

namespace xelb::fault {
namespace {

using namespace std::chrono_literals;
using test::AlarmFixture;

// Sets the host zone for one test (a POSIX rule, so no zone files are needed).
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    // Copied before setenv runs, since that call may invalidate the pointer.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty if TZ was unset, in which case the destructor removes the variable again.
  std::optional<std::string> saved_;
};

// The clock's fraction loses its trailing zeros and vanishes at zero, so 10 ns prints as
// ".00000001", while the elapsed part keeps nine digits. The offset of -(3 * 3600 + 1800) seconds
// is -03:30 and turns 17:23:23 UTC into 13:53:23.
TEST(ClearTimeTextTest, GivesClockZoneAndElapsedParts) {
  ScopedZone zone("CST-8");
  constexpr int64_t kInstant = 1579713803;  // 2020-01-23 01:23:23 at +08:00
  struct Case {
    int32_t nanos;
    // Seconds east of UTC, carried by the time itself; the host zone supplies just the name, and
    // only when its offset is the same.
    int32_t offset;
    std::chrono::nanoseconds elapsed;
    std::string want;
  } cases[] = {
      {500'000'000, 8 * 3600, 12s + 345678ns, "2020-01-23 01:23:23.5 +0800 CST m=+12.000345678"},
      {0, 8 * 3600, 0ns, "2020-01-23 01:23:23 +0800 CST m=+0.000000000"},
      {123456789, 8 * 3600, 3601s + 1ns, "2020-01-23 01:23:23.123456789 +0800 CST m=+3601.000000001"},
      // An offset that is not the host's has no name: the numeric form stands in.
      {0, 0, 1s, "2020-01-22 17:23:23 +0000 +0000 m=+1.000000000"},
      {10, -(3 * 3600 + 1800), 1s, "2020-01-22 13:53:23.00000001 -0330 -0330 m=+1.000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClearTimeText(model::Time::FromUnix(kInstant, c.nanos, c.offset), c.elapsed), c.want);
  }
}

// The acknowledgement is the registry's: a producer saving a copy it took before the
// acknowledgement keeps it, a re-raise by trap keeps it, and the next raise after a clear starts
// without it (and is notified).
TEST_F(AlarmFixture, AcknowledgementOutlivesUpdatesButNotTheAlarm) {
  // An ID that is not active yields an empty result and creates no alarm; the single active row
  // checked further down confirms it.
  EXPECT_FALSE(registry.Acknowledge("Offline_10.0.0.9", "ops", "n"));
  EXPECT_FALSE(registry.Unacknowledge("Offline_10.0.0.9", "ops"));
  model::Alarm offline{.Name = "Offline", .DeviceIP = "10.0.0.1", .AO = "10.0.0.1"};
  // The ID is built from Name and AO, so both must be set before this call, and the call must come
  // before saving, which files the alarm under the ID.
  offline.ParseID();
  offline.CreateTime = model::Time::Now();
  registry.SaveOrUpdateAlarm(offline);
  // A copy by value, so it still says "not acknowledged" after the registry's alarm has changed.
  const model::Alarm staleCopy = *registry.GetAlarmByID(offline.ID);

  auto acked = registry.Acknowledge(offline.ID, "ops", "planned");
  ASSERT_TRUE(acked);
  EXPECT_TRUE(acked->Acked);
  EXPECT_EQ(acked->AckUser, "ops");
  EXPECT_EQ(acked->AckNote, "planned");
  EXPECT_FALSE(acked->AckTime.IsZero());
  // Storing this copy as it stands would silently drop the operator's acknowledgement.
  registry.SaveOrUpdateAlarm(staleCopy);  // a detection run that read the alarm before the ack
  ASSERT_EQ(ActiveRows().size(), 1u);
  EXPECT_TRUE(ActiveRows()[0].Acked);
  EXPECT_EQ(ActiveRows()[0].AckNote, "planned");

  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");
  ASSERT_TRUE(registry.Acknowledge("LinkDown_10.0.0.1:3", "ops", ""));
  EXPECT_TRUE(registry.updateAlarm("LinkDown", "10.0.0.1:3", "eth0"));
  EXPECT_TRUE(registry.GetAlarmByID("LinkDown_10.0.0.1:3")->Acked);
  registry.ClearAlarmByID("LinkDown_10.0.0.1:3");
  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");
  EXPECT_FALSE(registry.GetAlarmByID("LinkDown_10.0.0.1:3")->Acked);
  // Three activations give three notices: Offline once and LinkDown twice, because it was cleared
  // in between. The stale save, the acknowledgements and the trap renewal add none.
  EXPECT_EQ(notifier.NotifiedIDs(),
            (std::vector<std::string>{offline.ID, "LinkDown_10.0.0.1:3", "LinkDown_10.0.0.1:3"}));

  // Withdrawing wipes the user and the time as well as the flag, both in the returned copy and in
  // the registry.
  auto unacked = registry.Unacknowledge(offline.ID, "ops");
  ASSERT_TRUE(unacked);
  EXPECT_FALSE(unacked->Acked);
  EXPECT_EQ(unacked->AckUser, "");
  EXPECT_TRUE(unacked->AckTime.IsZero());
  EXPECT_FALSE(registry.GetAlarmByID(offline.ID)->Acked);
}

TEST_F(AlarmFixture, TrapRaiseRenewClearAndRaiseAgain) {
  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");
  auto raised = registry.GetAlarmByID("LinkDown_10.0.0.1:3");
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->Name, "LinkDown");
  EXPECT_EQ(raised->DisplayName, "Link down");
  // The fourth argument, port included, lands in DeviceIP and in the ID; the second one goes to
  // Reporter.
  EXPECT_EQ(raised->DeviceIP, "10.0.0.1:3");
  EXPECT_EQ(raised->DeviceName, "sw1");
  EXPECT_EQ(raised->AOM, "eth0");
  EXPECT_EQ(raised->Reporter, "10.0.0.1");
  EXPECT_EQ(raised->CreateBy, "Trap");
  EXPECT_EQ(raised->UpdateBy, "Trap");
  EXPECT_EQ(raised->Counter, 1);
  EXPECT_TRUE(raised->ClearTime.IsZero());
  EXPECT_FALSE(raised->CreateTime.IsZero());

  // Name and object find the alarm; the last argument is plain data, so a renamed interface renews
  // the same alarm and replaces AOM.
  EXPECT_TRUE(registry.updateAlarm("LinkDown", "10.0.0.1:3", "eth0-renamed"));
  EXPECT_EQ(registry.GetAlarmByID("LinkDown_10.0.0.1:3")->Counter, 2);
  ASSERT_EQ(ActiveRows().size(), 1u);
  EXPECT_EQ(ActiveRows()[0].Counter, 2);  // the table follows the update
  EXPECT_EQ(ActiveRows()[0].AOM, "eth0-renamed");
  // Still one entry: the renewal raised the counter to 2 without a second notice.
  EXPECT_EQ(notifier.NotifiedIDs(), std::vector<std::string>{"LinkDown_10.0.0.1:3"});

  registry.ClearAlarmByID("LinkDown_10.0.0.1:3");
  EXPECT_FALSE(registry.GetAlarmByID("LinkDown_10.0.0.1:3"));
  EXPECT_TRUE(ActiveRows().empty());
  // Clearing moves the alarm: the active row disappears and one archive row takes over its counter
  // and gains ClearBy and ClearTime.
  ASSERT_EQ(ClearedRows().size(), 1u);
  EXPECT_EQ(ClearedRows()[0].ClearBy, "Trap");
  EXPECT_EQ(ClearedRows()[0].Counter, 2);
  EXPECT_FALSE(ClearedRows()[0].ClearTime.IsZero());
  // The archive ID is the active ID plus "_" and the clear-time text, whose "m=+" part is the
  // elapsed time.
  EXPECT_TRUE(ClearedRows()[0].ID.starts_with("LinkDown_10.0.0.1:3_"));
  EXPECT_NE(ClearedRows()[0].ID.find(" m=+"), std::string::npos);

  // A new life of the same ID: counted from 1 and notified again.
  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");
  EXPECT_EQ(registry.GetAlarmByID("LinkDown_10.0.0.1:3")->Counter, 1);
  EXPECT_EQ(notifier.Notified().size(), 2u);
  registry.ClearAlarmByID("LinkDown_10.0.0.1:3");
  auto cleared = ClearedRows();
  ASSERT_EQ(cleared.size(), 2u);
  // Both lives had the same active ID, so the clear-time suffix is what keeps their archive rows
  // apart.
  EXPECT_NE(cleared[0].ID, cleared[1].ID);
}

TEST_F(AlarmFixture, UpdateOfAnAbsentAlarmChangesNothing) {
  // False tells the caller that nothing is active under the ID, so a raise is needed; the
  // concurrent test below relies on this answer.
  EXPECT_FALSE(registry.updateAlarm("CordStart", "10.0.0.1", "sw1"));
  EXPECT_FALSE(registry.GetAlarmByID("CordStart_10.0.0.1"));
  EXPECT_TRUE(ActiveRows().empty());
  EXPECT_TRUE(notifier.Notified().empty());
}

TEST_F(AlarmFixture, TrapRenewsADetectionAlarmWithoutNotifying) {
  model::Alarm detected;
  detected.Name = "LinkDown";
  detected.AO = "10.0.0.1:3";
  detected.AOM = "old";
  detected.CreateBy = detected.UpdateBy = "PortStatusDetectService";
  detected.ParseID();
  registry.SaveOrUpdateAlarm(detected);

  EXPECT_TRUE(registry.updateAlarm("LinkDown", "10.0.0.1:3", "eth0"));
  auto renewed = registry.GetAlarmByID("LinkDown_10.0.0.1:3");
  // The counter counts traps: one renewal brings a detected alarm to 1, whereas an alarm raised by
  // a trap would now be at 2.
  EXPECT_EQ(renewed->Counter, 1);
  EXPECT_EQ(renewed->AOM, "eth0");
  EXPECT_EQ(renewed->UpdateBy, "PortStatusDetectService");  // trap updates leave it
  EXPECT_FALSE(renewed->UpdateTime.IsZero());
  // The one notice comes from saving the detected alarm, not from the trap.
  EXPECT_EQ(notifier.Notified().size(), 1u);
}

TEST_F(AlarmFixture, ClearingAnUnknownIDLeavesEverythingAlone) {
  registry.newAlarm("CordStart", "10.0.0.1", "sw1", "10.0.0.1", "sw1");
  registry.ClearAlarmByID("CordStart_10.0.0.2");
  EXPECT_EQ(ActiveRows().size(), 1u);
  EXPECT_TRUE(ClearedRows().empty());
  EXPECT_EQ(registry.Statistic().Total, 1);
}

TEST_F(AlarmFixture, ClearAlarmKeepsTheCallersClearFields) {
  model::Alarm alarm;
  alarm.Name = "Offline";
  alarm.AO = "10.0.0.9";
  alarm.ParseID();
  registry.SaveOrUpdateAlarm(alarm);
  // ClearAlarm archives the signature and time found in the copy it is given, unlike
  // ClearAlarmByID, which fills them in itself.
  alarm.ClearBy = "Offline Detect";
  alarm.ClearTime = model::Time::FromUnix(1579713803, 0, 0);
  registry.ClearAlarm(alarm);
  auto cleared = ClearedRows();
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].ClearBy, "Offline Detect");
  // The prefix stops after the numeric offset because the zone name that follows depends on the
  // host's zone.
  EXPECT_TRUE(cleared[0].ID.starts_with("Offline_10.0.0.9_2020-01-22 17:23:23 +0000 "));
  EXPECT_TRUE(ActiveRows().empty());
}

// A detection thread holds a copy of alarm A1 while traps clear A1 and raise A2 under the same
// ID; its late clear must neither archive A1 again nor end A2.
TEST_F(AlarmFixture, StaleCopyClearsNoLaterRaiseOfItsID) {
  const std::string id = "LinkDown_10.0.0.1:3";
  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");
  std::optional<model::Alarm> stale = registry.GetAlarmByID(id);
  ASSERT_TRUE(stale);
  stale->ClearBy = "Port Status Detect";
  stale->ClearTime = model::Time::Now();

  registry.ClearAlarmByID(id);  // the linkUp trap
  // Nothing is active under the ID at this point, so the late clear finds nothing to end and must
  // not write a second archive row.
  registry.ClearAlarm(*stale);
  ASSERT_EQ(ClearedRows().size(), 1u) << "a cleared alarm is archived once";

  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");  // the next linkDown trap
  const std::optional<model::Alarm> second = registry.GetAlarmByID(id);
  ASSERT_TRUE(second);
  // The rest of the test depends on this: with equal creation times the stale copy could not be
  // told from the new alarm.
  ASSERT_NE(second->CreateTime, stale->CreateTime);
  // The ID matches the active alarm but CreateTime does not, so the call must have no effect.
  // Matching by ID alone would end an alarm whose link is still down.
  registry.ClearAlarm(*stale);

  std::vector<model::ClearedAlarm> cleared = ClearedRows();
  ASSERT_EQ(cleared.size(), 1u);
  // The one archive row is still the one the trap wrote, not one signed by the detection copy.
  EXPECT_EQ(cleared[0].ClearBy, "Trap");
  ASSERT_EQ(ActiveRows().size(), 1u);
  EXPECT_EQ(ActiveRows()[0].CreateTime, second->CreateTime);
  ASSERT_TRUE(registry.GetAlarmByID(id));
  EXPECT_EQ(registry.GetAlarmByID(id)->CreateTime, second->CreateTime);

  // A user's deletion clears whatever is active under the ID, signed with the user's name.
  registry.ClearAlarmByID(id, "alice");
  cleared = ClearedRows();
  ASSERT_EQ(cleared.size(), 2u);
  // Searching by ClearBy keeps the check independent of the order in which the archive returns its
  // rows.
  auto byAlice = std::ranges::find(cleared, std::string("alice"), &model::ClearedAlarm::ClearBy);
  ASSERT_NE(byAlice, cleared.end());
  EXPECT_EQ(byAlice->CreateTime, second->CreateTime);
  EXPECT_TRUE(ActiveRows().empty());
  EXPECT_EQ(notifier.NotifiedIDs(), (std::vector<std::string>{id, id}));
}

TEST_F(AlarmFixture, StatisticCountsPortLevelByColon) {
  EXPECT_EQ(registry.Statistic(), (AlarmStatistic{0, 0, 0}));
  registry.newAlarm("Offline", "", "d", "10.0.0.1", "");
  registry.newAlarm("LinkDown", "", "d", "10.0.0.1:3", "");
  EXPECT_EQ(registry.Statistic(), (AlarmStatistic{2, 1, 1}));
}

TEST_F(AlarmFixture, MissingDefinitionGivesEmptyDisplayName) {
  // An alarm whose name has no definition is still raised and stored.
  registry.newAlarm("WarmStart", "10.0.0.1", "sw1", "10.0.0.1", "sw1");
  EXPECT_EQ(registry.GetAlarmByID("WarmStart_10.0.0.1")->DisplayName, "");
}

TEST_F(AlarmFixture, RestartLoadsActiveAlarmsWithoutNotifying) {
  registry.newAlarm("CordStart", "10.0.0.1", "sw1", "10.0.0.1", "sw1");
  registry.newAlarm("LinkDown", "10.0.0.1", "sw1", "10.0.0.1:3", "eth0");
  registry.newAlarm("AuthFailure", "10.0.0.2", "sw2", "10.0.0.2", "sw2");
  // Brings one counter to 2, so the comparison after loading would notice counters that were reset
  // to 1.
  registry.updateAlarm("LinkDown", "10.0.0.1:3", "eth0");
  const auto before = registry.GetAllAlarm();

  test::RecordingNotifier restartNotifier;
  // A second cache over the same store plays the restarted process. It has its own notifier, so
  // notices from the raises above cannot be mistaken for notices caused by loading.
  AlarmCache restarted(store, definitions, restartNotifier);
  // Has to exist before LoadAlarms, or the line it logs would be missed.
  test::LogRecorder log;
  restarted.LoadAlarms();
  EXPECT_EQ(log.Count("Load 3 alarms from database"), 1);
  EXPECT_EQ(restarted.Statistic(), (AlarmStatistic{3, 2, 1}));
  for (const auto& [id, alarm] : before) {
    auto loaded = restarted.GetAlarmByID(id);
    ASSERT_TRUE(loaded) << id;
    EXPECT_EQ(loaded->Counter, alarm.Counter);
    EXPECT_EQ(loaded->Reporter, alarm.Reporter);
    EXPECT_EQ(loaded->AOM, alarm.AOM);
    // Seconds and nanoseconds are compared separately, which checks the instant to the nanosecond
    // and leaves its zone offset out.
    EXPECT_EQ(loaded->UpdateTime.UnixSeconds(), alarm.UpdateTime.UnixSeconds());
    EXPECT_EQ(loaded->UpdateTime.Nanos(), alarm.UpdateTime.Nanos());
  }
  EXPECT_TRUE(restartNotifier.Notified().empty());
  // Loaded alarms are active: renewing one does not notify.
  EXPECT_TRUE(restarted.updateAlarm("CordStart", "10.0.0.1", "sw1"));
  EXPECT_TRUE(restartNotifier.Notified().empty());
}

TEST_F(AlarmFixture, ClearedAlarmListsByAge) {
  // Both alarms are cleared just now and differ in creation time alone, so the results below show
  // that age is counted from CreateTime and not from ClearTime.
  auto clearWithCreateTime = [&](const std::string& ao, model::Time created) {
    model::Alarm alarm;
    alarm.Name = "Offline";
    alarm.AO = ao;
    alarm.CreateTime = created;
    alarm.ParseID();
    registry.SaveOrUpdateAlarm(alarm);
    alarm.ClearTime = model::Time::Now();
    registry.ClearAlarm(alarm);
  };
  clearWithCreateTime("10.0.0.1", model::Time::Now());
  clearWithCreateTime("10.0.0.2", model::Time::LocalFromUnix(model::Time::Now().UnixSeconds() - 3 * 86400));
  // Zero and negative day counts mean no age limit.
  for (int all : {0, -5}) EXPECT_EQ(registry.GetAllClearedAlarm(all).size(), 2u) << all;
  auto lastDay = registry.GetAllClearedAlarm(1);
  ASSERT_EQ(lastDay.size(), 1u);
  EXPECT_EQ(lastDay[0].AO, "10.0.0.1");
  EXPECT_EQ(registry.GetAllClearedAlarm(5).size(), 2u);
}

// Many producers and readers at once: the table must equal the registry afterwards, and every
// activation must have been notified exactly once (each either ended in a cleared row or is
// still active).
TEST_F(AlarmFixture, ConcurrentProducersKeepTableAndRegistryEqual) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string ao = "10.0.0." + std::to_string(i % 5) + ":" + std::to_string(t % 3);
        // Adding t shifts the cycle, so threads in the same round perform different operations.
        switch ((i + t) % 5) {
          case 0:
            // The two calls are not one atomic step: another thread may raise the alarm between
            // them. newAlarm must then treat it as already active, or the notice count at the end
            // would be too high.
            if (!registry.updateAlarm("LinkDown", ao, "eth")) registry.newAlarm("LinkDown", "10.0.0.1", "d", ao, "eth");
            break;
          case 1:
            registry.ClearAlarmByID("LinkDown_" + ao);
            break;
          case 2: {
            // The copy may be out of date by the time it is used, so ClearAlarm can meet an alarm
            // that is already cleared or raised anew, as in the stale-copy test.
            auto alarm = registry.GetAlarmByID("LinkDown_" + ao);
            if (alarm) {
              alarm->ClearTime = model::Time::Now();
              registry.ClearAlarm(*alarm);
            }
            break;
          }
          case 3:
            (void)registry.Statistic();
            (void)registry.GetAllAlarm();
            break;
          default:
            // No thread clears CordStart, so after the first raise of each host the later ones all
            // hit an active ID and must not notify again.
            registry.newAlarm("CordStart", "10.0.0.1", "d", "10.0.0." + std::to_string(i % 5), "d");
        }
      }
    });
  }
  // The comparison holds once every producer has finished; earlier, table and registry could be
  // read at different moments.
  for (auto& thread : threads) thread.join();

  const auto active = registry.GetAllAlarm();
  auto rows = ActiveRows();
  // Equal sizes, together with each row being found in the map, show that both sides hold the same
  // IDs.
  ASSERT_EQ(rows.size(), active.size());
  for (const auto& row : rows) {
    auto found = active.find(row.ID);
    ASSERT_NE(found, active.end()) << row.ID;
    EXPECT_EQ(row.Counter, found->second.Counter) << row.ID;
  }
  std::set<std::string> clearedIDs;
  for (const auto& row : ClearedRows()) clearedIDs.insert(row.ID);
  const size_t clears = ClearedRows().size();
  EXPECT_EQ(clearedIDs.size(), clears);  // every clearing has an ID of its own
  // Each activation notifies once and ends either as one archive row or as one active alarm. With
  // 30 clears and 12 alarms left, for instance, there must be 42 notices; a lost or doubled one
  // breaks the sum.
  EXPECT_EQ(notifier.Notified().size(), clears + active.size());
}

}  // namespace
}  // namespace xelb::fault
