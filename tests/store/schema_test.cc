/*
 * Pins the tables the store creates and what it does to tables of an older layout, since both must
 * fit databases already in use. New tables come from the first write of each record kind and are
 * compared with kExpectedSchema through SQLite's own catalogue. Older tables are planted with
 * Exec; a write that migrates, or PreInit, then has to bring them up to date while their rows and
 * unknown columns stay.
 */
#include <map>

#include "store_fixture.h"

namespace xelb::store {
namespace {

// The schema every build must produce: table -> "column type pk" in column order. SQLite reports
// an inline "integer primary key autoincrement" as type INTEGER; the declaration itself is
// checked on the stored CREATE statement.
const std::map<std::string, std::vector<std::string>> kExpectedSchema = {
    {"devices",
     {"ip varchar(255) 1", "type varchar(255) 0", "vendor varchar(255) 0", "o_id varchar(255) 0",
      "desc varchar(255) 0", "status varchar(255) 0", "create_time datetime 0", "sync_time datetime 0",
      "up_time varchar(255) 0", "location varchar(255) 0", "contract varchar(255) 0", "services varchar(255) 0",
      "name varchar(255) 0", "community varchar(255) 0", "snmp_port varchar(255) 0", "group_id varchar(255) 0",
      "online bool 0", "image varchar(255) 0", "label varchar(255) 0", "monitor bool 0",
      "detect_type varchar(255) 0", "bgp_local_as integer 0", "alias varchar(255) 0",
      "snmp_version varchar(255) 0", "snmp_user varchar(255) 0", "auth_proto varchar(255) 0",
      "auth_key varchar(255) 0", "priv_proto varchar(255) 0", "priv_key varchar(255) 0",
      "snmp_context varchar(255) 0", "sync_ok_time datetime 0"}},
    {"ports",
     {"index integer 0", "id varchar(255) 1", "ip varchar(255) 0", "mac varchar(255) 0", "name varchar(255) 0",
      "descr varchar(255) 0", "descr_x varchar(255) 0", "usefull_speed bigint 0", "speed bigint 0",
      "low_bits varchar(255) 0", "mtu integer 0", "admin_status integer 0", "oper_status integer 0",
      "create_time datetime 0", "sync_time datetime 0", "device_ip varchar(255) 0", "device_name varchar(255) 0",
      "removed bool 0", "removed_time datetime 0", "monitor bool 0", "group_id varchar(255) 0",
      "high_speed bigint 0"}},
    {"groups", {"id varchar(255) 1", "name varchar(255) 0", "type integer 0"}},
    {"trap_users",
     {"user varchar(255) 1", "auth_proto varchar(255) 0", "auth_key varchar(255) 0", "priv_proto varchar(255) 0",
      "priv_key varchar(255) 0", "engine_id varchar(255) 0"}},
    {"alarms",
     {"id varchar(255) 1", "name varchar(255) 0", "display_name varchar(255) 0", "device_ip varchar(255) 0",
      "device_name varchar(255) 0", "ao varchar(255) 0", "aom varchar(255) 0", "descr varchar(255) 0",
      "create_time datetime 0", "create_by varchar(255) 0", "update_time datetime 0", "update_by varchar(255) 0",
      "clear_time datetime 0", "clear_by varchar(255) 0", "counter integer 0", "reporter varchar(255) 0",
      "acked bool 0", "ack_user varchar(255) 0", "ack_time datetime 0", "ack_note varchar(255) 0"}},
    {"bgp_peers",
     {"id varchar(255) 1", "src_addr varchar(255) 0", "local_as integer 0", "peer_local_addr varchar(255) 0",
      "peer_remote_addr varchar(255) 0", "peer_remote_as integer 0", "peer_state integer 0",
      "peer_version varchar(255) 0", "sync_time datetime 0"}},
    {"port_monitors",
     {"id varchar(255) 1", "device_name varchar(255) 0", "port_name varchar(255) 0", "type integer 0"}},
    {"users",
     {"id varchar(255) 1", "name varchar(255) 0", "email varchar(255) 0", "phone varchar(255) 0",
      "passwd varchar(255) 0", "role varchar(255) 0", "create_time datetime 0", "put datetime 0"}},
    {"cleared_alarms",
     {"id varchar(255) 1", "name varchar(255) 0", "display_name varchar(255) 0", "device_ip varchar(255) 0",
      "device_name varchar(255) 0", "ao varchar(255) 0", "aom varchar(255) 0", "descr varchar(255) 0",
      "create_time datetime 0", "create_by varchar(255) 0", "update_time datetime 0", "update_by varchar(255) 0",
      "clear_time datetime 0", "clear_by varchar(255) 0", "counter integer 0", "reporter varchar(255) 0",
      "acked bool 0", "ack_user varchar(255) 0", "ack_time datetime 0", "ack_note varchar(255) 0"}},
    {"topos", {"id varchar(255) 1", "name varchar(255) 0", "options varchar(255) 0", "positions varchar(255) 0"}},
    {"alarm_noti_users", {"id varchar(255) 1", "service integer 2"}},
    {"mail_servers",
     {"id integer 1", "smtp varchar(255) 0", "port integer 0", "email varchar(255) 0",
      "password varchar(255) 0"}},
    {"wechat_servers",
     {"id integer 1", "corp_id varchar(255) 0", "corp_secret varchar(255) 0",
      "agent_id integer 0"}},
};

// The last number is the column's place in the primary key, counted from 1, and 0 outside it:
// "service integer 2" is the second key column. Types are lowered because the catalogue may give
// INTEGER for a column declared integer.
std::vector<std::string> columnsOf(StoreTest& test, const std::string& table) {
  return test.Query("SELECT name || ' ' || lower(type) || ' ' || pk FROM pragma_table_info('" + table + "')");
}

class SchemaTest : public StoreTest {};

// Starts from an empty database and makes one write for each record kind, so every table comes
// from the store's own CREATE statement and none from a migration of an older one.
TEST_F(SchemaTest, MigratingOperationsCreateTheExactSchema) {
  store_.SaveDevice({.IP = "10.0.0.1"});
  store_.SavePort({.ID = "10.0.0.1:1"});
  store_.PreInit();  // groups, topos
  store_.SaveAlarm({.ID = "a"});
  store_.SaveClearedAlarm({});
  store_.SaveOrUpdateBGPPeer({.ID = "p"});
  // SaveRTPMHomePage takes no argument: it stores the port held in Tables(), so that has to be set
  // first.
  store_.Tables().SetDefaultRTPMHomePage({.ID = "10.0.0.1:1"});
  ASSERT_TRUE(store_.SaveRTPMHomePage());
  model::User user{.Name = "u"};
  ASSERT_TRUE(store_.AddUser(user));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "x@y", .Service = 1}));
  model::MailServer mail;
  ASSERT_TRUE(store_.AddMailServer(mail));
  model::WechatServer wechat;
  ASSERT_TRUE(store_.AddWechatServer(wechat));

  // sqlite_sequence is left out because SQLite adds it by itself as soon as a table uses
  // autoincrement.
  std::vector<std::string> tables = Query(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' ORDER BY name");
  // The loop below looks only at the tables it expects; the count is what catches an extra one.
  EXPECT_EQ(tables.size(), kExpectedSchema.size());
  for (const auto& [table, columns] : kExpectedSchema) EXPECT_EQ(columnsOf(*this, table), columns) << table;
  // A table that does not exist gives no row, and at(0) then throws instead of reading past the
  // end.
  auto createSql = [&](const std::string& table) {
    return Query("SELECT sql FROM sqlite_master WHERE name = '" + table + "'").at(0);
  };
  // Autoincrement does not show in the column list, so the stored statement is searched for it.
  for (const char* table : {"mail_servers", "wechat_servers"})
    EXPECT_NE(createSql(table).find(R"(("id" integer primary key autoincrement,)"), std::string::npos) << table;
  // For other tables the key is a clause of its own at the end of the statement; the last bracket
  // closes the column list.
  EXPECT_TRUE(createSql("devices").ends_with(R"(, PRIMARY KEY ("ip")))")) << createSql("devices");
  // The one index beside the keys' own: the ports of a device are read by its address.
  EXPECT_EQ(Query("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND "
                  "name NOT LIKE 'sqlite_autoindex%'"),
            std::vector<std::string>{"ports_device_ip ports"});
}

