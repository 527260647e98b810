#include "resource/lldp_links.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/log.h"
#include "snmp/values.h"

namespace xelb::resource {
namespace {

const std::string kLocPortIdSubtype = ".1.0.8802.1.1.2.1.3.7.1.2";
const std::string kLocPortId = ".1.0.8802.1.1.2.1.3.7.1.3";
const std::string kLocPortDesc = ".1.0.8802.1.1.2.1.3.7.1.4";

const std::string kRemChassisIdSubtype = ".1.0.8802.1.1.2.1.4.1.1.4";
const std::string kRemChassisId = ".1.0.8802.1.1.2.1.4.1.1.5";
const std::string kRemPortIdSubtype = ".1.0.8802.1.1.2.1.4.1.1.6";
const std::string kRemPortId = ".1.0.8802.1.1.2.1.4.1.1.7";
const std::string kRemPortDesc = ".1.0.8802.1.1.2.1.4.1.1.8";
const std::string kRemSysName = ".1.0.8802.1.1.2.1.4.1.1.9";

// The columns of lldpRemTable that a synchronisation reads. Every row of a compliant agent has
// all of them (an absent system name is an empty one); a row that lacks one was read while the
// agent changed it (the walk goes column by column) and waits for the next synchronisation.
const std::vector<std::string> kRemColumns = {kRemChassisIdSubtype, kRemChassisId, kRemPortIdSubtype,
                                              kRemPortId,           kRemPortDesc,  kRemSysName};

// lldpRemManAddrIfSubtype: every management address row has it, and the address is in the index.
const std::string kRemManAddrIfSubtype = ".1.0.8802.1.1.2.1.4.2.1.3";

constexpr int64_t kChassisSubtypeMac = 4;
constexpr int64_t kPortSubtypeMac = 3;
constexpr int kAddressFamilyIPv4 = 1;

std::vector<int64_t> indexNumbers(std::string_view index) {
  std::vector<int64_t> numbers;
  while (!index.empty()) {
    const size_t dot = index.find('.');
    std::string_view part = index.substr(0, dot);
    int64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (!part.empty()) {
      if (error != std::errc{} || end != part.data() + part.size()) return {};
      numbers.push_back(value);
    }
    if (dot == std::string_view::npos) break;
    index.remove_prefix(dot + 1);
  }
  return numbers;
}

// A MAC as aa:bb:cc:dd:ee:ff; other subtypes as the text they carry.
std::string idText(const snmp::Variable& value, int64_t subtype, int64_t macSubtype) {
  if (subtype == macSubtype && value.bytes.size() == 6) {
    std::string text;
    for (unsigned char byte : value.bytes) text += fmt::format("{}{:02x}", text.empty() ? "" : ":", byte);
    return text;
  }
  return snmp::IsAbsent(value) ? std::string() : snmp::GetSnmpString(value);
}

std::string text(const snmp::TableRow& row, const std::string& column) {
  const snmp::Variable& value = snmp::Cell(row, column);
  return snmp::IsAbsent(value) ? std::string() : snmp::GetSnmpString(value);
}

int64_t number(const snmp::TableRow& row, const std::string& column) {
  return snmp::ReadNumber(snmp::Cell(row, column), snmp::kAcceptInteger);
}

// "timeMark.localPortNum.remIndex" -> the IPv4 management address the neighbour gave there.
std::map<std::string, std::string> ipv4ManAddrs(const snmp::TableResult& manAddrs) {
  std::map<std::string, std::string> addresses;
  for (const auto& [index, row] : manAddrs) {
    const std::vector<int64_t> n = indexNumbers(index);
    if (n.size() != 9 || n[3] != kAddressFamilyIPv4 || n[4] != 4) continue;
    const std::string key = fmt::format("{}.{}.{}", n[0], n[1], n[2]);
    addresses.try_emplace(key, fmt::format("{}.{}.{}.{}", n[5], n[6], n[7], n[8]));
  }
  return addresses;
}

// The lowercase two-digit MAC text, whatever the stored port's spelling ("0:1a:..").
std::string normalMac(std::string_view mac) {
  std::string out;
  size_t start = 0;
  while (start <= mac.size()) {
    size_t colon = mac.find(':', start);
    if (colon == std::string_view::npos) colon = mac.size();
    std::string part(mac.substr(start, colon - start));
    if (part.size() == 1) part = "0" + part;
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += (out.empty() ? "" : ":") + part;
    start = colon + 1;
  }
  return out;
}

bool namedBy(const model::Port& port, const std::string& name) {
  return port.Name == name || port.Descr == name || (!port.Mac.empty() && normalMac(port.Mac) == name);
}

// The port of `deviceIP` that the first of `names` names alone: a name that fits several ports
// (a MAC that every VLAN interface shares, a description used twice) tells nothing.
const model::Port* portNamed(const std::vector<model::Port>& ports, const std::string& deviceIP,
                             const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const model::Port* found = nullptr;
    int matches = 0;
    for (const model::Port& port : ports) {
      if (port.DeviceIP != deviceIP || !namedBy(port, name)) continue;
      found = &port;
      ++matches;
    }
    if (matches == 1) return found;
  }
  return nullptr;
}

// Agents number their LLDP ports either by ifIndex (lldpd, many routers) or on their own count
// (many switches: port 1 is not ifIndex 1): the port that the local port ID or description
// names comes first, the ifIndex only when no name fits.
const model::Port* localPort(const std::vector<model::Port>& ports, const std::string& deviceIP, int64_t portNum,
                             const std::string& locPortId, const std::string& locPortDesc) {
  if (const model::Port* named = portNamed(ports, deviceIP, {locPortId, locPortDesc})) return named;
  for (const model::Port& port : ports) {
    if (port.DeviceIP == deviceIP && port.Index == portNum) return &port;
  }
  return nullptr;
}

std::string inventoryDevice(const std::vector<model::Device>& devices, const std::vector<model::Port>& ports,
                            const std::string& manAddr, const std::string& sysName) {
  if (!manAddr.empty()) {
    for (const model::Device& device : devices) {
      if (device.IP == manAddr) return device.IP;
    }
    for (const model::Port& port : ports) {
      if (port.IP == manAddr) return port.DeviceIP;
    }
  }
  if (!sysName.empty()) {
    for (const model::Device& device : devices) {
      if (device.Name == sysName) return device.IP;
    }
  }
  return "";
}

// Whether the link's local port was read now, switched on and not up: a fault of the cable or
// of its far end. A port switched off (which is also how net-snmp shows an interface that is gone,
// for a while) has no cable to show.
bool onFailedPort(const model::LldpLink& link, const std::vector<model::Port>& readPorts) {
  for (const model::Port& port : readPorts) {
    if (port.ID == link.LocalPortID) return port.AdminStatus == 1 && port.OperStatus != 1;
  }
  return false;
}

}  // namespace

