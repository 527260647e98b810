/*
 * Holds the active alarms in memory by ID and writes raises, updates, acknowledgements and clears
 * to the store under the same mutex, so cache and store change in the same order. Saving tells a
 * new raise from an update by whether the ID is cached; clearing moves an alarm from the cache to
 * the archive. LoadAlarms has to run before alarms are saved, or ones already stored would be
 * announced as new. Methods ending in Locked expect the caller to hold mu_.
 */
#include "fault/alarm_cache.h"

#include "base/log.h"
#include "fault/cleared_alarm_id.h"

namespace xelb::fault {

AlarmCache::AlarmCache(const store::Store& store, const config::AlarmDefinitions& definitions, AlarmNotifier& notifier,
                       base::Metrics* metrics)
    : store_(store), definitions_(definitions), notifier_(notifier), metrics_(metrics) {}

// Fills the cache directly rather than through saveOrUpdateLocked, so loaded alarms keep their
// stored acknowledgement and cause no notification or raise count.
void AlarmCache::LoadAlarms() {
  std::vector<model::Alarm> alarms;
  store_.GetAll(alarms);
  base::Logf("Load {} alarms from database\n", alarms.size());
  std::lock_guard lock(mu_);
  for (model::Alarm& alarm : alarms) {
    // The ID is copied out first because the next call moves the alarm that owns it.
    std::string id = alarm.ID;
    alarmCache_.insert_or_assign(std::move(id), std::move(alarm));
  }
}

std::optional<model::Alarm> AlarmCache::GetAlarmByID(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto found = alarmCache_.find(id);
  if (found == alarmCache_.end()) return std::nullopt;
  return found->second;
}

void AlarmCache::SaveOrUpdateAlarm(const model::Alarm& alarm) {
  std::lock_guard lock(mu_);
  saveOrUpdateLocked(alarm);
}

namespace {

void copyAck(model::Alarm& to, const model::Alarm& from) {
  to.Acked = from.Acked;
  to.AckUser = from.AckUser;
  to.AckTime = from.AckTime;
  to.AckNote = from.AckNote;
}

}  // namespace

// The caller's acknowledgement fields are ignored either way: a copy taken before Acknowledge ran
// would otherwise undo it. Only an uncached ID notifies and counts as a raise, so repeats of an
// active alarm stay silent.
void AlarmCache::saveOrUpdateLocked(const model::Alarm& alarm) {
  model::Alarm saved = alarm;
  if (auto active = alarmCache_.find(alarm.ID); active != alarmCache_.end()) {
    copyAck(saved, active->second);
  } else {
    copyAck(saved, model::Alarm{});
    if (metrics_) metrics_->alarmsRaised.Inc();
    notifier_.Notify(saved);
  }
  alarmCache_.insert_or_assign(saved.ID, saved);
  store_.SaveAlarm(saved);
}

std::optional<model::Alarm> AlarmCache::Acknowledge(const std::string& id, const std::string& user,
                                                    const std::string& note) {
  std::lock_guard lock(mu_);
  std::optional<model::Alarm> acked = setAckLocked(id, true, user, note);
  if (acked) base::Logf("Ack Alarm: {} by {}", id, user);
  return acked;
}

std::optional<model::Alarm> AlarmCache::Unacknowledge(const std::string& id, const std::string& user) {
  std::lock_guard lock(mu_);
  std::optional<model::Alarm> unacked = setAckLocked(id, false, "", "");
  if (unacked) base::Logf("Unack Alarm: {} by {}", id, user);
  return unacked;
}

std::optional<model::Alarm> AlarmCache::setAckLocked(const std::string& id, bool acked, const std::string& user,
                                                     const std::string& note) {
  auto found = alarmCache_.find(id);
  if (found == alarmCache_.end()) return std::nullopt;
  model::Alarm& alarm = found->second;
  alarm.Acked = acked;
  alarm.AckUser = user;
  // Withdrawing an acknowledgement puts the time back to its default, just as Unacknowledge passes
  // an empty user and note, so nothing of the earlier one remains.
  alarm.AckTime = acked ? model::Time::Now() : model::Time{};
  alarm.AckNote = note;
  store_.SaveAlarm(alarm);
  return alarm;
}

void AlarmCache::ClearAlarm(const model::Alarm& alarm) {
  std::lock_guard lock(mu_);
  // The caller's copy may be stale: its alarm may have been cleared meanwhile (it must not be
  // archived twice), and a new alarm may have been raised under the same ID since (it must not
  // vanish unarchived). The creation time tells one raise of an ID from the next.
  auto active = alarmCache_.find(alarm.ID);
  if (active == alarmCache_.end() || active->second.CreateTime != alarm.CreateTime) return;
  // The caller's copy is archived, not the cached one, so its ClearTime must be set before the
  // call: the archive ID is built from it.
  clearLocked(alarm);
}

void AlarmCache::clearLocked(const model::Alarm& alarm) {
  model::ClearedAlarm cleared(alarm);
  cleared.ID = ClearedAlarmID(alarm.ID, alarm.ClearTime);
  // The archive entry is saved before the active one is deleted, so stopping in between leaves the
  // alarm in both places rather than in neither.
  store_.SaveClearedAlarm(cleared);
  // alarm.ID is read again after this erase, so the argument must not refer to the cache's own
  // entry; ClearAlarmByID passes a copy for that reason.
  alarmCache_.erase(alarm.ID);
  if (metrics_) metrics_->alarmsCleared.Inc();
  model::Alarm key;
  key.ID = alarm.ID;
  store_.DeleteObj(key);
}

void AlarmCache::ClearAlarmByID(const std::string& id, std::string_view clearBy) {
  std::lock_guard lock(mu_);
  auto found = alarmCache_.find(id);
  if (found == alarmCache_.end()) return;
  base::Logf("Clear Alarm: {}", id);
  model::Alarm alarm = found->second;
  alarm.UpdateTime = model::Time::Now();
  alarm.ClearTime = model::Time::Now();
  alarm.ClearBy = clearBy;
  clearLocked(alarm);
}

std::vector<model::ClearedAlarm> AlarmCache::GetAllClearedAlarm(int lastNDays) const {
  // Zero or a negative number of days selects the whole archive. Neither path touches the cache,
  // so no lock is taken.
  if (lastNDays > 0) return store_.GetLastNDaysClearedAlarms(lastNDays);
  std::vector<model::ClearedAlarm> all;
  store_.GetAll(all);
  return all;
}

AlarmStatistic AlarmCache::Statistic() const {
  AlarmStatistic statistic;
  std::lock_guard lock(mu_);
  for (const auto& [id, alarm] : alarmCache_) {
    // A colon in the ID marks a port alarm: "A_x:1", "A_y" and "B_y" give PortLevel 1, DeviceLevel
    // 2 and Total 3.
    if (id.find(':') != std::string::npos) {
      ++statistic.PortLevel;
    } else {
      ++statistic.DeviceLevel;
    }
  }
  statistic.Total = statistic.PortLevel + statistic.DeviceLevel;
  return statistic;
}

std::map<std::string, model::Alarm> AlarmCache::GetAllAlarm() const {
  std::lock_guard lock(mu_);
  return {alarmCache_.begin(), alarmCache_.end()};
}

std::string AlarmCache::DisplayNameOf(const std::string& name) const { return definitions_.Lookup(name).DisplayName; }

std::string AlarmCache::SeverityOf(const std::string& name) const { return definitions_.Lookup(name).Severity; }

void AlarmCache::newAlarm(const std::string& name, const std::string& reporter, const std::string& deviceName,
                          const std::string& ao, const std::string& aom) {
  model::Alarm alarm;
  alarm.Name = name;
  alarm.DisplayName = DisplayNameOf(name);
  alarm.AO = ao;
  alarm.AOM = aom;
  alarm.DeviceName = deviceName;
  alarm.DeviceIP = ao;
  alarm.Reporter = reporter;
  alarm.CreateTime = model::Time::Now();
  alarm.UpdateTime = model::Time::Now();
  alarm.CreateBy = kTrapSigner;
  alarm.UpdateBy = kTrapSigner;
  alarm.Counter = 1;
  // The ID must be in place before the save, which looks the alarm up by it.
  alarm.ParseID();
  SaveOrUpdateAlarm(alarm);
}

// Returns false when no such alarm is active, leaving the raise to the caller. The ID built here
// must equal the one ParseID gives in newAlarm, or the lookup misses. An alarm raised with Counter
// 1 stands at 3 after two updates.
bool AlarmCache::updateAlarm(const std::string& name, const std::string& ao, const std::string& aom) {
  const std::string id = name + "_" + ao;
  std::lock_guard lock(mu_);
  auto found = alarmCache_.find(id);
  if (found == alarmCache_.end()) return false;
  base::Logf("Update Alarm: {}", id);
  model::Alarm alarm = found->second;
  alarm.AOM = aom;
  ++alarm.Counter;
  alarm.UpdateTime = model::Time::Now();
  saveOrUpdateLocked(alarm);
  return true;
}

}  // namespace xelb::fault
