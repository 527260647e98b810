// Password changes through /api/user/passwd: users change their own password, an Admin sets
// another user's; and the mark of a password that is still the root account's initial one, which
// the pages show as a prompt to change it (/api/user/current).
//
// A new password has at least kMinPasswordLength characters (code points of its UTF-8 text) and
// is not the user's own name in any case of its ASCII letters; the pages check the same before
// they send it. A changed password ends every session of the user (the sessions opened with the
// old one): an Admin's change of another user logs that user out everywhere; a change of one's
// own ends the other sessions too, and the reply carries a new session cookie for the browser that
// made the change, so it stays logged in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/user.h"
#include "store/store.h"
#include "web/login_throttle.h"
#include "web/router.h"

namespace xelb::web {

inline constexpr size_t kMinPasswordLength = 8;

// Why `password` cannot become the password of `userName`, or nullopt when it can.
std::optional<std::string> NewPasswordProblem(std::string_view userName, std::string_view password);

// Whether `password` is the root account's initial password (the setting RootInitialPasswd);
// compared in time independent of where the texts differ. False when the setting is not given.
bool IsInitialPassword(std::string_view password);

// POST /user/passwd, form values old and new (one's own password), or name and new (an Admin,
// for another user; old is not asked). A name equal to the logged-in user's own is the own
// change. Replies:
//   0   success, data null (one's own change: with a new session cookie)
//   -1  the new password is too short or is the user's name; the current password is empty
//   1   the current password is wrong (counted as a failed login); no user of that name; store
//   3   a user who is not an Admin names another user (kNoPermission)
//   4   too many failed logins or password checks of this name or address (the wait in msg)
// A wrong current password is logged as "password change failed for user <name> from
// <address>"; a change as "password of user <name> changed by <name>". Never the password.
Result ChangePassword(Context& context, const store::Store& store, LoginThrottle& throttle);

// GET /user/current: the logged-in user (as /user/all shows users, "passwd" empty) with
// "mustChangePassword": true while the stored password is the initial one. Code 1 "not logged
// in" when the session names no user any more.
Result CurrentUser(Context& context, const store::Store& store);

// Marks the stored password of `user` as the initial one when `password`, just verified at a
// login, is the initial password (an account created before the mark existed gets it at its
// next login). Failures are logged.
void MarkIfInitialPassword(const store::Store& store, const model::User& user, std::string_view password);

}  // namespace xelb::web
