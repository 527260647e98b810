// Two routes for the people and tools that run the server, outside /api and outside the login:
// GET /-/healthy answers 200 while the process serves, and GET /metrics the server's counters in
// the Prometheus text format (counts only: no addresses, names or secrets).
#pragma once

#include "base/metrics.h"
#include "fault/alarm_cache.h"
#include "fault/notify.h"
#include "web/router.h"

namespace xelb::web {

// What the metrics page reads; every part must outlive the server. A part that is nullptr shows
// as zero (servers built for tests of other areas).
struct OpsParts {
  const base::Metrics* metrics = nullptr;
  const fault::AlarmCache* alarmCache = nullptr;  // active alarms by level
  const fault::Notifier* notifier = nullptr;      // notification queue lengths
};

// Registers /-/healthy and /metrics on the root group.
void RegistOpsRoutes(const Router& root, OpsParts parts);

// The gauges of the metrics page, read now from the registry and the notification queues.
base::MetricsGauges ReadGauges(const OpsParts& parts);

}  // namespace xelb::web
