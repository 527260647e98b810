// A private network with real net-snmp agents, for the tests and benchmarks that need a real
// peer: the calling process moves into a network namespace of its own (root only), so fixed
// ports and any number of veth interfaces are safe and vanish with the process.
//
// Call EnterPrivateNetwork first, before any thread is started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xelb::snmp::agent {

// Moves this process into a fresh network namespace and brings lo up. Returns an error text,
// empty on success.
std::string EnterPrivateNetwork();

// Runs a program to its end; returns its exit status (-1 when it could not run or was killed).
// Its output goes to this process's standard error when `quiet` is false.
int Run(const std::vector<std::string>& argv, bool quiet = true);

// Runs `ip -batch` with these lines; returns the exit status.
int IpBatch(const std::vector<std::string>& lines);

// A fresh directory under the system's temp directory, removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& path);

// One snmpd started as a child with a config written here: agentAddress, community "public",
// the given extra lines, and its own persistent directory. Killed (by its pid) and reaped on
// destruction; it also dies with this process.
class Snmpd {
 public:
  Snmpd(const std::string& dir, const std::string& name, const std::string& agentAddress,
        const std::vector<std::string>& extraLines);
  ~Snmpd();
  Snmpd(const Snmpd&) = delete;
  Snmpd& operator=(const Snmpd&) = delete;

  pid_t pid() const { return pid_; }
  // Polls the agent (GetRequest for sysName) until it answers; false after `seconds`.
  bool WaitUntilAnswering(const std::string& ip, const std::string& port, int seconds = 20) const;

 private:
  pid_t pid_ = -1;
};

}  // namespace xelb::snmp::agent
