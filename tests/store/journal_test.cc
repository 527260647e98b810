#include <filesystem>

#include "store_fixture.h"

namespace xelb::store {
namespace {

using JournalTest = StoreTest;

// The store commits into a write-ahead log that is not folded back into the database when its
// connections close: what it wrote must still be what any other SQLite client reads, and the log
// must stay beside the database file rather than be lost with the connection.
TEST_F(JournalTest, WritesLandInTheLogAndEveryClientReadsThem) {
  ASSERT_TRUE(store_.AddDevice({.IP = "10.0.0.1", .Name = "sw1"}));
  store_.SaveDevice({.IP = "10.0.0.2", .Name = "sw2"});

  EXPECT_TRUE(std::filesystem::exists(store_.DatabasePath() + "-wal"));
  // (A client that closes last, as this one does, folds the log into the database.)
  EXPECT_EQ(Query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Query(R"(SELECT "ip", "name" FROM "devices" ORDER BY "ip")"),
            (std::vector<std::string>{"10.0.0.1|sw1", "10.0.0.2|sw2"}));

  // Another client's write is seen by the store in turn.
  Exec(R"(UPDATE "devices" SET "name" = 'core' WHERE "ip" = '10.0.0.1')");
  model::Device device;
  store_.GetDevice("10.0.0.1", device);
  EXPECT_EQ(device.Name, "core");
}

}  // namespace
}  // namespace xelb::store
