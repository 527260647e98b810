/*
 * Turns history requests into JSON series of traffic rates with their statistics. Text parameters
 * first pass through ParseHistoryQuery, which yields a bounded range in Unix seconds or a message
 * for the client. The handlers then look up the port or device and fetch from the traffic history;
 * the device route first merges its ports into one series by timestamp. Both end in seriesJson, so
 * their answers have the same shape. No state is kept between requests.
 */
#include "web/history_api.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "model/time.h"

namespace xelb::web {
namespace {

constexpr int64_t kDefaultSpan = 24 * 3600;
// The longest range a request may ask for: twice the longest archive (5 years), so that no
// request makes librrd produce rows without end.
constexpr int64_t kMaxSpan = 3653 * 24 * 3600;

// The whole text must be one decimal number: "60s" stops at the "s" and gives nullopt, as do an
// empty text and a value beyond 64 bits. A leading minus is accepted, so callers check the sign
// themselves.
std::optional<int64_t> parseInteger(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Unix seconds (digits) or an RFC 3339 text, truncated to its second.
std::optional<int64_t> parseTime(const std::string& text) {
  // Only pure digits count as Unix seconds; "-5" goes to the RFC 3339 parser instead.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return parseInteger(text);
  auto time = model::Time::ParseRFC3339(text);
  if (!time) return std::nullopt;
  return time->UnixSeconds();
}

// Null keeps an unknown rate distinct from a measured rate of 0.
Json orNull(std::optional<double> value) { return value ? Json(*value) : Json(nullptr); }

Json seriesJson(const std::string& id, const performance::HistorySeries& series) {
  Json points = Json::array();
  for (const performance::HistoryPoint& point : series.points) {
    Json item = Json::object();
    item["time"] = point.time;
    item["in"] = orNull(point.in);
    item["out"] = orNull(point.out);
    item["inMax"] = orNull(point.inMax);
    item["outMax"] = orNull(point.outMax);
    points.push_back(std::move(item));
  }
  // Computed from the very points being sent, so for a device in95 is the percentile of the summed
  // series, not a sum of the ports' percentiles.
  const performance::HistoryStats stats = performance::StatsOf(series.points);
  Json statsJson = Json::object();
  statsJson["inAvg"] = orNull(stats.inAvg);
  statsJson["outAvg"] = orNull(stats.outAvg);
  statsJson["inMax"] = orNull(stats.inMax);
  statsJson["outMax"] = orNull(stats.outMax);
  statsJson["in95"] = orNull(stats.in95);
  statsJson["out95"] = orNull(stats.out95);
  Json data = Json::object();
  data["id"] = id;
  data["step"] = series.step;
  data["points"] = std::move(points);
  data["stats"] = std::move(statsJson);
  return data;
}

base::Expected<HistoryQuery> queryOf(Context& context) {
  return ParseHistoryQuery(context.Query("from"), context.Query("to"), context.Query("step"),
                           model::Time::Now().UnixSeconds());
}

Result portHistory(Context& context, const store::Store& store, const performance::TrafficHistory& history) {
  const std::string id = context.Query("id");
  auto query = queryOf(context);
  if (!query) return Failure(1, query.error().text);
  // The history is asked before the store, so a port with history answers even when the store has
  // no such port.
  if (!history.Has(id)) {
    model::Port port;
    if (id.empty() || !store.GetObjWhere(port, model::Port{.ID = id}) || port.ID.empty()) {
      return Failure(1, fmt::format("unknown port {}", id));
    }
    // A stored port that has not been polled yet: no history, no points.
    return Success(seriesJson(id, performance::HistorySeries{history.Step(), {}}));
  }
  auto series = history.Fetch(id, query->from, query->to, query->step);
  if (!series) return Failure(1, series.error().text);
  return Success(seriesJson(id, *series));
}

// Adds `value` into `sum`; a sum stays unknown until a known value arrives.
void addKnown(std::optional<double>& sum, std::optional<double> value) {
  // Unknown, 5, unknown adds up to 5; unknown values alone leave the sum unknown rather than 0.
  if (value) sum = sum.value_or(0) + *value;
}

Result deviceHistory(Context& context, const store::Store& store, const performance::TrafficHistory& history) {
  const std::string ip = context.Query("ip");
  auto query = queryOf(context);
  if (!query) return Failure(1, query.error().text);
  model::Device device;
  if (ip.empty() || !store.GetDeviceByIP(device, ip)) return Failure(1, fmt::format("unknown device {}", ip));
  std::vector<model::Port> monitored;
  store.GetAllWhere(monitored, model::Port{.Monitor = true});
  // Keyed by time, so points of different ports with the same time add up: 100 and 50 at time 600
  // give 150. The ordered map also puts the points in ascending time.
  std::map<int64_t, performance::HistoryPoint> sums;
  // Stands when no port yields a series; otherwise the step of a fetched series replaces it.
  int64_t step = history.Step();
  const std::string prefix = ip + ":";
  for (const model::Port& port : monitored) {
    if (!port.ID.starts_with(prefix) || !history.Has(port.ID)) continue;
    auto series = history.Fetch(port.ID, query->from, query->to, query->step);
    // One port that cannot be read fails the whole request, since a sum without it would look
    // complete.
    if (!series) return Failure(1, series.error().text);
    step = series->step;
    for (const performance::HistoryPoint& point : series->points) {
      performance::HistoryPoint& sum = sums[point.time];
      sum.time = point.time;
      addKnown(sum.in, point.in);
      addKnown(sum.out, point.out);
      addKnown(sum.inMax, point.inMax);
      addKnown(sum.outMax, point.outMax);
    }
  }
  performance::HistorySeries total{step, {}};
  total.points.reserve(sums.size());
  for (const auto& [time, point] : sums) total.points.push_back(point);
  return Success(seriesJson(ip, total));
}

}  // namespace

// The caller passes in the current time, so the default end and the cap on the end use the same
// clock reading.
base::Expected<HistoryQuery> ParseHistoryQuery(const std::string& from, const std::string& to,
                                               const std::string& step, int64_t now) {
  HistoryQuery query;
  if (to.empty()) {
    query.to = now;
  } else if (auto parsed = parseTime(to)) {
    query.to = *parsed;
  } else {
    return base::Fail(fmt::format("bad time to={}: give Unix seconds or an RFC 3339 time", to));
  }
  if (from.empty()) {
    // Needs query.to, which is why the end is parsed before the start.
    query.from = query.to - kDefaultSpan;
  } else if (auto parsed = parseTime(from)) {
    query.from = *parsed;
  } else {
    return base::Fail(fmt::format("bad time from={}: give Unix seconds or an RFC 3339 time", from));
  }
  // Nothing is known after now: a later end reads as now (and bounds the rows of the answer).
  query.to = std::min(query.to, now);
  // Checked after the end is capped, so a start at or after now is refused even if the requested
  // end was later still.
  if (query.from >= query.to) return base::Fail("from must be before to");
  if (query.to - query.from > kMaxSpan) return base::Fail("the range from-to may span at most 10 years");
  if (!step.empty()) {
    auto parsed = parseInteger(step);
    // An explicit 0 passes and means the same as leaving the step out.
    if (!parsed || *parsed < 0) return base::Fail(fmt::format("bad step={}: give a number of seconds", step));
    query.step = *parsed;
  }
  return query;
}

// The handlers capture the store and the history by reference, so each request sees their current
// contents.
void RegistHistoryAPI(const Router& api, const store::Store& store, const performance::TrafficHistory& history) {
  api.Get("/port/history", [&](Context& context) { return portHistory(context, store, history); });
  api.Get("/device/history", [&](Context& context) { return deviceHistory(context, store, history); });
}

}  // namespace xelb::web
