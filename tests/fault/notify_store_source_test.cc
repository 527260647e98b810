/*
 * Runs StoreNotifySource against a real store in a temporary directory. The fixture gives each
 * test its own home with a db folder and removes it afterwards. The first test reads through the
 * source before and after writing rows through the store. The second removes the db folder first,
 * so the reads have to report the failure in their return value.
 */
#include "fault/notify_store_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace xelb::fault {
namespace {

class StoreNotifySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the name must be a writable array, not
    // a pointer to a literal.
    char name[] = "/tmp/xelb-notify-store-XXXXXX";
    home_ = mkdtemp(name);
    std::filesystem::create_directory(home_ / "db");
    store_.SetHome(home_.string());
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::filesystem::path home_;
  store::Store store_;
};

TEST_F(StoreNotifySourceTest, ReadsRecordOneAndTheUsersOfEachService) {
  StoreNotifySource source(store_);
  // Nothing stored yet: empty settings and no users, not failures.
  ASSERT_TRUE(source.ReadMailServer());
  EXPECT_TRUE(source.ReadMailServer()->SMTP.empty());
  ASSERT_TRUE(source.ReadNotiUsers(model::kMailService));
  EXPECT_TRUE(source.ReadNotiUsers(model::kMailService)->empty());

  model::MailServer mail{0, "smtp.example", 587, "alarm@example.com", "pw"};
  ASSERT_TRUE(store_.AddOrUpdateMailServer(mail));
  model::WechatServer wechat{0, "corp", "secret", 1000002};
  ASSERT_TRUE(store_.AddOrUpdateWechatServer(wechat));
  for (const model::AlarmNotiUser& user : {model::AlarmNotiUser{"b@example.com", 1}, model::AlarmNotiUser{"zhang", 2},
                                           model::AlarmNotiUser{"a@example.com", 1}}) {
    ASSERT_TRUE(store_.SaveAlarmNotiUser(user));
  }

  EXPECT_EQ(source.ReadMailServer()->SMTP, "smtp.example");
  EXPECT_EQ(source.ReadMailServer()->Port, 587);
  EXPECT_EQ(source.ReadWechatServer()->AgentID, 1000002);
  // The users were saved as b, zhang, a. The mail users come back in saving order, not sorted by
  // name, and the user of type 2 appears only in the WeChat list.
  EXPECT_EQ(*source.ReadNotiUsers(model::kMailService), (std::vector<std::string>{"b@example.com", "a@example.com"}));
  EXPECT_EQ(*source.ReadNotiUsers(model::kWechatService), (std::vector<std::string>{"zhang"}));
}

TEST_F(StoreNotifySourceTest, ADatabaseThatCannotBeOpenedIsAnErrorNotAnException) {
  std::filesystem::remove_all(home_ / "db");
  StoreNotifySource source(store_);
  EXPECT_FALSE(source.ReadMailServer());
  EXPECT_FALSE(source.ReadWechatServer());
  base::Expected<std::vector<std::string>> users = source.ReadNotiUsers(model::kMailService);
  ASSERT_FALSE(users);
  EXPECT_FALSE(users.error().text.empty());
}

}  // namespace
}  // namespace xelb::fault
