// The floor of one traffic polling run: the GetRequests of the ports' 64-bit octet counters that
// the poller sends (the ports of one device packed as snmp::GetPortsTraffic packs them: up to 30
// ports, a reply of about 1,400 bytes), pre-encoded, sent one after another and each reply
// waited for.
// Run inside the namespace of the agent:
//
//   xelb_poll_floor_bench <agent address> <repeats> <ifIndex>...
//
// Prints the duration of each pass in milliseconds, one per line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "floor_client.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <agent address> <repeats> <ifIndex>...\n", argv[0]);
    return 2;
  }
  const std::string ip = argv[1];
  const int repeats = std::max(1, std::atoi(argv[2]));
  std::vector<xelb::bench::Datagram> requests;
  std::vector<std::string> oids;
  size_t bytes = 64;  // the message around the bindings
  const auto flush = [&] {
    if (!oids.empty()) {
      requests.push_back(xelb::bench::encodeRequest(xelb::snmp::PduType::GetRequest, "public", oids,
                                                    int32_t(requests.size() + 1)));
    }
    oids.clear();
    bytes = 64;
  };
  for (int i = 3; i < argc; ++i) {
    const std::string in = ".1.3.6.1.2.1.31.1.1.1.6." + std::string(argv[i]);
    const std::string out = ".1.3.6.1.2.1.31.1.1.1.10." + std::string(argv[i]);
    const size_t portBytes = in.size() + 13 + out.size() + 13;
    if (oids.size() == 60 || (!oids.empty() && bytes + portBytes > 1400)) flush();
    oids.push_back(in);
    oids.push_back(out);
    bytes += portBytes;
  }
  flush();
  for (int pass = 0; pass < repeats; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    if (!xelb::bench::sendEach(ip, 161, requests)) {
      std::fprintf(stderr, "a request got no reply\n");
      return 1;
    }
    std::printf("%.2f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return 0;
}