std::vector<model::LldpLink> LinksFromTables(const std::string& deviceIP, const LldpTables& tables,
                                             const std::vector<model::Device>& devices,
                                             const std::vector<model::Port>& ports) {
  const std::map<std::string, std::string> manAddrs = ipv4ManAddrs(tables.manAddrs);
  std::vector<model::LldpLink> links;
  std::set<std::string> ids;
  for (const auto& [index, row] : tables.remotes) {
    const std::vector<int64_t> n = indexNumbers(index);
    if (n.size() != 3) continue;
    const bool torn = std::any_of(kRemColumns.begin(), kRemColumns.end(),
                                  [&row](const std::string& column) { return !row.contains(column); });
    if (torn) continue;
    const int64_t portNum = n[1];
    std::string locPortId;
    std::string locPortDesc;
    if (auto local = tables.localPorts.find(std::to_string(portNum)); local != tables.localPorts.end()) {
      locPortId = idText(snmp::Cell(local->second, kLocPortId), number(local->second, kLocPortIdSubtype),
                         kPortSubtypeMac);
      locPortDesc = text(local->second, kLocPortDesc);
    }

    model::LldpLink link;
    link.LocalDeviceIP = deviceIP;
    if (const model::Port* port = localPort(ports, deviceIP, portNum, locPortId, locPortDesc)) {
      link.LocalPortID = port->ID;
      link.LocalPortName = port->Name;
    } else {
      link.LocalPortName = !locPortDesc.empty() ? locPortDesc : !locPortId.empty() ? locPortId : std::to_string(portNum);
    }
    link.RemoteChassisID =
        idText(snmp::Cell(row, kRemChassisId), number(row, kRemChassisIdSubtype), kChassisSubtypeMac);
    link.RemotePortID = idText(snmp::Cell(row, kRemPortId), number(row, kRemPortIdSubtype), kPortSubtypeMac);
    link.RemotePortDescr = text(row, kRemPortDesc);
    link.RemoteSysName = text(row, kRemSysName);
    if (auto address = manAddrs.find(fmt::format("{}.{}.{}", n[0], n[1], n[2])); address != manAddrs.end()) {
      link.RemoteManAddr = address->second;
    }
    link.RemoteDeviceIP = inventoryDevice(devices, ports, link.RemoteManAddr, link.RemoteSysName);
    if (!link.RemoteDeviceIP.empty()) {
      if (const model::Port* remote =
              portNamed(ports, link.RemoteDeviceIP, {link.RemotePortID, link.RemotePortDescr})) {
        link.RemotePortRef = remote->ID;
      }
    }
    link.ParseID();
    // A neighbour listed twice (two time marks of one agent) is one link.
    if (ids.insert(link.ID).second) links.push_back(std::move(link));
  }
  return links;
}

