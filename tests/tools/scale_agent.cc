// A simulated SNMPv2c agent for many devices at once, for scale tests and benchmarks: one UDP
// socket answers for every address of a range (127.1.0.1 and the 9,999 after it by default),
// each address a device of its own with the same shape and values of its own.
//
//   xelb_scale_agent [--first ADDRESS] [--count N] [--interfaces N] [--community TEXT]
//                    [--port N] [--silent-every N] [--silent ADDRESS,...] [--no-hc]
//
// Each device has the system group, ifNumber, ifTable (ifIndex, ifDescr "eth<i>", ifType 6,
// ifMtu 1500, ifSpeed 1 Gbit/s, ifPhysAddress 02:<device index>:00:<i>, ifAdminStatus up,
// ifOperStatus down on every fifth interface, ifInOctets/ifOutOctets), ipAddrTable (the device's
// own address on ifIndex 1) and ifXTable (ifName, ifHCInOctets/ifHCOutOctets, ifHighSpeed).
// The octet counters grow with time at a rate of their own per interface; the 32-bit ones are
// the 64-bit ones modulo 2^32. --no-hc leaves out the 64-bit counters, as an agent of an older
// device does. Silent devices (every Nth, counted from the first, or the listed addresses) never
// answer; nor does the agent to another community or to an address outside the range.
//
// GetRequest, GetNextRequest and GetBulkRequest are answered as net-snmp's agent answers them:
// noSuchObject / noSuchInstance for a missing object, endOfMibView past the last one, a bulk
// reply ending early when every repetition has reached the end or the reply would pass 65,000
// bytes. Object names and values that do not change are encoded once at start. Prints "ready"
// on standard output once it listens; runs until killed.
//
// The socket listens on 0.0.0.0: run it in a network namespace of its own (port 161 is fixed),
// where all of 127.0.0.0/8 is the loopback's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/ber.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<uint32_t>;
using namespace xelb;

// --- BER writing ---------------------------------------------------------------------------

void appendLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t digits[8];
  int count = 0;
  for (; length > 0; length >>= 8) digits[count++] = static_cast<uint8_t>(length);
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count > 0) out.push_back(digits[--count]);
}

