// One BGP session seen on a device: table "bgp_peers", identified by "<SrcAddr>:<PeerRemoteAddr>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"
#include "model/time.h"

namespace xelb::model {

struct BgpPeer {
  std::string ID;              // SrcAddr, ":", PeerRemoteAddr
  std::string SrcAddr;         // the device the peer was read on
  int64_t LocalAs = 0;         // that device's local AS number
  std::string PeerLocalAddr;   // local address of the session
  std::string PeerRemoteAddr;  // address of the remote peer
  int64_t PeerRemoteAs = 0;    // AS number of the remote peer
  int64_t PeerState = 0;       // session state, 1 idle .. 6 established
  std::string PeerVersion;     // negotiated protocol version, decimal
  Time SyncTime;               // last read from the device

  // Sets ID to SrcAddr + ":" + PeerRemoteAddr.
  void ParseID() { ID = SrcAddr + ":" + PeerRemoteAddr; }

  static constexpr std::string_view kRecordName = "BgpPeer";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &BgpPeer::ID).Key(),
        Field("SrcAddr", "srcAddr", &BgpPeer::SrcAddr),
        Field("LocalAs", "localAs", &BgpPeer::LocalAs),
        Field("PeerLocalAddr", "peerLocalAddr", &BgpPeer::PeerLocalAddr),
        Field("PeerRemoteAddr", "peerRemoteAddr", &BgpPeer::PeerRemoteAddr),
        Field("PeerRemoteAs", "peerRemoteAs", &BgpPeer::PeerRemoteAs),
        Field("PeerState", "peerState", &BgpPeer::PeerState),
        Field("PeerVersion", "peerVersion", &BgpPeer::PeerVersion),
        Field("SyncTime", "syncTime", &BgpPeer::SyncTime),
    };
  }
};

}  // namespace xelb::model
