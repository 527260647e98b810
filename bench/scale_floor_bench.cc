// The floor of a run over many devices of the scale agent: the exchanges that the run makes with
// each device, encoded once (every simulated device has the same tables, so the same requests
// serve them all), sent device after device by a few client threads, each waiting only for each
// reply. Run inside the namespace where xelb_scale_agent answers:
//
//   xelb_scale_floor_bench sync|poll FIRST_ADDRESS DEVICES INTERFACES MONITORED_PER_DEVICE THREADS
//
// sync: the exchanges of one synchronisation (system group; the walks of the 8 interface
// columns, of the address table, of the BGP peer table and of the LLDP neighbours; the local AS). poll: one GetRequest
// of the 64-bit counters of the device's monitored ports. Prints "seconds <wall time>".
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "floor_client.h"

namespace {

using namespace xelb;

// The GetBulk requests of a column walk over `rows` rows numbered 1..rows.
void appendColumnWalks(std::vector<bench::Datagram>& out, const std::vector<std::string>& columns, uint32_t rows) {
  for (const std::string& column : columns) {
    out.push_back(bench::encodeRequest(snmp::PduType::GetBulkRequest, "public", {column}, int32_t(out.size())));
    for (uint32_t taken = snmp::kMaxRepetitions; taken <= rows; taken += snmp::kMaxRepetitions) {
      out.push_back(bench::encodeRequest(snmp::PduType::GetBulkRequest, "public",
                                         {column + "." + std::to_string(taken)}, int32_t(out.size())));
    }
  }
}

std::vector<bench::Datagram> syncExchanges(uint32_t interfaces) {
  std::vector<bench::Datagram> out;
  out.push_back(bench::encodeRequest(snmp::PduType::GetRequest, "public",
                                     {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.3.0",
                                      ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.6.0",
                                      ".1.3.6.1.2.1.1.7.0"},
                                     1));
  std::vector<std::string> interfaceColumns;
  for (int column : {1, 2, 7, 8, 4, 5, 3, 6}) interfaceColumns.push_back(".1.3.6.1.2.1.2.2.1." + std::to_string(column));
  appendColumnWalks(out, interfaceColumns, interfaces);
  appendColumnWalks(out, {".1.3.6.1.2.1.4.20.1.1", ".1.3.6.1.2.1.4.20.1.2"}, 1);
  out.push_back(bench::encodeRequest(snmp::PduType::GetRequest, "public", {".1.3.6.1.2.1.15.2.0"}, 2));
  appendColumnWalks(out,
                    {".1.3.6.1.2.1.15.3.1.5", ".1.3.6.1.2.1.15.3.1.7", ".1.3.6.1.2.1.15.3.1.9",
                     ".1.3.6.1.2.1.15.3.1.4", ".1.3.6.1.2.1.15.3.1.2"},
                    0);
  // The LLDP neighbours (the simulated devices report none, so one request a column).
  appendColumnWalks(out,
                    {".1.0.8802.1.1.2.1.4.1.1.4", ".1.0.8802.1.1.2.1.4.1.1.5", ".1.0.8802.1.1.2.1.4.1.1.6",
                     ".1.0.8802.1.1.2.1.4.1.1.7", ".1.0.8802.1.1.2.1.4.1.1.8", ".1.0.8802.1.1.2.1.4.1.1.9"},
                    0);
  return out;
}

std::vector<bench::Datagram> pollExchanges(uint32_t monitored) {
  std::vector<std::string> oids;
  for (uint32_t i = 1; i <= monitored; ++i) {
    oids.push_back(".1.3.6.1.2.1.31.1.1.1.6." + std::to_string(i));
    oids.push_back(".1.3.6.1.2.1.31.1.1.1.10." + std::to_string(i));
  }
  return {bench::encodeRequest(snmp::PduType::GetRequest, "public", oids, 1)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s sync|poll FIRST_ADDRESS DEVICES INTERFACES MONITORED_PER_DEVICE THREADS\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  in_addr first{};
  if ((mode != "sync" && mode != "poll") || ::inet_pton(AF_INET, argv[2], &first) != 1) return 2;
  const uint32_t devices = std::strtoul(argv[3], nullptr, 10);
  const uint32_t interfaces = std::strtoul(argv[4], nullptr, 10);
  const uint32_t monitored = std::strtoul(argv[5], nullptr, 10);
  const uint32_t threads = std::max(1ul, std::strtoul(argv[6], nullptr, 10));
  const std::vector<bench::Datagram> exchanges = mode == "sync" ? syncExchanges(interfaces) : pollExchanges(monitored);

  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> lost{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (uint32_t t = 0; t < threads; ++t) {
    clients.emplace_back([&] {
      char text[INET_ADDRSTRLEN];
      for (uint32_t device = next++; device < devices; device = next++) {
        in_addr address{htonl(ntohl(first.s_addr) + device)};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        if (!bench::sendEach(text, 161, exchanges)) ++lost;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("exchanges_per_device %zu\nseconds %.3f\nlost %u\n", exchanges.size(), seconds, lost.load());
  return lost == 0 ? 0 : 1;
}
