/*
 * Prepares what the trap port needs for SNMPv3: its engine ID with the boots counter, kept in a
 * small file across starts, and the users' keys from the store. Each LoadTrapEngine call counts as
 * one start, so call it once per run.
 */
#include "fault/trap_engine.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "base/log.h"
#include "config/settings.h"
#include "model/trap_user.h"
#include "snmp/device_param.h"

namespace xelb::fault {
namespace {

bool validEngineId(const std::string& id) { return id.size() >= 5 && id.size() <= 32; }

void writeEngine(const std::string& path, const TrapEngine& engine) {
  // The new text goes to a side file that is closed before the rename, so a failed write leaves
  // the previous engine file as it was.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << snmp::KeyToHex(engine.id) << '\n' << engine.boots << '\n';
    if (!out.flush()) {
      base::Logf("Cannot write the trap engine file {}", path);
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

}  // namespace

TrapEngine LoadTrapEngine(const std::string& directory) {
  const std::string path = directory + "/" + std::string(kTrapEngineFile);
  TrapEngine engine;
  std::string hex;
  int64_t boots = 0;
  {
    std::ifstream in(path);
    // With no readable file boots stays 0 and this start becomes number 1.
    if (in >> hex) in >> boots;
  }
  engine.id = snmp::KeyFromHex(hex);
  if (!validEngineId(engine.id)) engine.id = snmp::GenerateEngineId();
  // The boots of an engine only go up; past 2^31-2 they stay there.
  engine.boots = static_cast<int32_t>(std::clamp<int64_t>(boots + 1, 1, INT32_MAX - 1));
  // Written before the setting is applied: the file keeps its own ID, which returns when the
  // setting is removed.
  writeEngine(path, engine);
  if (auto setting = config::GetSetting(kTrapEngineIDSetting); setting && !setting->empty()) {
    std::string fixed = snmp::KeyFromHex(*setting);
    if (validEngineId(fixed)) engine.id = std::move(fixed);
    else base::Logf("{} is no engine ID of 5 to 32 bytes in hex: using {}", kTrapEngineIDSetting, snmp::KeyToHex(engine.id));
  }
  return engine;
}

std::vector<snmp::TrapUserKeys> StoredTrapUsers(const store::Store& store) {
  std::vector<model::TrapUser> stored;
  try {
    store.GetAll(stored);
  } catch (const store::OpenError& error) {
    base::Logf("Trap users not read: {}", error.what());
    return {};
  }
  std::vector<snmp::TrapUserKeys> users;
  for (const model::TrapUser& user : stored) {
    auto auth = snmp::ParseAuthProtocol(user.AuthProto);
    auto priv = snmp::ParsePrivProtocol(user.PrivProto);
    // Skips just this user; the others still load.
    if (!auth || !priv) continue;
    users.push_back(snmp::TrapUserKeys{.user = user.User,
                                       .auth = *auth,
                                       .priv = *priv,
                                       .authKey = snmp::KeyFromHex(user.AuthKey),
                                       .privKey = snmp::KeyFromHex(user.PrivKey),
                                       .engineId = snmp::KeyFromHex(user.EngineID)});
  }
  return users;
}

}  // namespace xelb::fault
