#include "web/port_api.h"

#include <algorithm>
#include <functional>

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
  if (port.ID.empty()) return Success(model::ToJson(model::Port{}));
  change(port);
  store.UpdateObj(port);
  return Success(model::ToJson(port));
}

Result updatePort(Context& context, const store::Store& store) {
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

}  // namespace

void RegistPortAPI(const Router& api, const store::Store& store) {
  Router port = api.Group("/port");
  port.Get("/all", [&store](Context&) { return allPorts(store); });
  port.Post("/statistic", [&store](Context&) { return portCounts(store); });
  port.Post("/update", [&store](Context& c) { return updatePort(c, store); });
  port.Post("/setMonitor", [&store](Context& c) { return setPortMonitor(c, store); });
}

}  // namespace xelb::web
