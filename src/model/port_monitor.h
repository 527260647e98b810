// A port shown on a monitoring page: table "port_monitors", identified by the port's ID.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"

namespace xelb::model {

using PortMonitorType = int64_t;
// The home-page real-time monitor; no other type is used.
inline constexpr PortMonitorType kRTPMHomePage = 0;

struct PortMonitor {
  std::string ID;          // the port's ID: "<device IP>:<ifIndex>"
  std::string DeviceName;  // device name when the record was made
  std::string PortName;    // port name when the record was made
  PortMonitorType Type = kRTPMHomePage;

  // The part of ID before the first ":" (all of ID when it has none).
  std::string IP() const;
  // The part of ID between the first and the second ":" (the whole rest when there is no
  // second; empty when ID has no ":").
  std::string IfIndex() const;

  static constexpr std::string_view kRecordName = "PortMonitor";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &PortMonitor::ID).Key(),
        Field("DeviceName", "deviceName", &PortMonitor::DeviceName),
        Field("PortName", "portName", &PortMonitor::PortName),
        Field("Type", "type", &PortMonitor::Type),
    };
  }
};

}  // namespace xelb::model