void appendTlv(Bytes& out, uint8_t tag, std::span<const uint8_t> contents) {
  out.push_back(tag);
  appendLength(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
}

void appendInteger(Bytes& out, uint8_t tag, int64_t value) {
  uint8_t digits[8];
  int count = 0;
  // The shortest two's complement form: drop leading bytes that only repeat the sign.
  for (int shift = 56; shift >= 0; shift -= 8) digits[count++] = static_cast<uint8_t>(value >> shift);
  int start = 0;
  while (start < 7 && ((digits[start] == 0x00 && !(digits[start + 1] & 0x80)) ||
                       (digits[start] == 0xFF && (digits[start + 1] & 0x80)))) {
    ++start;
  }
  appendTlv(out, tag, std::span<const uint8_t>(digits + start, count - start));
}

void appendUnsigned(Bytes& out, uint8_t tag, uint64_t value) {
  uint8_t digits[9];
  int count = 0;
  for (uint64_t rest = value; rest > 0; rest >>= 8) ++count;
  if (count == 0) count = 1;
  int length = count;
  if ((value >> (8 * (count - 1))) & 0x80) ++length;  // a leading zero keeps it positive
  for (int i = 0; i < length; ++i) digits[length - 1 - i] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
  appendTlv(out, tag, std::span<const uint8_t>(digits, length));
}

void appendText(Bytes& out, uint8_t tag, std::string_view text) {
  appendTlv(out, tag, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes encodeOid(const Arcs& arcs) {
  Bytes contents;
  auto base128 = [&](uint32_t value) {
    uint8_t digits[5];
    int count = 0;
    do {
      digits[count++] = value & 0x7F;
      value >>= 7;
    } while (value > 0);
    while (count > 1) contents.push_back(digits[--count] | 0x80);
    contents.push_back(digits[0]);
  };
  base128(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
  Bytes out;
  appendTlv(out, 0x06, contents);
  return out;
}

// --- The objects of a device -----------------------------------------------------------------

enum class Kind { kStatic, kUpTime, kSysName, kMac, kIn32, kOut32, kInHC, kOutHC, kOwnAddress };

struct Object {
  Arcs arcs;
  Bytes name;   // the encoded OID
  Kind kind = Kind::kStatic;
  Bytes value;  // the encoded value of a kStatic object
  uint32_t interface = 0;
};

struct Settings {
  uint32_t first = 0;  // host order
  uint32_t count = 10000;
  uint32_t interfaces = 48;
  std::string community = "public";
  uint16_t port = 161;
  uint32_t silentEvery = 0;
  std::set<uint32_t> silent;  // host order
  bool withHC = true;
};

const Arcs kSystem = {1, 3, 6, 1, 2, 1, 1};
const Arcs kIfTableEntry = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const Arcs kIpAddrEntry = {1, 3, 6, 1, 2, 1, 4, 20, 1};
const Arcs kIfXEntry = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1};

Arcs child(Arcs arcs, std::initializer_list<uint32_t> more) {
  arcs.insert(arcs.end(), more);
  return arcs;
}

class Mib {
 public:
  explicit Mib(const Settings& settings) : settings_(settings), start_(std::chrono::steady_clock::now()) {
    addText(child(kSystem, {1, 0}), "Linux scale-agent 6.1.0-simulated x86_64");
    Bytes sysObjectId = encodeOid({1, 3, 6, 1, 4, 1, 8072, 3, 2, 10});
    add(child(kSystem, {2, 0}), Kind::kStatic, sysObjectId);
    add(child(kSystem, {3, 0}), Kind::kUpTime);
    addText(child(kSystem, {4, 0}), "ops@example.test");
    add(child(kSystem, {5, 0}), Kind::kSysName);
    addText(child(kSystem, {6, 0}), "scale lab");
    addInteger(child(kSystem, {7, 0}), 0x02, 72);
    addInteger({1, 3, 6, 1, 2, 1, 2, 1, 0}, 0x02, settings.interfaces);
    for (uint32_t column : {1, 2, 3, 4, 5, 6, 7, 8, 10, 16}) {
      for (uint32_t i = 1; i <= settings.interfaces; ++i) addInterfaceColumn(column, i);
    }
    for (uint32_t column : {1, 6, 10, 15}) {
      if (!settings.withHC && (column == 6 || column == 10)) continue;
      for (uint32_t i = 1; i <= settings.interfaces; ++i) {
        const Arcs arcs = child(kIfXEntry, {column, i});
        if (column == 1) addText(arcs, "eth" + std::to_string(i));
        if (column == 6) add(arcs, Kind::kInHC, {}, i);
        if (column == 10) add(arcs, Kind::kOutHC, {}, i);
        if (column == 15) addInteger(arcs, 0x42, 1000);
      }
    }
    std::sort(objects_.begin(), objects_.end(), [](const Object& a, const Object& b) { return a.arcs < b.arcs; });
  }

  // The device's own objects beside the shared ones: its ipAddrTable row, named by its address.
  std::vector<Object> AddressRow(uint32_t address) const {
    const uint32_t a = address >> 24, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF, d = address & 0xFF;
    std::vector<Object> row(3);
    for (uint32_t column = 1; column <= 3; ++column) {
      Object& object = row[column - 1];
      object.arcs = child(kIpAddrEntry, {column, a, b, c, d});
      object.name = encodeOid(object.arcs);
    }
    row[0].kind = Kind::kOwnAddress;
    appendInteger(row[1].value, 0x02, 1);
    const uint8_t mask[4] = {255, 0, 0, 0};
    appendTlv(row[2].value, 0x40, mask);
    return row;
  }

  // The object named exactly `arcs`, or nullptr.
  const Object* Find(const Arcs& arcs, const std::vector<Object>& own) const {
    auto found = std::lower_bound(objects_.begin(), objects_.end(), arcs,
                                  [](const Object& object, const Arcs& key) { return object.arcs < key; });
    if (found != objects_.end() && found->arcs == arcs) return &*found;
    for (const Object& object : own)
      if (object.arcs == arcs) return &object;
    return nullptr;
  }

  // The first object after `arcs`, or nullptr at the end of the view.
  const Object* Next(const Arcs& arcs, const std::vector<Object>& own) const {
    auto found = std::upper_bound(objects_.begin(), objects_.end(), arcs,
                                  [](const Arcs& key, const Object& object) { return key < object.arcs; });
    const Object* next = found != objects_.end() ? &*found : nullptr;
    for (const Object& object : own) {
      if (arcs < object.arcs && (next == nullptr || object.arcs < next->arcs)) next = &object;
    }
    return next;
  }

  // Whether `arcs` names an instance of an object type that the device has (noSuchInstance)
  // rather than no object type at all (noSuchObject).
  bool KnowsObjectType(const Arcs& arcs) const {
    if (arcs.size() < 2) return false;
    const Arcs type(arcs.begin(), arcs.end() - 1);
    const Object* next = Next(type, {});
    return next != nullptr && next->arcs.size() > type.size() && std::equal(type.begin(), type.end(), next->arcs.begin());
  }

  // Appends the value of `object` for the device `index` (0-based) at `address`.
  void AppendValue(Bytes& out, const Object& object, uint32_t index, uint32_t address) const {
    const uint64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start_).count();
    switch (object.kind) {
      case Kind::kStatic:
        out.insert(out.end(), object.value.begin(), object.value.end());
        return;
      case Kind::kUpTime:
        appendUnsigned(out, 0x43, (millis / 10) & 0xFFFFFFFF);
        return;
      case Kind::kSysName:
        appendText(out, 0x04, "sim" + std::to_string(index + 1));
        return;
      case Kind::kMac: {
        const uint8_t mac[6] = {0x02, uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index), 0x00,
                                uint8_t(object.interface)};
        appendTlv(out, 0x04, mac);
        return;
      }
      case Kind::kIn32:
        appendUnsigned(out, 0x41, inOctets(index, object.interface, millis) & 0xFFFFFFFF);
        return;
      case Kind::kOut32:
        appendUnsigned(out, 0x41, outOctets(index, object.interface, millis) & 0xFFFFFFFF);
        return;
      case Kind::kInHC:
        appendUnsigned(out, 0x46, inOctets(index, object.interface, millis));
        return;
      case Kind::kOutHC:
        appendUnsigned(out, 0x46, outOctets(index, object.interface, millis));
        return;
      case Kind::kOwnAddress: {
        const uint8_t bytes[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                  uint8_t(address)};
        appendTlv(out, 0x40, bytes);
        return;
      }
    }
  }

 private:
  // Every interface moves 1 to 10 Mbit/s in and half of it out, from a start of its own.
  static uint64_t inOctets(uint32_t index, uint32_t interface, uint64_t millis) {
    const uint64_t rate = 125'000 * (interface % 10 + 1);
    return (uint64_t(index) + 1) * 1'000'003'000ULL + uint64_t(interface) * 7'919'000 + rate * millis / 1000;
  }
  static uint64_t outOctets(uint32_t index, uint32_t interface, uint64_t millis) {
    return inOctets(index, interface, millis) / 2;
  }

  void add(const Arcs& arcs, Kind kind, Bytes value = {}, uint32_t interface = 0) {
    objects_.push_back(Object{arcs, encodeOid(arcs), kind, std::move(value), interface});
  }
  void addText(const Arcs& arcs, std::string_view text) {
    Bytes value;
    appendText(value, 0x04, text);
    add(arcs, Kind::kStatic, std::move(value));
  }
  void addInteger(const Arcs& arcs, uint8_t tag, int64_t number) {
    Bytes value;
    appendInteger(value, tag, number);
    add(arcs, Kind::kStatic, std::move(value));
  }
  void addInterfaceColumn(uint32_t column, uint32_t i) {
    const Arcs arcs = child(kIfTableEntry, {column, i});
    switch (column) {
      case 1: return addInteger(arcs, 0x02, i);
      case 2: return addText(arcs, "eth" + std::to_string(i));
      case 3: return addInteger(arcs, 0x02, 6);
      case 4: return addInteger(arcs, 0x02, 1500);
      case 5: return addInteger(arcs, 0x42, 1'000'000'000);
      case 6: return add(arcs, Kind::kMac, {}, i);
      case 7: return addInteger(arcs, 0x02, 1);
      case 8: return addInteger(arcs, 0x02, i % 5 == 0 ? 2 : 1);
      case 10: return add(arcs, Kind::kIn32, {}, i);
      case 16: return add(arcs, Kind::kOut32, {}, i);
    }
  }

  const Settings& settings_;
  const std::chrono::steady_clock::time_point start_;
  std::vector<Object> objects_;  // the objects every device has, in OID order
};

// --- Answering -----------------------------------------------------------------------------

constexpr size_t kMaxReply = 65000;

class Responder {
 public:
  Responder(const Settings& settings, const Mib& mib) : settings_(settings), mib_(mib) {}

  // The reply to `datagram` sent to `address` (host order), or empty when none is due.
  Bytes Answer(std::span<const uint8_t> datagram, uint32_t address) const {
    if (address < settings_.first || address - settings_.first >= settings_.count) return {};
    const uint32_t index = address - settings_.first;
    if (settings_.silentEvery > 0 && (index + 1) % settings_.silentEvery == 0) return {};
    if (settings_.silent.contains(address)) return {};
    auto request = snmp::DecodeMessage(datagram);
    if (!request || request->version != snmp::Version::V2c || request->community != settings_.community) return {};

    std::vector<Arcs> names;
    for (const snmp::Variable& variable : request->variables) {
      auto arcs = snmp::ParseOid(variable.oid);
      if (!arcs) return {};
      names.push_back(std::move(*arcs));
    }
    const std::vector<Object> own = mib_.AddressRow(address);
    Bytes bindings;
    switch (request->pduType) {
      case snmp::PduType::GetRequest:
        for (const Arcs& name : names) appendExact(bindings, name, own, index, address);
        break;
      case snmp::PduType::GetNextRequest:
        for (const Arcs& name : names) appendNext(bindings, name, own, index, address);
        break;
      case snmp::PduType::GetBulkRequest:
        appendBulk(bindings, names, std::clamp<int32_t>(request->errorStatus, 0, int32_t(names.size())),
                   std::max<int32_t>(request->errorIndex, 0), own, index, address);
        break;
      default:
        return {};
    }
    return reply(*request, bindings);
  }

 private:
  void appendBinding(Bytes& out, const Bytes& name, const Bytes& value) const {
    out.push_back(0x30);
    appendLength(out, name.size() + value.size());
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), value.begin(), value.end());
  }
  void appendObject(Bytes& out, const Object& object, uint32_t index, uint32_t address) const {
    Bytes value;
    mib_.AppendValue(value, object, index, address);
    appendBinding(out, object.name, value);
  }
  void appendException(Bytes& out, const Arcs& name, uint8_t tag) const {
    appendBinding(out, encodeOid(name), Bytes{tag, 0x00});
  }
  void appendExact(Bytes& out, const Arcs& name, const std::vector<Object>& own, uint32_t index,
                   uint32_t address) const {
    if (const Object* object = mib_.Find(name, own)) return appendObject(out, *object, index, address);
    appendException(out, name, mib_.KnowsObjectType(name) ? 0x81 : 0x80);
  }
  // False when the view had ended (endOfMibView appended).
  bool appendNext(Bytes& out, const Arcs& name, const std::vector<Object>& own, uint32_t index,
                  uint32_t address) const {
    if (const Object* object = mib_.Next(name, own)) {
      appendObject(out, *object, index, address);
      return true;
    }
    appendException(out, name, 0x82);
    return false;
  }
  void appendBulk(Bytes& out, const std::vector<Arcs>& names, int32_t nonRepeaters, int32_t maxRepetitions,
                  const std::vector<Object>& own, uint32_t index, uint32_t address) const {
    for (int32_t i = 0; i < nonRepeaters; ++i) appendNext(out, names[i], own, index, address);
    std::vector<Arcs> cursors(names.begin() + nonRepeaters, names.end());
    for (int32_t repetition = 0; repetition < maxRepetitions && !cursors.empty(); ++repetition) {
      const size_t before = out.size();
      bool anyLeft = false;
      for (Arcs& cursor : cursors) {
        const Object* object = mib_.Next(cursor, own);
        if (object != nullptr) {
          appendObject(out, *object, index, address);
          cursor = object->arcs;
          anyLeft = true;
        } else {
          appendException(out, cursor, 0x82);
        }
      }
      if (out.size() > kMaxReply) {
        out.resize(before);
        return;
      }
      if (!anyLeft) return;
    }
  }

  Bytes reply(const snmp::Message& request, const Bytes& bindings) const {
    Bytes pdu;
    appendInteger(pdu, 0x02, request.requestId);
    appendInteger(pdu, 0x02, 0);
    appendInteger(pdu, 0x02, 0);
    appendTlv(pdu, 0x30, bindings);
    Bytes message;
    appendInteger(message, 0x02, 1);
    appendText(message, 0x04, request.community);
    appendTlv(message, 0xA2, pdu);
    Bytes out;
    appendTlv(out, 0x30, message);
    return out;
  }

  const Settings& settings_;
  const Mib& mib_;
};

