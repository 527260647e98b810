// The SNMP parameters of a stored device, and the form in which a device keeps its SNMPv3 keys.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/device.h"
#include "snmp/session.h"
#include "snmp/usm.h"

namespace xelb::snmp {

// The parameters every service uses for a device: its community and agent port, its version,
// and for SNMPv3 its user, protocols, stored keys and context.
SNMPParam DeviceParam(const model::Device& device);

// Copies the SNMP version and the SNMPv3 credentials of a device.
void CopyCredentials(const model::Device& from, model::Device& to);

// The SNMP version a form or a stored device gives: "1", "2c" or "3"; empty means "2c". Fails with
// a text naming the choices.
base::Expected<std::string> ParseSnmpVersion(std::string_view text);

// The key to store for a pass phrase field: a new pass phrase gives its key (hex); an empty one
// keeps `storedKey`, unless there is none or the authentication protocol changed (the key was
// made with the old protocol's hash): then the pass phrase is required. `what` names the phrase
// ("authentication", "privacy") in the error texts.
base::Expected<std::string> StoredKey(const std::string& passPhrase, AuthProtocol auth, const std::string& storedKey,
                                      bool authChanged, std::string_view what);

// A key as a device stores it (lower-case hex) and back; an invalid stored text gives no key.
std::string KeyToHex(std::string_view key);
std::string KeyFromHex(std::string_view hex);

}  // namespace xelb::snmp
