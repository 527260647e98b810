#include <gtest/gtest.h>

#include "model/json.h"
#include "snmp/fake_agent.h"
#include "snmp/fake_client.h"
#include "snmp/queries.h"
#include "snmp/readers.h"
#include "snmp/values.h"

namespace xelb::snmp {
namespace {

using namespace std::chrono_literals;
using test::EncodeReply;
using test::FakeAgent;

// One retry means two attempts, so a test with a silent agent waits about 300 ms (2 x 150 ms)
// before the timeout error comes back.
constexpr SessionOptions kQuick{.timeout = 150ms, .retries = 1};

// The port has to come from the agent itself. With an empty Port the session would go to 161,
// where the fake agent is not listening.
SNMPParam paramFor(const FakeAgent& agent) { return SNMPParam{.Community = "public", .Port = agent.portText()}; }

// The OID is left empty because in the agents' maps the key names the object. The conversion tests
// look at type and value alone.
Variable octets(std::string text) { return BytesVariable("", Asn1Type::OctetString, std::move(text)); }
Variable integer(int64_t value) { return IntegerVariable("", value); }

// Two fallbacks must stay apart here: text conversion turns a value it can't use into "<nil>",
// while number conversion turns it into 0, which a caller can't tell from a real zero.
TEST(Values, TextAndNumberForms) {
  const Variable absent;
  // The length is given because the first byte is zero: built from the bare literal, the string
  // would stop there and be empty.
  const Variable mac = octets(std::string("\x00\x1a\x2b\x03\x04\xff", 6));
  const Variable mac2 = octets(std::string("\x00\x0c\x29\x0a\x00\x01", 6));
  // Each byte becomes hex without a leading zero, so 0x00 gives "0" and 0x03 gives "3", but 0x1a
  // stays "1a". Code that compares these texts with zero-padded MAC addresses won't find a match.
  EXPECT_EQ(GetSnmpMacString(mac), "0:1a:2b:3:4:ff");
  EXPECT_EQ(GetSnmpMacString(mac2), "0:c:29:a:0:1");
  // An empty octet string is a present value and gives empty text, unlike the absent variable
  // below, which gives "<nil>". A value that isn't an octet string falls back to its ordinary
  // text, so integer 5 gives "5".
  EXPECT_EQ(GetSnmpMacString(octets("")), "");
  EXPECT_EQ(GetSnmpMacString(absent), "<nil>");
  EXPECT_EQ(GetSnmpMacString(integer(5)), "5");

  struct TextCase {
    Variable value;
    std::string text;
  };
  // The first case holds a byte that is not valid UTF-8 and an embedded zero, and must come back
  // with its four bytes unchanged. The numeric cases sit at the top of their ranges: 4294967295
  // would turn negative in a signed 32-bit type, and UINT64_MAX in a signed 64-bit one.
  for (const TextCase& c : std::vector<TextCase>{
           {octets(std::string("a\xff\0b", 4)), std::string("a\xff\0b", 4)},
           {BytesVariable("", Asn1Type::ObjectIdentifier, ".1.3.6.1.4.1.8072.3.2.10"), ".1.3.6.1.4.1.8072.3.2.10"},
           {BytesVariable("", Asn1Type::IpAddress, "10.0.0.1"), "10.0.0.1"},
           {integer(-5), "-5"},
           {UnsignedVariable("", Asn1Type::TimeTicks, 4294967295u), "4294967295"},
           {UnsignedVariable("", Asn1Type::Counter64, UINT64_MAX), "18446744073709551615"},
           {absent, "<nil>"},
           {Variable{.type = Asn1Type::NoSuchInstance}, "<nil>"},
           // Kept raw: no text of their own, whatever their bytes.
           {RawVariable("", 0x45, "G\x05"), "<nil>"},
           {RawVariable("", 0x04, "text"), "<nil>"},
           {RawVariable("", 0x02, std::string(9, '\x01')), "<nil>"},
       }) {
    EXPECT_EQ(GetSnmpString(c.value), c.text);
  }
  // A raw variable has no MAC text either, even though these two bytes would be easy to format:
  // what counts is that the decoder kept it raw.
  EXPECT_EQ(GetSnmpMacString(RawVariable("", 0x04, "\x01\x02")), "<nil>");

  struct NumberCase {
    Variable value;
    // A bit mask of kAccept flags, one per numeric type the caller is willing to read.
    unsigned accepted;
    int64_t number;
  };
  // A number comes through when the flag of its own type is set: Gauge32 7 reads as 7 under
  // kAcceptGauge32, but as 0 under the Integer and Counter32 flags together. With ~0u each flag is
  // set, and TimeTicks, text, absent and raw values still read as 0, so no flag stands for them.
  for (const NumberCase& c : std::vector<NumberCase>{
           {integer(-3), kAcceptInteger, -3},
           {integer(-3), kAcceptCounter32, 0},
           {UnsignedVariable("", Asn1Type::Counter32, 4294967295u), kAcceptCounter32, 4294967295},
           {UnsignedVariable("", Asn1Type::Gauge32, 7), kAcceptInteger | kAcceptCounter32, 0},
           {UnsignedVariable("", Asn1Type::Gauge32, 7), kAcceptGauge32, 7},
           {UnsignedVariable("", Asn1Type::Counter64, 1ull << 40), kAcceptCounter64, int64_t{1} << 40},
           {UnsignedVariable("", Asn1Type::TimeTicks, 9), ~0u, 0},
           {octets("12"), ~0u, 0},
           {absent, ~0u, 0},
           {RawVariable("", 0x02, std::string(9, '\x01')), ~0u, 0},
           {RawVariable("", 0x41, "\x01\x00\x00\x00\x00"), ~0u, 0},
       }) {
    EXPECT_EQ(ReadNumber(c.value, c.accepted), c.number) << DefaultText(c.value);
  }
}

// The seven scalars of the system group, each with the instance suffix .0. Tests take a copy and
// erase or replace entries to shape the agent they need.
std::map<std::string, Variable> systemGroup() {
  return {
      {".1.3.6.1.2.1.1.1.0", octets("Linux box 6.1")},
      {".1.3.6.1.2.1.1.2.0", BytesVariable("", Asn1Type::ObjectIdentifier, ".1.3.6.1.4.1.8072.3.2.10")},
      {".1.3.6.1.2.1.1.3.0", UnsignedVariable("", Asn1Type::TimeTicks, 123456)},
      {".1.3.6.1.2.1.1.4.0", octets("ops@example.net")},
      {".1.3.6.1.2.1.1.5.0", octets("core-1")},
      {".1.3.6.1.2.1.1.6.0", octets("Rack 7")},
      {".1.3.6.1.2.1.1.7.0", integer(72)},
  };
}

class Identity : public testing::Test {
 protected:
  // Runs before each test of the fixture. The row ties the object ID that systemGroup() reports to
  // the type "Linux", so a test that changes the ID also loses the type.
  void SetUp() override { catalogue.AddRows(".1.3.6.1.4.1.8072.3.2.10,Linux,linux.png\n"); }
  catalog::DeviceTypes catalogue;
};

// OId comes from the agent, while Type is looked up with it in the catalogue. UpTime stays the
// plain tick count as text, with no conversion to a duration. Image stays empty although the
// catalogue row names a picture.
TEST_F(Identity, SevenObjectsInOneRequestFillTheRecord) {
  FakeAgent agent(test::MibResponder(systemGroup()));
  auto device = GetDeviceInfo("127.0.0.1", paramFor(agent), catalogue, kQuick);
  ASSERT_TRUE(device) << device.error().text;
  EXPECT_EQ(device->IP, "127.0.0.1");
  EXPECT_EQ(device->OId, ".1.3.6.1.4.1.8072.3.2.10");
  EXPECT_EQ(device->Type, "Linux");
  EXPECT_EQ(device->Desc, "Linux box 6.1");
  EXPECT_EQ(device->UpTime, "123456");
  EXPECT_EQ(device->Contract, "ops@example.net");
  EXPECT_EQ(device->Name, "core-1");
  EXPECT_EQ(device->Location, "Rack 7");
  EXPECT_EQ(device->Services, "72");
  EXPECT_EQ(device->Image, "");  // no other field is set

  // One request must carry the seven objects, with the object ID first and the rest in numeric
  // order. Splitting or reordering the request breaks this check even when the record is right.
  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> asked;
  for (const Variable& v : requests[0].variables) asked.push_back(v.oid);
  EXPECT_EQ(asked, (std::vector<std::string>{".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.3.0",
                                             ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.6.0",
                                             ".1.3.6.1.2.1.1.7.0"}));
}

// One bad object must not fail the whole call. The fallback differs by field: a missing contact or
// services value gives "", a missing uptime gives "<nil>".
TEST_F(Identity, MissingUncataloguedAndMistypedObjectsLeaveFieldsEmpty) {
  auto mib = systemGroup();
  mib.erase(".1.3.6.1.2.1.1.7.0");  // sysServices
  mib.erase(".1.3.6.1.2.1.1.4.0");  // sysContact
  mib.erase(".1.3.6.1.2.1.1.3.0");  // sysUpTime
  mib[".1.3.6.1.2.1.1.2.0"] = BytesVariable("", Asn1Type::ObjectIdentifier, ".1.3.6.1.4.1.99999.1");
  mib[".1.3.6.1.2.1.1.5.0"] = integer(5);  // sysName of the wrong type
  FakeAgent agent(test::MibResponder(mib));
  auto device = GetDeviceInfo("127.0.0.1", paramFor(agent), catalogue, kQuick);
  ASSERT_TRUE(device) << device.error().text;
  EXPECT_EQ(device->Services, "");
  EXPECT_EQ(device->Contract, "");
  EXPECT_EQ(device->UpTime, "<nil>");
  // The integer 5 is not turned into "5": a name of the wrong type counts as no name, so this
  // field does not go through the general text conversion.
  EXPECT_EQ(device->Name, "");
  // The spelling is the exact text returned for an object ID without a catalogue row, so it must
  // be matched as it stands.
  EXPECT_EQ(device->Type, "Unknow");
  EXPECT_EQ(device->Location, "Rack 7");
}

// An empty Answer sends no datagram. The error text counts retries and not attempts, so it says 1
// although two requests went out.
TEST_F(Identity, ASilentAgentGivesTheTimeout) {
  FakeAgent agent([](const Message&) { return FakeAgent::Answer{}; });
  auto device = Ping("127.0.0.1", paramFor(agent), catalogue, kQuick);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text, "Request timeout (after 1 retries)");
}

// An object the agent lacks reads as 0 and is a success, whereas a reply about a different object
// is an error. A caller therefore can't tell a missing object from one whose value is 0.
TEST(OneInt, PresentMissingAndForeignObjects) {
  FakeAgent agent(test::MibResponder({{".1.3.6.1.2.1.15.2.0", integer(65001)}}));
  EXPECT_EQ(GetOneIntOID("127.0.0.1", ".1.3.6.1.2.1.15.2.0", paramFor(agent), kQuick).value(), 65001);
  EXPECT_EQ(GetOneIntOID("127.0.0.1", ".1.3.6.1.2.1.15.9.0", paramFor(agent), kQuick).value(), 0);

  // Answers with .15.3.0 whatever was asked. The request ID matches, so the reply passes the
  // session and the reader itself has to notice the wrong OID.
  FakeAgent foreign([](const Message& request) {
    return FakeAgent::Answer{{EncodeReply(request, {IntegerVariable(".1.3.6.1.2.1.15.3.0", 7)})}};
  });
  auto value = GetOneIntOID("127.0.0.1", ".1.3.6.1.2.1.15.2.0", paramFor(foreign), kQuick);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text, "No invald value");
}

