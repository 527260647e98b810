/*
 * Exercises the user routes over HTTP against a running test server, then root account creation
 * and password checking without one. Route tests send a session cookie, read the code and msg
 * fields of the JSON reply, and look into the store to see what was really written. Refusals
 * normally arrive as HTTP 200 with a non-zero code, so status and code are checked separately.
 * Captured log text is searched to make sure passwords do not reach it.
 */
#include "web/user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "web/password.h"
#include "web/server_support.h"

namespace xelb::web {
namespace {

using nlohmann::json;

// Starts each test with two accounts, root as Admin and oper as Oper, stored with hashed
// passwords. Requests go through get and post when a 200 reply is expected; tests that look at
// headers or other statuses use Client() directly.
class UserApiTest : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    addUser("root", "root-pass", "Admin");
    addUser("oper", "oper-pass", "Oper");
  }

  // ID is not set here, yet the tests expect it to equal the name after AddUser. A failing ASSERT
  // leaves only this helper, not the calling test.
  void addUser(const std::string& name, const std::string& password, const std::string& role) {
    model::User user;
    user.Name = name;
    user.Passwd = *HashPassword(password);
    user.Role = role;
    ASSERT_TRUE(store_.AddUser(user));
  }

  // Returns a default user when no row matches, so an empty ID means the user does not exist. The
  // lookup must return true in that case too: false stands for a failed read, not for an absent
  // user.
  model::User stored(const std::string& name) {
    model::User where, user;
    where.Name = name;
    EXPECT_TRUE(store_.GetObjWhere(user, where));
    return user;
  }

  // Parsing runs with exceptions off, so a malformed body gives a discarded value and the caller's
  // comparison fails instead of the test throwing.
  json get(const std::string& path, const std::string& cookie = "") {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    httplib::Result reply = Client().Get(path, headers);
    EXPECT_TRUE(reply && reply->status == 200) << path;
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }

  // The form must already be URL encoded by the caller; "alice+pw" reaches the server as "alice
  // pw".
  json post(const std::string& path, const std::string& form, const std::string& cookie) {
    httplib::Result reply = Client().Post(path, {{"Cookie", cookie}}, form, "application/x-www-form-urlencoded");
    EXPECT_TRUE(reply && reply->status == 200) << path;
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }

  // Makes a session without a login request, so these tests do not depend on the login route.
  std::string asRoot() const { return SessionCookie({{"user", "root"}}); }
  std::string asOper() const { return SessionCookie({{"user", "oper"}}); }
};

TEST_F(UserApiTest, LoginCodesAndTheSessionCookie) {
  struct Case {
    const char* query;
    int code;
    const char* msg;
  };
  // A missing field gives -1. A wrong password and an unknown name give the same code and message,
  // so the reply does not tell which names exist.
  for (const Case& c : std::initializer_list<Case>{
           {"", -1, "Empty username or password"},
           {"?name=root", -1, "Empty username or password"},
           {"?passwd=root-pass", -1, "Empty username or password"},
           {"?name=root&passwd=wrong", 1, "login error"},
           {"?name=nobody&passwd=root-pass", 1, "login error"},
       }) {
    httplib::Result reply = Client().Get(std::string("/api/user/login") + c.query);
    ASSERT_TRUE(reply);
    json body = json::parse(reply->body);
    EXPECT_EQ(body["code"], c.code) << c.query;
    EXPECT_EQ(body["msg"], c.msg) << c.query;
    EXPECT_TRUE(body["data"].is_null());
    EXPECT_FALSE(reply->has_header("Set-Cookie")) << c.query;
  }

  httplib::Result ok = Client().Get("/api/user/login?name=root&passwd=root-pass");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, R"({"code":0,"msg":"success","data":"/home.html"})");
  std::string setCookie = ok->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("; Path=/; Expires="), std::string::npos) << setCookie;
  // 2592000 seconds are 30 days.
  EXPECT_NE(setCookie.find("; Max-Age=2592000"), std::string::npos) << setCookie;
  // Only the name=value part before the first semicolon belongs in a Cookie request header; the
  // rest are attributes for the browser.
  std::string cookie = setCookie.substr(0, setCookie.find(';'));
  EXPECT_EQ(get("/api/user/roles", cookie), json::parse(R"({"code":0,"msg":"success","data":["Admin","Oper"]})"));
  EXPECT_NE(Logs().find("login user root"), std::string::npos);
  EXPECT_EQ(Logs().find("root-pass"), std::string::npos);

  // Logout sends a cookie without the user, which the filter then refuses.
  httplib::Result out = Client().Get("/api/user/logout", {{"Cookie", cookie}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->body, R"({"code":0,"msg":"success","data":"/login.html"})");
  std::string loggedOut = out->get_header_value("Set-Cookie");
  loggedOut = loggedOut.substr(0, loggedOut.find(';'));
  // Without this check a missing Set-Cookie header would give an empty cookie, and the 307 below
  // would prove nothing about logout.
  ASSERT_FALSE(loggedOut.empty());
  EXPECT_EQ(Client().Get("/api/user/roles", {{"Cookie", loggedOut}})->status, 307);
}

