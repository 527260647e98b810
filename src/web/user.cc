#include "web/user.h"

#include <chrono>
#include <memory>

#include "base/log.h"
#include "config/settings.h"
#include "web/csrf.h"
#include "web/login_throttle.h"
#include "web/password.h"
#include "web/password_change.h"

namespace xelb::web {
namespace {

// A user as the log shows it: every field but the password.
std::string userLogText(const model::User& user) {
  return fmt::format("{{ID:{} Name:{} Email:{} Phone:{} Role:{} CreateTime:{}}}", user.ID, user.Name, user.Email,
                     user.Phone, user.Role, user.CreateTime.RFC3339());
}

Json replyForm(model::User user) {
  user.Passwd.clear();
  return model::ToJson(user);
}

model::User whereName(const std::string& name) {
  model::User where;
  where.Name = name;
  return where;
}

// A role that an edit may set. The empty one is no role to set: the edit keeps the stored role.
bool isKnownRole(std::string_view role) { return role == model::kAdminRole || role == model::kOperRole; }

// Verifying against this when the name is unknown makes an unknown name cost as much time as a
// wrong password, so that the reply's timing does not tell which names exist.
const std::string& unknownUserVerifier() {
  static const std::string verifier = HashPassword("no user has this password").value_or("");
  return verifier;
}

// A clear-text password that has just been verified is replaced by its verifier.
void upgradeClearTextPassword(model::User user, const std::string& password, const store::Store& store) {
  base::Expected<std::string> verifier = HashPassword(password);
  if (!verifier) {
    base::Logf("the password of {} stays in its old form: {}", user.Name, verifier.error().text);
    return;
  }
  user.Passwd = std::move(*verifier);
  store.UpdateObj(user);
}

void endSessionsOf(const model::User& user, const store::Store& store) {
  if (store::Status ended = store.EndWebSessionsOf(user.ID); !ended) {
    base::Logf("[sessions] ERROR! the sessions of {} could not be ended: {}", user.Name, ended.error().text);
  }
}

Result login(Context& context, const store::Store& store, LoginThrottle& throttle) {
  std::string name = context.Query("name"), password = context.Query("passwd");
  if (name.empty() || password.empty()) return Failure(-1, "Empty username or password");
  const std::string address = ClientAddress(context.request.remote_addr);
  if (std::chrono::seconds wait = throttle.WaitBeforeLogin(name, address, LoginThrottle::Clock::now()); wait.count()) {
    return Failure(kLoginThrottled, fmt::format("too many failed logins, try again in {} seconds", wait.count()));
  }
  model::User user;
  if (store::Status status = store.GetObjWhere(user, whereName(name)); !status) return Failure(2, status.error().text);
  bool found = !user.ID.empty();
  PasswordCheck check = CheckPassword(found ? user.Passwd : unknownUserVerifier(), password);
  if (!found || !check.matches) {
    throttle.RecordFailure(name, address, LoginThrottle::Clock::now());
    // Quoted and escaped: the name is the client's text.
    base::Logf("login failed for user {:?} from {}", name, address);
    return Failure(1, "login error");
  }
  throttle.RecordSuccess(name);
  if (check.isClearText) upgradeClearTextPassword(user, password, store);
  MarkIfInitialPassword(store, user, password);
  if (base::Expected<void> begun = context.BeginSession(user.ID); !begun) return Failure(2, begun.error().text);
  base::Logf("login user {}", user.Name);
  return Success("/home.html");
}

Result logout(Context& context) {
  std::optional<std::string> user = context.SessionValue("user");
  base::Logf("=====user: {}", user.value_or(""));
  if (user && !user->empty()) {
    base::Log(*user);
    context.EndSession();
  }
  return Success("/login.html");
}

Result allUsers(const store::Store& store) {
  std::vector<model::User> users;
  store.GetAll(users);
  Json list = Json::array();
  for (model::User& user : users) list.push_back(replyForm(std::move(user)));
  return Success(std::move(list));
}

Result addUser(Context& context, const store::Store& store) {
  if (!IsAdmin(context, store)) return Failure(3, kNoPermission);
  std::string name = context.Form("name");
  if (name.empty()) return Failure(-1, "User already exist");
  model::User existing;
  if (!store.GetObjWhere(existing, whereName(name))) return Failure(1, "Please input the * field");
  if (!existing.ID.empty()) {
    base::Log(userLogText(existing));
    return Failure(-1, "User already exist");
  }
  base::Expected<std::string> verifier = HashPassword(context.Form("passwd"));
  if (!verifier) return Failure(2, "Add user filed");
  model::User user;
  user.Name = name;
  user.Email = context.Form("email");
  user.Phone = context.Form("phone");
  user.Passwd = std::move(*verifier);
  if (!store.AddUser(user)) return Failure(2, "Add user filed");
  return Success(replyForm(std::move(user)));
}

Result editUser(Context& context, const store::Store& store) {
  if (!IsAdmin(context, store)) return Failure(3, kNoPermission);
  std::string role = context.Form("role");
  if (!role.empty() && !isKnownRole(role)) {
    return Failure(1, fmt::format("Unknown role \"{}\": the roles are {} and {}", role, model::kAdminRole,
                                  model::kOperRole));
  }
  model::User user;
  if (store::Status status = store.GetObjWhere(user, whereName(context.Form("name"))); !status) {
    return Failure(1, status.error().text);
  }
  user.Email = context.Form("email");
  user.Phone = context.Form("phone");
  bool roleChanges = !role.empty() && role != user.Role;
  if (!role.empty()) user.Role = std::move(role);
  // A user not found has an empty key and is not written.
  if (store::Status written = store.UpdateUserKeepingAnAdmin(user); !written) return Failure(1, written.error().text);
  // Sessions opened under the old role end: the user logs in again to act under the new one.
  if (roleChanges && !user.ID.empty()) endSessionsOf(user, store);
  return Success(replyForm(std::move(user)));
}

Result deleteUser(Context& context, const store::Store& store) {
  std::string name = context.Form("name");
  if (name == "root") return Failure(3, "you can not detete this root");
  if (!IsAdmin(context, store)) return Failure(3, kNoPermission);
  model::User user;
  if (store::Status status = store.GetObjWhere(user, whereName(name)); !status) return Failure(1, status.error().text);
  base::Logf("=============:{}", userLogText(user));
  // A user not found has an empty key and deletes nothing.
  if (store::Status deleted = store.DeleteUserKeepingAnAdmin(user); !deleted) return Failure(1, deleted.error().text);
  if (!user.ID.empty()) endSessionsOf(user, store);
  return Success();
}

}  // namespace

void PreInitRootAccount(const store::Store& store) {
  model::User root;
  if (store.GetObjWhere(root, whereName("root")) && !root.ID.empty()) return;
  std::optional<std::string> password = config::GetSetting("RootInitialPasswd");
  if (!password) {
    base::Log("RootInitialPasswd is not set: no root account is created. Set RootInitialPasswd in "
              "<home>/config/conf.ini and start again to create the root account");
    return;
  }
  base::Expected<std::string> verifier = HashPassword(*password);
  if (!verifier) {
    base::Logf("the root account is not created: {}", verifier.error().text);
    return;
  }
  root = model::User{};
  root.Name = "root";
  root.Email = config::GetSettingOrDefault("RootEmail");
  root.Passwd = std::move(*verifier);
  root.Role = model::kAdminRole;
  // The pages ask to change the initial password until it is changed.
  if (store.AddUser(root)) (void)store.MarkInitialPassword(root.ID);
}

std::optional<model::User> LoginUser(Context& context, const store::Store& store) {
  std::optional<std::string> name = context.SessionValue("user");
  if (!name || name->empty()) return std::nullopt;
  model::User user;
  (void)store.GetObjWhere(user, whereName(*name));
  base::Logf("login user: {}", user.Name);
  if (user.ID.empty()) return std::nullopt;
  return user;
}

bool IsAdmin(Context& context, const store::Store& store) {
  std::optional<model::User> user = LoginUser(context, store);
  return user && user->Role == "Admin";
}

void RegistUserAPI(const Router& api, const store::Store& store) {
  Router user = api.Group("/user");
  auto throttle = std::make_shared<LoginThrottle>();
  user.Get("/login", [&store, throttle](Context& c) { return login(c, store, *throttle); });
  // Logout ends the session, so a page of another site must not make a browser do it: the GET
  // (kept for older clients) is checked like every POST.
  user.Group("", SameOriginFilter(StateChanging::kEveryRequest)).Get("/logout", [](Context& c) { return logout(c); });
  user.Post("/logout", [](Context& c) { return logout(c); });
  user.Post("/passwd", [&store, throttle](Context& c) { return ChangePassword(c, store, *throttle); });
  user.Get("/current", [&store](Context& c) { return CurrentUser(c, store); });
  user.Get("/all", [&store](Context&) { return allUsers(store); });
  user.Post("/add", [&store](Context& c) { return addUser(c, store); });
  user.Post("/edit", [&store](Context& c) { return editUser(c, store); });
  user.Get("/roles", [](Context&) { return Success(Json::array({model::kAdminRole, model::kOperRole})); });
  user.Post("/delete", [&store](Context& c) { return deleteUser(c, store); });
}

}  // namespace xelb::web
