// The JSON form of the records: keys in field order, times as RFC 3339, lists never filled as
// null, and texts written so that "<", ">" and "&" appear as \u003c, \u003e and \u0026.
//
// Build values with ToJson (or let nlohmann convert a record: `Json j = device;`), and turn a
// finished document into text with JsonText only: it is the one place that applies the escapes
// and replaces invalid UTF-8 (agents send arbitrary bytes) instead of throwing.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "model/alarm_defination.h"
#include "model/fields.h"
#include "model/topo.h"

namespace xelb::model {

using Json = nlohmann::ordered_json;

template <typename T>
Json FieldToJson(const T& value) {
  if constexpr (std::is_same_v<T, Time>) return value.RFC3339();
  else return value;
}

template <Described R>
Json ToJson(const R& record) {
  Json object = Json::object();
  ForEachField<R>([&](const auto& field) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::MemberType, std::string>) {
      if (field.secret) {
        object[std::string(field.jsonKey)] = "";
        return;
      }
    }
    object[std::string(field.jsonKey)] = FieldToJson(record.*field.member);
  });
  return object;
}

Json ToJson(const Topo& topo);
Json ToJson(const AlarmDefination& definition);

template <typename T>
Json ToJson(const std::vector<T>& records) {
  Json list = Json::array();
  for (const T& record : records) list.push_back(ToJson(record));
  return list;
}

// Lets nlohmann convert records directly (`Json j = device;`, `j["data"] = ports;`).
template <Described R>
void to_json(Json& json, const R& record) {
  json = ToJson(record);
}
void to_json(Json& json, const Topo& topo);
void to_json(Json& json, const AlarmDefination& definition);

// Compact text of a JSON document with the escapes described above. Never throws.
std::string JsonText(const Json& json);

}  // namespace xelb::model
