/*
 * Checks the two layers below the readers: a session that sends one request and picks out its
 * reply, and the table walk that repeats GetBulk requests until a column ends. The fake agents
 * answer from a map or from a lambda that sends stale, misplaced, endless or no replies. Tests
 * compare the result or its error text with the number and content of the requests the agent
 * received. This pins down when a session retries, when a walk stops normally and when it fails.
 */
#include "snmp/session.h"

#include <gtest/gtest.h>

#include <set>

#include "snmp/fake_agent.h"
#include "snmp/walk.h"

namespace xelb::snmp {
namespace {

using namespace std::chrono_literals;
using test::EncodeReply;
using test::FakeAgent;

// Three retries make four attempts, so complete silence takes about 600 ms (4 x 150 ms).
constexpr SessionOptions kQuick{.timeout = 150ms, .retries = 3};

SNMPParam paramFor(const FakeAgent& agent) { return SNMPParam{.Community = "public", .Port = agent.portText()}; }

TEST(SessionTarget, PortTextAndAddressForm) {
  struct Case {
    const char* text;
    uint16_t port;
  };
  // Text that isn't wholly a number from 0 to 65535 falls back to 161. So "70000" is not cut down
  // to 16 bits, which would give 4464, and "16x" does not become 16. "0" is in range and is kept.
  for (const Case& c : std::vector<Case>{{"", 161}, {"161", 161}, {"1161", 1161}, {"abc", 161}, {"70000", 161},
                                         {"65535", 65535}, {"0", 0}, {"-1", 161}, {" 161", 161}, {"16x", 161}}) {
    EXPECT_EQ(AgentPort(c.text), c.port) << '"' << c.text << '"';
  }
  EXPECT_EQ(TargetAddress("10.0.0.1", 161), "10.0.0.1:161");
  // An IPv6 address is put in brackets, because its own colons would otherwise run into the one
  // before the port.
  EXPECT_EQ(TargetAddress("fe80::1", 1161), "[fe80::1]:1161");
  EXPECT_EQ(Session("::1", SNMPParam{.Port = "abc"}).target(), "[::1]:161");
}

TEST(SessionRequest, ConnectFailureNamesTheCauseAndSendsNothing) {
  // A UDP socket may not be connected to the broadcast address without SO_BROADCAST.
  Session session("255.255.255.255", SNMPParam{.Community = "public"}, kQuick);
  // The connection error comes back from Get, so callers handle it in the same place as a timeout.
  // The attempt count stays 0 because nothing was sent.
  auto reply = session.Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "error establishing connection to host: Permission denied");
  EXPECT_EQ(session.attempts(), 0);
}

TEST(SessionRequest, MoreThanSixtyOidsFailBeforeSending) {
  FakeAgent agent(test::MibResponder({}));
  Session session("127.0.0.1", paramFor(agent), kQuick);
  // The limit counts entries and not distinct objects: 61 copies of one OID are too many.
  std::vector<std::string> oids(61, ".1.3.6.1.2.1.1.5.0");
  auto reply = session.Get(oids);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "oid count (61) is greater than MaxOids (60)");
  oids.pop_back();
  // Sixty is still allowed, and the same session can be used after the refused call. The single
  // logged request shows that the refused one never reached the agent.
  EXPECT_TRUE(session.Get(oids));
  EXPECT_EQ(agent.requests().size(), 1u);
}

