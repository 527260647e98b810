// One interface of a device: table "ports", identified by "<device IP>:<ifIndex>".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"
#include "model/time.h"

namespace xelb::model {

struct Port {
  int64_t Index = 0;          // ifIndex
  std::string ID;             // device IP, ":", ifIndex in decimal
  std::string IP;             // the interface's address; empty when it has none
  std::string Mac;            // ifPhysAddress as text
  std::string Name;           // interface name
  std::string Descr;          // interface description
  std::string DescrX;         // description entered by a user
  int64_t UsefullSpeed = 0;   // usable speed in bit/s; 0 or less: Speed applies
  int64_t Speed = 0;          // speed in bit/s as the agent reports it
  std::string LowBits;        // low-traffic threshold, e.g. "10M"
  int64_t Mtu = 0;            // ifMtu
  int64_t AdminStatus = 0;    // ifAdminStatus
  int64_t OperStatus = 0;     // ifOperStatus
  Time CreateTime;            // first stored
  Time SyncTime;              // last synchronisation
  std::string DeviceIP;       // IP of the owning device
  std::string DeviceName;     // Name of the owning device at the last synchronisation
  bool Removed = false;       // kept false
  Time RemovedTime;           // kept zero
  bool Monitor = false;       // polled for traffic and status
  std::string GroupID;        // a port group (Group of type 2)
  int64_t HighSpeed = 0;      // ifHighSpeed in Mbit/s; 0 when the agent does not report it

  // UsefullSpeed when it is greater than 0, else Speed.
  int64_t RealSpeed() const { return UsefullSpeed > 0 ? UsefullSpeed : Speed; }
  // The 32-bit ifSpeed saturates at this value for links of 4.3 Gbit/s and more.
  static constexpr int64_t kSpeedCeiling = 4294967295;
  // The link's speed in bit/s: UsefullSpeed when set, else ifHighSpeed where ifSpeed saturates.
  int64_t LinkSpeed() const {
    if (UsefullSpeed > 0) return UsefullSpeed;
    return Speed >= kSpeedCeiling && HighSpeed > 0 ? HighSpeed * 1000000 : Speed;
  }
  bool AdminUp() const { return AdminStatus == 1; }
  bool OperUp() const { return OperStatus == 1; }
  // "up(1)", "down(2)", "testing(3)"; any other value as its decimal text.
  std::string AdminStr() const;
  // "up(1)" ... "lowerLayerDown(7)"; any other value as its decimal text.
  std::string OperStr() const;

  static constexpr std::string_view kRecordName = "Port";
  // A synchronisation, a device's page and a device's removal read the ports of one device;
  // with tens of thousands of ports a scan of the table for each of them costs more than all
  // the rest of a synchronisation.
  static constexpr std::array<std::string_view, 1> kIndexedColumns{"device_ip"};
  static constexpr auto Fields() {
    return std::tuple{
        Field("Index", "index", &Port::Index),
        Field("ID", "id", &Port::ID).Key(),
        Field("IP", "ip", &Port::IP),
        Field("Mac", "mac", &Port::Mac),
        Field("Name", "name", &Port::Name),
        Field("Descr", "descr", &Port::Descr),
        Field("DescrX", "descrx", &Port::DescrX),
        Field("UsefullSpeed", "realSpeed", &Port::UsefullSpeed).Bigint(),
        Field("Speed", "speed", &Port::Speed).Bigint(),
        Field("LowBits", "lowBits", &Port::LowBits),
        Field("Mtu", "mtu", &Port::Mtu),
        Field("AdminStatus", "admin", &Port::AdminStatus),
        Field("OperStatus", "oper", &Port::OperStatus),
        Field("CreateTime", "createTime", &Port::CreateTime),
        Field("SyncTime", "syncTime", &Port::SyncTime),
        Field("DeviceIP", "deviceIP", &Port::DeviceIP),
        Field("DeviceName", "deviceName", &Port::DeviceName),
        Field("Removed", "removed", &Port::Removed),
        Field("RemovedTime", "removedTime", &Port::RemovedTime),
        Field("Monitor", "monitor", &Port::Monitor),
        Field("GroupID", "groupId", &Port::GroupID),
        Field("HighSpeed", "highSpeed", &Port::HighSpeed).Bigint(),
    };
  }
};

// One traffic sample of a port (not stored): rates in bit/s.
struct PortTraffic {
  model::Time Time;
  int64_t In = 0;
  int64_t Out = 0;

  static constexpr std::string_view kRecordName = "PortTraffic";
  static constexpr auto Fields() {
    return std::tuple{
        Field("Time", "time", &PortTraffic::Time),
        Field("In", "in", &PortTraffic::In),
        Field("Out", "out", &PortTraffic::Out),
    };
  }
};

}  // namespace xelb::model
