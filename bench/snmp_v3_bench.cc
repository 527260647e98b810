// An SNMPv3 GET against an SNMPv2c GET of the same object on the same agent, measured beside
// each other in one run: the rounds alternate between the kinds, so that the agent's and the
// machine's load falls on all of them alike. Each GET opens its own session, as every query of
// the client does; the engine and the localised keys are cached after the first.
// Prints, per kind, the median wall time, the client's CPU time, the agent's CPU time and the
// datagrams sent per GET, with the ratios to v2c: the wall time of a GET is the client's work,
// the agent's work and the round trip, and the agent's share is not ours to cut.
// The peer is net-snmp's snmpget, -v3 against -v2c on the same agent in the same rounds: one
// process per GET, as an operator runs it (its v3 GET discovers the engine and derives the keys
// each time). Needs root (own network namespace).
//
//   xelb_snmp_v3_bench [gets per round] [rounds] [snmpget runs per round]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "snmp/session.h"
#include "snmpd_env.h"

namespace xelb::snmp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kAuthPass = "auth-pass-phrase";
constexpr const char* kPrivPass = "priv-pass-phrase";

double threadCpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The CPU time of a process so far, in ms: the scheduler's nanosecond account of it (the tick
// counts of /proc/<pid>/stat are too coarse for a few hundred GETs).
double processCpuMilliseconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/schedstat", pid));
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds / 1e6;
}

// The CPU time of the waited-for children (the snmpget processes), in ms.
double childrenCpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Per GET, one entry per round.
struct Figures {
  std::vector<double> wall;
  std::vector<double> clientCpu;
  std::vector<double> agentCpu;
  std::vector<double> sends;
};

struct Kind {
  std::string name;
  SNMPParam param;
  Figures figures;
};

// A kind of snmpget run: its arguments before the OID.
struct PeerKind {
  std::string name;
  std::vector<std::string> args;
  Figures figures;
};

// The parameters of a stored v3 device: the keys of the pass phrases, not the phrases.
SNMPParam v3(const char* user, const char* auth, const char* priv) {
  AuthProtocol protocol = ParseAuthProtocol(auth).value();
  return SNMPParam{.Ver = "3", .User = user, .AuthProto = auth, .PrivProto = priv,
                   .AuthKey = PasswordToKey(protocol, kAuthPass).value(),
                   .PrivKey = priv[0] ? PasswordToKey(protocol, kPrivPass).value() : ""};
}

class Round {
 public:
  explicit Round(pid_t agent) : agent_(agent), agentStart_(processCpuMilliseconds(agent)) {}
  void finish(Figures& figures, int gets, double clientCpu, double sends) const {
    figures.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start_).count() / gets);
    figures.clientCpu.push_back(clientCpu / gets);
    figures.agentCpu.push_back((processCpuMilliseconds(agent_) - agentStart_) / gets);
    figures.sends.push_back(sends / gets);
  }

 private:
  pid_t agent_;
  double agentStart_;
  Clock::time_point start_ = Clock::now();
};

// One round of `gets` GETs of one kind; false when a GET failed.
bool runRound(Kind& kind, int gets, pid_t agent) {
  Round round(agent);
  double cpuStart = threadCpuMilliseconds();
  int sends = 0;
  for (int i = 0; i < gets; ++i) {
    Session session("127.0.0.1", kind.param);
    auto reply = session.Get({kSysDescr});
    sends += session.attempts();
    if (!reply || reply->variables.empty()) {
      std::fprintf(stderr, "%s: %s\n", kind.name.c_str(), reply ? "empty reply" : reply.error().text.c_str());
      return false;
    }
  }
  round.finish(kind.figures, gets, threadCpuMilliseconds() - cpuStart, sends);
  return true;
}

// One round of `runs` snmpget processes of one kind; false when one failed.
bool runPeerRound(PeerKind& kind, int runs, pid_t agent) {
  std::vector<std::string> argv = {"snmpget", "-m", "", "-r", "0", "-t", "2"};
  argv.insert(argv.end(), kind.args.begin(), kind.args.end());
  argv.push_back("127.0.0.1");
  argv.push_back(kSysDescr);
  Round round(agent);
  double cpuStart = childrenCpuMilliseconds();
  for (int i = 0; i < runs; ++i) {
    if (int status = agent::Run(argv); status != 0) {
      std::fprintf(stderr, "snmpget %s: exit status %d\n", kind.name.c_str(), status);
      return false;
    }
  }
  // snmpget's sends are not counted: -r 0 makes it one per request, discovery included.
  round.finish(kind.figures, runs, childrenCpuMilliseconds() - cpuStart, 0);
  return true;
}

