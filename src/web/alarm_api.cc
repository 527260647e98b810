#include "web/alarm_api.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/go_format.h"
#include "base/log.h"
#include "model/json.h"
#include "store/store.h"

namespace xelb::web {
namespace {

Result statistic(fault::AlarmCache& alarms) { return Success(model::ToJson(alarms.Statistic())); }

// One log line per call with the number of alarms listed: a line per alarm would write tens of
// thousands of lines for every reload of the alarm page during an alarm storm.
Result getAllAlarm(fault::AlarmCache& alarms) {
  Json all = Json::object();
  size_t count = 0;
  for (const auto& [id, alarm] : alarms.GetAllAlarm()) {  // a sorted copy, so keys ascend
    all[id] = model::ToJson(alarm);
    ++count;
  }
  base::Logf("getAllAlarm: {} active alarms", count);
  return Success(std::move(all));
}

Result getAllClearedAlarm(fault::AlarmCache& alarms, Context& context) {
  auto lastNDays = ParseDecimal(context.Query("lastNDays"));
  if (!lastNDays) return Failure(1, "invalid parameter:lastNDays");
  // Every count of 0 or less lists all; a count beyond the store's limit selects what the limit
  // does. Narrowed only within both bounds, so that no count wraps around into another.
  const int days = *lastNDays <= 0 ? 0 : static_cast<int>(std::min<int64_t>(*lastNDays, store::kMaxLastNDays));
  return Success(model::ToJson(alarms.GetAllClearedAlarm(days)));
}

Result one(fault::AlarmCache& alarms, Context& context) {
  auto alarm = alarms.GetAlarmByID(context.Query("id"));
  return Success(alarm ? model::ToJson(*alarm) : Json(nullptr));
}

// The name of the logged-in user, who signs the clears. The login filter lets no request
// without one reach the route; should one come all the same, the clears keep the trap's
// signature.
std::string clearerOf(Context& context) {
  std::string user = context.SessionValue("user").value_or("");
  return user.empty() ? std::string(fault::kTrapSigner) : user;
}

// The severity of an alarm reply: alarm.conf's level of its name, added as "severity" to the
// record's keys ("" for a name that alarm.conf does not define).
void addSeverity(const fault::AlarmCache& alarms, Json& alarm) {
  if (!alarm.is_object()) return;
  auto name = alarm.find("name");
  alarm["severity"] = alarms.SeverityOf(name != alarm.end() && name->is_string() ? name->get<std::string>() : "");
}

// The reply of a listing route with the severity added to every alarm it carries: the members of
// an object of alarms, the items of a list, or the one alarm.
Result withSeverity(const fault::AlarmCache& alarms, Result result, bool oneAlarm = false) {
  Json& data = result.data;
  if (oneAlarm) {
    addSeverity(alarms, data);
  } else if (data.is_object() || data.is_array()) {
    for (Json& alarm : data) addSeverity(alarms, alarm);
  }
  return result;
}

Json alarmReply(const fault::AlarmCache& alarms, const model::Alarm& alarm) {
  Json json = model::ToJson(alarm);
  addSeverity(alarms, json);
  return json;
}

// Severities in the order the pages show them, most urgent first; others follow by name.
constexpr std::array<std::string_view, 5> kSeverityOrder = {"critical", "major", "minor", "warning", "info"};

size_t severityRank(const std::string& severity) {
  auto known = std::ranges::find(kSeverityOrder, severity);
  return static_cast<size_t>(known - kSeverityOrder.begin());
}

// Counts of the active alarms per severity: {total, acked, severities: [{severity, total, acked},
// ...]}, the severities that occur, most urgent first ("" for names without a definition, last).
Result severityStatistic(const fault::AlarmCache& alarms) {
  struct Count {
    int64_t total = 0, acked = 0;
  };
  std::map<std::string, Count> counts;
  Count all;
  for (const auto& [id, alarm] : alarms.GetAllAlarm()) {
    Count& count = counts[alarms.SeverityOf(alarm.Name)];
    ++count.total, ++all.total;
    if (alarm.Acked) ++count.acked, ++all.acked;
  }
  std::vector<std::string> order;
  for (const auto& [severity, count] : counts) order.push_back(severity);
  std::ranges::stable_sort(order, [](const std::string& a, const std::string& b) {
    if (a.empty() != b.empty()) return b.empty();
    return severityRank(a) < severityRank(b);
  });
  Json severities = Json::array();
  for (const std::string& severity : order) {
    severities.push_back(Json{{"severity", severity}, {"total", counts[severity].total},
                              {"acked", counts[severity].acked}});
  }
  return Success(Json{{"total", all.total}, {"acked", all.acked}, {"severities", std::move(severities)}});
}

// The longest note an acknowledgement keeps; a longer one is refused rather than cut.
constexpr size_t kMaxAckNote = 1000;

// Acknowledges (or with `ack` false takes back) the active alarm `id` for the logged-in user.
Result setAck(fault::AlarmCache& alarms, Context& context, bool ack) {
  const std::string id = context.Form("id"), note = context.Form("note");
  if (id.empty()) return Failure(1, "invalid parameter:id");
  if (note.size() > kMaxAckNote) return Failure(1, fmt::format("The note is longer than {} bytes", kMaxAckNote));
  const std::string user = context.SessionValue("user").value_or("");
  std::optional<model::Alarm> alarm = ack ? alarms.Acknowledge(id, user, note) : alarms.Unacknowledge(id, user);
  if (!alarm) return Failure(1, "No active alarm: " + id);
  return Success(alarmReply(alarms, *alarm));
}

void deleteAlarms(fault::AlarmCache& alarms, Context& context) {
  const std::vector<std::string> ids = context.FormValues("ids[]");
  base::Logf("Delete alarms: {}", base::GoList(ids));
  const std::string clearer = clearerOf(context);
  for (const std::string& id : ids) alarms.ClearAlarmByID(id, clearer);
  context.response.status = 200;
}

}  // namespace

void RegistAlarmAPI(const Router& api, fault::AlarmCache& alarms) {
  api.Get("/alarm/statistic", [&alarms](Context&) { return statistic(alarms); });
  api.Get("/alarm/getAllAlarm", [&alarms](Context&) { return withSeverity(alarms, getAllAlarm(alarms)); });
  api.Get("/alarm/getAllClearedAlarm",
          [&alarms](Context& context) { return withSeverity(alarms, getAllClearedAlarm(alarms, context)); });
  api.Get("/alarm/one", [&alarms](Context& context) { return withSeverity(alarms, one(alarms, context), true); });
  api.PostRaw("/alarm/delete", [&alarms](Context& context) { deleteAlarms(alarms, context); });
  api.Get("/alarm/severityStatistic", [&alarms](Context&) { return severityStatistic(alarms); });
  api.Post("/alarm/ack", [&alarms](Context& context) { return setAck(alarms, context, true); });
  api.Post("/alarm/unack", [&alarms](Context& context) { return setAck(alarms, context, false); });
}

}  // namespace xelb::web
