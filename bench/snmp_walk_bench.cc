// The column walk against a real agent: GetTable of the eight ifTable columns that
// GetPortsInformation reads, on an snmpd serving 1000 veth interfaces (plus lo), measured in the
// same run as
//   (a) Debian's snmpbulkwalk -v2c -Cr50, once per column (it walks one OID per run), and
//   (b) a floor client that sends the very GetBulk exchanges of the walk, pre-encoded, and only
//       waits for each reply (no decoding, no table): the agent's and the kernel's share.
// Prints the median of each over the rounds and the ratios. Needs root (own network namespace).
//
//   xelb_snmp_walk_bench [rounds]
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "snmp/session.h"
#include "snmp/walk.h"
#include "snmpd_env.h"

namespace xelb::snmp {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kColumns = {
    ".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.2", ".1.3.6.1.2.1.2.2.1.7", ".1.3.6.1.2.1.2.2.1.8",
    ".1.3.6.1.2.1.2.2.1.4", ".1.3.6.1.2.1.2.2.1.5", ".1.3.6.1.2.1.2.2.1.3", ".1.3.6.1.2.1.2.2.1.6"};
const SNMPParam kParam{.Community = "public"};

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread in milliseconds (user and system).
double threadCpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The OIDs the walk asks for: each column, then the last row of every full reply of 50.
std::vector<std::string> walkRequests(const TableResult& table) {
  std::vector<std::string> rows;
  for (const auto& [index, row] : table) rows.push_back(index);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return CompareOids(a, b) < 0; });
  std::vector<std::string> asked;
  for (const std::string& column : kColumns) {
    asked.push_back(column);
    for (size_t taken = kMaxRepetitions; taken <= rows.size(); taken += kMaxRepetitions) {
      asked.push_back(column + "." + rows[taken - 1]);
    }
  }
  return asked;
}

std::vector<std::vector<uint8_t>> encodeRequests(const std::vector<std::string>& oids) {
  std::vector<std::vector<uint8_t>> datagrams;
  int32_t id = 1000;
  for (const std::string& oid : oids) {
    Message request;
    request.community = kParam.Community;
    request.pduType = PduType::GetBulkRequest;
    request.requestId = id++;
    request.errorStatus = kNonRepeaters;
    request.errorIndex = kMaxRepetitions;
    request.variables.push_back(NullVariable(oid));
    datagrams.push_back(EncodeMessage(request).value());
  }
  return datagrams;
}

// Sends each request and waits for one reply to it; returns false on a lost reply.
bool floorWalk(const std::vector<std::vector<uint8_t>>& requests) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(161);
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
  std::vector<uint8_t> buffer(65536);
  bool complete = true;
  for (const auto& request : requests) {
    ::send(fd, request.data(), request.size(), 0);
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 2000) <= 0 || ::recv(fd, buffer.data(), buffer.size(), 0) <= 0) {
      complete = false;
      break;
    }
  }
  ::close(fd);
  return complete;
}

int run(int rounds) {
  if (std::string error = agent::EnterPrivateNetwork(); !error.empty()) {
    std::fprintf(stderr, "%s (run as root)\n", error.c_str());
    return 1;
  }
  std::vector<std::string> batch;
  for (int i = 0; i < 500; ++i) {
    batch.push_back(fmt::format("link add b{}a type veth peer name b{}b", i, i));
    batch.push_back(fmt::format("link set b{}a up", i));
    batch.push_back(fmt::format("link set b{}b up", i));
  }
  if (agent::IpBatch(batch) != 0) return 1;
  std::string dir = agent::MakeTempDir();
  int status = 0;
  {
    agent::Snmpd snmpd(dir, "bench", "udp:127.0.0.1:161", {"sysName bench-agent"});
    if (!snmpd.WaitUntilAnswering("127.0.0.1", "161")) {
      std::fprintf(stderr, "the agent does not answer\n");
      return 1;
    }
    auto table = GetTable("127.0.0.1", kParam, kColumns);
    if (!table || table->size() < 1001) {
      std::fprintf(stderr, "ifTable incomplete: %s\n", table ? std::to_string(table->size()).c_str() : table.error().text.c_str());
      return 1;
    }
    auto requests = encodeRequests(walkRequests(*table));
    std::fprintf(stderr, "agent ready: %zu rows, %zu GetBulk exchanges per walk\n", table->size(), requests.size());

    std::vector<double> ours, bulkwalk, floor, oursCpu, floorCpu;
    auto walkOurs = [&] {
      auto start = Clock::now();
      double cpu = threadCpuMilliseconds();
      auto walked = GetTable("127.0.0.1", kParam, kColumns);
      ours.push_back(millisecondsSince(start));
      oursCpu.push_back(threadCpuMilliseconds() - cpu);
      if (!walked || walked->size() != table->size()) status = 1;
    };
    auto walkFloor = [&] {
      auto start = Clock::now();
      double cpu = threadCpuMilliseconds();
      if (!floorWalk(requests)) status = 1;
      floor.push_back(millisecondsSince(start));
      floorCpu.push_back(threadCpuMilliseconds() - cpu);
    };
    for (int round = 0; round < rounds; ++round) {
      // The agent reloads its interface cache every few seconds, and the walk that comes first
      // after that pays for it: alternate who goes first.
      if (round % 2) {
        walkFloor();
        walkOurs();
      } else {
        walkOurs();
        walkFloor();
      }
      auto start = Clock::now();
      for (const std::string& column : kColumns) {
        if (agent::Run({"snmpbulkwalk", "-v2c", "-c", "public", "-Cr50", "-On", "127.0.0.1", column}) != 0) status = 1;
      }
      bulkwalk.push_back(millisecondsSince(start));
    }
    double a = median(ours), b = median(bulkwalk), c = median(floor);
    std::vector<double> pairedRatios;
    for (size_t i = 0; i < ours.size(); ++i) pairedRatios.push_back(ours[i] / floor[i]);
    std::printf("GetTable of 8 ifTable columns, %zu rows, %d rounds (medians)\n", table->size(), rounds);
    std::printf("  xelb GetTable          %8.1f ms\n", a);
    std::printf("  snmpbulkwalk -Cr50 x8  %8.1f ms   (xelb / snmpbulkwalk = %.2f)\n", b, a / b);
    std::printf("  floor client           %8.1f ms   (xelb / floor = %.2f)\n", c, a / c);
    std::printf("  client CPU time: xelb %.1f ms, floor %.1f ms\n", median(oursCpu), median(floorCpu));
    // On a shared machine the medians carry other processes' load; the fastest rounds and the
    // ratio within each round (the two walks run back to back) show the client's own share.
    std::printf("  fastest round: xelb %.1f ms, floor %.1f ms (%.2f); median of per-round ratios %.2f\n",
                *std::min_element(ours.begin(), ours.end()), *std::min_element(floor.begin(), floor.end()),
                *std::min_element(ours.begin(), ours.end()) / *std::min_element(floor.begin(), floor.end()),
                median(pairedRatios));
    std::printf("  spread: xelb %.1f-%.1f ms, floor %.1f-%.1f ms, snmpbulkwalk %.1f-%.1f ms\n",
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
                *std::min_element(floor.begin(), floor.end()), *std::max_element(floor.begin(), floor.end()),
                *std::min_element(bulkwalk.begin(), bulkwalk.end()), *std::max_element(bulkwalk.begin(), bulkwalk.end()));
  }
  agent::RemoveTree(dir);
  return status;
}

}  // namespace
}  // namespace xelb::snmp

int main(int argc, char** argv) { return xelb::snmp::run(argc > 1 ? std::atoi(argv[1]) : 9); }