TEST_F(UserApiTest, ClearTextPasswordLogsInOnceAndIsReplacedByAVerifier) {
  model::User legacy;
  legacy.ID = legacy.Name = "legacy";
  legacy.Passwd = "old-plain";
  // Writes the row directly, bypassing the hashing in addUser, so that the store holds a clear
  // text password. UpdateObj also creates the row when there is none.
  store_.UpdateObj(legacy);

  // A failed login must leave the stored value alone; only a matching password triggers the
  // replacement.
  EXPECT_EQ(get("/api/user/login?name=legacy&passwd=wrong")["code"], 1);
  EXPECT_EQ(stored("legacy").Passwd, "old-plain");
  EXPECT_EQ(get("/api/user/login?name=legacy&passwd=old-plain")["code"], 0);
  std::string verifier = stored("legacy").Passwd;
  EXPECT_TRUE(verifier.starts_with("$argon2id$")) << verifier;
  EXPECT_TRUE(CheckPassword(verifier, "old-plain").matches);
  // This login is checked against the new verifier, so the user keeps the same password after the
  // change.
  EXPECT_EQ(get("/api/user/login?name=legacy&passwd=old-plain")["code"], 0);
  EXPECT_EQ(get("/api/user/login?name=legacy&passwd=$argon2id$")["code"], 1);
}

TEST_F(UserApiTest, UserListNeverShowsAPassword) {
  json all = get("/api/user/all", asOper());
  ASSERT_EQ(all["code"], 0);
  ASSERT_EQ(all["data"].size(), 2u);
  for (const json& user : all["data"]) {
    EXPECT_EQ(user["passwd"], "") << user;
    EXPECT_EQ(user["id"], user["name"]);
  }
  // root comes first although "oper" sorts before it, which matches the order in which SetUp added
  // them.
  EXPECT_EQ(all["data"][0]["role"], "Admin");
}

TEST_F(UserApiTest, OnlyAnAdminAddsEditsAndDeletes) {
  const std::string refused = "请验证你的权限是否可以进行此操作";
  std::string deletedUser = SessionCookie({{"user", "gone"}});  // passes the filter, names no user
  // An Oper and a session whose user is not in the store get the same refusal on all three routes.
  for (const std::string& cookie : {asOper(), deletedUser}) {
    for (const auto& [path, form] : std::vector<std::pair<std::string, std::string>>{
             {"/api/user/add", "name=new&passwd=x"}, {"/api/user/edit", "name=oper&role=Admin"},
             {"/api/user/delete", "name=oper"}}) {
      json reply = post(path, form, cookie);
      EXPECT_EQ(reply["code"], 3) << path;
      EXPECT_EQ(reply["msg"], refused) << path;
    }
  }
  // The replies alone do not prove that nothing was written: the edit above tried to make oper an
  // Admin, and the add tried to create "new".
  EXPECT_EQ(stored("oper").Role, "Oper");
  EXPECT_EQ(stored("new").ID, "");

  // "root" is refused before any permission check, so also for an Admin.
  for (const std::string& cookie : {asRoot(), asOper()}) {
    json reply = post("/api/user/delete", "name=root", cookie);
    EXPECT_EQ(reply["code"], 3);
    EXPECT_EQ(reply["msg"], "you can not detete this root");
  }
  EXPECT_EQ(stored("root").ID, "root");
}