constexpr const char* kIfEntry = ".1.3.6.1.2.1.2.2.1";

// Fills columns 1 to 8 of one interface row. `row` is the OID suffix and `index` the value stored
// in column 1; the callers pass the same number for both.
void addInterface(std::map<std::string, Variable>& mib, const std::string& row, int64_t index, std::string descr,
                  std::string mac) {
  // Column 2 of row "1" becomes ".1.3.6.1.2.1.2.2.1.2.1": the entry, then the column, then the
  // row.
  auto cell = [&](int column) { return std::string(kIfEntry) + "." + std::to_string(column) + "." + row; };
  mib[cell(1)] = integer(index);
  mib[cell(2)] = octets(std::move(descr));
  mib[cell(3)] = integer(6);
  mib[cell(4)] = integer(1500);
  mib[cell(5)] = UnsignedVariable("", Asn1Type::Gauge32, 1000000000);
  mib[cell(6)] = octets(std::move(mac));
  // Columns 7 and 8 get different values so that a reader which swaps admin and operational status
  // is caught.
  mib[cell(7)] = integer(1);
  mib[cell(8)] = integer(2);
}

// Values that agents send and that no reader takes, as the decoder keeps them.
const Variable kNsapAddress = RawVariable("", 0x45, std::string("\x47\x00\x05\x80\x00\x05", 6));
// The explicit lengths in these constants matter because the literals contain zero bytes. Without
// them the string would end at the first zero and the value would no longer be too long for its
// type.
const Variable kLongInteger = RawVariable("", 0x02, std::string("\x01\0\0\0\0\0\0\0\0", 9));
const Variable kWideOidArc = RawVariable("", 0x06, std::string("\x2b\x06\x01\x04\x01\x90\x80\x80\x80\x00", 10));
const Variable kWideCounter32 = RawVariable("", 0x41, std::string("\x01\0\0\0\0", 5));
const Variable kWideCounter64 = RawVariable("", 0x46, std::string("\x01\0\0\0\0\0\0\0\0", 9));

