// Store operations take the connection that an earlier one left idle: it must behave exactly
// like a connection opened afresh, and a file that a fresh open would see differently (removed,
// replaced) must not be read through an old connection.
#include <filesystem>
#include <optional>
#include <vector>

#include "store/connection_pool.h"
#include "store_fixture.h"

namespace xelb::store {
namespace {

using model::Device;

class ConnectionPoolTest : public StoreTest {
 protected:
  std::string path() const { return store_.DatabasePath(); }
};

TEST_F(ConnectionPoolTest, AConnectionThatHoldsNothingIsTakenAgainUpToTheCapacity) {
  ConnectionPool pool(2);
  EXPECT_FALSE(pool.Take(path()));
  {
    std::vector<Connection> open;
    for (int i = 0; i < 3; ++i) {
      auto connection = pool.Open(path());
      ASSERT_TRUE(connection) << connection.error().text;
      open.push_back(std::move(*connection));
    }
  }
  EXPECT_EQ(pool.IdleCount(), 2u);
  std::optional<Connection> taken = pool.Take(path());
  ASSERT_TRUE(taken);
  EXPECT_EQ(pool.IdleCount(), 1u);
  // It works like a fresh one, and goes back when done.
  EXPECT_TRUE(taken->Exec("CREATE TABLE t (v integer)"));
  taken.reset();
  EXPECT_EQ(pool.IdleCount(), 2u);
}

TEST_F(ConnectionPoolTest, AConnectionLeftInATransactionIsClosedNotKept) {
  ConnectionPool pool(4);
  {
    auto connection = pool.Open(path());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->Exec("BEGIN IMMEDIATE"));
  }
  EXPECT_EQ(pool.IdleCount(), 0u);
  // Closing it rolled the transaction back: another connection may write at once.
  auto other = pool.Open(path());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Exec("BEGIN IMMEDIATE; CREATE TABLE t (v integer); COMMIT"));
}

TEST_F(ConnectionPoolTest, AStatementThatIsStillSteppingKeepsItsConnectionOutOfThePool) {
  Exec("CREATE TABLE t (v integer); INSERT INTO t VALUES (1), (2)");
  ConnectionPool pool(4);
  auto connection = pool.Open(path());
  ASSERT_TRUE(connection);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection->handle(), "SELECT v FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_FALSE(connection->HoldsNothing());
  sqlite3_reset(stmt);
  EXPECT_TRUE(connection->HoldsNothing());
  sqlite3_finalize(stmt);
}

// The database removed under the store (its files deleted, a new one made at the same path):
// the next operations read and write the new file, as they did when every operation opened it.
TEST_F(ConnectionPoolTest, AReplacedDatabaseFileIsNotReadThroughAConnectionOfTheOldOne) {
  ASSERT_TRUE(store_.AddDevice(Device{.IP = "10.0.0.1", .Name = "old"}));
  Device found;
  store_.GetDevice("10.0.0.1", found);
  ASSERT_EQ(found.Name, "old");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);

  Device again;
  store_.GetDevice("10.0.0.1", again);
  EXPECT_EQ(again.IP, "") << "read the removed database";
  ASSERT_TRUE(store_.AddDevice(Device{.IP = "10.0.0.2", .Name = "new"}));
  EXPECT_EQ(Query("SELECT ip, name FROM devices"), std::vector<std::string>{"10.0.0.2|new"});
}

}  // namespace
}  // namespace xelb::store
