#include "store_fixture.h"

namespace xelb::store {
namespace {

class RefusedWriteTest : public StoreTest {
 protected:
  // Another connection holds the write lock for the rest of the test (past the busy wait).
  void HoldExclusiveLock() {
    ASSERT_EQ(sqlite3_open(store_.DatabasePath().c_str(), &holder_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Release() {
    sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder_);
    holder_ = nullptr;
  }
  void TearDown() override {
    if (holder_) Release();
    StoreTest::TearDown();
  }
  sqlite3* holder_ = nullptr;
};

// A write lost to a lock is the caller's to hear of, not a success; a key that exists already
// stays no failure, and once the lock is gone the same write lands.
TEST_F(RefusedWriteTest, AWriteLostToALockIsReportedAndTheNextOneLands) {
  // Each refused call waits out the busy wait once: the tables exist before the lock.
  ASSERT_TRUE(store_.AddGroup({.ID = "g_1", .Name = "g", .Type = 1}));
  model::MailServer mail{.SMTP = "mail.example.test"};
  ASSERT_TRUE(store_.AddOrUpdateMailServer(mail));
  HoldExclusiveLock();

  const Status group = store_.AddGroup({.ID = "core_1", .Name = "core", .Type = 1});
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().text, "database is locked");
  mail.SMTP = "other.example.test";
  const Status settings = store_.AddOrUpdateMailServer(mail);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().text, "database is locked");
  EXPECT_TRUE(Logged("Store statement failed: database is locked"));

  Release();
  EXPECT_TRUE(store_.AddGroup({.ID = "g_1", .Name = "again", .Type = 1}));
  EXPECT_TRUE(store_.AddGroup({.ID = "core_1", .Name = "core", .Type = 1}));
  EXPECT_EQ(Query(R"(SELECT id, name FROM "groups" ORDER BY id)"), (std::vector<std::string>{"core_1|core", "g_1|g"}));
  EXPECT_EQ(Query(R"(SELECT id, smtp FROM "mail_servers")"), std::vector<std::string>{"1|mail.example.test"});
}

}  // namespace
}  // namespace xelb::store
