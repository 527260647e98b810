// One alarm definition: a line of alarm.conf (name, display name, severity, alarmed object type).
#pragma once

#include <string>

namespace xelb::model {

struct AlarmDefination {
  std::string Name;
  std::string DisplayName;
  std::string AoType;
  std::string Severity;
};

}  // namespace xelb::model
