// A named group of devices (type 1) or of ports (type 2): table "groups".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"

namespace xelb::model {

inline constexpr int64_t kDeviceGroup = 1;
inline constexpr int64_t kPortGroup = 2;

struct Group {
  std::string ID;    // Name, "_", Type in decimal
  std::string Name;  // display name
  int64_t Type = 0;  // kDeviceGroup or kPortGroup

  static constexpr std::string_view kRecordName = "Group";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &Group::ID).Key(),
        Field("Name", "name", &Group::Name),
        Field("Type", "type", &Group::Type),
    };
  }
};

}  // namespace xelb::model