TEST_F(UserApiTest, AdminAddsEditsAndDeletesUsers) {
  json added = post("/api/user/add", "name=alice&email=a%40x.test&phone=123&passwd=alice+pw", asRoot());
  ASSERT_EQ(added["code"], 0) << added;
  EXPECT_EQ(added["data"]["id"], "alice");
  // A new user has no role until an edit assigns one, as add was sent none.
  EXPECT_EQ(added["data"]["role"], "");
  EXPECT_EQ(added["data"]["passwd"], "");
  EXPECT_TRUE(CheckPassword(stored("alice").Passwd, "alice pw").matches);
  EXPECT_EQ(get("/api/user/login?name=alice&passwd=alice%20pw")["code"], 0);

  // An empty name is refused with the same code and message as a duplicate.
  for (const char* form : {"name=alice&passwd=again", "name=&passwd=x"}) {
    json again = post("/api/user/add", form, asRoot());
    EXPECT_EQ(again["code"], -1) << form;
    EXPECT_EQ(again["msg"], "User already exist") << form;
  }

  json edited = post("/api/user/edit", "name=alice&email=&phone=456&role=Oper", asRoot());
  ASSERT_EQ(edited["code"], 0);
  EXPECT_EQ(edited["data"]["role"], "Oper");
  EXPECT_EQ(edited["data"]["passwd"], "");
  post("/api/user/edit", "name=alice&email=b%40x.test&phone=789&role=", asRoot());
  model::User alice = stored("alice");
  EXPECT_EQ(alice.Role, "Oper");  // an empty role keeps the role
  EXPECT_EQ(alice.Email, "b@x.test");
  EXPECT_EQ(alice.Phone, "789");
  EXPECT_TRUE(CheckPassword(alice.Passwd, "alice pw").matches);  // edit leaves the password

  // Names that match no user change nothing and still succeed.
  EXPECT_EQ(post("/api/user/edit", "name=nobody&role=Admin", asRoot())["code"], 0);
  EXPECT_EQ(post("/api/user/delete", "name=nobody", asRoot())["code"], 0);
  EXPECT_EQ(post("/api/user/delete", "name=", asRoot())["code"], 0);
  // Still root, oper and alice: the delete with an empty name must not act as a filter that
  // matches every row.
  EXPECT_EQ(get("/api/user/all", asRoot())["data"].size(), 3u);

  json deleted = post("/api/user/delete", "name=alice", asRoot());
  EXPECT_EQ(deleted, json::parse(R"({"code":0,"msg":"success","data":null})"));
  EXPECT_EQ(stored("alice").ID, "");
  EXPECT_EQ(Logs().find("alice pw"), std::string::npos);
}