// --- The socket ----------------------------------------------------------------------------

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--first ADDRESS] [--count N] [--interfaces N] [--community TEXT] [--port N]\n"
               "          [--silent-every N] [--silent ADDRESS,...] [--no-hc]\n",
               program);
  std::exit(2);
}

uint32_t parseAddress(const char* program, const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) usage(program);
  return ntohl(address.s_addr);
}

Settings parseSettings(int argc, char** argv) {
  Settings settings;
  settings.first = parseAddress(argv[0], "127.1.0.1");
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-hc") {
      settings.withHC = false;
      continue;
    }
    if (i + 1 >= argc) usage(argv[0]);
    const std::string value = argv[++i];
    const auto number = [&] {
      char* end = nullptr;
      const unsigned long parsed = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || parsed > 0xFFFFFFFFUL) usage(argv[0]);
      return static_cast<uint32_t>(parsed);
    };
    if (flag == "--first") {
      settings.first = parseAddress(argv[0], value);
    } else if (flag == "--count") {
      settings.count = number();
    } else if (flag == "--interfaces") {
      settings.interfaces = number();
    } else if (flag == "--community") {
      settings.community = value;
    } else if (flag == "--port") {
      settings.port = static_cast<uint16_t>(number());
    } else if (flag == "--silent-every") {
      settings.silentEvery = number();
    } else if (flag == "--silent") {
      for (size_t start = 0; start <= value.size();) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) settings.silent.insert(parseAddress(argv[0], value.substr(start, end - start)));
        start = end + 1;
      }
    } else {
      usage(argv[0]);
    }
  }
  return settings;
}

