// User accounts: the root account at start-up, the logged-in user of a request, and the routes
// under /api/user. Passwords are stored as verifiers (web/password.h) and never logged or sent:
// every reply that carries a user carries "passwd" empty.
#pragma once

#include <optional>

#include "model/user.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// Creates the root account ("root", role "Admin", password RootInitialPasswd stored as a
// verifier, e-mail RootEmail) when no user named "root" exists. Without RootInitialPasswd no
// account is created and one log line says how to set it. The password is marked as the initial
// one (the pages ask to change it). Store errors are ignored.
void PreInitRootAccount(const store::Store& store);

// The logged-in user of the request: the user named by the session value "user", or nullopt
// when the session has none or no such user exists (also when the store cannot be opened).
std::optional<model::User> LoginUser(Context& context, const store::Store& store);

// The reply of a route that only an Admin may call, to anybody else: code 3 and this message.
inline constexpr const char* kNoPermission = "请验证你的权限是否可以进行此操作";

// Whether the request's logged-in user has the role "Admin".
bool IsAdmin(Context& context, const store::Store& store);

// The code of a login refused because of too many failed logins (see web/login_throttle.h); its
// message says how many seconds to wait.
inline constexpr int kLoginThrottled = 4;

// Registers the routes under /user of the given (/api) group:
//   GET  /user/login   name, passwd (query)         -1 empty input, 2 store, 1 "login error",
//                                                   4 too many failures (the wait in msg)
//   GET  /user/logout                               refused from another site (web/csrf.h)
//   POST /user/logout                               the same; what the pages use
//   POST /user/passwd  old, new / name, new         web/password_change.h
//   GET  /user/current                              web/password_change.h
//   GET  /user/all
//   POST /user/add     name, email, phone, passwd   Admin only (3)
//   POST /user/edit    name, email, phone, role     Admin only (3); an empty role keeps the role;
//                                                   a role other than Admin and Oper (1)
//   GET  /user/roles
//   POST /user/delete  name                          Admin only (3); "root" never (3)
// Neither an edit nor a delete takes the Admin role from the last user who has it (1).
void RegistUserAPI(const Router& api, const store::Store& store);

}  // namespace xelb::web