TEST_F(UserApiTest, StoreThatCannotBeOpened) {
  // The cookie is made while the database is still there, so the failures below come from the
  // removed directory.
  std::string root = asRoot();
  std::filesystem::remove_all(home_ + "/db");
  // Login handles the store error itself and answers 200 with code 2 and the database message,
  // unlike the routes below.
  json login = get("/api/user/login?name=root&passwd=root-pass");
  EXPECT_EQ(login["code"], 2);
  EXPECT_EQ(login["msg"], "unable to open database file");

  // A raising read ends the request with 500 and an empty body; the server serves on. A session
  // cannot be checked without the database either: no handler runs for it.
  for (const char* path : {"/api/user/all", "/api/user/roles"}) {
    httplib::Result reply = Client().Get(path, {{"Cookie", root}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500) << path;
    EXPECT_EQ(reply->body, "") << path;
  }
  EXPECT_NE(Logs().find("unable to open database file"), std::string::npos);
  // A further answer after the two 500 replies shows that the server is still running.
  EXPECT_EQ(get("/api/user/login?name=root&passwd=root-pass")["code"], 2);
}

// Works on a store in its own temporary directory, with no server. Environment variables and the
// log sink are shared by the whole process, so TearDown has to reset both.
class RootAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "xelb-root-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The store needs the db directory to exist before it can open its database there.
    std::filesystem::create_directories(dir_ + "/db");
    store_.SetHome(dir_);
    base::SetLogSink([this](std::string_view line) { logs_ += line; });
  }
  void TearDown() override {
    // The sink captures this fixture, so it must be removed before the object is destroyed; later
    // log lines would otherwise write to a dead string.
    base::SetLogSink(nullptr);
    unsetenv("RootInitialPasswd");
    unsetenv("RootEmail");
    std::filesystem::remove_all(dir_);
  }
  std::vector<model::User> users() {
    std::vector<model::User> all;
    store_.GetAll(all);
    return all;
  }
  std::string dir_, logs_;
  store::Store store_;
};

TEST_F(RootAccountTest, CreatedOnceFromTheSettings) {
  setenv("RootInitialPasswd", "first secret", 1);
  setenv("RootEmail", "root@x.test", 1);
  PreInitRootAccount(store_);
  // The second call finds the account already there, so the changed setting must have no effect:
  // one user remains and "first secret" still matches.
  setenv("RootInitialPasswd", "second secret", 1);
  PreInitRootAccount(store_);

  std::vector<model::User> all = users();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, "root");
  EXPECT_EQ(all[0].Name, "root");
  EXPECT_EQ(all[0].Role, "Admin");
  EXPECT_EQ(all[0].Email, "root@x.test");
  EXPECT_EQ(all[0].Phone, "");
  EXPECT_FALSE(all[0].CreateTime.IsZero());
  EXPECT_TRUE(IsPasswordVerifier(all[0].Passwd));
  EXPECT_TRUE(CheckPassword(all[0].Passwd, "first secret").matches);
  EXPECT_TRUE(store_.HasInitialPassword("root"));  // the pages ask to change it
  // Both passwords contain "secret", so one search covers the two calls.
  EXPECT_EQ(logs_.find("secret"), std::string::npos);
}

TEST_F(RootAccountTest, NoPasswordSettingNoAccount) {
  // The variable may be set in the environment that runs the tests, so it is cleared first.
  unsetenv("RootInitialPasswd");
  PreInitRootAccount(store_);
  EXPECT_TRUE(users().empty());
  EXPECT_NE(logs_.find("RootInitialPasswd is not set: no root account is created"), std::string::npos) << logs_;
}

TEST(Password, VerifiersAndClearText) {
  std::string verifier = *HashPassword("pw");
  // Two verifiers of the same password differ, so they cannot be compared as strings;
  // CheckPassword has to do it.
  EXPECT_NE(verifier, *HashPassword("pw"));  // a fresh salt each time
  EXPECT_TRUE(IsPasswordVerifier(verifier));
  EXPECT_EQ(CheckPassword(verifier, "pw").matches, true);
  // A trailing space counts: the password is not trimmed before the comparison.
  EXPECT_EQ(CheckPassword(verifier, "pw ").matches, false);
  EXPECT_FALSE(CheckPassword(verifier, "pw").isClearText);
  // A stored value that is not a verifier is compared as clear text, and isClearText reports this
  // so that a caller can tell which stored values still need hashing.
  PasswordCheck clear = CheckPassword("pw", "pw");
  EXPECT_TRUE(clear.matches && clear.isClearText);
  // The clear text comparison needs the full value; a prefix such as "p" does not match "pw".
  EXPECT_FALSE(CheckPassword("pw", "p").matches);
  EXPECT_FALSE(CheckPassword("", "x").matches);
}

}  // namespace
}  // namespace xelb::web