// A reply with such a value is answered at once, and everything else in it reads as ever: the
// odd value reads as an absent one, and no request waits for a retry.
TEST(OddValues, RequestsCompleteAndTheOtherBindingsRead) {
  catalog::DeviceTypes catalogue;
  // Starts from a healthy system group and spoils single entries, so that the fields left alone
  // show whether the rest of the reply is still read.
  std::map<std::string, Variable> mib = systemGroup();
  mib[".1.3.6.1.2.1.1.2.0"] = kWideOidArc;  // sysObjectID
  mib[".1.3.6.1.2.1.1.3.0"] = RawVariable("", 0x48, "");  // sysUpTime
  mib[".1.3.6.1.2.1.1.4.0"] = kNsapAddress;  // sysContact
  mib[".1.3.6.1.2.1.1.7.0"] = kLongInteger;  // sysServices
  mib[".1.3.6.1.2.1.15.2.0"] = kLongInteger;  // bgpLocalAs
  addInterface(mib, "1", 1, "lo", "");
  addInterface(mib, "2", 2, "eth0", std::string("\x00\x0c\x29\x0a\x00\x01", 6));
  mib[std::string(kIfEntry) + ".2.1"] = kNsapAddress;     // ifDescr of row 1
  mib[std::string(kIfEntry) + ".5.1"] = kWideCounter32;   // ifSpeed of row 1
  mib[std::string(kIfEntry) + ".6.2"] = kWideCounter64;   // ifPhysAddress of row 2
  mib[".1.3.6.1.2.1.31.1.1.1.6.2"] = kWideCounter64;                                     // ifHCInOctets.2
  mib[".1.3.6.1.2.1.31.1.1.1.10.2"] = UnsignedVariable("", Asn1Type::Counter64, 5000000000);  // ifHCOutOctets.2
  FakeAgent agent(test::MibResponder(mib));
  const SessionOptions once{.timeout = 2s, .retries = 0};  // a dropped reply would fail the call

  auto device = Ping("127.0.0.1", paramFor(agent), catalogue, once);
  ASSERT_TRUE(device) << device.error().text;
  EXPECT_EQ(device->Name, "core-1");
  EXPECT_EQ(device->Desc, "Linux box 6.1");
  EXPECT_EQ(device->Location, "Rack 7");
  // An unreadable object ID leaves OId empty, and the catalogue lookup then ends in the same text
  // as for an unlisted device.
  EXPECT_EQ(device->OId, "");
  EXPECT_EQ(device->Type, "Unknow");
  EXPECT_EQ(device->UpTime, "<nil>");
  EXPECT_EQ(device->Contract, "");
  EXPECT_EQ(device->Services, "");

  auto localAs = GetOneIntOID("127.0.0.1", ".1.3.6.1.2.1.15.2.0", paramFor(agent), once);
  ASSERT_TRUE(localAs) << localAs.error().text;
  EXPECT_EQ(*localAs, 0);

  auto ports = GetPortsInformation("127.0.0.1", paramFor(agent), once);
  ASSERT_TRUE(ports) << ports.error().text;
  ASSERT_EQ(ports->size(), 2u);
  // Row 1 still becomes a port because its other columns are good. Its name falls back to "<nil>"
  // and its speed to 0, while its MTU is read as usual.
  EXPECT_EQ(ports->at(1).Name, "<nil>");
  EXPECT_EQ(ports->at(1).Speed, 0);
  EXPECT_EQ(ports->at(1).Mtu, 1500);
  EXPECT_EQ(ports->at(2).Name, "eth0");
  EXPECT_EQ(ports->at(2).Speed, 1000000000);
  EXPECT_EQ(ports->at(2).Mac, "<nil>");

  auto port = GetPortInformation("127.0.0.1", paramFor(agent), "1", once);
  ASSERT_TRUE(port) << port.error().text;
  EXPECT_EQ(port->Name, "<nil>");
  EXPECT_EQ(port->Speed, 0);
  EXPECT_EQ(port->AdminStatus, 1);

  auto traffic = GetPortTraffic("127.0.0.1:2", paramFor(agent), once);
  ASSERT_TRUE(traffic) << traffic.error().text;
  // In falls back to 0, but Out is nonzero, which is enough to keep the 64-bit pair. Had the
  // reader switched to the 32-bit counters, Out would be 0, since this agent has none for the
  // interface.
  EXPECT_EQ(traffic->In, 0);
  EXPECT_EQ(traffic->Out, 5000000000);
}

