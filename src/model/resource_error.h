// The refusal of a store operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"

namespace xelb::model {

struct ResourceError {
  int64_t Code = 0;  // 1 "Protected Resource", 2 "Invalid identifire"
  std::string Msg;

  static constexpr std::string_view kRecordName = "ResourceError";
  static constexpr auto Fields() {
    return std::tuple{Field("Code", "Code", &ResourceError::Code), Field("Msg", "Msg", &ResourceError::Msg)};
  }
};

}  // namespace xelb::model
