/*
 * Runs a real server on a loopback port for each test, with a temporary home directory, a store
 * and captured logs. SetUp builds the directories, then the server, then its routes, and only then
 * listens and serves on a second thread. TearDown undoes this in reverse. The helpers in between
 * give tests a client, signed cookies, log text and files under the home.
 */
#include "web/server_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"

namespace xelb::web::testing {

void ServerFixture::SetUp() {
  std::string pattern = ::testing::TempDir() + "xelb-web-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  home_ = dir_ + "/home";
  std::filesystem::create_directories(home_ + "/web/assets");
  std::filesystem::create_directories(home_ + "/db");
  store_.SetHome(home_);
  base::SetLogSink([this](std::string_view line) {
    std::lock_guard lock(logMu_);
    logs_ += line;
  });
  // Port 0 lets the system pick a free port, which Listen reports.
  server_ = std::make_unique<Server>(ServerOptions{home_, "127.0.0.1", 0, dir_ + "/requests.log"},
                                     SessionCodec(base::Secret(kTestKey)), RouteParts{store_});
  AddRoutes(*server_);
  base::Expected<int> port = server_->Listen();
  ASSERT_TRUE(port) << port.error().text;
  port_ = *port;
  serving_ = std::thread([this] { server_->Serve(); });
}

void ServerFixture::TearDown() {
  // The checks matter because TearDown also runs after a SetUp that failed early. Joining before
  // the reset keeps the serving thread from using a destroyed server.
  if (server_) server_->Stop();
  if (serving_.joinable()) serving_.join();
  server_.reset();
  base::SetLogSink(nullptr);
  std::filesystem::remove_all(dir_);
}

httplib::Client ServerFixture::Client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(10, 0);
  return client;
}

std::string ServerFixture::SessionCookie(SessionValues values, const std::string& key) const {
  // A login is a session recorded in the store, as the login route records it.
  if (values.contains(kSessionUserValue) && !values.contains(kSessionIdValue)) {
    base::Expected<std::string> id = BeginStoredSession(store_, values[kSessionUserValue], std::time(nullptr));
    if (!id) ADD_FAILURE() << "the session could not be recorded: " << id.error().text;
    values[kSessionIdValue] = id.value_or("");
  }
  return "mysession=" + SessionCodec(base::Secret(key)).Encode(values, std::time(nullptr));
}

std::string ServerFixture::Logs() const {
  std::lock_guard lock(logMu_);
  return logs_;
}

std::string ServerFixture::RequestLogText() const {
  std::ifstream in(dir_ + "/requests.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ServerFixture::WriteFile(const std::string& relativePath, const std::string& content) const {
  std::filesystem::path path = home_ + "/" + relativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace xelb::web::testing
