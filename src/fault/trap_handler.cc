#include "fault/trap_handler.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "base/log.h"
#include "fault/trap_engine.h"
#include "snmp/device_param.h"
#include "snmp/values.h"

namespace xelb::fault {
namespace {

struct OidOrder {
  bool operator()(const std::string& left, const std::string& right) const {
    return snmp::CompareOids(left, right) < 0;
  }
};

// The trap's bindings by OID; a later binding of the same OID wins.
using BindingMap = std::map<std::string, snmp::Variable, OidOrder>;

BindingMap indexBindings(const snmp::Message& message) {
  BindingMap bindings;
  for (const snmp::Variable& variable : message.variables) bindings.insert_or_assign(variable.oid, variable);
  return bindings;
}

// "map[<oid>:{<oid> <type> <value>} ...]", entries in ascending OID order. A text longer than
// kMaxLoggedBindingMap (one datagram may carry a huge map) is cut there, at a character
// boundary, and ends with "... [cut at <n> bytes, <m> bindings in all]" instead of "]".
std::string bindingMapText(const BindingMap& bindings) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [oid, variable] : bindings) {
    if (!first) text += ' ';
    first = false;
    text += fmt::format("{}:{{{} {} {}}}", oid, variable.oid, static_cast<int>(variable.type),
                        snmp::DefaultText(variable));
    if (text.size() > kMaxLoggedBindingMap) {
      size_t cut = kMaxLoggedBindingMap;
      while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;  // inside a UTF-8 sequence
      text.resize(cut);
      return text + fmt::format("... [cut at {} bytes, {} bindings in all]", cut, bindings.size());
    }
  }
  return text + "]";
}

// The unknown-trap line, within the limiter's bound for the device (nullptr: every line).
void logUnknownTrap(const std::string& trapOID, const BindingMap& bindings, const std::string& address,
                    TrapLogLimiter* logLimiter) {
  if (logLimiter) {
    TrapLogLimiter::Admission admission = logLimiter->Admit(address);
    if (admission.suppressed > 0) {
      base::Logf("{} unknown traps from {} not logged in the last minute", admission.suppressed, address);
    }
    if (!admission.log) return;
  }
  base::Logf("Unkonw TrapOID: {} ,{}\n", trapOID, bindingMapText(bindings));
}

// A sender outside the inventory is named on standard output; a flood of its traps is thinned out
// like the unknown-trap lines (under a key of its own, so the two never share a window).
void logUnknownSender(const std::string& address, const std::string& error, TrapLogLimiter* logLimiter) {
  if (logLimiter) {
    TrapLogLimiter::Admission admission = logLimiter->Admit("unknown sender " + address);
    if (admission.suppressed > 0) {
      base::Stdout(fmt::format("{} traps from unknown sender {} not written in the last minute\n",
                               admission.suppressed, address));
    }
    if (!admission.log) return;
  }
  base::Stdout(fmt::format("Error for find device IP: {}, Error: {}\n", address, error));
}

// Only an SNMPv2-Trap names itself; every other PDU type (v1 Trap, Inform, ...) gives "".
std::string trapOIDOf(const snmp::Message& message, const BindingMap& bindings) {
  if (message.pduType != snmp::PduType::SNMPv2Trap) return "";
  auto found = bindings.find(std::string(kSnmpTrapOID));
  if (found == bindings.end()) return snmp::DefaultText(snmp::NullVariable(std::string(kSnmpTrapOID)));
  return snmp::GetSnmpString(found->second);
}

// The device a trap speaks for. An SNMPv1 trap names it in its agent-address field, but
// 0.0.0.0 there names nobody: many agents (net-snmp's snmptrap among them) send it when they
// do not know their own address, so it means the datagram's source, as for every other PDU.
std::string alarmedAddress(const snmp::Message& message, const std::string& reporter) {
  if (message.agentAddress.empty() || message.agentAddress == "0.0.0.0") return reporter;
  return message.agentAddress;
}

// The ifIndex binding: the column OID followed by an instance, or the bare column OID.
std::optional<snmp::Variable> ifIndexOf(const BindingMap& bindings) {
  const std::string column(kIfIndexColumnOID);
  for (const auto& [oid, variable] : bindings) {
    if (oid == column || (oid.size() > column.size() && oid.starts_with(column) && oid[column.size()] == '.')) {
      return variable;
    }
  }
  return std::nullopt;
}

void raiseOrRenew(AlarmCache& registry, const std::string& name, const std::string& reporter,
                  const std::string& deviceName, const std::string& ao, const std::string& aom) {
  if (!registry.updateAlarm(name, ao, aom)) registry.newAlarm(name, reporter, deviceName, ao, aom);
}

void handleLinkDown(const store::Store& store, AlarmCache& registry, const BindingMap& bindings,
                    const std::string& reporter, const std::string& address, const model::Device& device) {
  std::optional<snmp::Variable> ifIndex = ifIndexOf(bindings);
  if (!ifIndex) {
    base::Logf("Linkdown with no ifIndex IP:{}\n", reporter);
    return;
  }
  const std::string portID = address + ":" + snmp::GetSnmpString(*ifIndex);
  model::Port port;
  model::Port where;
  where.ID = portID;
  if (auto status = store.GetObjWhere(port, where); !status) {
    base::Logf("Error find port with ID:{}, Error:{}\n", portID, status.error().text);
    return;
  }
  raiseOrRenew(registry, "LinkDown", reporter, device.Name, portID, port.Name);
}

