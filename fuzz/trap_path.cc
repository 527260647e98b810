// Fuzz target of the trap path, from datagram to alarm registry: the decoder, the trap handler
// and the registry over a throw-away store (a temporary home, removed at exit) holding two
// devices with a few ports each. The first input byte picks the sender (an inventory device or
// a stranger), the rest is the datagram. After every datagram the registry must still equal the
// "alarms" table, row for row. SNMPv3 datagrams pass through the trap port's security model
// first, with two trap users of fixed pass phrases (kFuzzTrapUsers): seeds made by snmptrap -v 3
// with them reach the handler.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/log.h"
#include "config/alarm_definitions.h"
#include "fault/alarm_cache.h"
#include "fault/trap_handler.h"
#include "snmp/ber.h"
#include "snmp/trap_security.h"
#include "store/store.h"

namespace {

using namespace xelb;

class CountingNotifier : public fault::AlarmNotifier {
 public:
  void Notify(const model::Alarm&) override { ++notified; }
  long notified = 0;
};

// Everything the handler needs, built once per process.
struct TrapPath {
  TrapPath() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xelb-fuzz-trap-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(std::filesystem::path(home) / "db");
    store.SetHome(home);
    // The definitions of the sample alarm.conf that traps raise.
    definitions.LoadText(
        "CordStart,Device cold start,major,device\nWarmStart,Device warm start,minor,device\n"
        "LinkDown,Link down,major,port\nAuthFailure,SNMP authentication failure,minor,device\n");
    for (std::string ip : {"127.0.0.1", "127.0.0.2"}) {
      model::Device device;
      device.IP = ip;
      device.Name = "sw-" + ip;
      store.SaveDevice(device);
      for (int index : {1, 2, 3, 1000000}) {
        model::Port port;
        port.ID = ip + ":" + std::to_string(index);
        port.Index = index;
        port.Name = "eth" + std::to_string(index);
        port.DeviceIP = ip;
        store.SavePort(port);
      }
    }
    registry.LoadAlarms();
    std::atexit([] { std::filesystem::remove_all(Get().home); });
  }
  static TrapPath& Get() {
    static TrapPath* path = new TrapPath();  // never destroyed: the atexit hook still needs it
    return *path;
  }

  std::string home;
  store::Store store;
  config::AlarmDefinitions definitions;
  CountingNotifier notifier;
  fault::AlarmCache registry{store, definitions, notifier};
  snmp::V3TrapSecurity security{std::string("\x80\x00\x00\x00\x05fuzz-engine", 16), 1, [] {
    std::vector<snmp::TrapUserKeys> users;
    users.push_back({.user = "fuzzsha", .auth = snmp::AuthProtocol::SHA, .priv = snmp::PrivProtocol::AES,
                     .authKey = *snmp::PasswordToKey(snmp::AuthProtocol::SHA, "fuzz-auth-phrase"),
                     .privKey = *snmp::PasswordToKey(snmp::AuthProtocol::SHA, "fuzz-priv-phrase")});
    users.push_back({.user = "fuzzmd5", .auth = snmp::AuthProtocol::MD5,
                     .authKey = *snmp::PasswordToKey(snmp::AuthProtocol::MD5, "fuzz-md5-phrase")});
    return users;
  }};
};

void checkRegistryEqualsTable(TrapPath& path) {
  std::vector<model::Alarm> rows;
  path.store.GetAll(rows);
  auto active = path.registry.GetAllAlarm();
  if (rows.size() != active.size()) std::abort();
  for (const auto& row : rows) {
    auto entry = active.find(row.ID);
    if (entry == active.end() || entry->second.Counter != row.Counter) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::SetLogSink([](std::string_view) {});  // the handler logs every trap
  TrapPath::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* senders[] = {"127.0.0.1", "127.0.0.2", "192.0.2.9", "::1"};
  TrapPath& path = TrapPath::Get();
  snmp::UdpAddress sender{senders[data[0] % 4], 40000};
  std::span<const uint8_t> datagram(data + 1, size - 1);
  std::optional<snmp::Message> message;
  if (auto version = snmp::PeekVersion(datagram); version && *version == 3) {
    message = path.security.Process(datagram).notification;
  } else if (auto decoded = snmp::DecodeMessage(datagram)) {
    message = std::move(*decoded);
  }
  if (!message) return 0;
  fault::registDeviceTrapHandler(path.store, path.registry, *message, sender);
  checkRegistryEqualsTable(path);
  return 0;
}