void printTable(const std::string& title, const std::vector<std::pair<std::string, const Figures*>>& rows,
                bool withSends) {
  std::printf("\n%s\n", title.c_str());
  std::printf("%-34s %10s %6s %13s %6s %12s %6s%s\n", "kind", "wall ms", "ratio", "client CPU ms", "ratio",
              "agent CPU ms", "ratio", withSends ? "  sends" : "");
  const Figures& base = *rows.front().second;
  double baseWall = median(base.wall), baseClient = median(base.clientCpu), baseAgent = median(base.agentCpu);
  for (const auto& [name, figures] : rows) {
    double wall = median(figures->wall), client = median(figures->clientCpu), agentCpu = median(figures->agentCpu);
    std::printf("%-34s %10.4f %6.2f %13.4f %6.2f %12.4f %6.2f", name.c_str(), wall, wall / baseWall, client,
                client / baseClient, agentCpu, agentCpu / baseAgent);
    if (withSends) std::printf("  %5.2f", median(figures->sends));
    std::printf("\n");
  }
}

// Where the extra time of each v3 kind goes, as parts of the v2c GET's wall time: the client's
// extra CPU, the agent's extra CPU, and the rest (round trip, waiting for a CPU on a busy
// machine). The agent's part is the least ratio that any client could reach against this agent.
void printShares(const std::vector<Kind>& kinds) {
  const Figures& base = kinds.front().figures;
  double baseWall = median(base.wall), baseClient = median(base.clientCpu), baseAgent = median(base.agentCpu);
  std::printf("\n%-34s %13s %13s %13s %16s\n", "extra per GET over v2c, x v2c wall", "client CPU", "agent CPU",
              "rest", "least ratio");
  for (size_t i = 1; i < kinds.size(); ++i) {
    const Figures& figures = kinds[i].figures;
    double client = (median(figures.clientCpu) - baseClient) / baseWall;
    double agentCpu = (median(figures.agentCpu) - baseAgent) / baseWall;
    double rest = median(figures.wall) / baseWall - 1 - client - agentCpu;
    std::printf("%-34s %13.2f %13.2f %13.2f %16.2f\n", kinds[i].name.c_str(), client, agentCpu, rest, 1 + agentCpu);
  }
}

int run(int gets, int rounds, int peerRuns) {
  if (std::string error = agent::EnterPrivateNetwork(); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string dir = agent::MakeTempDir();
  // snmpget keeps its state (and reads its configuration) here, not in the machine's places.
  ::setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
  ::setenv("SNMPCONFPATH", dir.c_str(), 1);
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
    std::vector<Kind> kinds = {{"v2c", SNMPParam{.Community = "public"}, {}},
                               {"v3 authNoPriv SHA-256", v3("authonly", "SHA-256", ""), {}},
                               {"v3 authPriv SHA-256/AES", v3("shaaes", "SHA-256", "AES"), {}},
                               {"v3 authPriv MD5/DES", v3("md5des", "MD5", "DES"), {}}};
    std::vector<PeerKind> peers = {
        {"snmpget -v2c", {"-v2c", "-c", "public"}, {}},
        {"snmpget -v3 authPriv SHA-256/AES",
         {"-v3", "-l", "authPriv", "-u", "shaaes", "-a", "SHA-256", "-A", kAuthPass, "-x", "AES", "-X", kPrivPass},
         {}}};
    // A first GET of each kind discovers the engine and derives the keys.
    for (Kind& kind : kinds) {
      if (!runRound(kind, 1, snmpd.pid())) status = 1;
      kind.figures = {};
    }
    std::string loadBefore = loadAverage();
    for (int round = 0; round < rounds && status == 0; ++round) {
      for (Kind& kind : kinds) {
        if (!runRound(kind, gets, snmpd.pid())) status = 1;
      }
      for (PeerKind& peer : peers) {
        if (peerRuns > 0 && !runPeerRound(peer, peerRuns, snmpd.pid())) status = 1;
      }
    }
    if (status == 0) {
      std::printf("%d rounds of %d GETs of sysDescr.0 each (a session per GET) and %d snmpget runs per kind; "
                  "medians per GET; load average %s before, %s after\n",
                  rounds, gets, peerRuns, loadBefore.c_str(), loadAverage().c_str());
      std::vector<std::pair<std::string, const Figures*>> ours;
      for (const Kind& kind : kinds) ours.emplace_back(kind.name, &kind.figures);
      printTable("this client", ours, true);
      printShares(kinds);
      if (peerRuns > 0) {
        std::vector<std::pair<std::string, const Figures*>> theirs;
        for (const PeerKind& peer : peers) theirs.emplace_back(peer.name, &peer.figures);
        printTable("net-snmp snmpget, a process per GET (client CPU: the snmpget process)", theirs, false);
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
  int peerRuns = argc > 3 ? std::atoi(argv[3]) : 20;
  if (gets <= 0 || rounds <= 0 || peerRuns < 0) {
    std::fprintf(stderr, "usage: xelb_snmp_v3_bench [gets per round] [rounds] [snmpget runs per round]\n");
    return 2;
  }
  return xelb::snmp::run(gets, rounds, peerRuns);
}
