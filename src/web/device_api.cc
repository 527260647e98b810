#include "web/device_api.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "snmp/device_param.h"
#include "snmp/usm.h"

namespace xelb::web {
namespace {

constexpr const char* kProtectedResource = "受保护资源";
// An empty address is never stored; this is the answer when its SNMP test does not already fail.
constexpr const char* kEmptyAddress = "The device address is empty: no device is added";

Result allDevices(const store::Store& store) {
  std::vector<model::Device> devices;
  store.GetAll(devices);
  return Success(model::ToJson(devices));
}

// The reply text of /device/all, reused while the database is unchanged. The device list page
// asks for it on every visit and every refresh, and for a thousand devices it is a read of the
// whole table and some hundred KiB of JSON text, made anew each time to the same result.
class AllDevicesReply {
 public:
  std::shared_ptr<const std::string> Text(const store::Store& store) {
    try {
      return current(store);
    } catch (const store::OpenError&) {
      // The request ends with 500 like every read of a database that cannot be opened; what was
      // kept is dropped, so that no later request answers from before the failure.
      std::lock_guard lock(mu_);
      version_.reset();
      text_.reset();
      throw;
    }
  }

 private:
  std::shared_ptr<const std::string> current(const store::Store& store) {
    // Read before the table: a write that lands while the table is read changes the version,
    // so the next request makes the text again rather than keeping one that may miss it.
    const std::optional<store::DataVersion> version = store.CurrentDataVersion();
    if (version) {
      std::lock_guard lock(mu_);
      if (text_ && version_ == version) return text_;
    }
    auto text = std::make_shared<const std::string>(model::JsonText(ToJson(allDevices(store))));
    if (version) {
      std::lock_guard lock(mu_);
      version_ = version;
      text_ = text;
    }
    return text;
  }

