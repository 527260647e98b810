// Single DES lives only in libcrypto's legacy provider through EVP; its low-level functions,
// deprecated but always present, need no provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "snmp/usm.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <unordered_map>

namespace xelb::snmp {
namespace {

constexpr size_t kExpandedPassword = 1u << 20;
constexpr size_t kMinPassPhrase = 8;
constexpr size_t kSaltBytes = 8;

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The algorithms are fetched from the provider once: an implicit fetch (EVP_sha256() and the
// like) looks the algorithm up again at every use, which costs more than hashing a request.
const EVP_MD* fetchedDigest(const char* name) {
  return EVP_MD_fetch(nullptr, name, nullptr);  // kept for the life of the process
}

const EVP_MD* digestOf(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::MD5: { static const EVP_MD* md = fetchedDigest("MD5"); return md; }
    case AuthProtocol::SHA: { static const EVP_MD* md = fetchedDigest("SHA1"); return md; }
    case AuthProtocol::SHA224: { static const EVP_MD* md = fetchedDigest("SHA2-224"); return md; }
    case AuthProtocol::SHA256: { static const EVP_MD* md = fetchedDigest("SHA2-256"); return md; }
    case AuthProtocol::SHA384: { static const EVP_MD* md = fetchedDigest("SHA2-384"); return md; }
    case AuthProtocol::SHA512: { static const EVP_MD* md = fetchedDigest("SHA2-512"); return md; }
    case AuthProtocol::None: break;
  }
  return nullptr;
}

EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_CIPHER* aesCfbAlgorithm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CFB", nullptr);
  return cipher;
}

// hash(key || engine ID || key).
std::string localize(AuthProtocol protocol, std::string_view key, std::string_view engineId) {
  const EVP_MD* md = digestOf(protocol);
  if (!md) return {};
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), md, nullptr);
  EVP_DigestUpdate(context.get(), key.data(), key.size());
  EVP_DigestUpdate(context.get(), engineId.data(), engineId.size());
  EVP_DigestUpdate(context.get(), key.data(), key.size());
  std::array<uint8_t, EVP_MAX_MD_SIZE> localized;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), localized.data(), &length);
  return std::string(reinterpret_cast<const char*>(localized.data()), length);
}

using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The contexts keyed with the localised keys that this thread used last. Keying a context (the
// HMAC's inner and outer pads, the AES key schedule) costs more than using it on one message,
// and the requests of a walk or a polling run, like the replies, use the same key many times in
// a row. Bounded: past kMaxPrepared entries (an authPriv agent takes up to five: its two
// localised keys, the HMAC, and the two AES directions or the DES schedule) it starts afresh.
class PreparedKeys {
 public:
  // An HMAC context keyed with `key`, ready for a message; null when libcrypto fails.
  EVP_MAC_CTX* mac(AuthProtocol protocol, std::string_view key) {
    Entry& entry = find('M', static_cast<char>(protocol), key);
    if (!entry.mac) {
      const EVP_MD* md = digestOf(protocol);
      if (!md || !hmacAlgorithm()) return nullptr;
      MacContext context(EVP_MAC_CTX_new(hmacAlgorithm()), EVP_MAC_CTX_free);
      OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
          OSSL_PARAM_construct_end()};
      if (!context || !EVP_MAC_init(context.get(), bytes(key), key.size(), params)) return nullptr;
      entry.mac = std::move(context);
      return entry.mac.get();
    }
    // Without a key, init starts a new message under the key already set.
    return EVP_MAC_init(entry.mac.get(), nullptr, 0, nullptr) ? entry.mac.get() : nullptr;
  }

  // An AES-128-CFB context keyed with the first 16 bytes of `key`, set to `iv`; null when
  // libcrypto fails.
  EVP_CIPHER_CTX* aes(std::string_view key, const uint8_t* iv, bool encrypt) {
    Entry& entry = find(encrypt ? 'E' : 'D', 0, key.substr(0, 16));
    if (!entry.cipher) {
      CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
      if (!context || !aesCfbAlgorithm() ||
          !EVP_CipherInit_ex2(context.get(), aesCfbAlgorithm(), bytes(key), nullptr, encrypt, nullptr)) {
        return nullptr;
      }
      entry.cipher = std::move(context);
    }
    return EVP_CipherInit_ex2(entry.cipher.get(), nullptr, nullptr, iv, encrypt, nullptr) ? entry.cipher.get()
                                                                                         : nullptr;
  }

  // The key localised to an engine, as LocalizeKey makes it: a stored device's requests
  // localise its keys again for each request.
  const std::string& localized(AuthProtocol protocol, std::string_view key, std::string_view engineId) {
    Entry& entry = find('L', static_cast<char>(protocol), key, engineId);
    if (entry.localized.empty()) entry.localized = localize(protocol, key, engineId);
    return entry.localized;
  }

  // The DES key schedule of the first 8 bytes of `key`.
  DES_key_schedule& des(std::string_view key) {
    Entry& entry = find('S', 0, key.substr(0, 8));
    if (!entry.schedule) {
      DES_cblock desKey;
      std::copy_n(bytes(key), 8, desKey);
      entry.schedule = std::make_unique<DES_key_schedule>();
      DES_set_key_unchecked(&desKey, entry.schedule.get());
      OPENSSL_cleanse(desKey, sizeof desKey);
    }
    return *entry.schedule;
  }

 private:
  struct Entry {
    MacContext mac{nullptr, EVP_MAC_CTX_free};
    CipherContext cipher{nullptr, EVP_CIPHER_CTX_free};
    std::unique_ptr<DES_key_schedule> schedule;
    std::string localized;
  };
  static constexpr size_t kMaxPrepared = 256;

  // The entry of a use ('M'ac, 'E'ncrypt, 'D'ecrypt, DES 'S'chedule, 'L'ocalised key) of a
  // key (and an engine ID: the key's length before it keeps the two apart).
  Entry& find(char use, char protocol, std::string_view key, std::string_view engineId = {}) {
    const size_t keyLength = key.size();
    name_.assign({use, protocol});
    name_.append(reinterpret_cast<const char*>(&keyLength), sizeof keyLength);
    name_.append(key);
    name_.append(engineId);
    if (auto found = entries_.find(name_); found != entries_.end()) return found->second;
    if (entries_.size() >= kMaxPrepared) entries_.clear();
    return entries_[name_];
  }

  std::unordered_map<std::string, Entry> entries_;
  std::string name_;  // reused, so that a lookup allocates nothing
};

