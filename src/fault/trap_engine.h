// The SNMPv3 engine of the trap port: the engine ID that senders of v3 informs discover and
// localise their keys to, and its boots counter; and the trap users as the security model needs
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snmp/trap_security.h"
#include "store/store.h"

namespace xelb::fault {

// The setting that fixes the engine ID (hex, 5 to 32 bytes); without it the ID kept in
// kTrapEngineFile is used, generated at the first start.
inline constexpr std::string_view kTrapEngineIDSetting = "TrapEngineID";
// Under the database directory: the engine ID in hex on the first line, the boots on the second.
inline constexpr std::string_view kTrapEngineFile = "trap_engine";

struct TrapEngine {
  std::string id;  // raw bytes
  int32_t boots = 1;
};

// Reads the engine of `directory`/kTrapEngineFile, counts this start into its boots and writes
// it back (a new engine ID when the file has none). The setting kTrapEngineIDSetting, when it
// holds a valid ID, replaces the ID. A file that cannot be written leaves an engine that is
// valid for this run.
TrapEngine LoadTrapEngine(const std::string& directory);

// The stored trap users with their keys; users whose protocols or keys do not parse are left
// out. A database that cannot be read gives none.
std::vector<snmp::TrapUserKeys> StoredTrapUsers(const store::Store& store);

}  // namespace xelb::fault
