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

// A reader keeps what it made from the database while the data version stays the same, so the
// version must move with every commit: the store's own writes and those of any other client.
TEST_F(JournalTest, DataVersionMovesWithEveryCommitAndOnlyThen) {
  EXPECT_EQ(store_.CurrentDataVersion(), std::nullopt);  // nothing has opened the database yet

  store_.SaveDevice({.IP = "10.0.0.1", .Name = "sw1"});
  std::optional<DataVersion> first = store_.CurrentDataVersion();
  ASSERT_TRUE(first);
  model::Device device;
  store_.GetDevice("10.0.0.1", device);
  EXPECT_EQ(store_.CurrentDataVersion(), first) << "a read changed the version";

  store_.SaveDevice({.IP = "10.0.0.1", .Name = "sw1-renamed"});
  std::optional<DataVersion> second = store_.CurrentDataVersion();
  EXPECT_NE(second, first);

  Exec(R"(UPDATE "devices" SET "name" = 'core' WHERE "ip" = '10.0.0.1')");
  std::optional<DataVersion> third = store_.CurrentDataVersion();
  EXPECT_NE(third, second) << "another client's commit went unseen";
  EXPECT_EQ(store_.CurrentDataVersion(), third);
}

}  // namespace
}  // namespace xelb::store