TEST(Interfaces, EightColumnsBecomePortsByIfIndex) {
  std::map<std::string, Variable> mib;
  addInterface(mib, "1", 1, "lo", "");
  addInterface(mib, "2", 2, "eth0", std::string("\x00\x0c\x29\x0a\x00\x01", 6));
  addInterface(mib, "3", 3, "eth1", "x");
  // Row 3 must still become a port: the columns that remain name it, so a row does not need each
  // column to be present.
  mib.erase(std::string(kIfEntry) + ".2.3");  // row 3 lacks ifDescr
  mib.erase(std::string(kIfEntry) + ".6.3");  // and ifPhysAddress
  // ifHighSpeed (Mbit/s, of the ifXTable) for row 2 only.
  mib[".1.3.6.1.2.1.31.1.1.1.15.2"] = UnsignedVariable("", Asn1Type::Gauge32, 10000);
  FakeAgent agent(test::MibResponder(mib));

  auto ports = GetPortsInformation("127.0.0.1", paramFor(agent), kQuick);
  ASSERT_TRUE(ports) << ports.error().text;
  ASSERT_EQ(ports->size(), 3u);
  // The result is keyed by interface index and not by position, so at(2) is the interface with
  // index 2.
  const model::Port& eth0 = ports->at(2);
  EXPECT_EQ(eth0.Index, 2);
  EXPECT_EQ(eth0.Name, "eth0");
  // Name and Descr are both filled from the same description column, which is why the two are
  // "<nil>" together for row 3.
  EXPECT_EQ(eth0.Descr, "eth0");
  EXPECT_EQ(eth0.Mac, "0:c:29:a:0:1");
  EXPECT_EQ(eth0.Mtu, 1500);
  EXPECT_EQ(eth0.Speed, 1000000000);
  EXPECT_EQ(eth0.AdminStatus, 1);
  EXPECT_EQ(eth0.OperStatus, 2);
  EXPECT_EQ(eth0.HighSpeed, 10000);
  EXPECT_EQ(ports->at(1).HighSpeed, 0);
  EXPECT_EQ(eth0.ID, "");
  // The MAC of row 1 is present but empty and gives "", while the missing one of row 3 gives
  // "<nil>".
  EXPECT_EQ(ports->at(1).Mac, "");
  EXPECT_EQ(ports->at(3).Name, "<nil>");
  EXPECT_EQ(ports->at(3).Descr, "<nil>");
  EXPECT_EQ(ports->at(3).Mac, "<nil>");

  std::vector<std::string> columns;
  for (const Message& request : agent.requests()) {
    const std::string& oid = request.variables.at(0).oid;
    // Keeps the first request of each column walk. That OID is the entry plus two characters, such
    // as ".7"; a follow-up request also carries a row and is longer, and so is the ifHighSpeed
    // column of the other table.
    if (request.pduType == PduType::GetBulkRequest && oid.size() == std::string(kIfEntry).size() + 2) {
      columns.push_back(oid.substr(std::string(kIfEntry).size() + 1));
    }
  }
  // The columns are walked in this order, not in numeric order, so a change in the reader's column
  // list shows up here.
  EXPECT_EQ(columns, (std::vector<std::string>{"1", "2", "7", "8", "4", "5", "3", "6"}));
}