int openSocket(const Settings& settings) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int buffer = 8 << 20;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(settings.port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("xelb_scale_agent: socket");
    std::exit(1);
  }
  // Bigger queues ride out the bursts of thousands of devices read at once (best effort).
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  return fd;
}

// Receives one request: its bytes, sender and the address it was sent to (host order).
ssize_t receive(int fd, Bytes& buffer, sockaddr_in& sender, uint32_t& destination) {
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(fd, &message, 0);
  destination = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      destination = ntohl(info.ipi_addr.s_addr);
    }
  }
  return size;
}

// Sends `reply` to `sender` from `source` (host order), the address the request went to, so that
// a client's connected socket takes it.
void send(int fd, const Bytes& reply, const sockaddr_in& sender, uint32_t source) {
  iovec data{const_cast<uint8_t*>(reply.data()), reply.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&sender);
  message.msg_namelen = sizeof sender;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = htonl(source);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  (void)::sendmsg(fd, &message, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parseSettings(argc, argv);
  const Mib mib(settings);
  const Responder responder(settings, mib);
  const int fd = openSocket(settings);
  std::printf("ready\n");
  std::fflush(stdout);
  Bytes buffer(65536);
  for (;;) {
    sockaddr_in sender{};
    uint32_t destination = 0;
    const ssize_t size = receive(fd, buffer, sender, destination);
    if (size <= 0) continue;
    const Bytes reply = responder.Answer(std::span<const uint8_t>(buffer.data(), size_t(size)), destination);
    if (!reply.empty()) send(fd, reply, sender, destination);
  }
}
