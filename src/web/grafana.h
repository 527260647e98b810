// The Grafana JSON data source under /grafana, outside the login filter. It speaks both
// generations of Grafana's JSON data source: the legacy "simple JSON" one (/search, /query,
// /annotations, /tag-keys, /tag-values) and the current plugin (/metrics,
// /metric-payload-options, /variable, /query with a payload per target). Bodies are bare JSON,
// without the API envelope.
//
//   GET  /                        the connection test: the JSON empty string ""
//   POST /search                  {"target": text}: "Counters", "port", then every metric whose
//                                 text contains `target` as {"text","value"}; a body without a
//                                 "target" text (empty, not JSON, {}) answers "Counters", "port"
//   POST /query                   a list with one answer per target: a time series
//                                 {"target","datapoints":[[value|null, ms]]} per port and
//                                 direction, the table of active alarms for "alarms", the fixed
//                                 table for "Counters" and "port". A body that is not JSON, and
//                                 one whose targets are only "Counters"/"port" or none, answers
//                                 the fixed one-row table alone
//   POST /annotations             alarms raised and alarms cleared within range.from..range.to
//   POST /metrics                 [{"label","value","payloads"}] of every metric
//   POST /metric-payload-options  the options of a payload field ("consolidation")
//   POST /variable                [{"__text","__value"}] of the metrics matching payload.target
//   POST /tag-keys, /tag-values   the ad hoc filter keys "device" and "direction", and their values
//
// Metrics: for every monitored port and direction the text "<device name> <port name> in" (or
// "out") with the value "<port ID> in" (or "out"), and "alarms". A query target may be any of
// these values or texts, or a bare port ID, which answers both directions (narrowed by the
// payload's "direction"). The series comes from the traffic history at the step that keeps the
// points within maxDataPoints (and not finer than intervalMs); unknown periods are null. The
// payload's "consolidation" "MAX" answers the maxima of each period instead of the averages.
// Ad hoc filters ("device" or "direction", "=" or "!=") narrow the series of a query.
//
// A body of the new routes that is not JSON, and a bad range or unknown target, are answered 400
// with {"message": text}. When GrafanaBearerToken names a token, every route answers 401 unless
// the request carries "Authorization: Bearer <token>".
#pragma once

#include <string>
#include <string_view>

#include "fault/alarm_cache.h"
#include "performance/traffic_history.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

inline constexpr std::string_view kGrafanaBearerTokenSetting = "GrafanaBearerToken";

// What the data source reads. A part left null answers as if it had nothing (no metrics from
// ports, no alarms); the store, history and alarms must outlive the server.
struct GrafanaParts {
  const store::Store* store = nullptr;
  const performance::TrafficHistory* history = nullptr;
  const fault::AlarmCache* alarms = nullptr;
  std::string bearerToken;  // "" lets every request in
};

// Registers the routes above on the given (/grafana) group.
void RegisterGrafanaJsonSupport(const Router& grafana, GrafanaParts parts = {});

}  // namespace xelb::web