// The table maps interface index to address by joining two columns on the row, which is the
// address itself. Three rows give two entries because two addresses share interface 3.
TEST(Interfaces, AddressTableKeepsOneAddressPerInterface) {
  const std::string addr = ".1.3.6.1.2.1.4.20.1.1.", ifIndex = ".1.3.6.1.2.1.4.20.1.2.";
  FakeAgent agent(test::MibResponder({
      {addr + "10.9.0.1", BytesVariable("", Asn1Type::IpAddress, "10.9.0.1")},
      {addr + "10.9.0.2", BytesVariable("", Asn1Type::IpAddress, "10.9.0.2")},
      {addr + "127.0.0.1", BytesVariable("", Asn1Type::IpAddress, "127.0.0.1")},
      {ifIndex + "10.9.0.1", integer(3)},
      {ifIndex + "10.9.0.2", integer(3)},
      {ifIndex + "127.0.0.1", integer(1)},
  }));
  auto table = GetIPTable("127.0.0.1", paramFor(agent), kQuick);
  ASSERT_TRUE(table) << table.error().text;
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ(table->at(1), "127.0.0.1");
  // Which of the two addresses survives is left open, so callers must not count on the first or
  // the last one.
  EXPECT_TRUE(table->at(3) == "10.9.0.1" || table->at(3) == "10.9.0.2");
}