// The index has to reach databases whose ports table was made without it, and the query planner
// has to choose it for a read by device address.
TEST_F(SchemaTest, PortsOfAnOlderDatabaseGetTheirIndexAndADeviceReadUsesIt) {
  Exec(R"(CREATE TABLE "ports" ("id" varchar(255), "device_ip" varchar(255), PRIMARY KEY ("id")))");
  Exec(R"(INSERT INTO "ports" ("id", "device_ip") VALUES ('10.0.0.1:1', '10.0.0.1'))");
  // The write is of another device's port: it serves to trigger the migration, which adds both the
  // missing columns and the index.
  store_.SavePort({.ID = "10.0.0.2:1", .DeviceIP = "10.0.0.2"});
  EXPECT_EQ(Query(R"(SELECT count(*) FROM sqlite_master WHERE name = 'ports_device_ip')"),
            std::vector<std::string>{"1"});
  const std::vector<std::string> plan =
      Query(R"(EXPLAIN QUERY PLAN SELECT * FROM "ports" WHERE ("ports"."device_ip" = '10.0.0.1'))");
  ASSERT_FALSE(plan.empty());
  // The description of a step is the last column of the plan, so it stands at the end of the row's
  // text. A scan of the whole table would not name the index.
  EXPECT_NE(plan.back().find("USING INDEX ports_device_ip"), std::string::npos) << plan.back();
  std::vector<model::Port> ports;
  store_.GetAllWhere(ports, model::Port{.DeviceIP = "10.0.0.1"});
  ASSERT_EQ(ports.size(), 1u);
  // This row was inserted before the index existed, and a read by its address still finds it.
  EXPECT_EQ(ports[0].ID, "10.0.0.1:1");
}

