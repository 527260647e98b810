// Single DES lives only in libcrypto's legacy provider through EVP; its low-level functions,
// deprecated but always present, need no provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "snmp/usm.h"

#include <fmt/format.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace xelb::snmp {
namespace {

constexpr size_t kExpandedPassword = 1u << 20;
constexpr size_t kMinPassPhrase = 8;
constexpr size_t kSaltBytes = 8;

const EVP_MD* digestOf(AuthProtocol protocol) {
  switch (protocol) {
    case AuthProtocol::MD5: return EVP_md5();
    case AuthProtocol::SHA: return EVP_sha1();
    case AuthProtocol::SHA224: return EVP_sha224();
    case AuthProtocol::SHA256: return EVP_sha256();
    case AuthProtocol::SHA384: return EVP_sha384();
    case AuthProtocol::SHA512: return EVP_sha512();
    case AuthProtocol::None: break;
  }
  return nullptr;
}

std::string canonical(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '-' && c != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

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

std::string MessageDigest(AuthProtocol protocol, std::string_view localizedKey, std::span<const uint8_t> message) {
  const EVP_MD* md = digestOf(protocol);
  if (!md) return {};
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac;
  unsigned int length = 0;
  HMAC(md, localizedKey.data(), static_cast<int>(localizedKey.size()), message.data(), message.size(), mac.data(),
       &length);
  return std::string(reinterpret_cast<const char*>(mac.data()), std::min<size_t>(length, DigestLength(protocol)));
}

std::string Encrypt(PrivProtocol protocol, std::string_view localizedKey, int32_t engineBoots, int32_t engineTime,
                    uint64_t salt, std::span<const uint8_t> plaintext, std::string& privParams) {
  std::array<uint8_t, kSaltBytes> saltBytes;
  if (protocol == PrivProtocol::DES) {
    // The salt is the engine's boots and a local counter; the IV is the salt XOR the pre-IV
    // (the second half of the 16-byte key).
    putBigEndian32(saltBytes.data(), static_cast<uint32_t>(engineBoots));
    putBigEndian32(saltBytes.data() + 4, static_cast<uint32_t>(salt));
    DES_cblock key, iv;
    std::copy_n(bytes(localizedKey), 8, key);
    for (size_t i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(localizedKey[8 + i]) ^ saltBytes[i];
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    std::vector<uint8_t> padded(plaintext.begin(), plaintext.end());
    padded.resize((padded.size() + 7) / 8 * 8, 0);
    std::string out(padded.size(), '\0');
    DES_ncbc_encrypt(padded.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<long>(padded.size()),
                     &schedule, &iv, DES_ENCRYPT);
    privParams.assign(reinterpret_cast<const char*>(saltBytes.data()), saltBytes.size());
    return out;
  }
  // AES-128-CFB: the IV is boots, time and the 64-bit salt.
  for (int i = 0; i < 8; ++i) saltBytes[i] = static_cast<uint8_t>(salt >> (56 - 8 * i));
  std::array<uint8_t, 16> iv;
  putBigEndian32(iv.data(), static_cast<uint32_t>(engineBoots));
  putBigEndian32(iv.data() + 4, static_cast<uint32_t>(engineTime));
  std::copy(saltBytes.begin(), saltBytes.end(), iv.begin() + 8);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(context.get(), EVP_aes_128_cfb128(), nullptr, bytes(localizedKey), iv.data());
  std::string out(plaintext.size(), '\0');
  int written = 0;
  EVP_EncryptUpdate(context.get(), reinterpret_cast<uint8_t*>(out.data()), &written, plaintext.data(),
                    static_cast<int>(plaintext.size()));
  privParams.assign(reinterpret_cast<const char*>(saltBytes.data()), saltBytes.size());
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
    DES_cblock key, iv;
    std::copy_n(bytes(localizedKey), 8, key);
    for (size_t i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(localizedKey[8 + i] ^ privParams[i]);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    std::string out(ciphertext.size(), '\0');
    DES_ncbc_encrypt(bytes(ciphertext), reinterpret_cast<uint8_t*>(out.data()), static_cast<long>(ciphertext.size()),
                     &schedule, &iv, DES_DECRYPT);
    return out;
  }
  if (protocol != PrivProtocol::AES) return base::Fail("no privacy protocol");
  std::array<uint8_t, 16> iv;
  putBigEndian32(iv.data(), static_cast<uint32_t>(engineBoots));
  putBigEndian32(iv.data() + 4, static_cast<uint32_t>(engineTime));
  std::copy_n(bytes(privParams), kSaltBytes, iv.begin() + 8);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(context.get(), EVP_aes_128_cfb128(), nullptr, bytes(localizedKey), iv.data());
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  EVP_DecryptUpdate(context.get(), reinterpret_cast<uint8_t*>(out.data()), &written, bytes(ciphertext),
                    static_cast<int>(ciphertext.size()));
  return out;
}

}  // namespace xelb::snmp
