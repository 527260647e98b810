// One SyncOneDevice of a real agent, split into its SNMP work and the rest (mostly the store
// write of its ports, one transaction). Run inside the namespace that
// bench/device_sync_bench.py prepares:
//
//   xelb_device_sync_bench <agent address> <repeats>
//
// Prints one line per figure, in milliseconds: the median of the repeats, then the fastest and
// the slowest:
//   floor_ms     every exchange of one synchronisation, pre-encoded, sent and waited for
//   snmp_ms      the SNMP requests of one synchronisation, made through the same client
//   first_ms     SyncOneDevice on an empty store (every port inserted)
//   repeat_ms    SyncOneDevice again (every port updated)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/device_types.h"
#include "floor_client.h"
#include "resource/device_sync.h"
#include "resource/discover.h"
#include "snmp/client.h"
#include "store/store.h"

namespace {

using namespace xelb;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The requests of one synchronisation, without the store.
double snmpOnly(snmp::Client& client, const std::string& ip) {
  const snmp::SNMPParam param{"public", "", ""};
  const auto start = Clock::now();
  auto info = client.GetDeviceInfo(ip, param);
  auto ports = client.GetPortsInformation(ip, param);
  auto addresses = client.GetIPTable(ip, param);
  auto localAs = client.GetOneIntOID(ip, ".1.3.6.1.2.1.15.2.0", param);
  auto peers = client.GetBGPPeerTable(ip, param);
  const double elapsed = millisSince(start);
  if (!info || !ports || !addresses || !localAs || !peers) {
    std::fprintf(stderr, "an SNMP request failed\n");
    std::exit(1);
  }
  std::fprintf(stderr, "interfaces read: %zu, addresses: %zu\n", ports->size(), addresses->size());
  return elapsed;
}

// The exchanges of one synchronisation, encoded once: the system group, the interface, address
// and BGP peer walks (as long as the agent's tables are now) and the local AS.
std::vector<bench::Datagram> syncExchanges(const std::string& ip) {
  const snmp::SNMPParam param{"public", "", ""};
  const std::vector<std::string> system = {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.3.0",
                                           ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.6.0",
                                           ".1.3.6.1.2.1.1.7.0"};
  const std::vector<std::string> interfaces = {".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.2", ".1.3.6.1.2.1.2.2.1.7",
                                               ".1.3.6.1.2.1.2.2.1.8", ".1.3.6.1.2.1.2.2.1.4", ".1.3.6.1.2.1.2.2.1.5",
                                               ".1.3.6.1.2.1.2.2.1.3", ".1.3.6.1.2.1.2.2.1.6"};
  const std::vector<std::string> addresses = {".1.3.6.1.2.1.4.20.1.1", ".1.3.6.1.2.1.4.20.1.2"};
  const std::vector<std::string> peers = {".1.3.6.1.2.1.15.3.1.5", ".1.3.6.1.2.1.15.3.1.7", ".1.3.6.1.2.1.15.3.1.9",
                                          ".1.3.6.1.2.1.15.3.1.4", ".1.3.6.1.2.1.15.3.1.2"};
  std::vector<bench::Datagram> out;
  out.push_back(bench::encodeRequest(snmp::PduType::GetRequest, "public", system, 1));
  bench::appendWalk(out, "public", interfaces, snmp::GetTable(ip, param, interfaces).value_or(snmp::TableResult{}));
  bench::appendWalk(out, "public", addresses, snmp::GetTable(ip, param, addresses).value_or(snmp::TableResult{}));
  out.push_back(bench::encodeRequest(snmp::PduType::GetRequest, "public", {".1.3.6.1.2.1.15.2.0"}, 2));
  bench::appendWalk(out, "public", peers, snmp::GetTable(ip, param, peers).value_or(snmp::TableResult{}));
  return out;
}

void print(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%s %.2f\n%s_min %.2f\n%s_max %.2f\n", name, median(values), name, values.front(), name, values.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <agent address> <repeats>\n", argv[0]);
    return 2;
  }
  const std::string ip = argv[1];
  const int repeats = std::max(1, std::atoi(argv[2]));
  catalog::DeviceTypes catalogue;
  catalogue.initDeviceTypes();
  snmp::AgentClient client(catalogue);

  const std::vector<bench::Datagram> exchanges = syncExchanges(ip);
  std::fprintf(stderr, "exchanges of one synchronisation: %zu\n", exchanges.size());
  std::vector<double> floor, snmp, first, repeat;
  for (int i = 0; i < repeats; ++i) {
    auto start = Clock::now();
    if (!bench::sendEach(ip, 161, exchanges)) {
      std::fprintf(stderr, "a floor exchange got no reply\n");
      return 1;
    }
    floor.push_back(millisSince(start));
    snmp.push_back(snmpOnly(client, ip));

    char pattern[] = "/tmp/xelb-sync-bench-XXXXXX";
    const std::string home = mkdtemp(pattern);
    std::filesystem::create_directory(home + "/db");
    store::Store store(home);
    resource::DeviceSync sync(store, client, catalogue);
    std::optional<model::Device> device = resource::DiscoverDevice(ip, client, store.Tables().deviceNameCache);
    if (!device) {
      std::fprintf(stderr, "the agent does not answer\n");
      return 1;
    }
    (void)store.AddDevice(*device);

    start = Clock::now();
    if (!sync.SyncOneDevice(*device)) return 1;
    first.push_back(millisSince(start));
    start = Clock::now();
    if (!sync.SyncOneDevice(*device)) return 1;
    repeat.push_back(millisSince(start));
    std::filesystem::remove_all(home);
  }
  print("floor_ms", floor);
  print("snmp_ms", snmp);
  print("first_ms", first);
  print("repeat_ms", repeat);
  return 0;
}
