/*
 * Lets an administrator keep the table of SNMPv3 trap users, turning form fields into checked
 * protocol names, an engine ID and keys. Add starts from a fresh record and update from the stored
 * one; both pass it through applyForm and write it only when that succeeds, so a refused form
 * leaves the table as it was. The writing routes run behind adminOnly, which checks the role
 * before any of their work begins.
 */
#include "web/trap_user_api.h"

#include <fmt/format.h>

#include <optional>

#include "model/json.h"
#include "model/trap_user.h"
#include "snmp/device_param.h"
#include "snmp/usm.h"
#include "web/user.h"

namespace xelb::web {
namespace {

// Applies the form to `user` (a stored one on update, a fresh one on add).
base::Expected<void> applyForm(Context& context, model::TrapUser& user) {
  // Copied before the form overwrites the field, because authChanged below compares the new
  // protocol with it.
  const std::string storedAuth = user.AuthProto;
  if (auto proto = context.GivenForm("authProto")) user.AuthProto = std::move(*proto);
  if (auto proto = context.GivenForm("privProto")) user.PrivProto = std::move(*proto);
  // An absent field keeps the stored engine ID, while a field given empty clears it. The prefix is
  // cut before decoding: "0x8000000001" becomes "8000000001", which is 5 bytes, the shortest ID
  // accepted.
  if (context.GivenForm("engineId")) {
    std::string hex = context.Form("engineId");
    if (hex.starts_with("0x") || hex.starts_with("0X")) hex.erase(0, 2);
    std::string raw = snmp::KeyFromHex(hex);
    if (!hex.empty() && (raw.size() < 5 || raw.size() > 32)) {
      return base::Fail("SNMPv3: the engine ID must be empty or 5 to 32 bytes in hex");
    }
    user.EngineID = snmp::KeyToHex(raw);
  }
  auto auth = snmp::ParseAuthProtocol(user.AuthProto);
  if (!auth) return std::unexpected(auth.error());
  if (*auth == snmp::AuthProtocol::None) return base::Fail("SNMPv3: a trap user needs an authentication protocol");
  auto priv = snmp::ParsePrivProtocol(user.PrivProto);
  if (!priv) return std::unexpected(priv.error());
  // The names of the parsed protocols replace the form's text, so the comparison below works on
  // the same spelling that this function stores.
  user.AuthProto = std::string(snmp::AuthProtocolName(*auth));
  user.PrivProto = *priv == snmp::PrivProtocol::None ? "" : std::string(snmp::PrivProtocolName(*priv));
  const bool authChanged = user.AuthProto != storedAuth;
  // StoredKey gets the old key and authChanged because an empty pass phrase can keep a key only
  // while the authentication protocol stays the same.
  auto authKey = snmp::StoredKey(context.Form("authPass"), *auth, user.AuthKey, authChanged, "authentication");
  if (!authKey) return std::unexpected(authKey.error());
  std::string privKey;
  if (*priv != snmp::PrivProtocol::None) {
    // SNMPv3 derives the privacy key with the hash of the authentication protocol, so this call
    // also takes *auth and authChanged. Without a privacy protocol the block is skipped and the
    // empty privKey clears a stored key.
    auto key = snmp::StoredKey(context.Form("privPass"), *auth, user.PrivKey, authChanged, "privacy");
    if (!key) return std::unexpected(key.error());
    privKey = std::move(*key);
  }
  // Both keys are set only after both calls have succeeded. The protocols and engine ID may
  // already have changed when an error returns, so callers must discard the record then.
  user.AuthKey = std::move(*authKey);
  user.PrivKey = std::move(privKey);
  return {};
}

std::optional<model::TrapUser> storedUser(const store::Store& store, const std::string& name) {
  // An empty name finds nobody without asking the store, so an update without "user" answers "No
  // such trap user".
  if (name.empty()) return std::nullopt;
  std::vector<model::TrapUser> found;
  store.GetAllWhere(found, model::TrapUser{.User = name});
  if (found.empty()) return std::nullopt;
  return found.front();
}

Result allTrapUsers(const store::Store& store) {
  std::vector<model::TrapUser> users;
  store.GetAll(users);
  return Success(model::ToJson(users));
}

Result addTrapUser(Context& context, const store::Store& store) {
  model::TrapUser user{.User = context.Form("user")};
  // The limit counts bytes, not characters: 11 characters of three UTF-8 bytes each make 33 and
  // are refused.
  if (user.User.empty() || user.User.size() > 32) return Failure(1, "SNMPv3: the user name must have 1 to 32 bytes");
  // Must come before UpdateObj, which would otherwise write over the existing user's record.
  if (storedUser(store, user.User)) return Failure(1, "The trap user already exists");
  if (auto applied = applyForm(context, user); !applied) return Failure(1, applied.error().text);
  store.UpdateObj(user);
  return Success(model::ToJson(user));
}

Result updateTrapUser(Context& context, const store::Store& store) {
  std::optional<model::TrapUser> user = storedUser(store, context.Form("user"));
  if (!user) return Failure(1, "No such trap user");
  if (auto applied = applyForm(context, *user); !applied) return Failure(1, applied.error().text);
  store.UpdateObj(*user);
  return Success(model::ToJson(*user));
}

Result removeTrapUser(Context& context, const store::Store& store) {
  model::TrapUser user{.User = context.Form("user")};
  store.DeleteObj(user);
  return Success();
}

// Calls the route before returning, so the lambdas passed in may capture the request's context by
// reference.
template <typename Route>
Result adminOnly(Context& context, const store::Store& store, Route route) {
  if (!IsAdmin(context, store)) return Failure(3, kNoPermission);
  return route();
}

}  // namespace

void RegistTrapUserAPI(const Router& api, const store::Store& store) {
  Router trapUser = api.Group("/trapUser");
  trapUser.Get("/all", [&store](Context&) { return allTrapUsers(store); });
  trapUser.Post("/add", [&store](Context& c) { return adminOnly(c, store, [&] { return addTrapUser(c, store); }); });
  trapUser.Post("/update",
                [&store](Context& c) { return adminOnly(c, store, [&] { return updateTrapUser(c, store); }); });
  trapUser.Post("/remove",
                [&store](Context& c) { return adminOnly(c, store, [&] { return removeTrapUser(c, store); }); });
}

}  // namespace xelb::web