// A column the store does not know must survive with its values, and writing through the store
// must work beside it.
TEST_F(SchemaTest, MigrationAddsMissingColumnsAndDropsNothing) {
  Exec(R"(CREATE TABLE "groups" ("id" varchar(255), "legacy" text, PRIMARY KEY ("id")))");
  Exec(R"(INSERT INTO "groups" VALUES ('old_1', 'kept'))");
  ASSERT_TRUE(store_.AddGroup({.ID = "g_2", .Name = "g", .Type = 2}));
  // Added columns go to the end of the table, after "legacy", so the order differs from that of a
  // new table. Code that reads such a table cannot count on column positions.
  EXPECT_EQ(columnsOf(*this, "groups"),
            (std::vector<std::string>{"id varchar(255) 1", "legacy text 0", "name varchar(255) 0", "type integer 0"}));
  // Each row has NULL in the columns its writer did not know: "legacy" for the new row, name and
  // type for the old one.
  EXPECT_EQ(Query(R"(SELECT * FROM "groups" ORDER BY id)"),
            (std::vector<std::string>{"g_2|NULL|g|2", "old_1|kept|NULL|NULL"}));
  // Rows written by an older schema read with zero values in the new columns.
  std::vector<model::Group> groups;
  store_.GetAll(groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].ID, "old_1");  // storage order
  EXPECT_EQ(groups[0].Type, 0);
}

// A devices table of an older version (no alias) gains the new column at start-up, so that the
// updates, which write every column without migrating, work on it; a missing table stays missing.
TEST_F(SchemaTest, PreInitGivesAnOlderDevicesTableItsNewColumns) {
  // On an empty database, start-up must not create the devices table; the table is planted only
  // afterwards, so the second PreInit is the one that migrates it.
  store_.PreInit();
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 'devices'"), std::vector<std::string>{"0"});
  Exec(R"(CREATE TABLE "devices" ("ip" varchar(255), "name" varchar(255), PRIMARY KEY ("ip")))");
  Exec(R"(INSERT INTO "devices" VALUES ('10.0.0.1', 'sw1'))");
  store_.PreInit();
  model::Device device;
  // The whole record is read before one field is changed, because the update writes every column:
  // a record with only the address and alias set would wipe the name "sw1".
  ASSERT_TRUE(store_.GetDeviceByIP(device, "10.0.0.1"));
  device.Alias = "core";
  // kWritten means that the row was found and updated. The statement names the alias column, so it
  // would fail had PreInit not added it.
  EXPECT_EQ(store_.UpdateExisting(device), Store::GuardedWrite::kWritten);
  EXPECT_EQ(Query(R"(SELECT name, alias FROM "devices")"), std::vector<std::string>{"sw1|core"});
}