  std::mutex mu_;
  std::optional<store::DataVersion> version_;   // guarded by mu_
  std::shared_ptr<const std::string> text_;     // guarded by mu_
};

Result removeDevice(Context& context, const store::Store& store) {
  std::optional<model::ResourceError> refused = store.DeleteDevice(model::Device{.IP = context.Form("ip")});
  if (refused && refused->Code == 1) return Failure(1, kProtectedResource);
  // Other refusals (an empty address) are answered as a success that carries the refusal.
  return Success(refused ? model::ToJson(*refused) : Json(nullptr));
}

Result usedDeviceTypes(const store::Store& store) { return Success(store.GetAllUsedDeviceType()); }

Result searchDevices(Context& context, const store::Store& store) {
  std::vector<model::Device> devices;
  store.SearchDevices(devices, context.Query("groupId"), context.Query("deviceType"), context.Query("ip"),
                      context.Query("name"));
  return Success(model::ToJson(devices));
}

// The SNMP test with the device's community and the default port and version.
base::Expected<model::Device> ping(snmp::Client& client, const std::string& ip, const std::string& community) {
  return client.Ping(ip, snmp::SNMPParam{.Community = community, .Port = "", .Ver = ""});
}

// Sets the SNMP version and the SNMPv3 credentials of `device` from the form fields "version",
// "user", "authProto", "authPass", "privProto", "privPass" and "context". An absent field keeps
// what the device has; pass phrases are turned into keys here and never kept.
base::Expected<void> applyCredentials(Context& context, model::Device& device) {
  if (auto version = context.GivenForm("version")) {
    auto parsed = snmp::ParseSnmpVersion(*version);
    if (!parsed) return std::unexpected(parsed.error());
    device.SnmpVersion = *parsed;
  }
  if (device.SnmpVersion != "3") return {};
  const std::string storedAuth = device.AuthProto;
  if (auto user = context.GivenForm("user")) device.SnmpUser = std::move(*user);
  if (auto context_name = context.GivenForm("context")) device.SnmpContext = std::move(*context_name);
  if (auto proto = context.GivenForm("authProto")) device.AuthProto = std::move(*proto);
  if (auto proto = context.GivenForm("privProto")) device.PrivProto = std::move(*proto);
  auto auth = snmp::ParseAuthProtocol(device.AuthProto);
  if (!auth) return std::unexpected(auth.error());
  auto priv = snmp::ParsePrivProtocol(device.PrivProto);
  if (!priv) return std::unexpected(priv.error());
  if (device.SnmpUser.empty() || device.SnmpUser.size() > 32) {
    return base::Fail("SNMPv3: the user name must have 1 to 32 bytes");
  }
  if (device.SnmpContext.size() > 32) return base::Fail("SNMPv3: the context name is longer than 32 bytes");
  if (*auth == snmp::AuthProtocol::None && *priv != snmp::PrivProtocol::None) {
    return base::Fail("SNMPv3: privacy needs an authentication protocol");
  }
  device.AuthProto = *auth == snmp::AuthProtocol::None ? "" : std::string(snmp::AuthProtocolName(*auth));
  device.PrivProto = *priv == snmp::PrivProtocol::None ? "" : std::string(snmp::PrivProtocolName(*priv));
  const bool authChanged = device.AuthProto != storedAuth;
  std::string authKey, privKey;
  if (*auth != snmp::AuthProtocol::None) {
    auto key = snmp::StoredKey(context.Form("authPass"), *auth, device.AuthKey, authChanged, "authentication");
    if (!key) return std::unexpected(key.error());
    authKey = std::move(*key);
  }
  if (*priv != snmp::PrivProtocol::None) {
    auto key = snmp::StoredKey(context.Form("privPass"), *auth, device.PrivKey, authChanged, "privacy");
    if (!key) return std::unexpected(key.error());
    privKey = std::move(*key);
  }
  device.AuthKey = std::move(authKey);
  device.PrivKey = std::move(privKey);
  return {};
}

// The SNMP test of a form: its address and community, and its version and SNMPv3 credentials
// when it gives them (v2c otherwise). An empty pass phrase uses the key stored with the device
// of that address, so that the edit dialog can test without asking for the pass phrases again.
Result snmpPing(Context& context, snmp::Client& client, const store::Store& store) {
  const std::string ip = context.Form("ip"), community = context.Form("community");
  if (!context.GivenForm("version")) {
    base::Expected<model::Device> answered = ping(client, ip, community);
    if (!answered) return Failure(1, answered.error().text);
    return Success();
  }
  model::Device device;
  if (!ip.empty()) store.GetDevice(ip, device);
  device.SnmpVersion.clear();
  if (auto applied = applyCredentials(context, device); !applied) return Failure(1, applied.error().text);
  snmp::SNMPParam param = snmp::DeviceParam(device);
  param.Community = community;
  param.Port.clear();
  base::Expected<model::Device> answered = client.Ping(ip, param);
  if (!answered) return Failure(1, answered.error().text);
  return Success();
}

// The operator's display name of a device from the form field "alias": nullopt when the field is
// absent (the stored alias stays), else its text, trimmed of blanks at both ends (empty clears it).
std::optional<std::string> aliasOf(Context& context) {
  std::optional<std::string> given = context.GivenForm("alias");
  if (!given) return std::nullopt;
  std::string alias = std::move(*given);
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!alias.empty() && blank(alias.back())) alias.pop_back();
  alias.erase(alias.begin(), std::ranges::find_if_not(alias, blank));
  return alias;
}

// An alias longer than this is refused: it is a display name, not a description.
constexpr size_t kMaxAlias = 255;
constexpr const char* kAliasTooLong = "The alias is longer than 255 bytes";

// A new device as the add route stores it: only what the form gives and the two times; the
// next synchronisation fills in the rest.
model::Device newDevice(std::string ip, std::string community, std::string groupID) {
  model::Time now = model::Time::Now();
  return model::Device{.IP = std::move(ip),
                       .CreateTime = now,
                       .SyncTime = now,
                       .Community = std::move(community),
                       .GroupID = std::move(groupID)};
}

Result addDevice(Context& context, const DeviceApiParts& parts) {
  std::string ip = context.Form("ip");
  model::Device existing;
  if (parts.store.GetDeviceByIP(existing, ip) && existing.IP == ip) return Failure(3, "Device already exist");
  std::string community = context.Form("community"), groupID = context.Form("groupID");
  base::Logf("{} {}", groupID, context.Form("offline"));
  if (ip.empty()) {
    base::Expected<model::Device> answered = ping(parts.snmpClient, ip, community);
    return Failure(1, answered ? kEmptyAddress : answered.error().text);
  }
  std::optional<std::string> alias = aliasOf(context);
  if (alias && alias->size() > kMaxAlias) return Failure(1, kAliasTooLong);
  model::Device device = newDevice(std::move(ip), std::move(community), std::move(groupID));
  device.Alias = alias.value_or("");
  if (auto applied = applyCredentials(context, device); !applied) return Failure(1, applied.error().text);
  if (store::Status added = parts.store.AddDevice(device); !added) return Failure(1, added.error().text);
  return Success(model::ToJson(device));
}

Result updateDevice(Context& context, const store::Store& store) {
  model::Device device;
  store.GetDevice(context.Form("ip"), device);
  if (device.IP.empty()) return Success(model::ToJson(device));
  // Only the fields the form gives are changed.
  auto setIfGiven = [&context](std::string& field, std::string_view key) {
    if (std::string value = context.Form(key); !value.empty()) field = std::move(value);
  };
  setIfGiven(device.GroupID, "groupID");
  setIfGiven(device.Name, "name");
  setIfGiven(device.Community, "community");
  setIfGiven(device.DetectType, "detectType");
  if (std::optional<std::string> alias = aliasOf(context)) {
    if (alias->size() > kMaxAlias) return Failure(1, kAliasTooLong);
    device.Alias = std::move(*alias);
  }
  if (auto applied = applyCredentials(context, device); !applied) return Failure(1, applied.error().text);
  store.UpdateObj(device);
  return Success(model::ToJson(device));
}

Result syncDevice(Context& context, const DeviceApiParts& parts) {
  std::string ip = context.Form("ip");
  model::Device device;
  parts.store.GetDevice(ip, device);
  if (device.IP.empty()) return Failure(1, "No device find by ip : " + ip);
  base::Expected<model::Device> synced = parts.deviceSync.SyncOneDevice(std::move(device));
  if (!synced) return Failure(1, synced.error().text);
  return Success();
}

Result deviceCounts(const store::Store& store) {
  std::vector<model::Device> devices;
  store.GetAll(devices);
  int64_t online = std::ranges::count_if(devices, [](const model::Device& d) { return d.Online; });
  int64_t total = static_cast<int64_t>(devices.size());
  Json counts = Json::object();
  counts["total"] = total;
  counts["online"] = online;
  counts["offline"] = total - online;
  return Success(std::move(counts));
}

Result setDeviceMonitor(Context& context, const store::Store& store) {
  std::string id = context.Form("id"), monitor = context.Form("monitor");
  base::Logf("==={},{}", id, monitor);
  model::Device device;
  if (store::Status found = store.GetDeviceByIP(device, id); !found) return Failure(1, found.error().text);
  device.Monitor = ParseTruth(monitor);
  store.UpdateObj(device);
  return Success(model::ToJson(device));
}

Result oneDevice(Context& context, const store::Store& store) {
  model::Device device;
  if (store::Status found = store.GetDeviceByIP(device, context.Query("ip")); !found) {
    return Failure(1, found.error().text);
  }
  return Success(model::ToJson(device));
}

Result deviceNames(Context& context, const store::Store& store) {
  std::string ip = context.Query("ip");
  Json names = Json::object();
  if (ip.empty()) {
    for (auto& [address, name] : store.GetAllDeviceNames()) names[address] = std::move(name);
  } else {
    names[ip] = store.Tables().deviceNameCache.Get(ip).value_or(ip);
  }
  return Success(std::move(names));
}

}  // namespace

