// The table readers: interfaces, IP addresses, BGP peers, one interface's status, traffic
// counters and host resources, turned into records. They fill only the fields named below;
// identifiers, owners and times of the inventory are their callers' business.
//
// Like the scalar queries, each call owns one session and closes it before returning; calls
// share nothing. A request error is returned unchanged and no partial result goes back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "model/bgp_peer.h"
#include "model/fields.h"
#include "model/port.h"
#include "snmp/session.h"

namespace xelb::snmp {

// The load of one processor (hrProcessorLoad, percent).
struct HrProcessorLoad {
  int64_t Load = 0;
  bool operator==(const HrProcessorLoad&) const = default;
};

// One storage area of a host (hrStorageTable); Size and Used count units of Units bytes.
struct WinStorage {
  std::string Descr;
  int64_t Units = 0;
  int64_t Size = 0;
  int64_t Used = 0;
  bool operator==(const WinStorage&) const = default;

  // The JSON form: "descr", "units", "size", "used" (model::ToJson).
  static constexpr std::string_view kRecordName = "WinStorage";
  static constexpr auto Fields() {
    return std::tuple{
        model::Field("Descr", "descr", &WinStorage::Descr),
        model::Field("Units", "units", &WinStorage::Units),
        model::Field("Size", "size", &WinStorage::Size),
        model::Field("Used", "used", &WinStorage::Used),
    };
  }
};

// ifTable -> ports by their ifIndex value, with Index, Name and Descr (both ifDescr),
// AdminStatus, OperStatus, Mtu, Speed and Mac filled. Rows with the same ifIndex replace each
// other. A column missing in a row gives "<nil>" for texts and 0 for numbers.
base::Expected<std::map<int64_t, model::Port>> GetPortsInformation(const std::string& ip, const SNMPParam& param,
                                                                   SessionOptions options = {});

// ipAddrTable -> interface index to one of its addresses.
base::Expected<std::map<int64_t, std::string>> GetIPTable(const std::string& ip, const SNMPParam& param,
                                                          SessionOptions options = {});

// bgpPeerTable -> one peer per row with PeerLocalAddr, PeerRemoteAddr, PeerRemoteAs,
// PeerVersion, PeerState, SrcAddr = ip and SyncTime = now. A device without the table gives an
// empty list and no error.
base::Expected<std::vector<model::BgpPeer>> GetBGPPeerTable(const std::string& ip, const SNMPParam& param,
                                                            SessionOptions options = {});

// One interface by one GetRequest of ifDescr, ifAdminStatus, ifOperStatus and ifSpeed with the
// index appended: Index (the index text as a number, 0 when it is none), Name, AdminStatus,
// OperStatus, Speed.
base::Expected<model::Port> GetPortInformation(const std::string& ip, const SNMPParam& param,
                                               const std::string& index, SessionOptions options = {});
// GetPortInformation without waiting for the agent (session.h, Completion).
void AsyncGetPortInformation(const std::string& ip, const SNMPParam& param, const std::string& index,
                             SessionOptions options, Completion<model::Port> done);

// The octet counters of the port "<device address>:<ifIndex>": ifHCInOctets/ifHCOutOctets, and
// when both read 0, ifInOctets/ifOutOctets in a second request. Time is when the reply that
// gave the values arrived. A port ID without a colon fails before anything is sent.
base::Expected<model::PortTraffic> GetPortTraffic(const std::string& portID, const SNMPParam& param,
                                                  SessionOptions options = {});

// The octet counters of several ports of one device ("<device address>:<ifIndex>" each, all of
// the same address), by the rule of GetPortTraffic applied to each port, in as few GetRequests
// as fit: each request carries the counters of as many ports as both options.maxOids and a reply
// of about 1,400 bytes (one Ethernet frame) allow; the 32-bit counters of the ports whose 64-bit
// ones both read 0 follow in requests of their own. A request that the agent answers with an
// error status (an SNMPv1 agent refuses the whole request for one missing object) is made again
// port by port, so each port gets what GetPortTraffic would give it. A request that fails fails
// each of its ports with its error. One result per port ID, in their order.
using PortsTraffic = std::vector<base::Expected<model::PortTraffic>>;
// GetPortsTraffic without waiting for the agent: its requests go one after the other, each sent
// from the completion of the one before; `done` gets the readings once (on an engine thread or
// on the calling one, as Completion).
void AsyncGetPortsTraffic(const std::vector<std::string>& portIDs, const SNMPParam& param, SessionOptions options,
                          std::function<void(PortsTraffic)> done);
std::vector<base::Expected<model::PortTraffic>> GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                const SNMPParam& param, SessionOptions options = {});

// hrProcessorLoad, one entry per processor row.
base::Expected<std::vector<HrProcessorLoad>> GetHrProcessorLoad(const std::string& ip, const SNMPParam& param,
                                                                SessionOptions options = {});

// hrStorageTable, one entry per storage row.
base::Expected<std::vector<WinStorage>> GetWinStorage(const std::string& ip, const SNMPParam& param,
                                                      SessionOptions options = {});

}  // namespace xelb::snmp
