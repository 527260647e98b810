/*
 * Turns the SNMP fields of a stored device into request parameters and checks what a form gives
 * for them. Keys pass through here in two forms: StoredKey derives one from a pass phrase and
 * returns hex for storage, and DeviceParam turns that hex back into bytes for a request.
 */
#include "snmp/device_param.h"

#include <fmt/format.h>

namespace xelb::snmp {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; KeyFromHex relies on the negative
// value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SNMPParam DeviceParam(const model::Device& device) {
  SNMPParam param{.Community = device.Community, .Port = device.SnmpPort, .Ver = ""};
  // Ver stays empty for everything but "1" and "3", so a stored "2c" and an empty version give the
  // same parameters.
  if (device.SnmpVersion == "1") param.Ver = "1";
  if (device.SnmpVersion != "3") return param;
  param.Ver = "3";
  param.User = device.SnmpUser;
  param.AuthProto = device.AuthProto;
  param.PrivProto = device.PrivProto;
  param.Context = device.SnmpContext;
  // A malformed stored key becomes an empty one here, without an error.
  param.AuthKey = KeyFromHex(device.AuthKey);
  param.PrivKey = KeyFromHex(device.PrivKey);
  return param;
}

void CopyCredentials(const model::Device& from, model::Device& to) {
  to.SnmpVersion = from.SnmpVersion;
  to.SnmpUser = from.SnmpUser;
  to.AuthProto = from.AuthProto;
  to.AuthKey = from.AuthKey;
  to.PrivProto = from.PrivProto;
  to.PrivKey = from.PrivKey;
  to.SnmpContext = from.SnmpContext;
}

base::Expected<std::string> ParseSnmpVersion(std::string_view text) {
  if (text.empty() || text == "2c" || text == "2" || text == "v2c") return std::string("2c");
  if (text == "1" || text == "v1") return std::string("1");
  if (text == "3" || text == "v3") return std::string("3");
  return base::Fail(fmt::format("unknown SNMP version \"{}\": use 1, 2c or 3", text));
}

base::Expected<std::string> StoredKey(const std::string& passPhrase, AuthProtocol auth, const std::string& storedKey,
                                      bool authChanged, std::string_view what) {
  // A new pass phrase wins over the stored key, whether or not the protocol changed.
  if (!passPhrase.empty()) {
    auto key = PasswordToKey(auth, passPhrase);
    if (!key) return base::Fail(fmt::format("SNMPv3 {} pass phrase: {}", what, key.error().text));
    return KeyToHex(*key);
  }
  if (storedKey.empty() || authChanged) return base::Fail(fmt::format("SNMPv3: the {} pass phrase is required", what));
  return storedKey;
}

std::string KeyToHex(std::string_view key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(key.size() * 2);
  // The unsigned type matters: a negative char would give a negative index. Byte 0xAB gives index
  // 10, then 11: "ab".
  for (unsigned char byte : key) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

std::string KeyFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return {};
  std::string key;
  key.reserve(hex.size() / 2);
  // Takes two digits per byte: "ab" gives 10 << 4 | 11 = 171. One bad digit discards the whole
  // key, never leaving a shortened one.
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    key += static_cast<char>(high << 4 | low);
  }
  return key;
}

}  // namespace xelb::snmp