TEST(Interfaces, OneInterfaceByOneGetRequest) {
  std::map<std::string, Variable> mib;
  addInterface(mib, "2", 2, "eth0", "");
  FakeAgent agent(test::MibResponder(mib));

  auto port = GetPortInformation("127.0.0.1", paramFor(agent), "2", kQuick);
  ASSERT_TRUE(port) << port.error().text;
  EXPECT_EQ(port->Index, 2);
  EXPECT_EQ(port->Name, "eth0");
  EXPECT_EQ(port->AdminStatus, 1);
  EXPECT_EQ(port->OperStatus, 2);
  EXPECT_EQ(port->Speed, 1000000000);
  // The agent holds 1500 in the MTU column, but the single-port request does not ask for it, so
  // the field keeps its zero.
  EXPECT_EQ(port->Mtu, 0);

  auto missing = GetPortInformation("127.0.0.1", paramFor(agent), "7", kQuick);
  ASSERT_TRUE(missing) << missing.error().text;
  // The index comes from the argument and not from the agent. An unknown interface is thus a
  // success with Index 7 and empty readings, and callers have to look at the other fields to see
  // that it is absent.
  EXPECT_EQ(missing->Index, 7);
  EXPECT_EQ(missing->Name, "<nil>");
  EXPECT_EQ(missing->AdminStatus, 0);
  EXPECT_EQ(missing->OperStatus, 0);

  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> asked;
  // The second request belongs to the lookup of interface 7. It asks for four columns in the order
  // description, admin status, operational status, speed.
  for (const Variable& v : requests[1].variables) asked.push_back(v.oid);
  EXPECT_EQ(asked, (std::vector<std::string>{".1.3.6.1.2.1.2.2.1.2.7", ".1.3.6.1.2.1.2.2.1.7.7",
                                             ".1.3.6.1.2.1.2.2.1.8.7", ".1.3.6.1.2.1.2.2.1.5.7"}));
}