void RegistDeviceAPI(const Router& api, DeviceApiParts parts) {
  const store::Store& store = parts.store;
  Router device = api.Group("/device");
  device.GetRaw("/all", [&store, reply = std::make_shared<AllDevicesReply>()](Context& context) {
    context.response.status = 200;
    context.response.set_content(*reply->Text(store), kJsonContentType);
  });
  device.Post("/remove", [&store](Context& c) { return removeDevice(c, store); });
  device.Get("/allTypes", [&store](Context&) { return usedDeviceTypes(store); });
  device.Get("/search", [&store](Context& c) { return searchDevices(c, store); });
  device.Post("/snmpPing", [&client = parts.snmpClient, &store](Context& c) { return snmpPing(c, client, store); });
  device.Post("/add", [parts](Context& c) { return addDevice(c, parts); });
  device.Post("/update", [&store](Context& c) { return updateDevice(c, store); });
  device.Post("/sync", [parts](Context& c) { return syncDevice(c, parts); });
  device.Post("/statistic", [&store](Context&) { return deviceCounts(store); });
  device.Post("/setMonitor", [&store](Context& c) { return setDeviceMonitor(c, store); });
  device.Get("/one", [&store](Context& c) { return oneDevice(c, store); });
  device.Get("/ipName", [&store](Context& c) { return deviceNames(c, store); });
}

}  // namespace xelb::web
