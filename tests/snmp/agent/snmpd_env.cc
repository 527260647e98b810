/*
 * Sets up a network of the process's own and runs snmpd children in it as real SNMP peers. Run
 * starts a program and waits for it, which suits the ip commands; Snmpd forks by itself because
 * its child must keep running. Its constructor can return before the agent listens, so
 * WaitUntilAnswering comes before the first real request.
 */
#include "snmpd_env.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "snmp/session.h"

namespace xelb::snmp::agent {

std::string EnterPrivateNetwork() {
  // unshare moves only the calling thread; threads and children created later inherit the new
  // namespace, whose lo starts down.
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  if (Run({"ip", "link", "set", "lo", "up"}, false) != 0) return "ip link set lo up failed";
  return "";
}

// Returns the child's exit code, 127 if execvp fails, and -1 if fork or waitpid fails or a signal
// ended the child. argv must hold at least the program name, since args[0] is what gets executed.
int Run(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "xelb-snmp-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return "";
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

int IpBatch(const std::vector<std::string>& lines) {
  std::string dir = MakeTempDir();
  std::string file = dir + "/batch";
  {
    // The inner block closes the stream, so the lines are written out before ip opens the file.
    std::ofstream out(file);
    for (const std::string& line : lines) out << line << '\n';
  }
  int status = Run({"ip", "-batch", file}, false);
  RemoveTree(dir);
  return status;
}

Snmpd::Snmpd(const std::string& dir, const std::string& name, const std::string& agentAddress,
             const std::vector<std::string>& extraLines) {
  std::string persistent = dir + "/" + name + "-state";
  std::filesystem::create_directories(persistent);
  std::string config = dir + "/" + name + ".conf";
  {
    std::ofstream out(config);
    // Debian ships no IETF MIB files; without this line snmpd complains about each of them.
    out << "[snmp] mibs :\n"
        << "[snmp] persistentDir " << persistent << "\n"
        << "agentAddress " << agentAddress << "\n"
        << "rocommunity public default\n";
    for (const std::string& line : extraLines) out << line << "\n";
  }
  std::string pidFile = dir + "/" + name + ".pid";
  std::string log = dir + "/" + name + ".log";
  // With -f snmpd stays in the foreground, so pid_ remains the agent's own pid for the destructor
  // to signal and reap.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execlp("snmpd", "snmpd", "-f", "-Lo", "-C", "-c", config.c_str(), "-p", pidFile.c_str(), nullptr);
    ::_exit(127);
  }
}

Snmpd::~Snmpd() {
  // After a failed fork pid_ is -1, and kill with -1 would signal every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool Snmpd::WaitUntilAnswering(const std::string& ip, const std::string& port, int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // One try waits about 200 ms without resending, so the loop soon gets back to its deadline.
    Session session(ip, SNMPParam{.Community = "public", .Port = port},
                    SessionOptions{.timeout = std::chrono::milliseconds(200), .retries = 0});
    if (session.Get({".1.3.6.1.2.1.1.5.0"})) return true;
  }
  return false;
}

}  // namespace xelb::snmp::agent
