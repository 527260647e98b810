/*
 * Answers the port routes from the store, as JSON in a Result. The two listings and the count read
 * whole sets of ports and work on them in memory, while both edits go through changePort, which
 * holds the shared sequence of look up, modify, save and reply. The device listing also joins in
 * the latest traffic sample from the cache. The handlers keep no state between requests.
 */
#include "web/port_api.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace xelb::web {
namespace {

Result allPorts(const store::Store& store) {
  std::vector<model::Port> ports;
  store.GetAll(ports);
  return Success(model::ToJson(ports));
}

Result portCounts(const store::Store& store) {
  std::vector<model::Port> ports;
  store.GetAll(ports);
  int64_t up = std::ranges::count_if(ports, &model::Port::OperUp);
  int64_t total = static_cast<int64_t>(ports.size());
  Json counts = Json::object();
  // "down" is derived, not counted, so the two parts add up to the total: 10 ports with 7 up give
  // 3 down.
  counts["total"] = total;
  counts["up"] = up;
  counts["down"] = total - up;
  return Success(std::move(counts));
}

// Looks up the port of the form's `id`, applies `change` and saves it. An ID that no port has
// is answered with an empty port and nothing is written.
Result changePort(Context& context, const store::Store& store, const std::function<void(model::Port&)>& change) {
  model::Port port;
  if (store::Status found = store.GetObjWhere(port, model::Port{.ID = context.Form("id")}); !found) {
    return Failure(1, found.error().text);
  }
  // Must precede `change`, which would otherwise fill in a record that belongs to no port.
  if (port.ID.empty()) return Success(model::ToJson(model::Port{}));
  change(port);
  store.UpdateObj(port);
  // Replies with the record as modified in memory; it is not read again from the store.
  return Success(model::ToJson(port));
}

Result updatePort(Context& context, const store::Store& store) {
  // Capturing the context by reference is sound because changePort runs the lambda before it
  // returns.
  return changePort(context, store, [&context](model::Port& port) {
    port.GroupID = context.Form("groupId");
    port.DescrX = context.Form("descr");
    port.LowBits = context.Form("lowBits");
  });
}

Result setPortMonitor(Context& context, const store::Store& store) {
  return changePort(context, store,
                    [&context](model::Port& port) { port.Monitor = ParseTruth(context.Form("monitor")); });
}

// A port as the device page shows it: its record, its link speed and its latest traffic sample.
Json portWithRates(const model::Port& port, const performance::TodayTrafficCache* cache) {
  Json json = model::ToJson(port);
  json["linkSpeed"] = port.LinkSpeed();
  // A null cache and a port the cache does not know both end as nullopt, so the rate keys are left
  // out, not set to 0.
  std::optional<performance::PTData> traffic = cache ? cache->Get(port.ID) : std::nullopt;
  if (traffic && !traffic->Data.empty()) {
    // The last element is taken as the latest sample; the test for empty above is what permits
    // back().
    const model::PortTraffic& latest = traffic->Data.back();
    json["rateIn"] = latest.In;
    json["rateOut"] = latest.Out;
    // Taken from the sample's own JSON form, so the time has the same format as in a serialised
    // sample.
    json["rateTime"] = model::ToJson(latest)["time"];
  }
  return json;
}

Result portsOfDevice(Context& context, const store::Store& store, const performance::TodayTrafficCache* cache) {
  const std::string ip = context.Query("ip");
  if (ip.empty()) return Failure(1, "The device address is empty");
  std::vector<model::Port> ports;
  store.GetPortsOf(ports, ip);
  // Sorts by the Index member through a projection; ports with equal indexes come in no fixed
  // order.
  std::ranges::sort(ports, {}, &model::Port::Index);
  Json list = Json::array();
  for (const model::Port& port : ports) list.push_back(portWithRates(port, cache));
  return Success(std::move(list));
}

}  // namespace

void RegistDevicePortsAPI(const Router& api, const store::Store& store, const performance::TodayTrafficCache* cache) {
  // `cache` is copied because the parameter ends with this call; the reference to `store` refers
  // to the caller's object and outlasts it.
  api.Get("/port/ofDevice", [&store, cache](Context& c) { return portsOfDevice(c, store, cache); });
}

void RegistPortAPI(const Router& api, const store::Store& store) {
  // The group is a local value, yet its routes remain: they are added to the table that the
  // routers share.
  Router port = api.Group("/port");
  port.Get("/all", [&store](Context&) { return allPorts(store); });
  port.Post("/statistic", [&store](Context&) { return portCounts(store); });
  port.Post("/update", [&store](Context& c) { return updatePort(c, store); });
  port.Post("/setMonitor", [&store](Context& c) { return setPortMonitor(c, store); });
}

}  // namespace xelb::web
