#include "web/alarm_api.h"

#include <algorithm>
#include <string>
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
  api.Get("/alarm/getAllAlarm", [&alarms](Context&) { return getAllAlarm(alarms); });
  api.Get("/alarm/getAllClearedAlarm", [&alarms](Context& context) { return getAllClearedAlarm(alarms, context); });
  api.Get("/alarm/one", [&alarms](Context& context) { return one(alarms, context); });
  api.PostRaw("/alarm/delete", [&alarms](Context& context) { deleteAlarms(alarms, context); });
}

}  // namespace xelb::web