TEST(Bgp, PeerRowsBecomeRecordsAndNoTableGivesNone) {
  // Five columns of one peer. The remote address serves both as the row suffix and as the value of
  // column 7.
  const std::string entry = ".1.3.6.1.2.1.15.3.1.";
  const std::string row = "192.0.2.2";
  FakeAgent agent(test::MibResponder({
      {entry + "2." + row, integer(6)},
      {entry + "4." + row, integer(4)},
      {entry + "5." + row, BytesVariable("", Asn1Type::IpAddress, "192.0.2.1")},
      {entry + "7." + row, BytesVariable("", Asn1Type::IpAddress, "192.0.2.2")},
      {entry + "9." + row, integer(65002)},
  }));
  auto peers = GetBGPPeerTable("127.0.0.1", paramFor(agent), kQuick);
  ASSERT_TRUE(peers) << peers.error().text;
  ASSERT_EQ(peers->size(), 1u);
  const model::BgpPeer& peer = peers->at(0);
  EXPECT_EQ(peer.PeerLocalAddr, "192.0.2.1");
  EXPECT_EQ(peer.PeerRemoteAddr, "192.0.2.2");
  EXPECT_EQ(peer.PeerRemoteAs, 65002);
  // The version is kept as text, whereas the state and the AS number are numbers.
  EXPECT_EQ(peer.PeerVersion, "4");
  EXPECT_EQ(peer.PeerState, 6);
  // The source is the address the caller passed in, which is not the peer's local address reported
  // by the agent.
  EXPECT_EQ(peer.SrcAddr, "127.0.0.1");
  EXPECT_FALSE(peer.SyncTime.IsZero());
  EXPECT_EQ(peer.ID, "");
  // The local AS is not part of the peer row and stays 0 here.
  EXPECT_EQ(peer.LocalAs, 0);

  FakeAgent plain(test::MibResponder(systemGroup()));
  // An agent without the peer table is a normal case: the call succeeds with an empty list, so an
  // error means that the exchange itself failed.
  auto none = GetBGPPeerTable("127.0.0.1", paramFor(plain), kQuick);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_TRUE(none->empty());
}

TEST(Traffic, SixtyFourBitCountersFirstThirtyTwoBitWhenBothReadZero) {
  struct Case {
    const char* name;
    std::map<std::string, Variable> mib;
    int64_t in, out;
    // The number of Get requests expected: 1 when the 64-bit pair was enough, 2 when the 32-bit
    // pair was asked for as well.
    size_t requests;
  };
  const std::string hcIn = ".1.3.6.1.2.1.31.1.1.1.6.3", hcOut = ".1.3.6.1.2.1.31.1.1.1.10.3";
  const std::string in = ".1.3.6.1.2.1.2.2.1.10.3", out = ".1.3.6.1.2.1.2.2.1.16.3";
  // In the first case 5000000000 is above 4294967295, so it can't come from a 32-bit counter, and
  // the 32-bit value 1 would show up if it were read by mistake. An idle port also costs two
  // requests, because two real zeros look the same as missing counters.
  std::vector<Case> cases = {
      {"64-bit",
       {{hcIn, UnsignedVariable("", Asn1Type::Counter64, 5000000000)},
        {hcOut, UnsignedVariable("", Asn1Type::Counter64, 7)},
        {in, UnsignedVariable("", Asn1Type::Counter32, 1)}},
       5000000000, 7, 1},
      {"no ifXTable", {{in, UnsignedVariable("", Asn1Type::Counter32, 11)}, {out, UnsignedVariable("", Asn1Type::Counter32, 12)}}, 11, 12, 2},
      {"no traffic",
       {{hcIn, UnsignedVariable("", Asn1Type::Counter64, 0)},
        {hcOut, UnsignedVariable("", Asn1Type::Counter64, 0)},
        {in, UnsignedVariable("", Asn1Type::Counter32, 0)},
        {out, UnsignedVariable("", Asn1Type::Counter32, 0)}},
       0, 0, 2},
      {"Gauge32 is not a 32-bit counter", {{in, UnsignedVariable("", Asn1Type::Gauge32, 11)}}, 0, 0, 2},
      {"no such interface", {}, 0, 0, 2},
  };
  for (const Case& c : cases) {
    // A new agent for each case keeps its request log apart, so the counts start from zero.
    FakeAgent agent(test::MibResponder(c.mib));
    auto sample = GetPortTraffic("127.0.0.1:3", paramFor(agent), kQuick);
    ASSERT_TRUE(sample) << c.name << ": " << sample.error().text;
    EXPECT_EQ(sample->In, c.in) << c.name;
    EXPECT_EQ(sample->Out, c.out) << c.name;
    EXPECT_FALSE(sample->Time.IsZero()) << c.name;
    auto requests = agent.requests();
    ASSERT_EQ(requests.size(), c.requests) << c.name;
    EXPECT_EQ(requests[0].variables.at(0).oid, hcIn);
    EXPECT_EQ(requests[0].variables.at(1).oid, hcOut);
    // The fallback asks for the 32-bit pair in the same order, inbound first.
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].variables.at(0).oid, in);
      EXPECT_EQ(requests[1].variables.at(1).oid, out);
    }
  }

  FakeAgent agent(test::MibResponder({}));
  // Without ":<index>" after the address there is no interface to ask about, so the call fails
  // before a request is sent.
  auto bad = GetPortTraffic("127.0.0.1", paramFor(agent), kQuick);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(agent.requests().empty());
}

