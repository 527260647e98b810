/*
 * Carries out password changes and keeps track of whether a password is still the initial one. A
 * change runs as a chain that stops at the first refusal: find the target user, check the new
 * password, check the current one if the change is one's own, hash, store, and open a fresh
 * session. The cheap checks come before the costly hash, and the store is written only after all
 * of them pass. The helpers hand a refusal back as a ready Result, which the caller returns
 * unchanged.
 */
#include "web/password_change.h"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "config/settings.h"
#include "web/password.h"
#include "web/user.h"

namespace xelb::web {
namespace {

size_t codePoints(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the top bits 10. "é" is the bytes C3 A9: C3 is counted, A9 &
    // C0 gives 80 and is skipped, so the count is 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // not a continuation byte
  }
  return count;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Lengths are in bytes; bytes outside A-Z, those of non-ASCII letters included, must match
  // exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The user a change is for: the logged-in user, or the one an Admin names.
struct Target {
  model::User user;
  bool own = false;
};

std::variant<Target, Result> targetOf(Context& context, const store::Store& store) {
  std::optional<model::User> me = LoginUser(context, store);
  if (!me) return Failure(3, kNoPermission);
  const std::string name = context.Form("name");
  // Tested before the role, so an Admin who gives their own name is also asked for the current
  // password.
  if (name.empty() || name == me->Name) return Target{std::move(*me), true};
  if (me->Role != model::kAdminRole) return Failure(3, kNoPermission);
  model::User where, user;
  where.Name = name;
  if (store::Status read = store.GetObjWhere(user, where); !read) return Failure(1, read.error().text);
  // A lookup that matches nothing still succeeds; the ID left empty is what tells it apart.
  if (user.ID.empty()) return Failure(1, fmt::format("No user named {:?}", name));
  return Target{std::move(user), false};
}

// The current password of one's own change, checked like a login: counted by the login
// throttle, so that a session left open does not become a way to guess the password.
std::optional<Result> wrongCurrentPassword(Context& context, const model::User& user, LoginThrottle& throttle) {
  const std::string old = context.Form("old");
  if (old.empty()) return Failure(-1, "Enter the current password");
  const std::string address = ClientAddress(context.request.remote_addr);
  // Asked before the password is checked: while the wait lasts, even the right password is
  // refused, no hash is computed, and the reply does not reveal whether the guess was right.
  if (std::chrono::seconds wait = throttle.WaitBeforeLogin(user.Name, address, LoginThrottle::Clock::now());
      wait.count()) {
    return Failure(kLoginThrottled, fmt::format("too many failed logins, try again in {} seconds", wait.count()));
  }
  if (CheckPassword(user.Passwd, old).matches) return std::nullopt;
  throttle.RecordFailure(user.Name, address, LoginThrottle::Clock::now());
  base::Logf("password change failed for user {:?} from {}: the current password is wrong", user.Name, address);
  return Failure(1, "The current password is wrong");
}

}  // namespace

std::optional<std::string> NewPasswordProblem(std::string_view userName, std::string_view password) {
  if (codePoints(password) < kMinPasswordLength) {
    return fmt::format("The new password must have at least {} characters", kMinPasswordLength);
  }
  if (equalsIgnoringAsciiCase(password, userName)) return "The new password must not be the user name";
  return std::nullopt;
}

bool IsInitialPassword(std::string_view password) {
  std::optional<std::string> initial = config::GetSetting("RootInitialPasswd");
  // Without the test for empty, an empty password would equal an empty setting and count as the
  // initial one.
  if (!initial || initial->empty()) return false;
  // A clear-text comparison of CheckPassword: in time independent of where the texts differ.
  return CheckPassword(*initial, password).matches;
}

Result ChangePassword(Context& context, const store::Store& store, LoginThrottle& throttle) {
  std::variant<Target, Result> found = targetOf(context, store);
  if (Result* refused = std::get_if<Result>(&found)) return *refused;
  const Target& target = std::get<Target>(found);
  const std::string password = context.Form("new");
  // Comes before the current password is checked, so a new password that breaks the rules never
  // counts as a failed login.
  if (std::optional<std::string> problem = NewPasswordProblem(target.user.Name, password)) return Failure(-1, *problem);
  if (target.own) {
    if (std::optional<Result> wrong = wrongCurrentPassword(context, target.user, throttle)) return *wrong;
  }
  // From here on only the verifier is stored; whether the password is the initial one must be
  // decided while its clear text is at hand, in the call below.
  base::Expected<std::string> verifier = HashPassword(password);
  if (!verifier) return Failure(1, verifier.error().text);
  // This also ends every session of the user, the one of this request included.
  if (store::Status stored = store.SetUserPassword(target.user.ID, *verifier, IsInitialPassword(password)); !stored) {
    return Failure(1, stored.error().text);
  }
  const std::string changer = context.SessionValue(kSessionUserValue).value_or("");
  base::Logf("password of user {} changed by {}", target.user.Name, changer);
  if (target.own) {
    // Must follow SetUserPassword, which would otherwise end the new session with the old ones. If
    // this step fails the password is already changed, so the message says so.
    if (base::Expected<void> begun = context.BeginSession(target.user.ID); !begun) {
      return Failure(1, "The password is changed, but no new session could be recorded: log in again (" +
                            begun.error().text + ")");
    }
  }
  return Success();
}

Result CurrentUser(Context& context, const store::Store& store) {
  std::optional<model::User> user = LoginUser(context, store);
  if (!user) return Failure(1, "not logged in");
  const bool initial = store.HasInitialPassword(user->ID);
  // Cleared before the conversion to JSON, so that the stored verifier does not reach the client.
  user->Passwd.clear();
  Json reply = model::ToJson(*user);
  reply["mustChangePassword"] = initial;
  return Success(std::move(reply));
}

void MarkIfInitialPassword(const store::Store& store, const model::User& user, std::string_view password) {
  if (!IsInitialPassword(password)) return;
  // The outcome is only logged and nothing is returned, so a failed mark cannot turn the caller's
  // login into a failure.
  if (store::Status marked = store.MarkInitialPassword(user.ID); !marked) {
    base::Logf("the password of {} could not be marked as the initial one: {}", user.Name, marked.error().text);
  }
}

}  // namespace xelb::web
