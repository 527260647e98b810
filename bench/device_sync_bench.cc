// One SyncOneDevice of a real agent, split into its SNMP work and the rest (mostly store
// writes, one per port). Run inside the namespace that bench/device_sync_bench.py prepares:
//
//   xelb_device_sync_bench <agent address> <repeats>
//
// Prints one line per figure, in milliseconds (the median of the repeats):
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

  std::vector<double> snmp, first, repeat;
  for (int i = 0; i < repeats; ++i) {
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

    auto start = Clock::now();
    if (!sync.SyncOneDevice(*device)) return 1;
    first.push_back(millisSince(start));
    start = Clock::now();
    if (!sync.SyncOneDevice(*device)) return 1;
    repeat.push_back(millisSince(start));
    std::filesystem::remove_all(home);
  }
  std::printf("snmp_ms %.1f\nfirst_ms %.1f\nrepeat_ms %.1f\n", median(snmp), median(first), median(repeat));
  return 0;
}
