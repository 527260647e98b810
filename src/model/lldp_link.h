// One physical link learnt through LLDP: table "lldp_links", one row per neighbour that a
// device reports on one of its ports. Identified by the local device and port and the
// neighbour's chassis and port, so a neighbour that moves to another port is a new link.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"
#include "model/time.h"

namespace xelb::model {

struct LldpLink {
  std::string ID;               // LocalDeviceIP "|" LocalPortName "|" RemoteChassisID "|" RemotePortID
  std::string LocalDeviceIP;    // the device that reported the neighbour
  std::string LocalPortID;      // our port ("<ip>:<ifIndex>"); empty when no stored port matched
  std::string LocalPortName;    // the local port as LLDP names it (its description, else its ID)
  std::string RemoteChassisID;  // the neighbour's chassis ID as text (a MAC as aa:bb:..)
  std::string RemoteSysName;    // the neighbour's system name
  std::string RemotePortID;     // the neighbour's port ID as text
  std::string RemotePortDescr;  // the neighbour's port description
  std::string RemoteManAddr;    // the neighbour's management address (IPv4), when it gave one
  std::string RemoteDeviceIP;   // the neighbour in the inventory; empty when it is unmanaged
  std::string RemotePortRef;    // the neighbour's stored port ("<ip>:<ifIndex>"), when matched
  Time FirstSeen;
  Time LastSeen;

  void ParseID() { ID = LocalDeviceIP + "|" + LocalPortName + "|" + RemoteChassisID + "|" + RemotePortID; }

  static constexpr std::string_view kRecordName = "LldpLink";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &LldpLink::ID).Key(),
        Field("LocalDeviceIP", "localDeviceIP", &LldpLink::LocalDeviceIP),
        Field("LocalPortID", "localPortID", &LldpLink::LocalPortID),
        Field("LocalPortName", "localPortName", &LldpLink::LocalPortName),
        Field("RemoteChassisID", "remoteChassisID", &LldpLink::RemoteChassisID),
        Field("RemoteSysName", "remoteSysName", &LldpLink::RemoteSysName),
        Field("RemotePortID", "remotePortID", &LldpLink::RemotePortID),
        Field("RemotePortDescr", "remotePortDescr", &LldpLink::RemotePortDescr),
        Field("RemoteManAddr", "remoteManAddr", &LldpLink::RemoteManAddr),
        Field("RemoteDeviceIP", "remoteDeviceIP", &LldpLink::RemoteDeviceIP),
        Field("RemotePortRef", "remotePortRef", &LldpLink::RemotePortRef),
        Field("FirstSeen", "firstSeen", &LldpLink::FirstSeen),
        Field("LastSeen", "lastSeen", &LldpLink::LastSeen),
    };
  }
};

}  // namespace xelb::model
