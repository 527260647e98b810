/*
 * Checks what the stored records derive from their fields: status names and speeds, identifiers
 * joined or split at ":" and "_", table names, and the JSON text. The tests share no state; each
 * fills a few fields of a record, leaves the rest at their defaults and compares a method's
 * result, or the output of ToJson passed through JsonText, with a literal. Several of those
 * literals are the whole text, so a key that is added, renamed or moved in such a record fails
 * here.
 */
#include <gtest/gtest.h>

#include "model/json.h"
#include "model/records.h"

namespace xelb::model {
namespace {

// A value with a name renders as name(value), one without as the bare number. The two methods know
// different names: 4, 5 and 7 have one for OperStr, while AdminStr gives plain digits for them.
TEST(RecordsTest, PortStatusNamesAndSpeed) {
  struct Case {
    int64_t value;
    const char* admin;
    const char* oper;
  } cases[] = {{0, "0", "0"},           {1, "up(1)", "up(1)"},      {3, "testing(3)", "testing(3)"},
               {4, "4", "unknown(4)"},  {5, "5", "dormant(5)"},     {7, "7", "lowerLayerDown(7)"},
               {8, "8", "8"},           {-1, "-1", "-1"}};
  for (const Case& c : cases) {
    Port port;
    port.AdminStatus = port.OperStatus = c.value;
    EXPECT_EQ(port.AdminStr(), c.admin);
    EXPECT_EQ(port.OperStr(), c.oper);
  }
  // RealSpeed takes UsefullSpeed only when it is positive: unset or -3 falls back to Speed, while
  // 5 wins over 100000000.
  Port port;
  port.Speed = 100000000;
  EXPECT_EQ(port.RealSpeed(), 100000000);
  port.UsefullSpeed = 5;
  EXPECT_EQ(port.RealSpeed(), 5);
  port.UsefullSpeed = -3;
  EXPECT_EQ(port.RealSpeed(), 100000000);
}

// The link speed takes ifHighSpeed (Mbit/s) only where the 32-bit ifSpeed saturates.
TEST(RecordsTest, PortLinkSpeed) {
  // 4294967295 is the largest 32-bit value, so there a high of 10000 gives 10000 * 1000000 =
  // 10000000000. With high at 0 the saturated speed stays, a speed below the ceiling ignores high
  // even at 40000, and a usable speed of 5 goes before both.
  struct Case {
    int64_t usable, speed, high, link;
  } cases[] = {{0, 1000000000, 1000, 1000000000},         {0, 4294967295, 10000, 10000000000},
               {0, 4294967295, 0, 4294967295},            {0, 100000000, 40000, 100000000},
               {5, 4294967295, 10000, 5},                 {0, 0, 0, 0}};
  for (const Case& c : cases) {
    const Port port{.UsefullSpeed = c.usable, .Speed = c.speed, .HighSpeed = c.high};
    EXPECT_EQ(port.LinkSpeed(), c.link) << c.speed << " " << c.high;
  }
}

// IP is the text before the first colon and IfIndex the text between the first and the second, so
// a third part is ignored. Without a colon the whole ID is the IP and the index is empty.
TEST(RecordsTest, PortMonitorIdParts) {
  struct Case {
    const char* id;
    const char* ip;
    const char* ifIndex;
  } cases[] = {{"10.0.0.1:3", "10.0.0.1", "3"}, {"10.0.0.1:3:x", "10.0.0.1", "3"},
               {"10.0.0.1", "10.0.0.1", ""},    {":", "", ""},
               {"", "", ""}};
  for (const Case& c : cases) {
    PortMonitor monitor{.ID = c.id};
    EXPECT_EQ(monitor.IP(), c.ip) << c.id;
    EXPECT_EQ(monitor.IfIndex(), c.ifIndex) << c.id;
  }
}

// ParseID returns the text for alarms but writes it into the ID field for a BgpPeer. For the
// cleared alarm it is built from the fields as they are at the call, so the AO changed after the
// copy shows up in it.
TEST(RecordsTest, IdentifierMethods) {
  Alarm alarm{.Name = "LinkDown", .AO = "10.0.0.1:3"};
  EXPECT_EQ(alarm.ParseID(), "LinkDown_10.0.0.1:3");
  ClearedAlarm cleared(alarm);
  cleared.AO = "10.0.0.2";
  EXPECT_EQ(cleared.ParseID(), "LinkDown_10.0.0.2");
  BgpPeer peer{.SrcAddr = "1.1.1.1", .PeerRemoteAddr = "2.2.2.2"};
  peer.ParseID();
  EXPECT_EQ(peer.ID, "1.1.1.1:2.2.2.2");
}

// A run of capitals counts as one word, and its last capital starts a new word when a small letter
// follows: SMTPHost splits before "Ho" into smtp_host, and OId before "Id" into o_id. The table
// names below add a plural s, so changing the rule would change which table a record maps to.
TEST(RecordsTest, NamingRule) {
  struct Case {
    const char* name;
    const char* snake;
  } cases[] = {{"DeviceIP", "device_ip"}, {"CorpID", "corp_id"},       {"OId", "o_id"},
               {"PUT", "put"},            {"AOM", "aom"},              {"SMTP", "smtp"},
               {"DescrX", "descr_x"},     {"UsefullSpeed", "usefull_speed"}, {"IP", "ip"},
               {"SMTPHost", "smtp_host"}, {"IDName", "id_name"},       {"BgpLocalAs", "bgp_local_as"}};
  for (const Case& c : cases) EXPECT_EQ(SnakeCase(c.name), c.snake) << c.name;
  EXPECT_EQ(TableName(ClearedAlarm::kRecordName), "cleared_alarms");
  EXPECT_EQ(TableName(AlarmNotiUser::kRecordName), "alarm_noti_users");
  EXPECT_EQ(TableName(BgpPeer::kRecordName), "bgp_peers");
}

TEST(JsonTest, DeviceKeysInOrderWithEscapes) {
  Device device{.IP = "10.0.0.1", .Type = "Linux", .Desc = "<b>R&D</b>", .UpTime = "123",
                .Online = true, .BgpLocalAs = 65001};
  device.CreateTime = Time::ParseStored("2020-01-23 01:23:23.5+08:00");
  // Stored keys of SNMPv3 pass phrases are written empty.
  device.SnmpVersion = "3";
  device.AuthKey = "00112233";
  device.PrivKey = "44556677";
  EXPECT_EQ(JsonText(ToJson(device)),
            R"({"IP":"10.0.0.1","type":"Linux","vendor":"","oid":"","description":"\u003cb\u003eR\u0026D\u003c/b\u003e",)"
            R"("status":"","createTime":"2020-01-23T01:23:23.5+08:00","syncTime":"0001-01-01T00:00:00Z",)"
            R"("UpTime":"123","Location":"","Contract":"","Services":"","name":"","community":"","snmpPort":"",)"
            R"("groupID":"","online":true,"image":"","label":"","monitor":false,"detectType":"","bgpLocalAs":65001,)"
            R"("alias":"","version":"3","user":"","authProto":"","authPass":"","privProto":"","privPass":"",)"
            R"("context":"","syncOkTime":"0001-01-01T00:00:00Z"})");
}

TEST(JsonTest, PortKeysInOrder) {
  Port port{.Index = 3, .ID = "10.0.0.1:3", .UsefullSpeed = 7, .Speed = 1000, .AdminStatus = 1, .OperStatus = 2};
  const Json json = ToJson(port);
  // Keys are collected in the order the object iterates them. The expected list is not
  // alphabetical ("index" comes before "id"), so a JSON type that sorts its keys would fail here.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "id", "ip", "mac", "name", "descr", "descrx", "realSpeed",
                                            "speed", "lowBits", "mtu", "admin", "oper", "createTime", "syncTime",
                                            "deviceIP", "deviceName", "removed", "removedTime", "monitor",
                                            "groupId", "highSpeed"}));
  // The value comes from UsefullSpeed (7), not from Speed (1000).
  EXPECT_EQ(json["realSpeed"], 7);
}

