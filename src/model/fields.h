// The one description of a record's fields, from which both its table (column names, declared
// types, key) and its JSON form are built.
//
// A record type R describes itself with
//   static constexpr std::string_view kRecordName = "Device";   // gives the table "devices"
//   static constexpr auto Fields() { return std::tuple{Field("IP", "IP", &Device::IP).Key(), ...}; }
// listing its stored fields in order. Records that are not stored use the same form for JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "model/time.h"

namespace xelb::model {

// What a field holds, which fixes its declared SQLite type and its stored value.
enum class FieldKind { kText, kInt, kInt64, kBool, kTime };

template <typename Owner, typename Member>
struct FieldDesc {
  using OwnerType = Owner;
  using MemberType = Member;

  std::string_view name;     // the field name; the column name is derived from it
  std::string_view jsonKey;  // the key in the JSON form
  Member Owner::*member;
  bool key = false;     // the primary key
  bool bigint = false;  // an int64 field, declared "bigint" rather than "integer"
  bool secret = false;  // a credential: stored, but written as "" in JSON and in log lines

  constexpr FieldDesc Key() const {
    FieldDesc copy = *this;
    copy.key = true;
    return copy;
  }
  constexpr FieldDesc Secret() const {
    FieldDesc copy = *this;
    copy.secret = true;
    return copy;
  }
  constexpr FieldDesc Bigint() const {
    FieldDesc copy = *this;
    copy.bigint = true;
    return copy;
  }

  constexpr FieldKind Kind() const {
    if constexpr (std::is_same_v<Member, std::string>) return FieldKind::kText;
    else if constexpr (std::is_same_v<Member, bool>) return FieldKind::kBool;
    else if constexpr (std::is_same_v<Member, Time>) return FieldKind::kTime;
    else {
      static_assert(std::is_integral_v<Member>, "a field is text, an integer, a truth value or a time");
      return bigint ? FieldKind::kInt64 : FieldKind::kInt;
    }
  }
};

template <typename Owner, typename Member>
constexpr FieldDesc<Owner, Member> Field(std::string_view name, std::string_view jsonKey, Member Owner::*member) {
  return FieldDesc<Owner, Member>{name, jsonKey, member};
}

template <typename R>
concept Described = requires {
  { R::kRecordName } -> std::convertible_to<std::string_view>;
  R::Fields();
};

// Calls fn(field) for each field of R in order.
template <Described R, typename Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, R::Fields());
}

// True when the value is its type's zero value (empty text, 0, false, the zero time).
template <typename T>
bool IsZeroValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) return value.empty();
  else if constexpr (std::is_same_v<T, Time>) return value.IsZero();
  else return value == T{};
}

// The snake-case name of a field or record name: "_" before each inner word, where a word
// begins at a capital that follows a lower-case letter or digit, or at the last capital of a
// run of capitals that a lower-case letter follows ("DeviceIP" -> "device_ip", "CorpID" ->
// "corp_id", "OId" -> "o_id", "PUT" -> "put", "SMTPHost" -> "smtp_host").
std::string SnakeCase(std::string_view name);

// The table name of a record name: the snake-case form with "s" appended ("ClearedAlarm" ->
// "cleared_alarms").
inline std::string TableName(std::string_view recordName) { return SnakeCase(recordName) + "s"; }

}  // namespace xelb::model