PreparedKeys& preparedKeys() {
  thread_local PreparedKeys keys;
  return keys;
}

std::string canonical(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '-' && c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}


void putBigEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

base::Expected<AuthProtocol> ParseAuthProtocol(std::string_view text) {
  std::string name = canonical(text);
  if (name.empty() || name == "NONE") return AuthProtocol::None;
  if (name == "MD5") return AuthProtocol::MD5;
  if (name == "SHA" || name == "SHA1") return AuthProtocol::SHA;
  if (name == "SHA224") return AuthProtocol::SHA224;
  if (name == "SHA256") return AuthProtocol::SHA256;
  if (name == "SHA384") return AuthProtocol::SHA384;
  if (name == "SHA512") return AuthProtocol::SHA512;
  return base::Fail(fmt::format(
      "unknown authentication protocol \"{}\" (none, MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512)", text));
}

base::Expected<PrivProtocol> ParsePrivProtocol(std::string_view text) {
  std::string name = canonical(text);
  if (name.empty() || name == "NONE") return PrivProtocol::None;
  if (name == "DES") return PrivProtocol::DES;
  if (name == "AES" || name == "AES128") return PrivProtocol::AES;
  return base::Fail(fmt::format("unknown privacy protocol \"{}\" (none, DES, AES)", text));
}

std::string_view AuthProtocolName(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::MD5: return "MD5";
    case AuthProtocol::SHA: return "SHA";
    case AuthProtocol::SHA224: return "SHA-224";
    case AuthProtocol::SHA256: return "SHA-256";
    case AuthProtocol::SHA384: return "SHA-384";
    case AuthProtocol::SHA512: return "SHA-512";
    case AuthProtocol::None: break;
  }
  return "none";
}

std::string_view PrivProtocolName(PrivProtocol protocol) {
  switch (protocol) {
    case PrivProtocol::DES: return "DES";
    case PrivProtocol::AES: return "AES";
    case PrivProtocol::None: break;
  }
  return "none";
}

size_t DigestLength(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::MD5:
    case AuthProtocol::SHA: return 12;
    case AuthProtocol::SHA224: return 16;
    case AuthProtocol::SHA256: return 24;
    case AuthProtocol::SHA384: return 32;
    case AuthProtocol::SHA512: return 48;
    case AuthProtocol::None: break;
  }
  return 0;
}

base::Expected<std::string> PasswordToKey(AuthProtocol protocol, std::string_view passPhrase) {
  const EVP_MD* md = digestOf(protocol);
  if (!md) return base::Fail("no authentication protocol");
  if (passPhrase.size() < kMinPassPhrase) {
    return base::Fail(fmt::format("pass phrase too short: {} bytes, at least {} needed", passPhrase.size(),
                                  kMinPassPhrase));
  }
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), md, nullptr);
  // The megabyte is fed in blocks of the pass phrase repeated, without building it whole.
  std::array<uint8_t, 64> block;
  size_t position = 0;
  for (size_t fed = 0; fed < kExpandedPassword; fed += block.size()) {
    for (uint8_t& byte : block) {
      byte = static_cast<uint8_t>(passPhrase[position]);
      if (++position == passPhrase.size()) position = 0;
    }
    EVP_DigestUpdate(context.get(), block.data(), block.size());
  }
  std::array<uint8_t, EVP_MAX_MD_SIZE> key;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), key.data(), &length);
  return std::string(reinterpret_cast<const char*>(key.data()), length);
}

