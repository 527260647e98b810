/*
 * Hashes and checks passwords through libsodium, with one process-wide semaphore around the
 * memory-hard calls. HashPassword makes the text to store; CheckPassword chooses its comparison by
 * the prefix of the stored text and reports which kind it met. Both initialise the library first.
 * The clear-text comparison bypasses the semaphore, since it needs no hashing memory.
 */
#include "web/password.h"

#include <sodium.h>

#include <semaphore>
#include <stdexcept>

namespace xelb::web {
namespace {

// Argon2id with 19 MiB and two passes: the commonly recommended minimum for interactive logins,
// a third of libsodium's INTERACTIVE memory.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19 * 1024 * 1024;
constexpr std::ptrdiff_t kConcurrentHashes = 4;

std::counting_semaphore<kConcurrentHashes>& hashGate() {
  static std::counting_semaphore<kConcurrentHashes> gate(kConcurrentHashes);
  return gate;
}

class GateTicket {
 public:
  // Blocks until a slot is free. The destructor returns the slot on each way out of the scope; a
  // copy would return it twice, hence the deleted copies.
  GateTicket() { hashGate().acquire(); }
  ~GateTicket() { hashGate().release(); }
  GateTicket(const GateTicket&) = delete;
  GateTicket& operator=(const GateTicket&) = delete;
};

void initSodium() {
  // sodium_init gives 1 when the library is already initialised, so repeated calls pass.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

base::Expected<std::string> HashPassword(std::string_view password) {
  initSodium();
  char out[crypto_pwhash_STRBYTES];
  GateTicket ticket;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return base::Fail("out of memory while hashing the password");
  }
  return std::string(out);
}

bool IsPasswordVerifier(std::string_view stored) {
  return stored.starts_with("$argon2id$") || stored.starts_with("$argon2i$");
}

PasswordCheck CheckPassword(std::string_view stored, std::string_view given) {
  initSodium();
  if (IsPasswordVerifier(stored)) {
    std::string verifier(stored);  // the verifier is read as a NUL-terminated text
    GateTicket ticket;
    return PasswordCheck{crypto_pwhash_str_verify(verifier.c_str(), given.data(), given.size()) == 0, false};
  }
  // Sizes are compared first because sodium_memcmp reads the same number of bytes from both texts.
  bool matches = stored.size() == given.size() && sodium_memcmp(stored.data(), given.data(), stored.size()) == 0;
  return PasswordCheck{matches, true};
}

}  // namespace xelb::web