void handleLinkUp(AlarmCache& registry, const BindingMap& bindings, const std::string& reporter,
                  const std::string& address) {
  std::optional<snmp::Variable> ifIndex = ifIndexOf(bindings);
  if (!ifIndex) {
    base::Logf("Linkup with no ifIndex IP:{}\n", reporter);
    return;
  }
  registry.ClearAlarmByID("LinkDown_" + address + ":" + snmp::GetSnmpString(*ifIndex));
}

void handleTrap(const store::Store& store, AlarmCache& registry, const snmp::Message& message,
                const snmp::UdpAddress& sender, base::Metrics* metrics, TrapLogLimiter* logLimiter) {
  const BindingMap bindings = indexBindings(message);
  const std::string trapOID = trapOIDOf(message, bindings);
  const std::string reporter = sender.IP;
  const std::string address = alarmedAddress(message, reporter);

  model::Device device;
  if (auto status = store.GetDeviceByIP(device, address); !status) {
    if (metrics) metrics->trapsUnknownSender.Inc();
    logUnknownSender(address, status.error().text, logLimiter);
    return;
  }

  if (trapOID == kColdStartOID) {
    raiseOrRenew(registry, "CordStart", reporter, device.Name, address, device.Name);
  } else if (trapOID == kWarmStartOID) {
    raiseOrRenew(registry, "WarmStart", reporter, device.Name, address, device.Name);
  } else if (trapOID == kAuthFailureOID) {
    raiseOrRenew(registry, "AuthFailure", reporter, device.Name, address, device.Name);
  } else if (trapOID == kLinkDownOID) {
    handleLinkDown(store, registry, bindings, reporter, address, device);
  } else if (trapOID == kLinkUpOID) {
    handleLinkUp(registry, bindings, reporter, address);
  } else {
    logUnknownTrap(trapOID, bindings, address, logLimiter);
    if (metrics) metrics->trapsUnknownOid.Inc();
  }
}

// A user name as a log line shows it: bytes outside printable ASCII become '?'.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return text;
}

// A dropped v3 datagram: one line, thinned out per sender like the unknown-trap lines.
void logV3Drop(snmp::V3Drop why, const std::string& user, const snmp::UdpAddress& sender,
               TrapLogLimiter& logLimiter) {
  TrapLogLimiter::Admission admission = logLimiter.Admit("snmpv3 " + sender.IP);
  if (admission.suppressed > 0) {
    base::Logf("{} dropped SNMPv3 traps from {} not logged in the last minute", admission.suppressed, sender.IP);
  }
  if (!admission.log) return;
  base::Logf("SNMPv3 trap from {} dropped: {} (user \"{}\")", sender.IP, snmp::V3DropName(why), printable(user));
}

std::string databaseDirectory(const store::Store& store) {
  const std::string& path = store.DatabasePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void registDeviceTrapHandler(const store::Store& store, AlarmCache& registry, const snmp::Message& message,
                             const snmp::UdpAddress& sender, base::Metrics* metrics, TrapLogLimiter* logLimiter) {
  // The receiver's loop must survive a database that cannot be opened: the trap is lost, the
  // next one is handled.
  try {
    handleTrap(store, registry, message, sender, metrics, logLimiter);
  } catch (const store::OpenError& error) {
    base::Logf("Trap from {} not handled: {}", sender.IP, error.what());
  }
}

AlarmProcessService::AlarmProcessService(std::string trapSocketAddr, const store::Store& store, AlarmCache& registry,
                                         base::Metrics* metrics)
    : TrapSocketAddr(std::move(trapSocketAddr)), store_(store), registry_(registry), metrics_(metrics) {}

AlarmProcessService::~AlarmProcessService() {
  if (receiver_) receiver_->Close();
  if (listener_.joinable()) listener_.join();
}

base::Expected<void> AlarmProcessService::Start() {
  if (receiver_) return {};
  receiver_ = std::make_unique<snmp::TrapReciver>(
      TrapSocketAddr, [this](const snmp::Message& message, const snmp::UdpAddress& sender) {
        registDeviceTrapHandler(store_, registry_, message, sender, metrics_, &logLimiter_);
      },
      metrics_);
  TrapEngine engine = LoadTrapEngine(databaseDirectory(store_));
  security_ = std::make_unique<snmp::V3TrapSecurity>(engine.id, engine.boots,
                                                     [this] { return StoredTrapUsers(store_); });
  receiver_->SetV3Security(security_.get(),
                           [this](snmp::V3Drop why, const std::string& user, const snmp::UdpAddress& sender) {
                             logV3Drop(why, user, sender, logLimiter_);
                           });
  base::Logf("SNMPv3 engine ID of the trap port: {} (boots {})", snmp::KeyToHex(engine.id), engine.boots);
  listener_ = std::thread([receiver = receiver_.get()] { receiver->Start(); });
  base::Log("Start Alarm processing service running ...");
  return {};
}

}  // namespace xelb::fault
