/*
 * Gives topologies and alarm definitions JSON forms of their own beside the generic field-driven
 * one, and turns finished documents into escaped text.
 */
#include "model/json.h"

namespace xelb::model {

Json ToJson(const Topo& topo) {
  // The explicit template argument selects the generic conversion; a plain ToJson(topo) would pick
  // this overload and recurse without end. Unset nodes or edges then become null, while empty ones
  // stay an empty list.
  Json object = ToJson<Topo>(topo);
  object["nodes"] = topo.Nodes ? ToJson(*topo.Nodes) : Json(nullptr);
  object["edges"] = topo.Edges ? ToJson(*topo.Edges) : Json(nullptr);
  return object;
}

Json ToJson(const AlarmDefination& definition) {
  Json object = Json::object();
  object["Name"] = definition.Name;
  object["DisplayName"] = definition.DisplayName;
  object["AoType"] = definition.AoType;
  object["Severity"] = definition.Severity;
  return object;
}

void to_json(Json& json, const Topo& topo) { json = ToJson(topo); }
void to_json(Json& json, const AlarmDefination& definition) { json = ToJson(definition); }

std::string JsonText(const Json& json) {
  const std::string dumped = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Outside strings JSON text never holds these characters, so replacing them everywhere
  // touches string contents (keys included) only.
  std::string escaped;
  escaped.reserve(dumped.size());
  for (const char c : dumped) {
    switch (c) {
      // A reader decodes the escape back to the same character.
      case '<': escaped += "\\u003c"; break;
      case '>': escaped += "\\u003e"; break;
      case '&': escaped += "\\u0026"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace xelb::model
