// Password verifiers: Argon2id in libsodium's self-describing text form
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>"), which names its scheme and carries its salt
// and cost. A stored value not in that form is a clear-text password left by an earlier store.
//
// Hashing and verifying cost ~19 MiB and tens of milliseconds each; at most a few run at once
// (the rest wait), so that a burst of logins cannot exhaust memory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace xelb::web {

// A new verifier of `password` with a fresh random salt. Fails only when memory runs out.
base::Expected<std::string> HashPassword(std::string_view password);

// Whether a stored value is a verifier (rather than a clear-text password).
bool IsPasswordVerifier(std::string_view stored);

struct PasswordCheck {
  bool matches = false;
  bool isClearText = false;  // the stored value was clear text: replace it after a login
};

// Checks `given` against a stored value: a verifier is verified; any other value is compared
// as clear text (in time independent of where the texts differ).
PasswordCheck CheckPassword(std::string_view stored, std::string_view given);

}  // namespace xelb::web