std::string LocalizeKey(AuthProtocol protocol, std::string_view key, std::string_view engineId) {
  if (!digestOf(protocol)) return {};
  return preparedKeys().localized(protocol, key, engineId);
}

std::string MessageDigest(AuthProtocol protocol, std::string_view localizedKey, std::span<const uint8_t> message) {
  EVP_MAC_CTX* context = preparedKeys().mac(protocol, localizedKey);
  if (!context) return {};
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac;
  size_t length = 0;
  if (!EVP_MAC_update(context, message.data(), message.size()) ||
      !EVP_MAC_final(context, mac.data(), &length, mac.size())) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), std::min(length, DigestLength(protocol)));
}

std::string Encrypt(PrivProtocol protocol, std::string_view localizedKey, int32_t engineBoots, int32_t engineTime,
                    uint64_t salt, std::span<const uint8_t> plaintext, std::string& privParams) {
  std::array<uint8_t, kSaltBytes> saltBytes;
  if (protocol == PrivProtocol::DES) {
    // The salt is the engine's boots and a local counter; the IV is the salt XOR the pre-IV
    // (the second half of the 16-byte key).
    putBigEndian32(saltBytes.data(), static_cast<uint32_t>(engineBoots));
    putBigEndian32(saltBytes.data() + 4, static_cast<uint32_t>(salt));
    DES_cblock iv;
    for (size_t i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(localizedKey[8 + i]) ^ saltBytes[i];
    std::vector<uint8_t> padded(plaintext.begin(), plaintext.end());
    padded.resize((padded.size() + 7) / 8 * 8, 0);
    std::string out(padded.size(), '\0');
    DES_ncbc_encrypt(padded.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<long>(padded.size()),
                     &preparedKeys().des(localizedKey), &iv, DES_ENCRYPT);
    privParams.assign(reinterpret_cast<const char*>(saltBytes.data()), saltBytes.size());
    return out;
  }
  // AES-128-CFB: the IV is boots, time and the 64-bit salt.
  for (int i = 0; i < 8; ++i) saltBytes[i] = static_cast<uint8_t>(salt >> (56 - 8 * i));
  std::array<uint8_t, 16> iv;
  putBigEndian32(iv.data(), static_cast<uint32_t>(engineBoots));
  putBigEndian32(iv.data() + 4, static_cast<uint32_t>(engineTime));
  std::copy(saltBytes.begin(), saltBytes.end(), iv.begin() + 8);
  privParams.assign(reinterpret_cast<const char*>(saltBytes.data()), saltBytes.size());
  std::string out(plaintext.size(), '\0');
  EVP_CIPHER_CTX* context = preparedKeys().aes(localizedKey, iv.data(), true);
  int written = 0;
  if (!context || !EVP_CipherUpdate(context, reinterpret_cast<uint8_t*>(out.data()), &written, plaintext.data(),
                                    static_cast<int>(plaintext.size()))) {
    return {};  // an empty encrypted PDU, which no agent takes
  }
  return out;
}

base::Expected<std::string> Decrypt(PrivProtocol protocol, std::string_view localizedKey, int32_t engineBoots,
                                    int32_t engineTime, std::string_view privParams, std::string_view ciphertext) {
  if (privParams.size() != kSaltBytes) {
    return base::Fail(fmt::format("privacy parameters of {} bytes where 8 expected", privParams.size()));
  }
  if (localizedKey.size() < 16) return base::Fail("privacy key too short");
  if (protocol == PrivProtocol::DES) {
    if (ciphertext.size() % 8 != 0) return base::Fail("encrypted PDU not a multiple of 8 bytes");
    DES_cblock iv;
    for (size_t i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(localizedKey[8 + i] ^ privParams[i]);
    std::string out(ciphertext.size(), '\0');
    DES_ncbc_encrypt(bytes(ciphertext), reinterpret_cast<uint8_t*>(out.data()), static_cast<long>(ciphertext.size()),
                     &preparedKeys().des(localizedKey), &iv, DES_DECRYPT);
    return out;
  }
  if (protocol != PrivProtocol::AES) return base::Fail("no privacy protocol");
  std::array<uint8_t, 16> iv;
  putBigEndian32(iv.data(), static_cast<uint32_t>(engineBoots));
  putBigEndian32(iv.data() + 4, static_cast<uint32_t>(engineTime));
  std::copy_n(bytes(privParams), kSaltBytes, iv.begin() + 8);
  std::string out(ciphertext.size(), '\0');
  EVP_CIPHER_CTX* context = preparedKeys().aes(localizedKey, iv.data(), false);
  int written = 0;
  if (!context || !EVP_CipherUpdate(context, reinterpret_cast<uint8_t*>(out.data()), &written, bytes(ciphertext),
                                    static_cast<int>(ciphertext.size()))) {
    return base::Fail("AES decryption failed in libcrypto");
  }
  return out;
}

}  // namespace xelb::snmp
