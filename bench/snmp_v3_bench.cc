// An SNMPv3 GET against an SNMPv2c GET of the same object on the same agent, measured beside
// each other in one run: the rounds alternate between the kinds, so that the agent's and the
// machine's load falls on all of them alike. Each GET opens its own session, as every query of
// the client does; the engine and the localised keys are cached after the first.
// Prints, per kind, the median wall time and the client's CPU time per GET, and the ratio to
// v2c. Needs root (own network namespace).
//
//   xelb_snmp_v3_bench [gets per round] [rounds]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "snmp/session.h"
#include "snmpd_env.h"

namespace xelb::snmp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";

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

struct Kind {
  std::string name;
  SNMPParam param;
  std::vector<double> wall;  // per GET, ms, one entry per round
  std::vector<double> cpu;
};

SNMPParam v3(const char* user, const char* auth, const char* priv) {
  return SNMPParam{.Ver = "3", .User = user, .AuthProto = auth, .AuthPass = "auth-pass-phrase",
                   .PrivProto = priv, .PrivPass = priv[0] ? "priv-pass-phrase" : ""};
}

// One round of `gets` GETs of one kind; false when a GET failed.
bool runRound(Kind& kind, int gets) {
  auto start = Clock::now();
  double cpuStart = threadCpuMilliseconds();
  for (int i = 0; i < gets; ++i) {
    Session session("127.0.0.1", kind.param);
    auto reply = session.Get({kSysDescr});
    if (!reply || reply->variables.empty()) {
      std::fprintf(stderr, "%s: %s\n", kind.name.c_str(), reply ? "empty reply" : reply.error().text.c_str());
      return false;
    }
  }
  kind.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / gets);
  kind.cpu.push_back((threadCpuMilliseconds() - cpuStart) / gets);
  return true;
}

int run(int gets, int rounds) {
  if (std::string error = agent::EnterPrivateNetwork(); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string dir = agent::MakeTempDir();
  int status = 0;
  {
    agent::Snmpd snmpd(dir, "v3", "udp:127.0.0.1:161",
                       {"createUser authonly SHA-256 auth-pass-phrase", "rouser authonly auth",
                        "createUser shaaes SHA-256 auth-pass-phrase AES priv-pass-phrase", "rouser shaaes priv",
                        "createUser md5des MD5 auth-pass-phrase DES priv-pass-phrase", "rouser md5des priv"});
    if (!snmpd.WaitUntilAnswering("127.0.0.1", "161")) {
      std::fprintf(stderr, "snmpd did not answer\n");
      agent::RemoveTree(dir);
      return 1;
    }
    std::vector<Kind> kinds = {{"v2c", SNMPParam{.Community = "public"}, {}, {}},
                               {"v3 authNoPriv SHA-256", v3("authonly", "SHA-256", ""), {}, {}},
                               {"v3 authPriv SHA-256/AES", v3("shaaes", "SHA-256", "AES"), {}, {}},
                               {"v3 authPriv MD5/DES", v3("md5des", "MD5", "DES"), {}, {}}};
    // A first GET of each kind discovers the engine and derives the keys.
    for (Kind& kind : kinds) {
      if (!runRound(kind, 1)) status = 1;
      kind.wall.clear();
      kind.cpu.clear();
    }
    for (int round = 0; round < rounds && status == 0; ++round) {
      for (Kind& kind : kinds) {
        if (!runRound(kind, gets)) status = 1;
      }
    }
    if (status == 0) {
      double baseWall = median(kinds[0].wall);
      double baseCpu = median(kinds[0].cpu);
      std::printf("%d rounds of %d GETs of sysDescr.0 each, a session per GET, medians per GET\n", rounds, gets);
      std::printf("%-26s %10s %8s %12s %8s\n", "kind", "wall ms", "ratio", "client CPU ms", "ratio");
      for (const Kind& kind : kinds) {
        double wall = median(kind.wall);
        double cpu = median(kind.cpu);
        std::printf("%-26s %10.4f %8.2f %12.4f %8.2f\n", kind.name.c_str(), wall, wall / baseWall, cpu,
                    cpu / baseCpu);
      }
    }
  }
  agent::RemoveTree(dir);
  return status;
}

}  // namespace
}  // namespace xelb::snmp

int main(int argc, char** argv) {
  int gets = argc > 1 ? std::atoi(argv[1]) : 500;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (gets <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: xelb_snmp_v3_bench [gets per round] [rounds]\n");
    return 2;
  }
  return xelb::snmp::run(gets, rounds);
}