TEST(JsonTest, ClearedAlarmIsFlatLikeAlarm) {
  Alarm alarm{.ID = "Offline_10.0.0.1", .Name = "Offline", .Counter = 2};
  alarm.ClearTime = Time::ParseStored("2021-05-06 07:08:09+08:00");
  const ClearedAlarm cleared(alarm);
  // Equal texts mean that the alarm's fields sit at the top level of the cleared alarm, not inside
  // a nested object, and in the same order.
  EXPECT_EQ(JsonText(ToJson(cleared)), JsonText(ToJson(alarm)));
  EXPECT_EQ(ToJson(cleared).size(), 20u);  // the 16 fields of an alarm and its acknowledgement's 4
  EXPECT_EQ(ToJson(cleared)["clearTime"], "2021-05-06T07:08:09+08:00");
}

TEST(JsonTest, UnfilledListsAreNullAndInvalidUtf8IsReplaced) {
  Topo topo{.ID = "default", .Name = "全拓扑"};
  EXPECT_EQ(JsonText(ToJson(topo)),
            R"({"id":"default","name":"全拓扑","options":"","positions":"","nodes":null,"edges":null})");
  // An emplaced but empty list is written as [], while one that was never set is null; readers of
  // the JSON can tell the two apart.
  topo.Nodes.emplace();
  topo.Edges = std::vector<Edge>{{.ID = "a-b", .From = "a", .To = "b", .Counter = 1}};
  EXPECT_EQ(JsonText(ToJson(topo)),
            R"({"id":"default","name":"全拓扑","options":"","positions":"","nodes":[],)"
            R"("edges":[{"id":"a-b","from":"a","to":"b","counter":1}]})");
  // The byte 0xff cannot occur in UTF-8, so it has to come out as the replacement character
  // U+FFFD, the bytes EF BF BD, with the rest of the name kept.
  Port port{.Descr = std::string("eth\xff", 4)};
  EXPECT_NE(JsonText(ToJson(port)).find("\"descr\":\"eth\xEF\xBF\xBD\""), std::string::npos);
}

TEST(JsonTest, SmallSharedRecords) {
  // JsonText takes these records directly, without ToJson. They are filled by position, so
  // reordering members of the same type would still compile and put values under the wrong keys.
  EXPECT_EQ(JsonText(ResourceError{1, "Protected Resource"}), R"({"Code":1,"Msg":"Protected Resource"})");
  EXPECT_EQ(JsonText(AlarmDefination{"LinkDown", "Link down", "port", "major"}),
            R"({"Name":"LinkDown","DisplayName":"Link down","AoType":"port","Severity":"major"})");
  EXPECT_EQ(JsonText(PortTraffic{Time::FromUnix(0, 0), 10, 20}),
            R"({"time":"1970-01-01T00:00:00Z","in":10,"out":20})");
}

}  // namespace
}  // namespace xelb::model