TEST(HostResources, ProcessorLoadsAndStorageAreas) {
  const std::string load = ".1.3.6.1.2.1.25.3.3.1.2.", storage = ".1.3.6.1.2.1.25.2.3.1.";
  // The processor rows have large, arbitrary indexes. The result drops them and keeps just the
  // loads, in row order.
  std::map<std::string, Variable> mib = {{load + "196608", integer(12)}, {load + "196609", integer(80)}};
  const char* names[] = {"Physical memory", "Swap space", "/"};
  for (int row = 1; row <= 3; ++row) {
    std::string index = std::to_string(row);
    mib[storage + "3." + index] = octets(names[row - 1]);
    // Row 3 gets another unit size, so a reader that takes the units from the wrong row is
    // noticed.
    mib[storage + "4." + index] = integer(row == 3 ? 4096 : 1024);
    mib[storage + "5." + index] = integer(1000 * row);
    mib[storage + "6." + index] = integer(10 * row);
  }
  FakeAgent agent(test::MibResponder(mib));

  auto loads = GetHrProcessorLoad("127.0.0.1", paramFor(agent), kQuick);
  ASSERT_TRUE(loads) << loads.error().text;
  EXPECT_EQ(*loads, (std::vector<HrProcessorLoad>{{12}, {80}}));

  auto storages = GetWinStorage("127.0.0.1", paramFor(agent), kQuick);
  ASSERT_TRUE(storages) << storages.error().text;
  ASSERT_EQ(storages->size(), 3u);
  // Size and Used stay counts of units: 3000 is not multiplied by 4096. Whoever needs bytes has to
  // do that step.
  EXPECT_EQ(storages->at(2), (WinStorage{.Descr = "/", .Units = 4096, .Size = 3000, .Used = 30}));
  EXPECT_EQ(model::JsonText(model::ToJson(storages->at(0))),
            R"({"descr":"Physical memory","units":1024,"size":1000,"used":10})");
}

TEST(FakeClient, AnswersFromItsMapsAndRecordsEveryCall) {
  test::FakeClient client;
  model::Device device;
  device.Name = "core-1";
  client.devices["10.0.0.1"] = device;
  // A map entry can hold an error in place of a record, which is how a test makes one target fail.
  client.traffic["10.0.0.1:3"] = base::Fail("boom");
  SNMPParam param{.Community = "c"};
  EXPECT_EQ(client.Ping("10.0.0.1", param)->Name, "core-1");
  EXPECT_EQ(client.GetPortTraffic("10.0.0.1:3", param).error().text, "boom");
  // A target without an entry behaves like a silent device, with the timeout text for three
  // retries.
  EXPECT_EQ(client.GetIPTable("10.0.0.2", param).error().text, "Request timeout (after 3 retries)");
  // Ping is recorded under the name GetDeviceInfo, so a test that looks for "Ping" in the call log
  // would not find this call.
  EXPECT_EQ(client.KeysOf("GetDeviceInfo"), std::vector<std::string>{"10.0.0.1"});
  // Failed calls are logged too, in call order, each with the parameters it was given.
  ASSERT_EQ(client.Calls().size(), 3u);
  EXPECT_EQ(client.Calls()[2].param.Community, "c");
}

}  // namespace
}  // namespace xelb::snmp
