/*
 * Answers Grafana's data source requests from stored ports, traffic history and the alarm cache. A
 * guarded request passes the token check, has its body parsed into a JSON object, and is handed to
 * a method that builds the bare JSON answer. Series requests resolve a target name to a port and
 * direction, drop what the ad hoc filters exclude, then fetch points for the parsed window. Code
 * below the handlers reports a bad request by throwing, and the route wrapper turns that into
 * status 400. The shared object holds just its constant parts, so concurrent requests have no
 * state of their own to coordinate here.
 */
#include "web/grafana.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model/json.h"
#include "model/time.h"
#include "web/history_api.h"

namespace xelb::web {
namespace {

using model::Json;

// Nesting deeper than this is no Grafana request: refused before parsing, so that no body of the
// open route makes the parser or the document's destruction go deep.
constexpr int kMaxJsonDepth = 64;
constexpr std::string_view kAlarmsMetric = "alarms";
constexpr std::string_view kConsolidationPayload = "consolidation";
constexpr std::string_view kDirectionPayload = "direction";
// The order here is the order in which directions appear in metric lists and in two-series
// answers. The words also form the suffix of metric values and texts, so changing one breaks
// targets already saved in dashboards, as well as the comparison with "in" that picks the column
// of a history point.
constexpr std::array<std::string_view, 2> kDirections = {"in", "out"};

// A request that the data source cannot answer: status 400 and the reason.
struct BadRequest {
  std::string message;
};

void writeJson(Context& context, const Json& body, int status = 200) {
  context.response.status = status;
  context.response.set_content(model::JsonText(body), kJsonContentType);
}

void writeError(Context& context, int status, const std::string& message) {
  // The reason goes to the request context as well as to the client, so the server side sees the
  // same text that Grafana gets.
  context.AttachError(message);
  writeJson(context, Json{{"message", message}}, status);
}

model::Json tableAnswer() {
  Json table = Json::object();
  table["columns"] = Json::array({Json{{"text", "Device Counter"}, {"type", "string"}},
                                  Json{{"text", "Port Counter"}, {"type", "string"}}});
  // The inner Json::array is needed: a plain braced list holding one pair of strings would be
  // taken by the JSON library as an object with the member "23".
  table["rows"] = Json::array({Json::array({"23", "32"})});
  table["type"] = "table";
  return table;
}

// Scans the raw text once, without recursion, counting open brackets. Brackets inside strings are
// skipped, so a long text of "[[[[" in a value does not count. With the limit of 64, the 64th open
// bracket passes and the 65th returns true at once. Surplus closing brackets lower the count, but
// the parser stops at the first of them anyway.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and the brackets after it are still seen as text.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The request body as a JSON object; an empty body counts as {}. nullopt: not a JSON object.
std::optional<Json> bodyObject(const Context& context) {
  const std::string& body = context.request.body;
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  if (nestsTooDeep(body)) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is no object, so the next
  // test covers both a syntax error and a valid array or scalar.
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// A missing member, a member of another type and a non-object all read as "", so callers can pass
// parts of a request without checking their shape first. It also means that they cannot tell an
// absent text from an empty one.
std::string textMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A number of the request; 0 when absent, not a number or not finite.
double numberMember(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  return std::isfinite(value) ? value : 0;
}

// A target's payload: an object, or (older plugin versions) its JSON text.
Json payloadOf(const Json& target) {
  auto it = target.find("payload");
  if (it == target.end()) return Json::object();
  if (it->is_object()) return *it;
  if (it->is_string()) {
    Json parsed = Json::parse(it->get<std::string>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return Json::object();
}

// Differences are gathered with OR and there is no early exit, so the run time does not tell where
// the first mismatch lies. The length test has to seed the result because the expected text
// repeats under the modulus: given "abab" against "ab", the bytes agree throughout and only the
// initial 1 makes the answer false.
bool constantTimeEqual(std::string_view given, std::string_view expected) {
  // Every byte of the given text is compared, whatever the first difference or the lengths.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    unsigned char wanted = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
    difference |= static_cast<unsigned char>(given[i]) ^ wanted;
  }
  return difference == 0;
}

// One monitored port as the data source names it.
struct PortMetric {
  std::string id;
  std::string deviceName;
  std::string text;  // "<device name> <port name>", the metric text without direction

  // For a port "eth0" with ID "p7" on device "core1", the text is "core1 eth0 in" and the value is
  // "p7 in". The text changes when the device or port is renamed, while the value depends on the
  // ID alone; seriesOf accepts both.
  std::string TextOf(std::string_view direction) const { return fmt::format("{} {}", text, direction); }
  std::string ValueOf(std::string_view direction) const { return fmt::format("{} {}", id, direction); }
};

// A series asked for: a port and one direction.
struct SeriesTarget {
  PortMetric port;
  std::string direction;
};

// The window of a query: the range and the step that keeps its points within maxDataPoints.
struct Window {
  int64_t from = 0;
  int64_t to = 0;
  // In seconds, like the range. It stays 0 when the request gives neither a maxDataPoints of at
  // least 1 nor an intervalMs of at least 1000.
  int64_t step = 0;
};

// The data source's answers. Shared by the routes for the server's lifetime; every method may run
// on several request threads at once.
class DataSource : public std::enable_shared_from_this<DataSource> {
 public:
  explicit DataSource(GrafanaParts parts) : parts_(std::move(parts)) {}

  void Register(const Router& grafana) const {
    // The group's own path without the final slash leads to the connection test.
    grafana.GetRaw("", [](Context& context) { context.response.set_redirect("/grafana/", 301); });
    get(grafana, "/", [](const DataSource&, Context& context) { writeJson(context, ""); });
    post(grafana, "/search", [](const DataSource& source, Context& context) { source.search(context); });
    post(grafana, "/query", [](const DataSource& source, Context& context) { source.query(context); });
    postObject(grafana, "/annotations", [](const DataSource& source, const Json& body) { return source.annotations(body); });
    postObject(grafana, "/metrics", [](const DataSource& source, const Json&) { return source.metrics(); });
    postObject(grafana, "/metric-payload-options", [](const DataSource&, const Json& body) { return payloadOptions(body); });
    postObject(grafana, "/variable", [](const DataSource& source, const Json& body) { return source.variable(body); });
    postObject(grafana, "/tag-keys", [](const DataSource&, const Json&) { return tagKeys(); });
    postObject(grafana, "/tag-values", [](const DataSource& source, const Json& body) { return source.tagValues(body); });
  }

 private:
  using Handler = std::function<void(const DataSource&, Context&)>;

  // Lets the request through when no token is set or it carries the token; else answers 401.
  bool admitted(Context& context) const {
    if (parts_.bearerToken.empty()) return true;
    constexpr std::string_view kScheme = "Bearer ";
    std::string header = context.request.get_header_value("Authorization");
    // The size test comes first so that a header with the scheme but nothing after it is refused
    // before the token is compared.
    if (header.size() > kScheme.size() && header.compare(0, kScheme.size(), kScheme) == 0 &&
        constantTimeEqual(std::string_view(header).substr(kScheme.size()), parts_.bearerToken)) {
      return true;
    }
    // HTTP asks for this challenge header with a 401 answer; it names the scheme the client has to
    // use.
    context.response.set_header("WWW-Authenticate", "Bearer realm=\"grafana\"");
    writeError(context, 401, "this data source needs the bearer token that GrafanaBearerToken sets");
    return false;
  }

  // Wraps a handler so that the token is checked on each request before the handler runs. The
  // lambda holds a shared pointer to this object, which keeps it alive as long as the router keeps
  // the route. For that, the object must already be owned by a shared_ptr when Register is called;
  // shared_from_this throws otherwise.
  RawHandler guarded(Handler handler) const {
    return [self = shared_from_this(), handler = std::move(handler)](Context& context) {
      if (self->admitted(context)) handler(*self, context);
    };
  }

  void get(const Router& grafana, std::string_view path, Handler handler) const {
    grafana.GetRaw(path, guarded(std::move(handler)));
  }

  void post(const Router& grafana, std::string_view path, Handler handler) const {
    grafana.PostRaw(path, guarded(std::move(handler)));
  }

  // A route of the new shapes: the body must be a JSON object; the answer or a BadRequest.
  template <typename Answer>
  void postObject(const Router& grafana, std::string_view path, Answer answer) const {
    // The answer is computed in full before anything is written, so a BadRequest thrown deep
    // inside it still leaves the response free for the 400. Exceptions of other types are not
    // caught here and go on to the caller.
    post(grafana, path, [answer = std::move(answer)](const DataSource& source, Context& context) {
      std::optional<Json> body = bodyObject(context);
      if (!body) return writeError(context, 400, "the request body is not a JSON object");
      try {
        writeJson(context, answer(source, *body));
      } catch (const BadRequest& bad) {
        writeError(context, 400, bad.message);
      }
    });
  }

  // Reads the ports flagged for monitoring afresh from the store on each call, so a changed flag
  // or name shows in the next request. It costs two store reads, which is why answerTargets calls
  // it once and passes the list on.
  std::vector<PortMetric> monitoredPorts() const {
    std::vector<PortMetric> metrics;
    if (!parts_.store) return metrics;
    std::vector<model::Port> ports;
    parts_.store->GetAllWhere(ports, model::Port{.Monitor = true});
    const std::map<std::string, std::string> names = parts_.store->GetAllDeviceNames();
    for (const model::Port& port : ports) {
      auto name = names.find(port.DeviceIP);
      // The device's name in the store wins over the copy kept on the port, and the address is the
      // last resort. A stored but empty name counts as missing, so the metric text does not start
      // with a blank.
      std::string device = name != names.end() && !name->second.empty() ? name->second
                           : !port.DeviceName.empty()                   ? port.DeviceName
                                                                        : port.DeviceIP;
      std::string portName = port.Name.empty() ? port.ID : port.Name;
      metrics.push_back(PortMetric{port.ID, device, fmt::format("{} {}", device, portName)});
    }
    // Sorting by text gives the lists a readable order that does not depend on how the store
    // returns its rows.
    std::sort(metrics.begin(), metrics.end(), [](const PortMetric& a, const PortMetric& b) { return a.text < b.text; });
    return metrics;
  }

  // --- search and the fixed answers -------------------------------------------------------

  void search(Context& context) const {
    Json names = Json::array({"Counters", "port"});
    std::optional<Json> body = bodyObject(context);
    // Without a search text (the request that the fixed answer was made for) the two names alone.
    if (!body || !body->contains("target") || !(*body)["target"].is_string()) return writeJson(context, names);
    const std::string wanted = (*body)["target"].get<std::string>();
    auto matches = [&](const std::string& text) { return text.find(wanted) != std::string::npos; };
    for (const PortMetric& port : monitoredPorts()) {
      for (std::string_view direction : kDirections) {
        std::string text = port.TextOf(direction);
        if (matches(text)) names.push_back(Json{{"text", text}, {"value", port.ValueOf(direction)}});
      }
    }
    if (parts_.alarms && matches(std::string(kAlarmsMetric))) {
      names.push_back(Json{{"text", kAlarmsMetric}, {"value", kAlarmsMetric}});
    }
    writeJson(context, names);
  }

  static bool isFixedTarget(const std::string& target) { return target.empty() || target == "Counters" || target == "port"; }

  static bool hidden(const Json& target) {
    auto it = target.find("hide");
    return it != target.end() && it->is_boolean() && it->get<bool>();
  }

  void query(Context& context) const {
    const Json fixed = Json::array({tableAnswer()});
    std::optional<Json> body = bodyObject(context);
    if (!body) return writeJson(context, fixed);
    auto targets = body->find("targets");
    if (targets == body->end() || !targets->is_array()) return writeJson(context, fixed);
    bool onlyFixed = true;
    // A target that is no object, or has no text, reads as "" and counts as fixed. One other name
    // is enough to send the whole list through answerTargets, where the fixed targets get their
    // table beside the series.
    for (const Json& target : *targets) onlyFixed = onlyFixed && isFixedTarget(textMember(target, "target"));
    if (onlyFixed) return writeJson(context, fixed);
    try {
      writeJson(context, answerTargets(*body, *targets));
    } catch (const BadRequest& bad) {
      writeError(context, 400, bad.message);
    }
  }

  // Builds the answers in the order of the targets; one target may add none, one or two series. An
  // unknown name or a failed fetch throws out of the loop, so the whole query is answered 400 and
  // the answers gathered so far are dropped.
  Json answerTargets(const Json& body, const Json& targets) const {
    const std::vector<PortMetric> ports = monitoredPorts();
    std::optional<Window> window;  // parsed when a series needs it
    Json answers = Json::array();
    for (const Json& target : targets) {
      if (!target.is_object() || hidden(target)) continue;
      const std::string name = textMember(target, "target");
      if (isFixedTarget(name)) {
        answers.push_back(tableAnswer());
      } else if (name == kAlarmsMetric) {
        answers.push_back(alarmTable());
      } else {
        // The range is parsed at the first series target and reused for the later ones. A query
        // for alarms alone therefore works without a usable range.
        if (!window) window = windowOf(body);
        const Json payload = payloadOf(target);
        for (const SeriesTarget& series : seriesOf(name, payload, ports)) {
          if (!passesAdhocFilters(body, series)) continue;
          answers.push_back(seriesAnswer(series, *window, textMember(payload, kConsolidationPayload) == "MAX"));
        }
      }
    }
    return answers;
  }

  // --- time series -----------------------------------------------------------------------

  static Window windowOf(const Json& body) {
    const Json range = body.contains("range") ? body["range"] : Json::object();
    // The current time is passed in so that the parser can resolve the range against it; a range
    // it refuses becomes the 400 text.
    auto parsed = ParseHistoryQuery(textMember(range, "from"), textMember(range, "to"), "",
                                    model::Time::Now().UnixSeconds());
    if (!parsed) throw BadRequest{"range: " + parsed.error().text};
    Window window{parsed->from, parsed->to, 0};
    const int64_t span = window.to - window.from;
    // Both numbers are bounded by the span before they become integers: a step past the range
    // answers no more than one point, and no value of the request overflows.
    if (const double points = numberMember(body, "maxDataPoints"); points >= 1) {
      const auto most = static_cast<int64_t>(std::min<double>(points, static_cast<double>(span)));
      // Division rounds up so that the points fit the limit. A range of 3600 s with maxDataPoints
      // 1000 gives (3600 + 999) / 1000 = 4 s, hence about 900 points; rounding down would give 3 s
      // and 1200 points.
      window.step = (span + most - 1) / most;
    }
    const double intervalSeconds = numberMember(body, "intervalMs") / 1000;
    // The interval can only make the step coarser: with a step of 4 s from above, an intervalMs of
    // 15000 raises it to 15 s, while 2000 leaves it at 4 s. Intervals under one second are ignored
    // because the step counts whole seconds.
    if (intervalSeconds >= 1) window.step = std::max(window.step, static_cast<int64_t>(std::min<double>(intervalSeconds, span)));
    return window;
  }

  // Resolves a target name by exact comparison, first against the monitored ports by ID, value and
  // text, then against the history for ports that have left that list. A bare ID gives both
  // directions, subject to the payload; a name with a direction gives that one and ignores the
  // payload's direction. A name found nowhere throws BadRequest.
  std::vector<SeriesTarget> seriesOf(const std::string& name, const Json& payload,
                                     const std::vector<PortMetric>& ports) const {
    for (const PortMetric& port : ports) {
      if (name == port.id) return bothDirections(port, payload);
      for (std::string_view direction : kDirections) {
        if (name == port.ValueOf(direction) || name == port.TextOf(direction)) {
          return {SeriesTarget{port, std::string(direction)}};
        }
      }
    }
    // A port no longer monitored keeps its history: its ID (with a direction) still answers.
    for (std::string_view direction : kDirections) {
      const std::string suffix = fmt::format(" {}", direction);
      if (name.ends_with(suffix)) {
        // Cuts the direction and its blank off the end: "p7 in" loses the three characters of "
        // in" and leaves "p7". IDs that contain blanks themselves survive, since only the end is
        // looked at.
        const std::string id = name.substr(0, name.size() - suffix.size());
        if (parts_.history && parts_.history->Has(id)) return {SeriesTarget{unmonitored(id), std::string(direction)}};
      }
    }
    if (parts_.history && parts_.history->Has(name)) return bothDirections(unmonitored(name), payload);
    throw BadRequest{fmt::format("unknown target {}: search the data source for its metrics", name)};
  }

  // A port outside the list of monitored ones: named by its ID.
  static PortMetric unmonitored(const std::string& id) { return PortMetric{id, "", id}; }

  // The payload's direction may be one text or a list of texts. An absent member or an empty list
  // selects both directions, but a list holding only unknown words such as "up" selects none, and
  // the target then adds no series. The result follows the order of kDirections, not that of the
  // request.
  static std::vector<SeriesTarget> bothDirections(const PortMetric& port, const Json& payload) {
    std::set<std::string> wanted;
    if (auto direction = payload.find(kDirectionPayload); direction != payload.end()) {
      if (direction->is_string()) wanted.insert(direction->get<std::string>());
      if (direction->is_array()) {
        for (const Json& item : *direction) {
          if (item.is_string()) wanted.insert(item.get<std::string>());
        }
      }
    }
    std::vector<SeriesTarget> series;
    for (std::string_view direction : kDirections) {
      if (wanted.empty() || wanted.contains(std::string(direction))) series.push_back({port, std::string(direction)});
    }
    return series;
  }

  Json seriesAnswer(const SeriesTarget& target, const Window& window, bool maxima) const {
    Json datapoints = Json::array();
    // A port without recorded history still gets an answer, with an empty list of points, rather
    // than an error. That is the normal case for a port whose monitoring has just begun.
    if (parts_.history && parts_.history->Has(target.port.id)) {
      auto series = parts_.history->Fetch(target.port.id, window.from, window.to, window.step);
      if (!series) throw BadRequest{fmt::format("{}: {}", target.port.id, series.error().text)};
      const bool in = target.direction == "in";
      for (const performance::HistoryPoint& point : series->points) {
        const std::optional<double>& value = maxima ? (in ? point.inMax : point.outMax) : (in ? point.in : point.out);
        // Grafana expects the value first and the time second, in milliseconds, so the seconds are
        // multiplied by 1000. A period without a value becomes null, which keeps it apart from a
        // measured 0.
        datapoints.push_back(Json::array({value ? Json(*value) : Json(nullptr), point.time * 1000}));
      }
    }
    Json answer = Json::object();
    answer["target"] = target.port.TextOf(target.direction);
    answer["datapoints"] = std::move(datapoints);
    return answer;
  }

  // The request's ad hoc filters on "device" and "direction"; other keys and operators pass.
  static bool passesAdhocFilters(const Json& body, const SeriesTarget& series) {
    auto filters = body.find("adhocFilters");
    if (filters == body.end() || !filters->is_array()) return true;
    for (const Json& filter : *filters) {
      const std::string key = textMember(filter, "key");
      const std::string op = textMember(filter, "operator");
      const std::string value = textMember(filter, "value");
      std::string actual;
      // Filters combine with AND: the first one that fails drops the series. Any other key skips
      // to the next filter, and for the two known keys an operator other than the two tested below
      // has no effect.
      if (key == "device") actual = series.port.deviceName;
      else if (key == "direction") actual = series.direction;
      else continue;
      if (op == "=" && actual != value) return false;
      if (op == "!=" && actual == value) return false;
    }
    return true;
  }

  // --- alarms ----------------------------------------------------------------------------

  Json alarmTable() const {
    Json columns = Json::array();
    // The columns and the cells of each row below are matched by position alone, so a column
    // added, removed or moved here needs the same change in the row.
    for (auto [text, type] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Time", "time"}, {"Severity", "string"}, {"Alarm", "string"}, {"Device", "string"},
             {"Device IP", "string"}, {"Object", "string"}, {"Description", "string"}, {"Count", "number"},
             {"Acknowledged", "boolean"}}) {
      columns.push_back(Json{{"text", text}, {"type", type}});
    }
    Json rows = Json::array();
    if (parts_.alarms) {
      for (const auto& [id, alarm] : parts_.alarms->GetAllAlarm()) {
        rows.push_back(Json::array({alarm.CreateTime.UnixSeconds() * 1000, parts_.alarms->SeverityOf(alarm.Name),
                                    alarm.DisplayName.empty() ? alarm.Name : alarm.DisplayName, alarm.DeviceName,
                                    alarm.DeviceIP, alarm.AOM.empty() ? alarm.AO : alarm.AOM, alarm.Descr,
                                    alarm.Counter, alarm.Acked}));
      }
    }
    Json table = Json::object();
    table["columns"] = std::move(columns);
    table["rows"] = std::move(rows);
    table["type"] = "table";
    return table;
  }

  static bool matchesQuery(const model::Alarm& alarm, const std::string& query) {
    if (query.empty()) return true;
    for (const std::string* field : {&alarm.Name, &alarm.DisplayName, &alarm.DeviceIP, &alarm.DeviceName, &alarm.AO}) {
      if (field->find(query) != std::string::npos) return true;
    }
    return false;
  }

  // Describes one event of an alarm, its raising or its clearing; the flag selects the time, the
  // tag, the title and the text together. It reads the severity from the alarm cache without a
  // null test, so callers must have checked that the cache is present.
  Json annotationOf(const Json& request, const model::Alarm& alarm, bool cleared) const {
    const std::string severity = parts_.alarms->SeverityOf(alarm.Name);
    const std::string title = alarm.DisplayName.empty() ? alarm.Name : alarm.DisplayName;
    const std::string object = alarm.AOM.empty() ? alarm.AO : alarm.AOM;
    Json tags = Json::array({"alarm", cleared ? "cleared" : "raised", alarm.Name});
    if (!severity.empty()) tags.push_back(severity);
    Json answer = Json::object();
    // The annotation definition from the request is sent back unchanged, so that the client can
    // match the event to it.
    answer["annotation"] = request;
    answer["time"] = (cleared ? alarm.ClearTime : alarm.CreateTime).UnixSeconds() * 1000;
    answer["title"] = fmt::format("{} {}", title, cleared ? "cleared" : "raised");
    answer["tags"] = std::move(tags);
    answer["text"] = cleared ? fmt::format("{} {} ({}), cleared by {}", alarm.DeviceName, object, alarm.DeviceIP,
                                           alarm.ClearBy)
                             : fmt::format("{} {} ({}): {}", alarm.DeviceName, object, alarm.DeviceIP, alarm.Descr);
    return answer;
  }

  Json annotations(const Json& body) const {
    const Json range = body.contains("range") ? body["range"] : Json::object();
    auto window = ParseHistoryQuery(textMember(range, "from"), textMember(range, "to"), "",
                                    model::Time::Now().UnixSeconds());
    if (!window) throw BadRequest{"range: " + window.error().text};
    const Json request = body.contains("annotation") ? body["annotation"] : Json::object();
    const std::string query = textMember(request, "query");
    auto within = [&](const model::Time& time) {
      // Both ends of the window count. The zero test leaves out alarms whose time was not set,
      // such as the clear time of one still active.
      return !time.IsZero() && time.UnixSeconds() >= window->from && time.UnixSeconds() <= window->to;
    };
    std::vector<std::pair<int64_t, Json>> events;
    // One alarm can give two events, since raising and clearing are tested separately: with a
    // window of 10:00 to 11:00, an alarm raised at 9:50 and cleared at 10:20 appears once, as
    // cleared.
    auto add = [&](const model::Alarm& alarm) {
      if (!matchesQuery(alarm, query)) return;
      if (within(alarm.CreateTime)) events.emplace_back(alarm.CreateTime.UnixSeconds(), annotationOf(request, alarm, false));
      if (within(alarm.ClearTime)) events.emplace_back(alarm.ClearTime.UnixSeconds(), annotationOf(request, alarm, true));
    };
    if (parts_.alarms) {
      for (const auto& [id, alarm] : parts_.alarms->GetAllAlarm()) add(alarm);
    }
    if (parts_.alarms && parts_.store) {
      // The stored texts compare as times of one offset: a day's margin covers any offset.
      constexpr int64_t kOffsetMargin = 24 * 3600;
      // The earlier start only widens what is read from the store; the exact window test in add
      // then discards the surplus, so the margin does not show in the answer.
      for (const model::ClearedAlarm& alarm :
           parts_.store->GetClearedAlarmsSince(model::Time::LocalFromUnix(window->from - kOffsetMargin))) {
        add(alarm);
      }
    }
    // Active and cleared alarms arrive from two sources, so they are merged by time here. The sort
    // must be stable: an alarm raised and cleared within the same second was added in that order
    // and has to keep it.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json answer = Json::array();
    for (auto& [time, event] : events) answer.push_back(std::move(event));
    return answer;
  }

  // --- the current plugin's editor ---------------------------------------------------------

  Json metrics() const {
    Json consolidation = Json::object();
    consolidation["label"] = "Consolidation";
    consolidation["name"] = kConsolidationPayload;
    consolidation["type"] = "select";
    consolidation["placeholder"] = "average of each period";
    consolidation["width"] = 20;
    // The same list is served by the payload options route, so the editor shows equal choices
    // whichever of the two it reads.
    consolidation["options"] = consolidationOptions();
    Json answer = Json::array();
    for (const PortMetric& port : monitoredPorts()) {
      for (std::string_view direction : kDirections) {
        answer.push_back(Json{{"label", port.TextOf(direction)},
                              {"value", port.ValueOf(direction)},
                              {"payloads", Json::array({consolidation})}});
      }
    }
    if (parts_.alarms) answer.push_back(Json{{"label", kAlarmsMetric}, {"value", kAlarmsMetric}, {"payloads", Json::array()}});
    return answer;
  }

  static Json consolidationOptions() {
    return Json::array({Json{{"label", "average"}, {"value", "AVERAGE"}}, Json{{"label", "maximum"}, {"value", "MAX"}}});
  }

  // Payload fields other than the consolidation get an empty list, not an error.
  static Json payloadOptions(const Json& body) {
    if (textMember(body, "name") == kConsolidationPayload) return consolidationOptions();
    return Json::array();
  }

  // The variable query: payload.target (or target) as a text that the metric texts contain.
  Json variable(const Json& body) const {
    // The payload's text takes precedence, and the top-level one is read when that is missing or
    // empty. If both are empty, the search below matches every metric text, so the variable offers
    // the full list. The alarms metric is not among the results.
    std::string wanted = textMember(body.contains("payload") ? body["payload"] : Json::object(), "target");
    if (wanted.empty()) wanted = textMember(body, "target");
    Json answer = Json::array();
    for (const PortMetric& port : monitoredPorts()) {
      for (std::string_view direction : kDirections) {
        std::string text = port.TextOf(direction);
        if (text.find(wanted) != std::string::npos) {
          answer.push_back(Json{{"__text", text}, {"__value", port.ValueOf(direction)}});
        }
      }
    }
    return answer;
  }

  static Json tagKeys() {
    return Json::array({Json{{"type", "string"}, {"text", "device"}}, Json{{"type", "string"}, {"text", "direction"}}});
  }

  Json tagValues(const Json& body) const {
    const std::string key = textMember(body, "key");
    // The set removes repeats, since a device with several monitored ports would otherwise be
    // listed once per port, and returns the names sorted.
    std::set<std::string> values;
    if (key == "device") {
      for (const PortMetric& port : monitoredPorts()) values.insert(port.deviceName);
    } else if (key == "direction") {
      for (std::string_view direction : kDirections) values.emplace(direction);
    }
    Json answer = Json::array();
    for (const std::string& value : values) answer.push_back(Json{{"text", value}});
    return answer;
  }

  // Constant after construction, so request threads read it without a lock. The pointers in it are
  // not owned, and each may be null; methods test them before use or rely on a caller that did.
  const GrafanaParts parts_;
};

}  // namespace

void RegisterGrafanaJsonSupport(const Router& grafana, GrafanaParts parts) {
  // The local pointer ends with this statement; the copies captured by the registered handlers are
  // what keeps the object alive.
  std::make_shared<const DataSource>(std::move(parts))->Register(grafana);
}

}  // namespace xelb::web