// The same for the ports table, which the port routes and the status detection update in place.
TEST_F(SchemaTest, PreInitGivesAnOlderPortsTableItsNewColumns) {
  Exec(R"(CREATE TABLE "ports" ("id" varchar(255), "speed" bigint, PRIMARY KEY ("id")))");
  // 4294967295 is 2^32 - 1, too large for a signed 32-bit integer. It must come back unchanged
  // after the record has been read and written whole, which needs a wider field on the way.
  Exec(R"(INSERT INTO "ports" VALUES ('10.0.0.1:1', 4294967295))");
  store_.PreInit();
  model::Port port;
  ASSERT_TRUE(store_.GetObjWhere(port, model::Port{.ID = "10.0.0.1:1"}));
  port.HighSpeed = 10000;
  EXPECT_EQ(store_.UpdateExisting(port), Store::GuardedWrite::kWritten);
  EXPECT_EQ(Query(R"(SELECT speed, high_speed FROM "ports")"), std::vector<std::string>{"4294967295|10000"});
}

// The recipients' table of older stores is keyed on the address alone; the key on address and
// service is given by rebuilding the table, which must keep every row and every column.
TEST_F(SchemaTest, MigrationGivesAnOlderTableTheNewKeyKeepingRowsAndColumns) {
  // SQLite cannot change the primary key of an existing table with ALTER TABLE, so here, unlike
  // with a missing column, the table has to be made anew and its rows copied.
  Exec(R"(CREATE TABLE "alarm_noti_users" ("id" varchar(255), "legacy" text, PRIMARY KEY ("id")))");
  // The second row has an empty address and a NULL, the values most easily lost or altered in a
  // copy.
  Exec(R"(INSERT INTO "alarm_noti_users" VALUES ('a@x', 'kept'), ('', NULL))");
  // The address is stored already, but its old row has no service. The pair of a@x and 2 is a new
  // key, so this is not refused as a duplicate.
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "a@x", .Service = 2}));
  // The rebuilt table has the declared columns first and the unknown one last, the reverse of what
  // adding a column gives.
  EXPECT_EQ(columnsOf(*this, "alarm_noti_users"),
            (std::vector<std::string>{"id varchar(255) 1", "service integer 2", "legacy text 0"}));
  // The old rows keep NULL as their service instead of being given one, and NULL sorts before 2.
  // The row that begins with "|" is the one with the empty address.
  EXPECT_EQ(Query(R"(SELECT id, service, legacy FROM "alarm_noti_users" ORDER BY id, service)"),
            (std::vector<std::string>{"|NULL|NULL", "a@x|NULL|kept", "a@x|2|NULL"}));
  ASSERT_TRUE(store_.SaveAlarmNotiUser({.ID = "b@x", .Service = 1}));  // rebuilt once
  // One name remains after the second write, the table itself: a helper table left behind under a
  // name that begins the same way would be counted here.
  EXPECT_EQ(Query(R"(SELECT count(*) FROM sqlite_master WHERE name LIKE 'alarm_noti_users%')"),
            std::vector<std::string>{"1"});
}

// Other SQLite clients read these columns directly, so the stored form matters as well as the
// value read back.
TEST_F(SchemaTest, StoredValueForms) {
  model::Device device{.IP = "10.0.0.1", .Online = true, .Monitor = false};
  device.CreateTime = model::Time::ParseStored("2020-01-23 01:23:23.5+08:00");
  // The sync time and the vendor were never set. The time is stored as year 1 in UTC and the
  // vendor as empty text, neither as NULL, and the two flags are stored as the integers 1 and 0.
  store_.SaveDevice(device);
  EXPECT_EQ(Query(R"(SELECT create_time, sync_time, online, monitor, typeof(online), vendor FROM devices)"),
            std::vector<std::string>{"2020-01-23 01:23:23.5+08:00|0001-01-01 00:00:00+00:00|1|0|integer|"});
}

}  // namespace
}  // namespace xelb::store