TEST(SessionRequest, SilenceGivesTimeoutAfterFourAttemptsWithFreshIds) {
  FakeAgent agent([](const Message&) { return FakeAgent::Answer{}; });
  Session session("127.0.0.1", paramFor(agent), kQuick);
  auto reply = session.Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "Request timeout (after 3 retries)");
  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 4u);
  // A set drops duplicates, so four entries prove that each attempt had its own request ID.
  std::set<int32_t> ids;
  for (const Message& request : requests) {
    EXPECT_EQ(request.version, Version::V2c);
    EXPECT_EQ(request.community, "public");
    EXPECT_EQ(request.pduType, PduType::GetRequest);
    ids.insert(request.requestId);
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST(SessionRequest, StaleForeignAndMalformedDatagramsAreNotTakenForTheReply) {
  FakeAgent agent([](const Message& request) {
    Message other = request;
    other.requestId = request.requestId + 1;
    Message notAResponse = request;  // the request echoed: right ID, wrong PDU type
    // The right reply comes last, so the session has to discard the three datagrams before it and
    // go on listening. Taking the first one would return "stale", and giving up at the malformed
    // one would miss the answer.
    return FakeAgent::Answer{{
        EncodeReply(other, {BytesVariable(".1.3.6.1.2.1.1.5.0", Asn1Type::OctetString, "stale")}),
        *EncodeMessage(notAResponse),
        {0x30, 0x03, 0x02, 0x01},
        EncodeReply(request, {BytesVariable(".1.3.6.1.2.1.1.5.0", Asn1Type::OctetString, "right")}),
    }};
  });
  Session session("127.0.0.1", paramFor(agent), kQuick);
  auto reply = session.Get({".1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->variables.at(0).bytes, "right");
  // Discarded datagrams do not use up a retry: the answer is found within the first attempt.
  EXPECT_EQ(session.attempts(), 1);
}

TEST(SessionRequest, AReplyFromAnotherPortIsIgnored) {
  FakeAgent agent([](const Message& request) {
    // The request ID and the OID are right, so the port it was sent from is the one ground for
    // refusing this reply. The call then ends as if the agent had been silent.
    return FakeAgent::Answer{{EncodeReply(request, {IntegerVariable(".1.3.6.1.2.1.1.7.0", 72)})}, true};
  });
  Session session("127.0.0.1", paramFor(agent), SessionOptions{.timeout = 100ms, .retries = 1});
  auto reply = session.Get({".1.3.6.1.2.1.1.7.0"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "Request timeout (after 1 retries)");
}

TEST(SessionRequest, ALateReplyToAnEarlierAttemptCounts) {
  // The first attempt's reply arrives only after the second attempt has gone out.
  auto first = std::make_shared<std::optional<Message>>();
  FakeAgent agent([first](const Message& request) {
    if (!*first) {
      *first = request;
      return FakeAgent::Answer{};
    }
    // Answers the second request with the ID of the first. The session must therefore go on
    // accepting the IDs of its earlier attempts, or a slow agent would never be heard.
    return FakeAgent::Answer{{EncodeReply(**first, {IntegerVariable(".1.3.6.1.2.1.1.7.0", 1)})}};
  });
  Session session("127.0.0.1", paramFor(agent), kQuick);
  auto reply = session.Get({".1.3.6.1.2.1.1.7.0"});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->variables.at(0).integer, 1);
  EXPECT_EQ(session.attempts(), 2);
}

// ---- the column walk ----

std::map<std::string, Variable> columnOf(const std::string& column, int rows) {
  // The value of a row is its own number, so a test can check that a cell came from the right row.
  std::map<std::string, Variable> mib;
  for (int row = 1; row <= rows; ++row) mib[column + "." + std::to_string(row)] = IntegerVariable("", row);
  return mib;
}

TEST(Walk, ColumnsAreWalkedInOrderWithBulkFiftyUntilTheyEnd) {
  auto mib = columnOf(".1.3.6.1.2.1.2.2.1.1", 120);
  for (int row = 1; row <= 120; ++row) {
    mib[".1.3.6.1.2.1.2.2.1.2." + std::to_string(row)] = BytesVariable("", Asn1Type::OctetString, "if");
  }
  mib[".1.3.6.1.2.1.2.2.1.2.7"] = BytesVariable("", Asn1Type::OctetString, "seven");
  // This entry lies just behind column 2 and ends its walk. Column 1 ends in the same way, at the
  // first row of column 2.
  mib[".1.3.6.1.2.1.2.2.1.3.1"] = IntegerVariable("", 6);
  FakeAgent agent(test::MibResponder(mib));

  auto table = GetTable("127.0.0.1", paramFor(agent), {".1.3.6.1.2.1.2.2.1.2", ".1.3.6.1.2.1.2.2.1.1"}, kQuick);
  ASSERT_TRUE(table) << table.error().text;
  ASSERT_EQ(table->size(), 120u);
  const TableRow& seven = table->at("7");
  EXPECT_EQ(Cell(seven, ".1.3.6.1.2.1.2.2.1.2").bytes, "seven");
  EXPECT_EQ(Cell(seven, ".1.3.6.1.2.1.2.2.1.1").integer, 7);
  // Column 3 exists on the agent but was not asked for, so its cell reads as absent instead of
  // failing.
  EXPECT_TRUE(IsAbsent(Cell(seven, ".1.3.6.1.2.1.2.2.1.3")));

  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 6u);  // three exchanges per column of 120 rows
  std::vector<std::string> asked;
  for (const Message& request : requests) {
    EXPECT_EQ(request.pduType, PduType::GetBulkRequest);
    // A GetBulk request uses these two fields for other numbers: errorStatus carries the
    // non-repeaters, here 0, and errorIndex the maximum repetitions, here 50.
    EXPECT_EQ(request.errorStatus, 0);
    EXPECT_EQ(request.errorIndex, 50);
    asked.push_back(request.variables.at(0).oid);
  }
  // The columns follow the order of the call, not of their OIDs. Each next request starts from the
  // last row received: 50 rows, then 50 more, then the last 20 together with the entry that ends
  // the column.
  EXPECT_EQ(asked, (std::vector<std::string>{".1.3.6.1.2.1.2.2.1.2", ".1.3.6.1.2.1.2.2.1.2.50",
                                             ".1.3.6.1.2.1.2.2.1.2.100", ".1.3.6.1.2.1.2.2.1.1",
                                             ".1.3.6.1.2.1.2.2.1.1.50", ".1.3.6.1.2.1.2.2.1.1.100"}));
}

TEST(Walk, RowIndexIsEverythingAfterTheColumn) {
  FakeAgent agent(test::MibResponder({
      {".1.3.6.1.2.1.4.20.1.1.10.0.0.1", BytesVariable("", Asn1Type::IpAddress, "10.0.0.1")},
      {".1.3.6.1.2.1.4.20.1.1.127.0.0.1", BytesVariable("", Asn1Type::IpAddress, "127.0.0.1")},
      {".1.3.6.1.2.1.4.20.1.10.1", IntegerVariable("", 1)},  // .10 is not inside .1
  }));
  // The entry under .10 begins with the same characters as the column .1, so a plain text prefix
  // test would let it in. The match has to include the dot after the column.
  auto table = GetTable("127.0.0.1", paramFor(agent), {".1.3.6.1.2.1.4.20.1.1"}, kQuick);
  ASSERT_TRUE(table) << table.error().text;
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ(Cell(table->at("10.0.0.1"), ".1.3.6.1.2.1.4.20.1.1").bytes, "10.0.0.1");
  EXPECT_TRUE(table->contains("127.0.0.1"));
}

TEST(Walk, AColumnTheAgentLacksGivesNoRowsAndOneGetRequest) {
  auto mib = columnOf(".1.3.6.1.2.1.2.2.1.1", 3);
  // Gives the agent an object behind the missing column, so that GetBulk returns something from
  // outside it and not just the end of the data.
  mib[".1.3.6.1.2.1.25.1.1.0"] = UnsignedVariable("", Asn1Type::TimeTicks, 5);
  FakeAgent agent(test::MibResponder(mib));
  auto table = GetTable("127.0.0.1", paramFor(agent), {".1.3.6.1.2.1.15.3.1.5"}, kQuick);
  ASSERT_TRUE(table) << table.error().text;
  EXPECT_TRUE(table->empty());
  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 2u);
  // After a walk without rows, the column's own OID is asked for once with a plain Get. That finds
  // nothing here either, and the result is an empty table and not an error.
  EXPECT_EQ(requests[1].pduType, PduType::GetRequest);
  EXPECT_EQ(requests[1].variables.at(0).oid, ".1.3.6.1.2.1.15.3.1.5");
}

TEST(Walk, WalkEndsAtExceptionsNoSuchNameAndEmptyReplies) {
  const std::string column = ".1.3.6.1.2.1.25.3.3.1.2";
  struct Case {
    const char* name;
    std::vector<Variable> second;  // the reply to the second GetBulk
    int32_t errorStatus;
  };
  std::vector<Case> cases = {
      {"endOfMibView", {Variable{.oid = column + ".9", .type = Asn1Type::EndOfMibView}}, 0},
      {"noSuchInstance", {Variable{.oid = column + ".9", .type = Asn1Type::NoSuchInstance}}, 0},
      {"noSuchName", {IntegerVariable(column + ".9", 9)}, kNoSuchName},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    // Capturing by reference works because the agent is created inside the loop body and is gone
    // before `c` and `column` are.
    FakeAgent agent([&](const Message& request) {
      if (request.variables.at(0).oid == column) {
        return FakeAgent::Answer{{EncodeReply(request, {IntegerVariable(column + ".1", 5)})}};
      }
      return FakeAgent::Answer{{EncodeReply(request, c.second, c.errorStatus)}};
    });
    auto table = GetTable("127.0.0.1", paramFor(agent), {column}, kQuick);
    ASSERT_TRUE(table) << c.name << ": " << table.error().text;
    // The row from the first reply is kept, since each of these endings is a normal one. In the
    // noSuchName case row 9 carries a value, but the error status makes the walk ignore it.
    EXPECT_EQ(table->size(), 1u) << c.name;
    EXPECT_EQ(agent.requests().size(), 2u) << c.name;
  }
}

TEST(Walk, AnAgentThatDoesNotMoveOnFailsTheWalk) {
  const std::string column = ".1.3.6.1.2.1.2.2.1.1";
  struct Case {
    const char* name;
    std::string answered;  // OID answered to the second request (for column.2)
  };
  for (const Case& c : std::vector<Case>{{"same OID", column + ".2"}, {"going back", column + ".1"}}) {
    FakeAgent agent([&](const Message& request) {
      if (request.variables.at(0).oid == column) {
        // Rows 1 and 2 arrive first, so the walk goes on from .2. Answering .2 again or .1 would
        // keep it going round in circles if the order were not checked.
        return FakeAgent::Answer{{EncodeReply(request, {IntegerVariable(column + ".1", 1), IntegerVariable(column + ".2", 2)})}};
      }
      return FakeAgent::Answer{{EncodeReply(request, {IntegerVariable(c.answered, 1)})}};
    });
    auto table = GetTable("127.0.0.1", paramFor(agent), {column}, kQuick);
    // The whole table fails, and the two rows already read are not returned as a partial result.
    ASSERT_FALSE(table) << c.name;
    EXPECT_EQ(table.error().text, "OID not increasing: " + c.answered) << c.name;
  }
}

// An agent that answers every GetBulk with 50 rows after the one asked for, without end; each
// value is `valueSize` bytes.
FakeAgent::Responder endlessColumn(const std::string& column, size_t valueSize) {
  // Both values are copied into the lambda because it outlives this call, and with it the
  // parameters.
  return [column, valueSize](const Message& request) {
    const std::string& asked = request.variables.at(0).oid;
    // The bare column means a start at row 1. A request for row 50 gives after = 50 and is
    // answered with rows 51 to 100.
    long after = asked == column ? 0 : std::stol(asked.substr(column.size() + 1));
    std::vector<Variable> rows;
    for (long row = after + 1; row <= after + 50; ++row) {
      rows.push_back(BytesVariable(column + "." + std::to_string(row), Asn1Type::OctetString, std::string(valueSize, 'x')));
    }
    return FakeAgent::Answer{{EncodeReply(request, rows)}};
  };
}

TEST(Walk, AnAgentThatKeepsAnsweringNewRowsMeetsTheCaps) {
  const std::string column = ".1.3.6.1.2.1.2.2.1.2";
  // Bytes of rows 1..n: the OID text and the value of each, and the share of every binding.
  auto bytesOfRows = [&](int n, size_t valueSize) {
    size_t bytes = 0;
    for (int row = 1; row <= n; ++row) {
      bytes += KeptBytes(BytesVariable(column + "." + std::to_string(row), Asn1Type::OctetString,
                                       std::string(valueSize, 'x')));
    }
    return bytes;
  };
  struct Case {
    const char* name;
    WalkLimits limits;
    size_t valueSize;
    std::string error;
    size_t requests;
  };
  // With maxRows 120 the replies bring 50, 100 and 150 rows, so the third one goes over. The byte
  // limit is the size of 70 rows plus 10: row 71 needs at least 100 more and is refused during the
  // second reply. The error reports the size of the 70 rows kept, without the refused one.
  const std::vector<Case> cases = {
      {"rows", {.maxRows = 120}, 4, "walk of " + column + " stopped after 120 rows: the agent keeps answering new rows",
       3},
      {"bytes", {.maxBytes = bytesOfRows(70, 100) + 10}, 100,
       "walk of " + column + " stopped after " + std::to_string(bytesOfRows(70, 100)) +
           " bytes: the agent keeps answering",
       2},
  };
  for (const Case& c : cases) {
    FakeAgent agent(endlessColumn(column, c.valueSize));
    SessionOptions options = kQuick;
    options.walkLimits = c.limits;
    auto table = GetTable("127.0.0.1", paramFor(agent), {column}, options);
    ASSERT_FALSE(table) << c.name;
    EXPECT_EQ(table.error().text, c.error) << c.name;
    EXPECT_EQ(agent.requests().size(), c.requests) << c.name;
  }
}

TEST(Walk, ATableOfExactlyTheRowCapIsWalkedWhole) {
  // Every column of a table names the same rows: they count once.
  auto mib = columnOf(".1.3.6.1.2.1.2.2.1.1", 100);
  // The two columns share no keys, so merge moves the second one over complete.
  mib.merge(columnOf(".1.3.6.1.2.1.2.2.1.8", 100));
  FakeAgent agent(test::MibResponder(mib));
  SessionOptions options = kQuick;
  // The two columns bring 200 values for 100 distinct rows. Counting values would stop the walk,
  // and reaching the limit exactly is not an error.
  options.walkLimits.maxRows = 100;
  auto table = GetTable("127.0.0.1", paramFor(agent), {".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.8"}, options);
  ASSERT_TRUE(table) << table.error().text;
  EXPECT_EQ(table->size(), 100u);
  EXPECT_EQ(Cell(table->at("100"), ".1.3.6.1.2.1.2.2.1.8").integer, 100);
}

TEST(Walk, ATimeoutInAnyColumnFailsTheTable) {
  const std::string column = ".1.3.6.1.2.1.2.2.1.1";
  FakeAgent agent([&](const Message& request) {
    if (request.variables.at(0).oid == column) {
      return FakeAgent::Answer{{EncodeReply(request, {IntegerVariable(column + ".1", 1)})}};
    }
    return FakeAgent::Answer{};
  });
  // The first request is answered and the next one is not, which takes four attempts of 50 ms. The
  // row already received is dropped, so a caller never mistakes a broken walk for a short table.
  auto table = GetTable("127.0.0.1", paramFor(agent), {column}, SessionOptions{.timeout = 50ms, .retries = 3});
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().text, "Request timeout (after 3 retries)");
}

}  // namespace
}  // namespace xelb::snmp
