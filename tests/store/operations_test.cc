/*
 * Runs the store's operations against a real SQLite database under the test's home directory and
 * checks both what a call returns and what it leaves in the rows and the log. Writes go through
 * store_, while Exec and Query reach the same file with raw SQL, so a result never rests on the
 * store reading back its own work. Query gives one string for each row, its columns joined by "|"
 * and a NULL shown as the word NULL. Tests of older or damaged data plant it with Exec before the
 * store touches the table.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "model/json.h"
#include "store_fixture.h"

namespace xelb::store {
namespace {

using model::Device;
using model::Group;
using model::Port;

// Keeps the order of the devices, so comparing the result with a list checks the order of a search
// as well as its matches.
std::vector<std::string> ipsOf(const std::vector<Device>& devices) {
  std::vector<std::string> ips;
  for (const Device& device : devices) ips.push_back(device.IP);
  return ips;
}

class OperationsTest : public StoreTest {};

// Runs start-up twice on one home. The first run seeds the groups and the topology. The second, by
// another Store, has to leave the edited names alone while it takes in the new environment and the
// rows stored in between.
TEST_F(OperationsTest, PreInitSeedsOnceAndKeepsEditedRows) {
  // The environment belongs to the whole process: a value inherited from the shell would replace
  // the default address and keep the "No NMSServerIPs config" line out of the log.
  unsetenv("NMSServerIPs");
  store_.PreInit();
  EXPECT_EQ(Query(R"(SELECT id, name, type FROM "groups" ORDER BY id)"),
            (std::vector<std::string>{"NMS 服务器_1|NMS 服务器|1", "NMS 服务器_2|NMS 服务器|2"}));
  EXPECT_EQ(Query(R"(SELECT id, name FROM "topos")"), std::vector<std::string>{"default|全拓扑"});
  EXPECT_EQ(store_.Tables().NMSServerIPs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(Logged("No NMSServerIPs config, will use default: 127.0.0.1"));
  EXPECT_EQ(store_.Tables().ProtectedID, (std::set<std::string>{"NMS 服务器_1", "NMS 服务器_2"}));

  // Every seeded row is renamed, so the later check tells two mistakes apart: seeding that
  // overwrites brings an old name back, and seeding that adds rows gives more than three.
  Exec(R"(UPDATE "groups" SET name = 'edited'; UPDATE "topos" SET name = 'edited')");
  store_.SaveDevice({.IP = "10.0.0.1", .Type = "Linux", .Name = "one"});
  store_.SaveDevice({.IP = "10.0.0.2", .Type = "Linux", .Name = "two"});
  store_.SaveDevice({.IP = "10.0.0.3", .Type = "Window 10", .Name = "three"});
  // Planted before the second PreInit, because the home page port is held in memory and is
  // expected there once start-up has run.
  Exec(R"(CREATE TABLE port_monitors (id varchar(255), device_name varchar(255), port_name varchar(255), type integer);
          INSERT INTO port_monitors VALUES ('10.0.0.1:2', 'one', 'eth0', 0))");

  setenv("NMSServerIPs", "10.0.0.1, 10.0.0.9,", 1);
  // A second Store has its own in-memory tables, so what it reports comes from the database and
  // the environment and not from what store_ remembers.
  Store restarted(home_);
  restarted.PreInit();
  // Cleared as soon as PreInit has read it, so that tests run later in this process do not inherit
  // it.
  unsetenv("NMSServerIPs");
  EXPECT_EQ(Query(R"(SELECT name FROM "groups" UNION ALL SELECT name FROM "topos")"),
            (std::vector<std::string>{"edited", "edited", "edited"}));
  // Blanks around an address stay; an empty entry names no server and is skipped.
  EXPECT_EQ(restarted.Tables().NMSServerIPs, (std::vector<std::string>{"10.0.0.1", " 10.0.0.9"}));
  EXPECT_TRUE(Logged("NMSServerIPs \"10.0.0.1, 10.0.0.9,\" has 1 empty entries, they are skipped"));
  EXPECT_EQ(restarted.GetAllDeviceNames(),
            (std::map<std::string, std::string>{{"10.0.0.1", "one"}, {"10.0.0.2", "two"}, {"10.0.0.3", "three"}}));
  // Sorted here because the order of the types is no part of what is checked. Two of the three
  // devices are "Linux", which must appear once.
  std::vector<std::string> types = restarted.GetAllUsedDeviceType();
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"Linux", "Window 10"}));
  ASSERT_TRUE(restarted.Tables().DefaultRTPMHomePage());
  EXPECT_EQ(restarted.Tables().DefaultRTPMHomePage()->PortName, "eth0");
}

// A fresh store has no table for a record kind it never wrote: reading (or deleting from) such
// a table finds nothing, and the log stays silent, for operators read every line as a fault.
TEST_F(OperationsTest, ReadsOfMissingTablesFindNothingAndLogNothing) {
  std::vector<Port> ports;
  EXPECT_NO_THROW(store_.GetAll(ports));
  EXPECT_TRUE(ports.empty());
  store_.GetPortsOf(ports, "10.0.0.1");
  // A missing table counts as zero devices, which is a value and not an error.
  EXPECT_EQ(store_.GetDeviceCount().value(), 0);
  Device device;
  // The two single reads differ on absence: GetDeviceByIP returns the error "Not find", while
  // GetDevice has no result to test and leaves the caller to look at the device.
  EXPECT_EQ(store_.GetDeviceByIP(device, "10.0.0.1").error().text, "Not find");
  store_.GetDevice("10.0.0.1", device);
  std::vector<Device> devices;
  store_.SearchDevices(devices, "", "", "", "");
  EXPECT_TRUE(devices.empty());
  std::vector<Group> groups;
  store_.SearchGroup(groups, 1, "");
  EXPECT_TRUE(store_.GetLastNDaysClearedAlarms(1).empty());
  EXPECT_TRUE(store_.getNotiUsers(1).empty());
  EXPECT_FALSE(store_.getRTPMHomePage());
  model::MailServer mail;
  // Success here means that the query did not fail, not that a row was found; a caller has to look
  // at the record to know.
  EXPECT_TRUE(store_.GetObjWhere(mail, model::MailServer{.ID = 1}));
  store_.DeleteObj(Group{.ID = "g_1"});
  // DeleteDevice returns a refusal or nothing, so the false value is the good outcome, also when
  // there was no device to delete.
  EXPECT_FALSE(store_.DeleteDevice({.IP = "10.0.0.1"}));
  // The streamed front() is evaluated only when the check fails, and then the log holds at least
  // one line.
  EXPECT_TRUE(logs_.empty()) << logs_.front();
}

// Only a missing table is quiet: a read that fails on a table that exists, and a write to a
// table that does not, are logged.
TEST_F(OperationsTest, OtherStatementFailuresAreStillLogged) {
  Exec(R"(CREATE TABLE "devices" ("name" varchar(255)))");  // a table without its key column
  Device device;
  store_.GetDevice("10.0.0.1", device);
  EXPECT_TRUE(Logged("Store statement failed: no such column: devices.ip"));
  // Both reads log the same text. Without the clear, the line left by GetDevice would satisfy the
  // check on GetDeviceByIP.
  logs_.clear();
  EXPECT_FALSE(store_.GetDeviceByIP(device, "10.0.0.1"));
  EXPECT_TRUE(Logged("Store statement failed: no such column: devices.ip"));
  store_.UpdateObj(Group{.ID = "g_1", .Name = "g", .Type = 1});  // UpdateObj does not create the table
  EXPECT_TRUE(Logged("Store statement failed: no such table: groups"));
}

TEST_F(OperationsTest, DeleteDeviceRefusesAndDeletesPorts) {
  // Protection is looked up in this in-memory set, which takes device addresses as well as the
  // group ids that PreInit puts there.
  store_.Tables().ProtectedID.insert("127.0.0.1");
  store_.SaveDevice({.IP = "127.0.0.1"});
  store_.SaveDevice({.IP = "10.0.0.1"});
  store_.SaveDevice({.IP = "10.0.0.10"});
  for (const char* id : {"127.0.0.1:1", "10.0.0.1:1", "10.0.0.1:2", "10.0.0.10:1"}) {
    const std::string text = id;
    store_.SavePort({.ID = text, .DeviceIP = text.substr(0, text.find(':'))});
  }

  const auto invalid = store_.DeleteDevice(Device{});
  ASSERT_TRUE(invalid);
  // The whole JSON text is pinned, field names and message included. Code 2 stands for an empty
  // key and code 1, below, for a protected device.
  EXPECT_EQ(model::JsonText(*invalid), R"({"Code":2,"Msg":"Invalid identifire"})");
  const auto protectedRefusal = store_.DeleteDevice({.IP = "127.0.0.1"});
  ASSERT_TRUE(protectedRefusal);
  EXPECT_EQ(protectedRefusal->Code, 1);
  EXPECT_EQ(protectedRefusal->Msg, "Protected Resource");
  // Neither refusal removed a row: the three devices saved above are all there.
  EXPECT_EQ(store_.GetDeviceCount().value(), 3);

  EXPECT_FALSE(store_.DeleteDevice({.IP = "10.0.0.1"}));
  EXPECT_EQ(Query(R"(SELECT ip FROM devices ORDER BY ip)"), (std::vector<std::string>{"10.0.0.10", "127.0.0.1"}));
  EXPECT_EQ(Query(R"(SELECT id FROM ports ORDER BY id)"), (std::vector<std::string>{"10.0.0.10:1", "127.0.0.1:1"}));
}

// The links a deleted device reported go with it; a link that another device reports to it stays
// (the cable and its far end are still there) as a link to a neighbour outside the inventory.
TEST_F(OperationsTest, DeleteDeviceTakesItsLinksAndUnmatchesLinksToIt) {
  store_.SaveDevice({.IP = "10.0.0.1"});
  store_.SaveDevice({.IP = "10.0.0.2"});
  store_.SaveDevice({.IP = "10.0.0.3"});
  // Everything about the far end is derived from its address, so a row can be recognised by
  // remote_sys_name even after remote_device_ip has been emptied.
  auto linkOf = [](std::string from, std::string to) {
    model::LldpLink link{.LocalDeviceIP = from, .LocalPortName = "eth0", .RemoteChassisID = "c-" + to,
                         .RemoteSysName = "sw-" + to, .RemotePortID = "eth1", .RemoteDeviceIP = to,
                         .RemotePortRef = to + ":2"};
    // Called last because the key is made from the fields set above.
    link.ParseID();
    return link;
  };
  const std::vector<std::pair<std::string, std::string>> cabling = {
      {"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}, {"10.0.0.3", "10.0.0.2"}, {"10.0.0.3", "10.0.0.1"}};
  for (const auto& [from, to] : cabling) {
    // The write depends on the reporting device being stored, which is why the three devices are
    // saved first; kWritten confirms that the link went in.
    ASSERT_EQ(store_.SaveAllWhileDeviceStored(from, std::vector{linkOf(from, to)}), Store::GuardedWrite::kWritten);
  }

  EXPECT_FALSE(store_.DeleteDevice({.IP = "10.0.0.2"}));
  EXPECT_EQ(Query(R"(SELECT local_device_ip, remote_sys_name, remote_device_ip, remote_port_ref FROM lldp_links
                     ORDER BY local_device_ip, remote_sys_name)"),
            (std::vector<std::string>{"10.0.0.1|sw-10.0.0.2||", "10.0.0.3|sw-10.0.0.1|10.0.0.1|10.0.0.1:2",
                                      "10.0.0.3|sw-10.0.0.2||"}));
}

// A record without its key addresses no row, so updating or deleting by it must do nothing,
// whatever its other fields say.
TEST_F(OperationsTest, EmptyKeysWriteNothing) {
  ASSERT_TRUE(store_.AddGroup({.ID = "g_1", .Name = "g", .Type = 1}));
  store_.UpdateObj(Group{.Name = "nameless", .Type = 1});
  // Name and type equal those of the stored row: a delete that fell back on the other fields would
  // remove g_1.
  store_.DeleteObj(Group{.Name = "g", .Type = 1});
  // An integer key that was left unset counts as empty in the same way as an empty text.
  store_.UpdateObj(model::MailServer{.SMTP = "keyless"});
  EXPECT_EQ(Query(R"(SELECT * FROM "groups")"), std::vector<std::string>{"g_1|g|1"});
  EXPECT_TRUE(Query(R"(SELECT name FROM sqlite_master WHERE name = 'mail_servers')").empty());
}

TEST_F(OperationsTest, UpsertAndInsertSemantics) {
  // An insert of an existing key reports success and leaves the stored row; the failure is logged.
  ASSERT_TRUE(store_.AddGroup({.ID = "g_1", .Name = "first", .Type = 1}));
  ASSERT_TRUE(store_.AddGroup({.ID = "g_1", .Name = "second", .Type = 1}));
  EXPECT_EQ(Query(R"(SELECT name FROM "groups")"), std::vector<std::string>{"first"});
  EXPECT_TRUE(Logged("UNIQUE constraint failed"));

  model::Alarm alarm{.Name = "Offline", .AO = "10.0.0.1", .Counter = 1};
  alarm.ParseID();
  store_.SaveAlarm(alarm);
  alarm.Counter = 2;
  // 1,600,000,000 seconds is 12:26:40 UTC on 2020-09-13. With the offset of 3600 seconds it is
  // stored as 13:26:40+01:00, local time and offset together.
  alarm.UpdateTime = model::Time::FromUnix(1'600'000'000, 0, 3600);
  store_.SaveAlarm(alarm);
  EXPECT_EQ(Query(R"(SELECT id, counter, update_time FROM alarms)"),
            std::vector<std::string>{"Offline_10.0.0.1|2|2020-09-13 13:26:40+01:00"});

  // UpdateObj inserts a missing row, then updates every non-key column.
  store_.UpdateObj(Group{.ID = "g_2", .Name = "two", .Type = 2});
  // The empty name is written over "two": an update takes empty fields as values, whereas a search
  // by example takes them as no condition.
  store_.UpdateObj(Group{.ID = "g_2", .Name = "", .Type = 2});
  EXPECT_EQ(Query(R"(SELECT * FROM "groups" WHERE id = 'g_2')"), std::vector<std::string>{"g_2||2"});
}

// The fields set in the example become the conditions, and a row has to meet all of them. An
// example with no field set finds nothing when one record is asked for, but every row through
// GetAllWhere.
TEST_F(OperationsTest, GetObjWhereByExample) {
  model::User admin{.Name = "admin", .Email = "a@x", .Role = "Admin"};
  model::User oper{.Name = "bob", .Email = "b@x", .Role = "Oper"};
  // AddUser completes the record it is given, as the checks below show: the ID comes from the
  // name, and both times are set to the same moment.
  ASSERT_TRUE(store_.AddUser(admin));
  ASSERT_TRUE(store_.AddUser(oper));
  EXPECT_EQ(admin.ID, "admin");
  EXPECT_FALSE(admin.CreateTime.IsZero());
  EXPECT_EQ(admin.PUT, admin.CreateTime);

  model::User found;
  ASSERT_TRUE(store_.GetObjWhere(found, model::User{}));
  EXPECT_TRUE(found.ID.empty());  // no condition finds nothing
  ASSERT_TRUE(store_.GetObjWhere(found, model::User{.Role = "Oper"}));
  EXPECT_EQ(found.Name, "bob");
  EXPECT_EQ(found.CreateTime, oper.CreateTime);
  // Bob exists but his role is "Oper", so the two conditions together match no row, and a target
  // without a match keeps what it held.
  model::User unchanged{.Name = "keep"};
  ASSERT_TRUE(store_.GetObjWhere(unchanged, model::User{.Name = "bob", .Role = "Admin"}));
  EXPECT_EQ(unchanged.Name, "keep");

  std::vector<model::User> all;
  store_.GetAllWhere(all, model::User{});
  EXPECT_EQ(all.size(), 2u);
  std::vector<model::User> first;
  ASSERT_TRUE(store_.GetObjWhere(first, model::User{.Email = "b@x"}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].ID, "bob");
}

// The settings calls work on one row with ID 1: the first call creates it, and later calls replace
// its values instead of adding rows.
TEST_F(OperationsTest, ServerSettingsLiveInRowOne) {
  model::MailServer first{.SMTP = "smtp.one", .Port = 25, .Email = "a@one", .Password = "p1"};
  ASSERT_TRUE(store_.AddOrUpdateMailServer(first));
  model::MailServer second{.SMTP = "smtp.two", .Port = 465, .Email = "a@two", .Password = "p2"};
  ASSERT_TRUE(store_.AddOrUpdateMailServer(second));
  // The ID was left unset by the caller and is filled in by the call.
  EXPECT_EQ(second.ID, 1);
  EXPECT_EQ(Query(R"(SELECT * FROM mail_servers)"), std::vector<std::string>{"1|smtp.two|465|a@two|p2"});

  model::WechatServer wechat{.CorpID = "corp", .CorpSecret = "s", .AgentID = 7};
  ASSERT_TRUE(store_.AddOrUpdateWechatServer(wechat));
  wechat.AgentID = 8;
  ASSERT_TRUE(store_.AddOrUpdateWechatServer(wechat));
  EXPECT_EQ(Query(R"(SELECT * FROM wechat_servers)"), std::vector<std::string>{"1|corp|s|8"});

  // Without an ID, rows are numbered by autoincrement.
  model::MailServer extra{.SMTP = "smtp.three"};
  ASSERT_TRUE(store_.AddMailServer(extra));
  // Row 1 is taken by the settings above, so the next number is 2, and it is written back into the
  // record.
  EXPECT_EQ(extra.ID, 2);
}

// An empty argument sets no condition, and those given must hold together. Type and name match
// anywhere in the column, so "Window" finds "Window 10".
TEST_F(OperationsTest, SearchDevicesUsesLike) {
  // "Core_A" and "coreXa" differ only in case and in the character at the underscore, so a search
  // for "core_a" finds both.
  store_.SaveDevice({.IP = "10.0.0.1", .Type = "Linux", .Name = "Core_A", .GroupID = "g_1"});
  store_.SaveDevice({.IP = "10.0.0.2", .Type = "Linux", .Name = "coreXa", .GroupID = ""});
  store_.SaveDevice({.IP = "192.168.1.1", .Type = "Window 10", .Name = "pc 100%", .GroupID = "g_1"});
  struct Case {
    std::string group, type, ip, name;
    std::vector<std::string> ips;
  } cases[] = {
      {"", "", "", "", {"10.0.0.1", "10.0.0.2", "192.168.1.1"}},
      {"", "", "", "CORE", {"10.0.0.1", "10.0.0.2"}},   // ASCII case-insensitive
      {"", "", "", "core_a", {"10.0.0.1", "10.0.0.2"}},  // "_" matches any one character
      {"", "", "", "100%", {"192.168.1.1"}},
      {"", "", "10.%.1", "", {"10.0.0.1"}},             // "%" is a wildcard inside the argument
      {"g_1", "linux", "", "", {"10.0.0.1"}},
      {"", "Window", "", "", {"192.168.1.1"}},
  };
  for (const Case& c : cases) {
    std::vector<Device> found;
    store_.SearchDevices(found, c.group, c.type, c.ip, c.name);
    EXPECT_EQ(ipsOf(found), c.ips) << c.group << "/" << c.type << "/" << c.ip << "/" << c.name;
  }

  // Adds the two seeded groups, one of type 1 and one of type 2. With core_2 there are three
  // groups, two of them of type 2.
  store_.PreInit();
  ASSERT_TRUE(store_.AddGroup({.ID = "core_2", .Name = "core", .Type = 2}));
  std::vector<Group> groups;
  // Type 0 stands for any type. The same vector serves all three searches, and its sizes of 3, 2
  // and 1 show that a search replaces the content instead of appending to it.
  store_.SearchGroup(groups, 0, "");
  EXPECT_EQ(groups.size(), 3u);
  store_.SearchGroup(groups, 2, "");
  EXPECT_EQ(groups.size(), 2u);
  store_.SearchGroup(groups, 1, "NMS");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].ID, "NMS 服务器_1");
}

// Reads a table with few columns and ill-formed values: what cannot be parsed becomes the zero
// value of its field and does not fail the read.
TEST_F(OperationsTest, TimesKeepTheirStoredOffset) {
  // SQLite does not enforce column types, so 'x' stays text in an integer column and is read as 0,
  // while the text 'true' in a bool column is read as true.
  Exec(R"(CREATE TABLE devices (ip varchar(255), create_time datetime, sync_time datetime, online bool,
          bgp_local_as integer, PRIMARY KEY (ip));
          INSERT INTO devices VALUES ('a', '2020-01-23 01:23:23.5+08:00', 'garbage', 'true', 'x'),
                                     ('b', '2020-01-23T01:23:23Z', NULL, NULL, NULL))");
  Device device;
  store_.GetDevice("a", device);
  EXPECT_EQ(device.CreateTime.OffsetSeconds(), 8 * 3600);
  EXPECT_EQ(model::ToJson(device)["createTime"], "2020-01-23T01:23:23.5+08:00");
  EXPECT_TRUE(device.SyncTime.IsZero());
  EXPECT_TRUE(device.Online);
  EXPECT_EQ(device.BgpLocalAs, 0);
  // The same object is used again on purpose: the values of row "a" must not show through.
  store_.GetDevice("b", device);
  EXPECT_EQ(device.CreateTime.RFC3339(), "2020-01-23T01:23:23Z");
  // A miss empties the device, which held row "b" until now. GetObjWhere, by contrast, leaves its
  // target untouched when nothing matches.
  store_.GetDevice("missing", device);
  EXPECT_TRUE(device.IP.empty());
}

// A recipient is the pair of address and service, so one address may be registered once for each
// channel and removed from one without losing the other.
TEST_F(OperationsTest, NotificationUsersByService) {
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 1}));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "wx1", .Service = 2}));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "b@x", .Service = 1}));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 2}));  // one address, both channels
  EXPECT_EQ(store_.getNotiUsers(1), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(store_.getNotiUsers(2), (std::vector<std::string>{"wx1", "a@x"}));

  // Nothing that was not stored is reported as stored.
  Status again = store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 1});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "a@x is already registered for service 1");
  EXPECT_FALSE(store_.SaveAlarmNotiUser({.ID = "", .Service = 1}));
  EXPECT_EQ(Query(R"(SELECT count(*) FROM "alarm_noti_users")"), std::vector<std::string>{"4"});

  store_.DeleteAlarmNotiUser("a@x", 2);
  EXPECT_EQ(store_.getNotiUsers(1), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(store_.getNotiUsers(2), (std::vector<std::string>{"wx1"}));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 2}));
  // Without a service, the address is removed from every channel; with one, as above, only that
  // pair goes.
  store_.DeleteAlarmNotiUser("a@x", std::nullopt);
  EXPECT_EQ(store_.getNotiUsers(1), (std::vector<std::string>{"b@x"}));
  EXPECT_EQ(store_.getNotiUsers(2), (std::vector<std::string>{"wx1"}));
  // An empty address, as older stores took in, can be deleted, and only it.
  Exec(R"(INSERT INTO "alarm_noti_users" VALUES ('', 1))");
  store_.DeleteAlarmNotiUser("", std::nullopt);
  EXPECT_EQ(store_.getNotiUsers(1), (std::vector<std::string>{"b@x"}));
}

// The generic operations on a record keyed on two fields work on both.
TEST_F(OperationsTest, GenericOperationsOnAKeyOfTwoFields) {
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 1}));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 2}));
  model::AlarmNotiUser found;
  // The service is left unset and sets no condition, so both rows match and the lower key, service
  // 1, is returned.
  ASSERT_TRUE(store_.GetObjWhere(found, model::AlarmNotiUser{.ID = "a@x"}));
  EXPECT_EQ(found.Service, 1);  // first by the whole key
  store_.DeleteObj(model::AlarmNotiUser{.ID = "a@x", .Service = 2});
  store_.UpdateObj(model::AlarmNotiUser{.ID = "b@x", .Service = 2});
  EXPECT_EQ(Query(R"(SELECT id, service FROM "alarm_noti_users" ORDER BY id)"),
            (std::vector<std::string>{"a@x|1", "b@x|2"}));
}

// At least one Admin must remain after every update or delete. The refusal is checked first, then
// a handover in the order that is allowed: promote the new Admin, then demote the old one.
TEST_F(OperationsTest, TheLastAdminIsNeitherDemotedNorDeleted) {
  auto user = [](std::string name, std::string role) {
    return model::User{.ID = name, .Name = name, .Role = std::move(role)};
  };
  // Each user is copied out of the list because AddUser writes into the record it receives.
  for (model::User stored : {user("root", "Admin"), user("oper", "Oper")}) ASSERT_TRUE(store_.AddUser(stored));
  const std::string demoted = "The last Admin cannot be demoted: make another user Admin first";
  const std::string deleted = "The last Admin cannot be deleted: make another user Admin first";
  // Losing the role altogether counts as a demotion, just as changing to "Oper" does.
  for (const char* role : {"Oper", ""}) {
    Status refused = store_.UpdateUserKeepingAnAdmin(user("root", role));
    ASSERT_FALSE(refused) << role;
    EXPECT_EQ(refused.error().text, demoted);
  }
  Status refused = store_.DeleteUserKeepingAnAdmin(user("root", "Admin"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, deleted);
  EXPECT_TRUE(store_.UpdateUserKeepingAnAdmin(user("root", "Admin")));  // an Admin staying one
  // Deleting a user who does not exist takes no Admin away and succeeds.
  EXPECT_TRUE(store_.DeleteUserKeepingAnAdmin(user("nobody", "")));
  EXPECT_EQ(Query(R"(SELECT id, role FROM "users" ORDER BY id)"), (std::vector<std::string>{"oper|Oper", "root|Admin"}));

  ASSERT_TRUE(store_.UpdateUserKeepingAnAdmin(user("oper", "Admin")));
  ASSERT_TRUE(store_.UpdateUserKeepingAnAdmin(user("root", "Oper")));
  // The protection has moved with the role: oper is now the only Admin, and root can be deleted.
  EXPECT_FALSE(store_.DeleteUserKeepingAnAdmin(user("oper", "Admin")));
  ASSERT_TRUE(store_.DeleteUserKeepingAnAdmin(user("root", "Oper")));
  EXPECT_EQ(Query(R"(SELECT id, role FROM "users")"), std::vector<std::string>{"oper|Admin"});
}

TEST_F(OperationsTest, ClearedAlarmsOfTheLastDays) {
  // Read once, so that all the ages are measured from the same moment. The ages of 60 seconds, 2
  // days and 10 days fall clearly inside or outside windows of 1, 3 and 30 days.
  const model::Time now = model::Time::Now();
  const int64_t day = 86400;
  struct Row {
    const char* id;
    int64_t ageSeconds;
  } rows[] = {{"new", 60}, {"two_days", 2 * day}, {"ten_days", 10 * day}};
  for (const Row& row : rows) {
    model::ClearedAlarm alarm;
    alarm.ID = row.id;
    alarm.CreateTime = model::Time::LocalFromUnix(now.UnixSeconds() - row.ageSeconds);
    store_.SaveClearedAlarm(alarm);
  }
  // This record has no ID and is not among the results: even the widest window below gives three
  // alarms.
  store_.SaveClearedAlarm(model::ClearedAlarm{});  // an empty key is still an insert
  auto ids = [](const std::vector<model::ClearedAlarm>& alarms) {
    std::vector<std::string> out;
    for (const auto& alarm : alarms) out.push_back(alarm.ID);
    return out;
  };
  EXPECT_EQ(ids(store_.GetLastNDaysClearedAlarms(1)), std::vector<std::string>{"new"});
  EXPECT_EQ(ids(store_.GetLastNDaysClearedAlarms(3)), (std::vector<std::string>{"new", "two_days"}));
  EXPECT_EQ(ids(store_.GetLastNDaysClearedAlarms(30)).size(), 3u);
  // Counts beyond the calendar: the cut-off lies before every alarm and its arithmetic holds.
  for (int days : {kMaxLastNDays, kMaxLastNDays + 1, std::numeric_limits<int>::max()})
    EXPECT_EQ(ids(store_.GetLastNDaysClearedAlarms(days)).size(), 3u) << days;
}

// Without a database, calls that return a Status or a value hand back the error text, while those
// with no such channel throw OpenError.
TEST_F(OperationsTest, OpenFailuresRaiseOrReturn) {
  // A plain file takes the place of the db directory, so the database path below it cannot exist.
  std::filesystem::remove_all(home_ + "/db");
  std::ofstream(home_ + "/db") << "a file where the directory should be";
  std::vector<Device> devices;
  EXPECT_THROW(store_.GetAll(devices), OpenError);
  EXPECT_THROW(store_.SaveDevice({.IP = "10.0.0.1"}), OpenError);
  EXPECT_THROW(store_.PreInit(), OpenError);
  // EXPECT_THROW checks only the type. The message is compared in the handler, and FAIL covers the
  // case where nothing is thrown.
  try {
    store_.DeleteDevice({.IP = "10.0.0.1"});
    FAIL() << "DeleteDevice did not raise";
  } catch (const OpenError& error) {
    EXPECT_STREQ(error.what(), "unable to open database file");
  }
  EXPECT_EQ(store_.AddDevice({.IP = "10.0.0.1"}).error().text, "unable to open database file");
  EXPECT_EQ(store_.GetDeviceCount().error().text, "unable to open database file");
  Device device;
  // The text is the same as for an address that is not stored, so it does not tell a caller that
  // the open failed.
  EXPECT_EQ(store_.GetDeviceByIP(device, "10.0.0.1").error().text, "Not find");
  model::MailServer mail;
  EXPECT_FALSE(store_.AddOrUpdateMailServer(mail));
}

TEST_F(OperationsTest, AFileThatIsNotADatabaseCannotBeOpened) {
  // Content is needed here, for SQLite takes an empty file as a new database. It reads the header
  // only at first use, hence an error text other than that of a path it cannot open.
  std::ofstream(store_.DatabasePath()) << std::string(4096, 'x');
  EXPECT_THROW(store_.PreInit(), OpenError);
  EXPECT_EQ(store_.AddGroup({.ID = "g"}).error().text, "file is not a database");
}

}  // namespace
}  // namespace xelb::store