void SyncLldpLinks(const store::Store& store, snmp::Client& client, const model::Device& device,
                   const snmp::SNMPParam& param, const std::vector<model::Port>& readPorts) {
  auto remotes = client.GetColumns(device.IP, param, kRemColumns);
  // An agent that cannot be walked now says nothing about its links: they stay as stored.
  if (!remotes) return;
  LldpTables tables;
  tables.remotes = std::move(*remotes);
  if (!tables.remotes.empty()) {
    tables.localPorts = client.GetColumns(device.IP, param, {kLocPortIdSubtype, kLocPortId, kLocPortDesc})
                            .value_or(snmp::TableResult{});
    tables.manAddrs = client.GetColumns(device.IP, param, {kRemManAddrIfSubtype}).value_or(snmp::TableResult{});
  }

  // Matching a neighbour to the inventory reads every device and port; an agent without
  // neighbours (most of a large network, and every agent without LLDP-MIB) is spared that read
  // on each synchronisation.
  std::vector<model::LldpLink> links;
  if (!tables.remotes.empty()) {
    std::vector<model::Device> devices;
    store.GetAll(devices);
    std::vector<model::Port> ports;
    store.GetPortsOf(ports, "");
    links = LinksFromTables(device.IP, tables, devices, ports);
  }

  std::vector<model::LldpLink> stored;
  store.GetAllWhere(stored, model::LldpLink{.LocalDeviceIP = device.IP});
  const model::Time now = model::Time::Now();
  std::set<std::string> reported;
  for (model::LldpLink& link : links) {
    reported.insert(link.ID);
    link.FirstSeen = now;
    link.LastSeen = now;
    for (const model::LldpLink& known : stored) {
      if (known.ID == link.ID) link.FirstSeen = known.FirstSeen;
    }
  }
  // One line either way: an agent without LLDP-MIB (or without neighbours) is no fault.
  if (links.empty()) base::Logf("Sync {} lldp: no neighbour reported", device.IP);
  else base::Logf("Sync {} lldp links total: {}", device.IP, links.size());
  // A device that had and has no neighbour (most of a large network) has nothing to write: a
  // write transaction for nothing would only queue behind the other devices' port writes.
  if (links.empty() && stored.empty()) return;
  if (store.SaveAllWhileDeviceStored(device.IP, links) == store::Store::GuardedWrite::kRowMissing) return;
  for (const model::LldpLink& gone : stored) {
    if (reported.contains(gone.ID) || onFailedPort(gone, readPorts)) continue;
    base::Logf("Sync {} lldp link removed: port {} to {} {}", device.IP, gone.LocalPortName,
               gone.RemoteSysName.empty() ? gone.RemoteChassisID : gone.RemoteSysName, gone.RemotePortID);
    store.DeleteObj(gone);
  }
}

}  // namespace xelb::resource
