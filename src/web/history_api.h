// The traffic history routes under /api: the round-robin history of one port, and the summed
// history of a device's monitored ports (performance/traffic_history.h).
//
//   GET /port/history?id=<port ID>&from=<time>&to=<time>[&step=<seconds>]
//   GET /device/history?ip=<device IP>&from=<time>&to=<time>[&step=<seconds>]
//
// Times are Unix seconds or RFC 3339 texts; `to` defaults to now (a later one reads as now) and
// `from` to 24 hours before `to`; the range spans at most 10 years. Without `step` (or with 0) the finest archive that reaches back to `from` answers; with
// one, the archive closest to it, consolidated further to a multiple of its step when asked.
// `data` is {"id","step","points":[{"time","in","out","inMax","outMax"}],"stats":{"inAvg","outAvg",
// "inMax","outMax","in95","out95"}}: point times are the ends of their periods in Unix seconds,
// rates in bit/s, an unknown value null; the statistics are over the known points at the step
// answered (in95/out95: the nearest-rank 95th percentile of the averages).
//
// A device's series adds up its monitored ports' files point by point: a value is the sum of
// the ports' known values, null when every port's is unknown (inMax/outMax: the sum of the
// ports' maxima, an upper bound of the device's peak). A port without a file yet adds nothing.
//
// Failures answer code 1 and data null: an id that is neither a stored port nor a port with a
// history file ("unknown port <id>"), an ip of no stored device ("unknown device <ip>"), a time
// or step that does not parse, from >= to, a range over 10 years, or a file that librrd cannot
// read.
#pragma once

#include "performance/traffic_history.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// Parses the query of a history route; the failure's text is the route's message.
struct HistoryQuery {
  int64_t from = 0;
  int64_t to = 0;
  int64_t step = 0;
};
base::Expected<HistoryQuery> ParseHistoryQuery(const std::string& from, const std::string& to,
                                               const std::string& step, int64_t now);

// The store and the history must outlive the server.
void RegistHistoryAPI(const Router& api, const store::Store& store, const performance::TrafficHistory& history);

}  // namespace xelb::web
