// The User-based Security Model's cryptography: pass phrases to keys, key localisation,
// message digests, and the privacy ciphers. Functions over bytes (libcrypto underneath), safe
// from any thread. Each thread keeps the localised keys and the keyed digest and cipher contexts
// of the last few dozen keys it used, so that a run of requests under one key prepares them once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace xelb::snmp {

enum class AuthProtocol { None, MD5, SHA, SHA224, SHA256, SHA384, SHA512 };
// AES is AES-128 in CFB mode; DES is DES-CBC.
enum class PrivProtocol { None, DES, AES };

// Protocol names as the device fields and net-snmp's tools write them, in any case: "" or
// "none", "MD5", "SHA" (also "SHA1"), "SHA-224" ... "SHA-512" (also without the dash); "" or
// "none", "DES", "AES" (also "AES128"). Anything else fails with a text naming the choices.
base::Expected<AuthProtocol> ParseAuthProtocol(std::string_view text);
base::Expected<PrivProtocol> ParsePrivProtocol(std::string_view text);
std::string_view AuthProtocolName(AuthProtocol protocol);
std::string_view PrivProtocolName(PrivProtocol protocol);

// The bytes of the truncated HMAC that a message carries: 12 for MD5 and SHA, 16, 24, 32 and
// 48 for SHA-224, -256, -384 and -512.
size_t DigestLength(AuthProtocol protocol);

// The key of a pass phrase: the hash of a megabyte of the pass phrase repeated. Pass phrases
// shorter than 8 bytes are refused, as by agents.
base::Expected<std::string> PasswordToKey(AuthProtocol protocol, std::string_view passPhrase);
// A key localised to an engine: hash(key || engine ID || key).
std::string LocalizeKey(AuthProtocol protocol, std::string_view key, std::string_view engineId);

// The truncated HMAC of a whole message, computed with its authentication parameters zeroed.
std::string MessageDigest(AuthProtocol protocol, std::string_view localizedKey, std::span<const uint8_t> message);

// Encrypts a scoped PDU. `salt` is 8 bytes that the sender never repeats under one key; the
// privacy parameters of the message are returned in `privParams`. The localised privacy key
// must be 16 bytes or more.
std::string Encrypt(PrivProtocol protocol, std::string_view localizedKey, int32_t engineBoots, int32_t engineTime,
                    uint64_t salt, std::span<const uint8_t> plaintext, std::string& privParams);
// Decrypts an encrypted scoped PDU; fails on privacy parameters or a length that the cipher
// cannot have produced.
base::Expected<std::string> Decrypt(PrivProtocol protocol, std::string_view localizedKey, int32_t engineBoots,
                                    int32_t engineTime, std::string_view privParams, std::string_view ciphertext);

}  // namespace xelb::snmp
