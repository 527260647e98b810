// The device routes' use of the SNMP client, which a real agent cannot show: which addresses
// are asked, and the answer to an empty address whose SNMP test succeeds; and the device list
// kept between requests, against changes and losses of the database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "catalog/device_types.h"
#include "resource/device_sync.h"
#include "snmp/fake_client.h"
#include "web/device_api.h"
#include "web/server_support.h"

namespace xelb::web {
namespace {

class DeviceApiTest : public testing::ServerFixture {
 protected:
  void AddRoutes(Server& server) override {
    RegistDeviceAPI(server.Api(), DeviceApiParts{store_, client_, sync_});
  }

  // One login per test, recorded while the database is there (a test that replaces the database
  // forgets it, since the new one records no session).
  const std::string& rootCookie() {
    if (rootCookie_.empty()) rootCookie_ = SessionCookie({{"user", "root"}});
    return rootCookie_;
  }

  Json post(const std::string& path, const httplib::Params& form) {
    httplib::Headers headers{{"Cookie", rootCookie()}};
    httplib::Result reply = Client().Post(("/api/device" + path).c_str(), headers, form);
    EXPECT_TRUE(reply);
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200);
    return Json::parse(reply->body);
  }

  httplib::Result get(const std::string& path) {
    httplib::Headers headers{{"Cookie", rootCookie()}};
    return Client().Get(("/api/device" + path).c_str(), headers);
  }

  // The names of /device/all, or {"status N"} when it does not answer 200.
  std::vector<std::string> listedNames() {
    httplib::Result reply = get("/all");
    if (!reply) return {"no reply"};
    if (reply->status != 200) return {"status " + std::to_string(reply->status)};
    const Json body = Json::parse(reply->body);
    std::vector<std::string> found;
    for (const Json& device : body["data"]) found.push_back(device["name"].get<std::string>());
    return found;
  }

  size_t storedDevices() {
    std::vector<model::Device> devices;
    store_.GetAll(devices);
    return devices.size();
  }

  snmp::test::FakeClient client_;
  catalog::DeviceTypes catalogue_;
  resource::DeviceSync sync_{store_, client_, catalogue_};
  std::string rootCookie_;
};

// The list's reply is reused while the database is unchanged; every change, by the routes or by
// another client of the database, must show in the next list.
TEST_F(DeviceApiTest, AllDevicesFollowsEveryChangeOfTheDatabase) {
  auto names = [this] {
    httplib::Headers headers{{"Cookie", SessionCookie({{"user", "root"}})}};
    httplib::Result reply = Client().Get("/api/device/all", headers);
    EXPECT_TRUE(reply && reply->status == 200);
    std::vector<std::string> found;
    if (!reply) return found;
    EXPECT_EQ(reply->get_header_value("Content-Type"), kJsonContentType);
    Json body = Json::parse(reply->body);
    EXPECT_EQ(body["code"], 0);
    for (const Json& device : body["data"]) found.push_back(device["name"].get<std::string>());
    return found;
  };
  EXPECT_EQ(names(), std::vector<std::string>{});

  store_.SaveDevice({.IP = "10.0.0.1", .Name = "sw1"});
  EXPECT_EQ(names(), std::vector<std::string>{"sw1"});
  EXPECT_EQ(names(), std::vector<std::string>{"sw1"});

  EXPECT_EQ(post("/update", {{"ip", "10.0.0.1"}, {"name", "core"}})["code"], 0);
  EXPECT_EQ(names(), std::vector<std::string>{"core"});

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store_.DatabasePath().c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, R"(UPDATE "devices" SET "name" = 'edge')", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(names(), std::vector<std::string>{"edge"});

  EXPECT_EQ(post("/remove", {{"ip", "10.0.0.1"}})["code"], 0);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// The store's kept connection, on which the list reads whether the database changed, goes on
// reading its file when the database can no longer be opened or the path leads to another file.
// The list must then answer as every other read does, never from what it kept.
TEST_F(DeviceApiTest, AllDevicesNeverAnswersFromADatabaseThatIsGone) {
  store_.SaveDevice({.IP = "10.0.0.1", .Name = "sw1"});
  EXPECT_EQ(listedNames(), std::vector<std::string>{"sw1"});
  EXPECT_EQ(listedNames(), std::vector<std::string>{"sw1"});

  const std::string db = home_ + "/db";
  std::filesystem::rename(db, db + "-away");
  EXPECT_EQ(listedNames(), std::vector<std::string>{"status 500"});
  httplib::Result search = get("/search");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 500);  // as every other read
  std::filesystem::rename(db + "-away", db);
  EXPECT_EQ(listedNames(), std::vector<std::string>{"sw1"});

  for (const char* file : {"/xelb.db", "/xelb.db-wal", "/xelb.db-shm"}) std::filesystem::remove(db + file);
  rootCookie_.clear();
  EXPECT_EQ(listedNames(), std::vector<std::string>{});  // the new, empty database's
  store_.SaveDevice({.IP = "10.0.0.2", .Name = "sw2"});
  EXPECT_EQ(listedNames(), std::vector<std::string>{"sw2"});
  EXPECT_EQ(listedNames(), std::vector<std::string>{"sw2"});
}

TEST_F(DeviceApiTest, AddNeverAsksTheAgent) {
  client_.devices["10.0.0.1"] = model::Device{.IP = "10.0.0.1", .Name = "answered"};
  Json reply = post("/add", {{"ip", "10.0.0.1"}, {"community", "public"}});
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["name"], "");
  EXPECT_TRUE(client_.Calls().empty());
}

TEST_F(DeviceApiTest, AddOfAnEmptyAddressStoresNothingWhateverItsSnmpTestGives) {
  Json failed = post("/add", {{"ip", ""}, {"community", "public"}});
  EXPECT_EQ(failed["code"], 1);
  EXPECT_EQ(failed["msg"], "Request timeout (after 3 retries)");
  EXPECT_EQ(failed["data"], nullptr);

  client_.devices[""] = model::Device{.Name = "something answered"};
  Json answered = post("/add", {{"community", "public"}});
  EXPECT_EQ(answered["code"], 1);
  EXPECT_EQ(answered["msg"], "The device address is empty: no device is added");
  EXPECT_EQ(answered["data"], nullptr);

  EXPECT_EQ(storedDevices(), 0u);
  ASSERT_EQ(client_.KeysOf("GetDeviceInfo"), (std::vector<std::string>{"", ""}));
  for (const auto& call : client_.Calls()) {
    EXPECT_EQ(call.param.Community, "public");
    EXPECT_EQ(call.param.Port, "");  // the default port applies
  }
}

TEST_F(DeviceApiTest, SnmpPingUsesTheFormsCommunityAndStoresNothing) {
  client_.devices["10.0.0.2"] = model::Device{.IP = "10.0.0.2"};
  EXPECT_EQ(post("/snmpPing", {{"ip", "10.0.0.2"}, {"community", "c1"}})["code"], 0);
  Json silent = post("/snmpPing", {{"ip", "10.0.0.3"}, {"community", "c2"}});
  EXPECT_EQ(silent["code"], 1);
  EXPECT_EQ(silent["msg"], "Request timeout (after 3 retries)");
  std::vector<snmp::test::FakeClient::Call> calls = client_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].param.Community, "c1");
  EXPECT_EQ(calls[1].param.Community, "c2");
  EXPECT_EQ(storedDevices(), 0u);
}

}  // namespace
}  // namespace xelb::web
