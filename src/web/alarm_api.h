// The alarm routes of the /api group: the counts, the active alarms, the cleared alarms, one
// alarm, and deletion (clearing) by users.
//
//   GET  /alarm/statistic                     {total, deviceLevel, portLevel}
//   GET  /alarm/getAllAlarm                   {<id>: alarm, ...}, keys in ascending order; one
//                                             log line "getAllAlarm: <n> active alarms"
//   GET  /alarm/getAllClearedAlarm lastNDays  every cleared alarm for 0 or less; not an
//                                             integer: code 1 "invalid parameter:lastNDays"
//   GET  /alarm/one                id         the active alarm or null
//   POST /alarm/delete             ids[]...   clears each, signed (ClearBy) with the logged-in
//                                             user's name; status 200, empty body
//   GET  /alarm/severityStatistic             {total, acked, severities: [{severity, total,
//                                             acked}, ...]}, most urgent first
//   POST /alarm/ack                id, note   acknowledges the active alarm for the logged-in
//                                             user; data: the alarm. No id: code 1 "invalid
//                                             parameter:id"; not active: code 1
//   POST /alarm/unack              id         takes the acknowledgement back; as ack
//
// Every alarm in a reply carries, beside the record's keys, "severity": alarm.conf's level of
// its name ("" when alarm.conf does not define the name). Acknowledging is open to every
// logged-in user, as clearing is.
//
// Handlers run on the request's thread; the registry is safe for them. `alarms` must outlive
// the server.
#pragma once

#include "fault/alarm_cache.h"
#include "web/router.h"

namespace xelb::web {

void RegistAlarmAPI(const Router& api, fault::AlarmCache& alarms);

}  // namespace xelb::web
