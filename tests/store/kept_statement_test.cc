// A connection keeps the statements of the table operations and hands them out again by their
// text: what a kept statement does must not differ from a freshly prepared one.
#include "store_fixture.h"

namespace xelb::store {
namespace {

using model::Port;

class KeptStatementTest : public StoreTest {
 protected:
  Connection Open() {
    auto connection = Connection::Open(store_.DatabasePath());
    EXPECT_TRUE(connection) << connection.error().text;
    return std::move(*connection);
  }
};

// Many rows through one connection's kept UPDATE, INSERT and count, with a row whose values
// are empty in between: no value of one row is left bound for the next.
TEST_F(KeptStatementTest, RowsWrittenThroughOneConnectionKeepTheirOwnValues) {
  Connection connection = Open();
  ASSERT_TRUE(Table<Port>::Migrate(connection));
  {
    Transaction transaction(connection);
    for (int i = 1; i <= 3; ++i) {
      Port port{.Index = i, .ID = "10.0.0.1:" + std::to_string(i), .DeviceIP = "10.0.0.1"};
      if (i != 2) port.Name = "eth" + std::to_string(i);
      ASSERT_TRUE(Table<Port>::UpsertRow(connection, port));
    }
    // Updated through the kept UPDATE, which now finds the row.
    ASSERT_TRUE(Table<Port>::UpsertRow(connection, Port{.Index = 3, .ID = "10.0.0.1:3", .DeviceIP = "10.0.0.1"}));
    ASSERT_TRUE(transaction.Commit());
  }
  EXPECT_EQ(Query(R"(SELECT id, "index", name FROM ports ORDER BY id)"),
            (std::vector<std::string>{"10.0.0.1:1|1|eth1", "10.0.0.1:2|2|", "10.0.0.1:3|3|"}));
  EXPECT_EQ(Table<Port>::CountKey(connection, Port{.ID = "10.0.0.1:2"}), 1);
  EXPECT_EQ(Table<Port>::CountKey(connection, Port{.ID = "10.0.0.1:9"}), 0);
  EXPECT_TRUE(logs_.empty()) << logs_.front();
}

// Two live statements of the same text on one connection: the second is prepared afresh and
// each steps on its own.
TEST_F(KeptStatementTest, TheSameTextTwiceAtOnceGivesTwoStatements) {
  Exec(R"(CREATE TABLE t (v integer); INSERT INTO t VALUES (1), (2))");
  Connection connection = Open();
  const std::string sql = "SELECT v FROM t ORDER BY v";
  for (int round = 0; round < 2; ++round) {
    Statement outer(connection, sql, Keep::kYes);
    ASSERT_TRUE(outer.Next());
    EXPECT_EQ(outer.Int(0), 1);
    {
      Statement inner(connection, sql, Keep::kYes);
      ASSERT_TRUE(inner.Next());
      EXPECT_EQ(inner.Int(0), 1);
    }
    ASSERT_TRUE(outer.Next());
    EXPECT_EQ(outer.Int(0), 2);
    EXPECT_FALSE(outer.Next());
  }
}

// A kept statement meets a table that changed since it was prepared: an older table without
// the key rebuilt by a migration on the same connection, a table replaced by another connection,
// a table dropped by another connection. It writes to the table as it is now, or fails and logs
// as a freshly prepared one does.
TEST_F(KeptStatementTest, AKeptStatementFollowsTheTableAsItIsNow) {
  std::string keyless = Table<Port>::CreateSql();
  keyless.replace(keyless.find(R"(, PRIMARY KEY ("id"))"), std::string(R"(, PRIMARY KEY ("id"))").size(), "");
  Exec(keyless);
  Connection connection = Open();
  Port port{.ID = "10.0.0.1:1", .Name = "eth1", .DeviceIP = "10.0.0.1"};
  ASSERT_TRUE(Table<Port>::Upsert(connection, port));
  ASSERT_TRUE(Table<Port>::Migrate(connection));  // rebuilds the table with its key
  port.Name = "eth1-rekeyed";
  ASSERT_TRUE(Table<Port>::Upsert(connection, port));
  EXPECT_EQ(Query(R"(SELECT id, name FROM ports)"), (std::vector<std::string>{"10.0.0.1:1|eth1-rekeyed"}));
  EXPECT_EQ(Query(R"(SELECT name FROM pragma_table_info('ports') WHERE pk > 0)"), (std::vector<std::string>{"id"}));

  Exec(R"(ALTER TABLE "ports" RENAME TO "old_ports")");
  Exec(Table<Port>::CreateSql());
  port.Name = "eth1-replaced";
  ASSERT_TRUE(Table<Port>::Upsert(connection, port));  // inserted into the new table
  EXPECT_EQ(Query(R"(SELECT id, name FROM ports)"), (std::vector<std::string>{"10.0.0.1:1|eth1-replaced"}));
  EXPECT_TRUE(logs_.empty()) << logs_.front();

  Exec(R"(DROP TABLE "ports")");
  EXPECT_FALSE(Table<Port>::Upsert(connection, port));
  EXPECT_TRUE(Logged(R"(Store statement failed: no such table: ports [UPDATE "ports" SET)")) << logs_.front();
}

}  // namespace
}  // namespace xelb::store
