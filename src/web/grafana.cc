#include "web/grafana.h"

#include "model/json.h"

namespace xelb::web {
namespace {

void writeJson(Context& context, const model::Json& body) {
  context.response.status = 200;
  context.response.set_content(model::JsonText(body), kJsonContentType);
}

model::Json tableAnswer() {
  using model::Json;
  Json table = Json::object();
  table["columns"] = Json::array({Json{{"text", "Device Counter"}, {"type", "string"}},
                                  Json{{"text", "Port Counter"}, {"type", "string"}}});
  table["rows"] = Json::array({Json::array({"23", "32"})});
  table["type"] = "table";
  return table;
}

}  // namespace

void RegisterGrafanaJsonSupport(const Router& grafana) {
  // The group's own path without the final slash leads to the connection test.
  grafana.GetRaw("", [](Context& context) { context.response.set_redirect("/grafana/", 301); });
  grafana.GetRaw("/", [](Context& context) { writeJson(context, ""); });
  grafana.PostRaw("/search", [](Context& context) { writeJson(context, model::Json::array({"Counters", "port"})); });
  grafana.PostRaw("/query", [](Context& context) { writeJson(context, model::Json::array({tableAnswer()})); });
}

}  // namespace xelb::web
