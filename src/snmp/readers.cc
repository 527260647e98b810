/*
 * Reads interfaces, addresses, BGP peers, processor loads, storage and traffic counters of a
 * device and turns them into model values. The table readers share one shape: GetTable fetches the
 * columns, Cell picks a column out of a row, and ReadNumber or a text reader converts it. Traffic
 * goes through GetRequests instead, 64-bit counters first and the 32-bit ones where both came back
 * 0. AsyncGetPortsTraffic chains its requests through completions, and a shared PortsRead carries
 * the session and the readings from one step to the next until done takes them.
 */
#include "snmp/readers.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <future>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "snmp/values.h"
#include "snmp/walk.h"

namespace xelb::snmp {
namespace {

// Sets of value types that ReadNumber may take, each containing the one before. A Counter64 is
// accepted only through kAnyCounter, which the 64-bit traffic columns use.
constexpr unsigned kIntOrCounter = kAcceptInteger | kAcceptCounter32;
constexpr unsigned kIntCounterGauge = kAcceptInteger | kAcceptCounter32 | kAcceptGauge32;
constexpr unsigned kAnyCounter = kIntCounterGauge | kAcceptCounter64;

// Column OIDs without an instance. The single-port readers append "." and the index, so ifInOctets
// of port 7 is kIfInOctets + ".7".
const std::string kIfIndex = ".1.3.6.1.2.1.2.2.1.1";
const std::string kIfDescr = ".1.3.6.1.2.1.2.2.1.2";
const std::string kIfType = ".1.3.6.1.2.1.2.2.1.3";
const std::string kIfMtu = ".1.3.6.1.2.1.2.2.1.4";
const std::string kIfSpeed = ".1.3.6.1.2.1.2.2.1.5";
const std::string kIfPhysAddress = ".1.3.6.1.2.1.2.2.1.6";
const std::string kIfAdminStatus = ".1.3.6.1.2.1.2.2.1.7";
const std::string kIfOperStatus = ".1.3.6.1.2.1.2.2.1.8";
const std::string kIfInOctets = ".1.3.6.1.2.1.2.2.1.10";
const std::string kIfOutOctets = ".1.3.6.1.2.1.2.2.1.16";
const std::string kIfHighSpeed = ".1.3.6.1.2.1.31.1.1.1.15";
const std::string kIfHCInOctets = ".1.3.6.1.2.1.31.1.1.1.6";
const std::string kIfHCOutOctets = ".1.3.6.1.2.1.31.1.1.1.10";

const std::string kIpAdEntAddr = ".1.3.6.1.2.1.4.20.1.1";
const std::string kIpAdEntIfIndex = ".1.3.6.1.2.1.4.20.1.2";

const std::string kBgpPeerState = ".1.3.6.1.2.1.15.3.1.2";
const std::string kBgpPeerNegotiatedVersion = ".1.3.6.1.2.1.15.3.1.4";
const std::string kBgpPeerLocalAddr = ".1.3.6.1.2.1.15.3.1.5";
const std::string kBgpPeerRemoteAddr = ".1.3.6.1.2.1.15.3.1.7";
const std::string kBgpPeerRemoteAs = ".1.3.6.1.2.1.15.3.1.9";

const std::string kHrProcessorLoad = ".1.3.6.1.2.1.25.3.3.1.2";
const std::string kHrStorageDescr = ".1.3.6.1.2.1.25.2.3.1.3";
const std::string kHrStorageAllocationUnits = ".1.3.6.1.2.1.25.2.3.1.4";
const std::string kHrStorageSize = ".1.3.6.1.2.1.25.2.3.1.5";
const std::string kHrStorageUsed = ".1.3.6.1.2.1.25.2.3.1.6";

// The whole text must be one decimal number: "12" gives 12, while "12a", "+12", an empty text and
// a number too large for int64_t all give 0.
int64_t decimalOrZero(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// A counter that the reply does not carry stays 0 and looks the same as one that counted nothing;
// GetPortTraffic treats both alike.
struct CounterPair {
  int64_t in = 0;
  int64_t out = 0;
};

// One GetRequest of an in and an out counter, read with the accepted types.
base::Expected<CounterPair> readCounters(Session& session, const std::string& inOid, const std::string& outOid,
                                         unsigned accepted) {
  // Only a failed request is an error here. A reply with an error status is read like any other,
  // so its bindings decide the result.
  auto reply = session.Get({inOid, outOid});
  if (!reply) return std::unexpected(reply.error());
  CounterPair counters;
  for (const Variable& binding : reply->variables) {
    if (binding.oid == inOid) counters.in = ReadNumber(binding, accepted);
    if (binding.oid == outOid) counters.out = ReadNumber(binding, accepted);
  }
  return counters;
}

// A reply that carries the counters of this many bytes stays within one Ethernet frame.
constexpr size_t kCounterReplyBytes = 1400;
// Room for the message around the bindings: version, community, request ID, status fields.
constexpr size_t kCounterReplyOverhead = 64;

// The bytes of one counter binding in a reply, over-estimated: the OID text is longer than its
// encoding, and 13 bytes hold the binding header and any Counter64 value.
size_t counterBindingBytes(const std::string& oid) { return oid.size() + 13; }

// The index stays text because it is only appended to column OIDs; it is not checked to be a
// number.
struct PortCounters {
  std::string address;
  std::string index;
};

// The address and ifIndex text of a port ID, as GetPortTraffic reads them.
base::Expected<PortCounters> splitPortID(const std::string& portID) {
  size_t colon = portID.find(':');
  if (colon == std::string::npos) return base::Fail(fmt::format("invalid port ID {}", portID));
  // The index ends at the second colon or at the end of the text. For "host:7:x" the colons are at
  // 4 and 6, so the length is 6 - 4 - 1 = 1 and the index is "7". For "host:7" the second find
  // gives npos, the length becomes huge and substr cuts it to the rest, again "7".
  return PortCounters{portID.substr(0, colon), portID.substr(colon + 1, portID.find(':', colon + 1) - colon - 1)};
}

// One GetPortsTraffic under way: its session, the ports' ifIndex texts and readings. Only one of
// its requests is out at a time, so the steps never touch it at once.
struct PortsRead {
  // Takes over the session, so the connection lives as long as the last completion that shares
  // this object.
  PortsRead(Session opened, SessionOptions options) : session(std::move(opened)), options(options) {}
  Session session;
  SessionOptions options;
  // Runs parallel to the caller's port IDs, as readings does; the entry of a rejected port is
  // empty and is not used.
  std::vector<std::string> indexes;
  std::vector<size_t> valid;  // the ports with a usable ID
  PortsTraffic readings;
  std::function<void(PortsTraffic)> done;
};

// The reading of one pair of counter columns: the requests (groups of ports) still to make.
struct ColumnRead {
  std::string inColumn;
  std::string outColumn;
  unsigned accepted = 0;
  // Each group holds positions in PortsRead::indexes and readings, not ifIndex values. The front
  // group goes out next.
  std::deque<std::vector<size_t>> requests;
};

// Groups `ports` (indexes into `indexes`) into requests that fit both maxOids and a reply of
// about one Ethernet frame.
std::deque<std::vector<size_t>> counterRequests(const std::vector<std::string>& indexes,
                                                const std::vector<size_t>& ports, const ColumnRead& column,
                                                size_t maxOids) {
  std::deque<std::vector<size_t>> requests;
  // A port costs two OIDs, in and out, so a maxOids of 10 allows 5 ports. The minimum of 1 keeps
  // the loop below advancing when maxOids is 0 or 1.
  const size_t portsPerRequest = std::max<size_t>(1, maxOids / 2);
  size_t begin = 0;
  while (begin < ports.size()) {
    size_t end = begin;
    size_t bytes = kCounterReplyOverhead;
    while (end < ports.size() && end - begin < portsPerRequest) {
      // Sized with the full OID text. For ifHCInOctets and ifHCOutOctets with a one-digit index
      // the texts have 25 and 26 characters, so a port counts 38 + 39 = 77 bytes. Seventeen ports
      // reach 64 + 17 * 77 = 1373; an eighteenth would make 1450 and starts the next request.
      const size_t portBytes = counterBindingBytes(column.inColumn + "." + indexes[ports[end]]) +
                               counterBindingBytes(column.outColumn + "." + indexes[ports[end]]);
      // The first port of a group is taken whatever its size. Without end > begin, a port too
      // large for the limit would leave the group empty and the outer loop would never advance.
      if (end > begin && bytes + portBytes > kCounterReplyBytes) break;
      bytes += portBytes;
      ++end;
    }
    requests.emplace_back(ports.begin() + static_cast<std::ptrdiff_t>(begin),
                          ports.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return requests;
}

// Makes the column's requests one after the other, each from the completion of the one before,
// then calls `then`. A request answered with an error status is made again for each of its
// ports alone. Each reading gets the time of the reply that gave its values.
void readCounterColumns(const std::shared_ptr<PortsRead>& read, const std::shared_ptr<ColumnRead>& column,
                        std::function<void()> then) {
  // Ends the chain, and also covers a column read that had no ports at all: then runs at once,
  // without a request.
  if (column->requests.empty()) return then();
  // The group leaves the queue before its request is made, so the completion can put single ports
  // at the front without meeting it again.
  std::vector<size_t> ports = std::move(column->requests.front());
  column->requests.pop_front();
  // Pairs in the order of ports: the in counter of ports[i] is oids[2 * i] and its out counter
  // oids[2 * i + 1]. The completion relies on this layout.
  std::vector<std::string> oids;
  oids.reserve(2 * ports.size());
  for (size_t port : ports) {
    oids.push_back(column->inColumn + "." + read->indexes[port]);
    oids.push_back(column->outColumn + "." + read->indexes[port]);
  }
  // The captured shared pointers keep the session, the readings and the remaining groups alive
  // until the reply is handled. The lambda is not mutable, so then is const inside it and is
  // copied into the next step rather than moved.
  read->session.AsyncGet(oids, [read, column, ports, oids, then = std::move(then)](base::Expected<Message> reply) {
    // In SNMPv1 one missing object fails the whole request, so one port without these counters
    // would cost the others their values. The size check ends the splitting: a port asked alone is
    // not asked again, and the bindings of its reply are read despite the error status.
    if (reply && reply->errorStatus != 0 && ports.size() > 1) {
      // Walking backwards while pushing to the front keeps the order: for ports 4, 5, 6 the pushes
      // are 6, 5, 4, and the queue then begins with 4, 5, 6.
      for (auto port = ports.rbegin(); port != ports.rend(); ++port) column->requests.push_front({*port});
      return readCounterColumns(read, column, then);
    }
    // Taken once before the loop, so the ports of one reply share the same time.
    const model::Time arrived = model::Time::Now();
    for (size_t i = 0; i < ports.size(); ++i) {
      // A reference into the result, so a second pass over the same port replaces what the first
      // one left there, be it by a value or by an error.
      base::Expected<model::PortTraffic>& reading = read->readings[ports[i]];
      if (!reply) {
        // The failure touches the ports of this request only; the chain goes on with the next
        // group.
        reading = std::unexpected(reply.error());
        continue;
      }
      model::PortTraffic sample;
      sample.Time = arrived;
      // Matched by OID, so the agent may order the bindings as it likes. A counter that is not
      // among them keeps the default of PortTraffic.
      for (const Variable& binding : reply->variables) {
        if (binding.oid == oids[2 * i]) sample.In = ReadNumber(binding, column->accepted);
        if (binding.oid == oids[2 * i + 1]) sample.Out = ReadNumber(binding, column->accepted);
      }
      reading = sample;
    }
    readCounterColumns(read, column, then);
  });
}

// Returns a shared object because the column read must outlive the caller's scope while its
// requests are out.
std::shared_ptr<ColumnRead> columnRead(const PortsRead& read, const std::vector<size_t>& ports,
                                       const std::string& inColumn, const std::string& outColumn,
                                       unsigned accepted) {
  auto column = std::make_shared<ColumnRead>();
  column->inColumn = inColumn;
  column->outColumn = outColumn;
  column->accepted = accepted;
  // Comes last, since counterRequests takes the column names from *column to estimate the reply
  // size.
  column->requests = counterRequests(read.indexes, ports, *column, read.options.maxOids);
  return column;
}

}  // namespace

base::Expected<std::map<int64_t, model::Port>> GetPortsInformation(const std::string& ip, const SNMPParam& param,
                                                                   SessionOptions options) {
  auto table = GetTable(ip, param,
                        {kIfIndex, kIfDescr, kIfAdminStatus, kIfOperStatus, kIfMtu, kIfSpeed, kIfType, kIfPhysAddress,
                         kIfHighSpeed},
                        options);
  if (!table) return std::unexpected(table.error());
  std::map<int64_t, model::Port> ports;
  for (const auto& [index, row] : *table) {
    model::Port port;
    // The map key comes from the ifIndex cell, not from the row's index in the table. Rows whose
    // ifIndex cell is empty all get key 0, and the last of them stays.
    port.Index = ReadNumber(Cell(row, kIfIndex), kIntOrCounter);
    port.Name = GetSnmpString(Cell(row, kIfDescr));
    port.Descr = port.Name;
    port.AdminStatus = ReadNumber(Cell(row, kIfAdminStatus), kIntOrCounter);
    port.OperStatus = ReadNumber(Cell(row, kIfOperStatus), kIntOrCounter);
    port.Mtu = ReadNumber(Cell(row, kIfMtu), kIntOrCounter);
    // ifSpeed is a Gauge32 in bits per second and cannot go above 4294967295, so for a faster link
    // the real rate is in HighSpeed, which counts millions of bits per second.
    port.Speed = ReadNumber(Cell(row, kIfSpeed), kIntCounterGauge);
    port.Mac = GetSnmpMacString(Cell(row, kIfPhysAddress));
    // An agent without the ifXTable leaves the cell empty: 0, the speed is then ifSpeed's alone.
    port.HighSpeed = ReadNumber(Cell(row, kIfHighSpeed), kIntCounterGauge);
    ports.insert_or_assign(port.Index, std::move(port));
  }
  return ports;
}

base::Expected<std::map<int64_t, std::string>> GetIPTable(const std::string& ip, const SNMPParam& param,
                                                          SessionOptions options) {
  auto table = GetTable(ip, param, {kIpAdEntAddr, kIpAdEntIfIndex}, options);
  if (!table) return std::unexpected(table.error());
  std::map<int64_t, std::string> addresses;
  for (const auto& [index, row] : *table) {
    // The key is the interface, so one with several addresses keeps only the last in table order:
    // rows (A, 3) and (B, 3) leave 3 -> B.
    addresses.insert_or_assign(ReadNumber(Cell(row, kIpAdEntIfIndex), kIntOrCounter),
                               GetSnmpString(Cell(row, kIpAdEntAddr)));
  }
  return addresses;
}

base::Expected<std::vector<model::BgpPeer>> GetBGPPeerTable(const std::string& ip, const SNMPParam& param,
                                                            SessionOptions options) {
  auto table = GetTable(
      ip, param,
      {kBgpPeerLocalAddr, kBgpPeerRemoteAddr, kBgpPeerRemoteAs, kBgpPeerNegotiatedVersion, kBgpPeerState}, options);
  if (!table) return std::unexpected(table.error());
  std::vector<model::BgpPeer> peers;
  peers.reserve(table->size());
  for (const auto& [index, row] : *table) {
    model::BgpPeer peer;
    peer.PeerLocalAddr = GetSnmpString(Cell(row, kBgpPeerLocalAddr));
    peer.PeerRemoteAddr = GetSnmpString(Cell(row, kBgpPeerRemoteAddr));
    peer.PeerRemoteAs = ReadNumber(Cell(row, kBgpPeerRemoteAs), kIntOrCounter);
    peer.PeerVersion = GetSnmpString(Cell(row, kBgpPeerNegotiatedVersion));
    peer.PeerState = ReadNumber(Cell(row, kBgpPeerState), kIntOrCounter);
    peer.SrcAddr = ip;
    // Taken for each row after the whole table has arrived, so it marks the end of the read, and
    // peers of one call may differ slightly.
    peer.SyncTime = model::Time::Now();
    peers.push_back(std::move(peer));
  }
  return peers;
}

void AsyncGetPortInformation(const std::string& ip, const SNMPParam& param, const std::string& index,
                             SessionOptions options, Completion<model::Port> done) {
  // The completion refers to these by position: 0 description, 1 admin status, 2 operational
  // status, 3 speed. Reordering the list means changing the numbers there too.
  std::vector<std::string> oids{kIfDescr + "." + index, kIfAdminStatus + "." + index, kIfOperStatus + "." + index,
                                kIfSpeed + "." + index};
  Session session(ip, param, options);
  // oids and index are copied into the completion, which may run after this function has returned.
  session.AsyncGet(oids, [oids, index, done = std::move(done)](base::Expected<Message> reply) {
    if (!reply) return done(std::unexpected(reply.error()));
    model::Port port;
    // Parsed from the caller's text, not read from the agent. A text that is no plain number still
    // goes into the OIDs as it stands, but gives Index 0.
    port.Index = decimalOrZero(index);
    // Only the four requested fields and Index are set; the rest of the port, such as Mtu and Mac,
    // keeps its defaults.
    for (const Variable& binding : reply->variables) {
      if (binding.oid == oids[0]) port.Name = GetSnmpString(binding);
      if (binding.oid == oids[1]) port.AdminStatus = ReadNumber(binding, kIntOrCounter);
      if (binding.oid == oids[2]) port.OperStatus = ReadNumber(binding, kIntOrCounter);
      if (binding.oid == oids[3]) port.Speed = ReadNumber(binding, kIntCounterGauge);
    }
    done(std::move(port));
  });
}

base::Expected<model::Port> GetPortInformation(const std::string& ip, const SNMPParam& param,
                                               const std::string& index, SessionOptions options) {
  return AwaitResult<model::Port>([&](Completion<model::Port> done) {
    AsyncGetPortInformation(ip, param, index, options, std::move(done));
  });
}

base::Expected<model::PortTraffic> GetPortTraffic(const std::string& portID, const SNMPParam& param,
                                                  SessionOptions options) {
  size_t colon = portID.find(':');
  if (colon == std::string::npos) return base::Fail(fmt::format("invalid port ID {}", portID));
  std::string address = portID.substr(0, colon);
  // The same cut as in splitPortID: the text between the first and second colon, or up to the end
  // when there is no second.
  std::string index = portID.substr(colon + 1, portID.find(':', colon + 1) - colon - 1);

  Session session(address, param, options);
  // Opens the session first, so a failure to connect is returned before any request is made.
  if (auto opened = session.Connect(); !opened) return std::unexpected(opened.error());
  auto wide = readCounters(session, kIfHCInOctets + "." + index, kIfHCOutOctets + "." + index, kAnyCounter);
  if (!wide) return std::unexpected(wide.error());
  model::PortTraffic sample;
  sample.Time = model::Time::Now();
  sample.In = wide->in;
  sample.Out = wide->out;
  // One non-zero counter is enough: In 0 with Out 500 is returned as it is. Only 0 and 0 costs a
  // second request.
  if (sample.In != 0 || sample.Out != 0) return sample;

  // No 64-bit counters here (or no traffic yet): the 32-bit ones.
  auto narrow = readCounters(session, kIfInOctets + "." + index, kIfOutOctets + "." + index, kIntOrCounter);
  if (!narrow) return std::unexpected(narrow.error());
  // Both time and values are replaced, so the sample never pairs the time of the first reply with
  // counters of the second.
  sample.Time = model::Time::Now();
  sample.In = narrow->in;
  sample.Out = narrow->out;
  return sample;
}

void AsyncGetPortsTraffic(const std::vector<std::string>& portIDs, const SNMPParam& param, SessionOptions options,
                          std::function<void(PortsTraffic)> done) {
  // Starts each slot with an error; a slot is then overwritten by the reason its ID was rejected,
  // by a connection error or by its reading. The result therefore has one entry for each ID, in
  // the order given, duplicates included.
  PortsTraffic readings(portIDs.size(), base::Fail("not read"));
  std::vector<std::string> indexes(portIDs.size());
  std::vector<size_t> valid;
  std::string address;
  for (size_t i = 0; i < portIDs.size(); ++i) {
    auto parts = splitPortID(portIDs[i]);
    if (!parts) {
      readings[i] = std::unexpected(parts.error());
      continue;
    }
    // The first well-formed ID decides the device, and the addresses are compared as text. For
    // "a:1", "b:2", "a:3" slots 0 and 2 are read and slot 1 gets an error naming a.
    if (valid.empty()) address = parts->address;
    if (parts->address != address) {
      readings[i] = base::Fail(fmt::format("port {} is not of device {}", portIDs[i], address));
      continue;
    }
    indexes[i] = parts->index;
    valid.push_back(i);
  }
  // Here, and when the connection fails, done runs on the calling thread before this function
  // returns.
  if (valid.empty()) return done(std::move(readings));

  Session session(address, param, options);
  if (auto opened = session.Connect(); !opened) {
    for (size_t port : valid) readings[port] = std::unexpected(opened.error());
    return done(std::move(readings));
  }
  // From here on the locals are moved into the shared object, and the steps reach them only
  // through read.
  auto read = std::make_shared<PortsRead>(std::move(session), options);
  read->indexes = std::move(indexes);
  read->valid = std::move(valid);
  read->readings = std::move(readings);
  read->done = std::move(done);
  // Needs indexes and valid already in place, because the grouping reads both.
  auto wide = columnRead(*read, read->valid, kIfHCInOctets, kIfHCOutOctets, kAnyCounter);
  readCounterColumns(read, wide, [read] {
    // No 64-bit counters there (or no traffic yet): the 32-bit ones of those ports.
    std::vector<size_t> narrow;
    // A port whose 64-bit request failed keeps its error and is not asked again; one with any
    // non-zero counter keeps its reading. With readings (0, 0), (5, 0) and an error, only the
    // first port goes on.
    for (size_t port : read->valid) {
      if (read->readings[port] && read->readings[port]->In == 0 && read->readings[port]->Out == 0) {
        narrow.push_back(port);
      }
    }
    auto narrowRead = columnRead(*read, narrow, kIfInOctets, kIfOutOctets, kIntOrCounter);
    // When no port needs the 32-bit counters the queue is empty and done is called straight away.
    // The readings are moved out, so nothing may use them after this.
    readCounterColumns(read, narrowRead, [read] { read->done(std::move(read->readings)); });
  });
}

std::vector<base::Expected<model::PortTraffic>> GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                const SNMPParam& param, SessionOptions options) {
  std::promise<PortsTraffic> ended;
  auto readings = ended.get_future();
  // The lambda refers to the local promise, which is valid because get() below blocks until the
  // value is set. It also relies on done being called once: a second set_value would throw.
  AsyncGetPortsTraffic(portIDs, param, options, [&ended](PortsTraffic read) { ended.set_value(std::move(read)); });
  return readings.get();
}

base::Expected<std::vector<HrProcessorLoad>> GetHrProcessorLoad(const std::string& ip, const SNMPParam& param,
                                                                SessionOptions options) {
  auto table = GetTable(ip, param, {kHrProcessorLoad}, options);
  if (!table) return std::unexpected(table.error());
  std::vector<HrProcessorLoad> loads;
  // One entry for each row in table order; the row index is dropped, and an empty table gives an
  // empty list.
  for (const auto& [index, row] : *table) loads.push_back({ReadNumber(Cell(row, kHrProcessorLoad), kIntOrCounter)});
  return loads;
}

base::Expected<std::vector<WinStorage>> GetWinStorage(const std::string& ip, const SNMPParam& param,
                                                      SessionOptions options) {
  auto table = GetTable(ip, param, {kHrStorageDescr, kHrStorageAllocationUnits, kHrStorageSize, kHrStorageUsed},
                        options);
  if (!table) return std::unexpected(table.error());
  std::vector<WinStorage> storages;
  for (const auto& [index, row] : *table) {
    // Size and Used count allocation units, not bytes. With Units 4096 and Size 1000 the storage
    // holds 4096 * 1000 = 4096000 bytes; the multiplication is left to the caller.
    storages.push_back(WinStorage{
        .Descr = GetSnmpString(Cell(row, kHrStorageDescr)),
        .Units = ReadNumber(Cell(row, kHrStorageAllocationUnits), kIntOrCounter),
        .Size = ReadNumber(Cell(row, kHrStorageSize), kIntCounterGauge),
        .Used = ReadNumber(Cell(row, kHrStorageUsed), kIntCounterGauge),
    });
  }
  return storages;
}

}  // namespace xelb::snmp
