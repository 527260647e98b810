// The alarm registry: the one place that knows which alarms are active. An in-memory map from
// alarm ID to Alarm, kept equal to the table "alarms" (every entry has its row, every row its
// entry once LoadAlarms has run). A cleared alarm leaves both and is archived in
// "cleared_alarms" under an ID of its own (see cleared_alarm_id.h).
//
// Producers: trap handling, offline detection, port status detection, abnormal traffic
// detection. Readers: the alarm API. The registry alone calls notification, exactly once for
// each alarm ID that becomes active (absent -> active).
//
// Threads: every public operation may be called from any thread at any time. Each runs as one
// atomic step under the registry's lock, store writes and the notification included, so the
// table never disagrees with the map; records handed out are copies. A producer's
// read-change-write (GetAlarmByID, change, SaveOrUpdateAlarm) is not atomic as a whole: the
// last writer wins.
//
// Failures: the store's operations raise store::OpenError when the database cannot be opened;
// the registry does not catch it (the caller's context does: scheduler, HTTP recovery, start-up)
// and keeps its in-memory state as changed up to that point.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/metrics.h"
#include "config/alarm_definitions.h"
#include "fault/alarm_notifier.h"
#include "model/alarm.h"
#include "model/fields.h"
#include "store/store.h"

namespace xelb::fault {

// The signer of alarms raised, renewed and cleared by traps.
inline constexpr std::string_view kTrapSigner = "Trap";

// Counts over the active alarms: an ID containing ":" is a port-level alarm.
struct AlarmStatistic {
  int64_t Total = 0;
  int64_t DeviceLevel = 0;
  int64_t PortLevel = 0;

  bool operator==(const AlarmStatistic&) const = default;

  static constexpr std::string_view kRecordName = "AlarmStatistic";
  static constexpr auto Fields() {
    return std::tuple{
        model::Field("Total", "total", &AlarmStatistic::Total),
        model::Field("DeviceLevel", "deviceLevel", &AlarmStatistic::DeviceLevel),
        model::Field("PortLevel", "portLevel", &AlarmStatistic::PortLevel),
    };
  }
};

class AlarmCache {
 public:
  // All three must outlive the registry. `definitions` is only read. `metrics` (not owned, may be
  // nullptr) counts the alarms raised and cleared.
  AlarmCache(const store::Store& store, const config::AlarmDefinitions& definitions, AlarmNotifier& notifier,
             base::Metrics* metrics = nullptr);

  AlarmCache(const AlarmCache&) = delete;
  AlarmCache& operator=(const AlarmCache&) = delete;

  // Start-up: reads every row of "alarms", logs "Load <n> alarms from database" and enters each
  // under its own ID, without notifying. Raises store::OpenError.
  void LoadAlarms();

  // A copy of the active alarm with that ID, or nullopt.
  std::optional<model::Alarm> GetAlarmByID(const std::string& id) const;

  // Enters a new alarm or replaces an active one, in the map and in "alarms" (upsert by ID);
  // notifies first when the ID was not active. The acknowledgement fields are the registry's,
  // not the producer's: an active alarm keeps the ones it has (a producer's copy may predate an
  // acknowledgement), and a new alarm starts unacknowledged.
  void SaveOrUpdateAlarm(const model::Alarm& alarm);

  // Acknowledges the active alarm with that ID for `user`, with an optional `note`, at the
  // current time (a second acknowledgement replaces the first), and stores it; logs "Ack Alarm:
  // <id> by <user>". An acknowledged alarm stays active; the registry notifies only alarms that
  // become active, so it is not notified again while it stays so. Returns a copy of the alarm as stored, or nullopt when the ID is not active.
  std::optional<model::Alarm> Acknowledge(const std::string& id, const std::string& user, const std::string& note);

  // Takes the acknowledgement back from the active alarm with that ID (all four fields to their
  // zero values) and stores it; logs "Unack Alarm: <id> by <user>". Returns a copy of the alarm
  // as stored, or nullopt when the ID is not active.
  std::optional<model::Alarm> Unacknowledge(const std::string& id, const std::string& user);

  // Ends the active alarm that `alarm` is a copy of: archives the copy under
  // ClearedAlarmID(ID, ClearTime), then removes the entry and the row. The caller has set
  // ClearTime and ClearBy on a record it got from GetAlarmByID (or GetAllAlarm). The clear acts
  // only on that same raise of the ID, told by its CreateTime: when the ID is not active (another
  // thread cleared it) or is active with another CreateTime (cleared and raised again since the
  // copy was taken), nothing happens, so every alarm is archived once and none vanishes.
  void ClearAlarm(const model::Alarm& alarm);

  // Clears whatever alarm is active under that ID, on behalf of a linkUp trap (`clearBy`
  // "Trap") or of a user (their name): logs "Clear Alarm: <id>", sets UpdateTime and ClearTime
  // to now and ClearBy. An ID that is not active is ignored silently.
  void ClearAlarmByID(const std::string& id, std::string_view clearBy = kTrapSigner);

  // Every cleared alarm when lastNDays <= 0, else those created within the last lastNDays
  // calendar days. Raises store::OpenError.
  std::vector<model::ClearedAlarm> GetAllClearedAlarm(int lastNDays) const;

  AlarmStatistic Statistic() const;

  // A copy of every active alarm, ordered by ID.
  std::map<std::string, model::Alarm> GetAllAlarm() const;

  // The raise step of trap handling: a fresh alarm (DisplayName from the definitions, DeviceIP =
  // ao, Reporter, created and updated now by "Trap", Counter 1), saved and notified.
  void newAlarm(const std::string& name, const std::string& reporter, const std::string& deviceName,
                const std::string& ao, const std::string& aom);

  // The re-raise step of trap handling: when name_ao is active, logs "Update Alarm: <id>", sets
  // AOM, counts up, renews UpdateTime (UpdateBy unchanged), saves, and returns true; otherwise
  // returns false and changes nothing. Check and update are one atomic step.
  bool updateAlarm(const std::string& name, const std::string& ao, const std::string& aom);

  // The display name of an alarm name ("" when alarm.conf has no such definition).
  std::string DisplayNameOf(const std::string& name) const;

  // The severity that alarm.conf gives an alarm name ("" when it has no such definition).
  std::string SeverityOf(const std::string& name) const;

 private:
  // These run with mu_ held.
  void saveOrUpdateLocked(const model::Alarm& alarm);
  void clearLocked(const model::Alarm& alarm);
  std::optional<model::Alarm> setAckLocked(const std::string& id, bool acked, const std::string& user,
                                           const std::string& note);

  const store::Store& store_;
  const config::AlarmDefinitions& definitions_;
  AlarmNotifier& notifier_;
  base::Metrics* const metrics_;

  mutable std::mutex mu_;
  std::unordered_map<std::string, model::Alarm> alarmCache_;  // guarded by mu_
};

}  // namespace xelb::fault
