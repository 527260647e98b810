/*
 * Runs the notification tests' peers as child processes and supplies the certificates, captured
 * log and settings those tests use. A peer prints one JSON object per line; readPending cuts the
 * pipe's bytes into events, and WaitFor and All search the list that grows from them. The
 * constructor returns after the peer's "ready" event has delivered its port, or after recording a
 * test failure. An event list has no lock and belongs to one thread, while the log capture and the
 * fake source lock because the notifier may use them from another thread.
 */
#include "notify_peers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/log.h"

// POSIX leaves this declaration to the program; it hands the test's environment to the peer.
extern char** environ;

namespace xelb::fault::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other child processes. The copy that dup2 makes on
  // standard output does not have the flag, so the peer can still write.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn takes args[0] as a path and does not search PATH, so the program needs its full
  // path.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the write end still open here, the pipe would never report end of file after the peer
  // exits.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    // The pid is unspecified after a failed spawn, and the destructor must not signal a process
    // that is not ours.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0];
    return;
  }
  std::optional<Event> ready = WaitFor([](const Event& e) { return e["event"] == "ready"; }, std::chrono::seconds(20));
  if (!ready) ADD_FAILURE() << "peer " << argv[1] << " did not become ready";
  else port_ = (*ready)["port"].get<int>();
}

PeerProcess::~PeerProcess() {
  // The guard matters: kill with -1 would signal every process the user may reach. waitpid then
  // reaps the child, so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

// Does one poll and at most one read. False means timeout, end of file or error; true means bytes
// arrived, though perhaps not yet a whole line.
bool PeerProcess::readPending(std::chrono::milliseconds wait) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) return false;
  partial_.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  // One read may hold several lines or end inside one. An unfinished tail stays in partial_ until
  // the rest arrives.
  while ((end = partial_.find('\n')) != std::string::npos) {
    // With exceptions switched off, a line that is not JSON becomes a discarded value, which All
    // skips through is_object.
    events_.push_back(Event::parse(partial_.substr(0, end), nullptr, false));
    partial_.erase(0, end + 1);
  }
  return true;
}

std::optional<Event> PeerProcess::WaitFor(const std::function<bool(const Event&)>& match,
                                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Starts at 0 on each call, so events read by earlier calls can match, but within a call no
  // event is tested twice; matchers that count rely on this.
  std::size_t checked = 0;
  for (;;) {
    for (; checked < events_.size(); ++checked) {
      if (match(events_[checked])) return events_[checked];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    readPending(left);
  }
}

std::vector<Event> PeerProcess::All(const std::string& kind) {
  // A wait of 0 makes poll return at once, so this takes what has arrived and does not wait for
  // more.
  while (readPending(std::chrono::milliseconds(0))) {
  }
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.is_object() && e["event"] == kind) out.push_back(e);
  }
  return out;
}

namespace {

struct CertificateDir {
  std::filesystem::path dir;
  TestCertificates files;

  CertificateDir() {
    char name[] = "/tmp/xelb-notify-certs-XXXXXX";
    dir = mkdtemp(name);
    const std::string d = dir.string();
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=xelb-test-ca -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    // The parentheses let the redirection silence the whole chain, not just its last command.
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << "openssl failed";
    files = {d + "/ca.pem", d + "/server.pem", d + "/server.key"};
  }
  ~CertificateDir() {
    // The error_code overload reports a failed removal without throwing, which would end the
    // program in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

const TestCertificates& Certificates() {
  // Built on the first call, and removed at program exit, so the returned reference stays valid
  // throughout the tests.
  static CertificateDir certificates;
  return certificates.files;
}

std::string PeerScript(const std::string& name) { return std::string(XELB_SOURCE_DIR) + "/tests/fault/peers/" + name; }

std::unique_ptr<PeerProcess> StartSmtpPeer(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"/usr/bin/python3", PeerScript("smtp_peer.py")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<PeerProcess>(argv);
}

LogCapture::LogCapture() {
  base::SetLogSink([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { base::SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::size_t LogCapture::Count(const std::string& fragment) const {
  std::lock_guard lock(mu_);
  std::size_t count = 0;
  for (const std::string& line : lines_) count += line.find(fragment) != std::string::npos;
  return count;
}

base::Expected<model::MailServer> FakeSource::ReadMailServer() {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail("unable to open database file");
  return mail_;
}

base::Expected<model::WechatServer> FakeSource::ReadWechatServer() {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail("unable to open database file");
  return wechat_;
}

base::Expected<std::vector<std::string>> FakeSource::ReadNotiUsers(int64_t service) {
  std::lock_guard lock(mu_);
  if (fail_) return base::Fail("unable to open database file");
  // operator[] adds an empty list for an unknown service, so a service without users reads as
  // empty and not as an error.
  return users_[service];
}

void FakeSource::SetMailServer(model::MailServer server) {
  std::lock_guard lock(mu_);
  mail_ = std::move(server);
}

void FakeSource::SetWechatServer(model::WechatServer server) {
  std::lock_guard lock(mu_);
  wechat_ = std::move(server);
}

void FakeSource::SetUsers(int64_t service, std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  users_[service] = std::move(ids);
}

void FakeSource::FailReads(bool fail) {
  std::lock_guard lock(mu_);
  fail_ = fail;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Asks once more at the deadline, since the condition may have become true after the check in
    // the loop header.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace xelb::fault::testing
