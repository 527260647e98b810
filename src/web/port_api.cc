#include "web/port_api.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "web/list_page.h"

namespace xelb::web {
namespace {

Result allPorts(const store::Store& store) {
  std::vector<model::Port> ports;
  store.GetAll(ports);
  return Success(model::ToJson(ports));
}

Result portCounts(const store::Store& store) {
  std::vector<model::Port> ports;
  store.GetAll(ports);
  int64_t up = std::ranges::count_if(ports, &model::Port::OperUp);
  int64_t total = static_cast<int64_t>(ports.size());
  Json counts = Json::object();
  counts["total"] = total;
  counts["up"] = up;
  counts["down"] = total - up;
  return Success(std::move(counts));
}

// Looks up the port of the form's `id`, applies `change` and saves it. An ID that no port has
// is answered with an empty port and nothing is written.
Result changePort(Context& context, const store::Store& store, const std::function<void(model::Port&)>& change) {
  model::Port port;
  if (store::Status found = store.GetObjWhere(port, model::Port{.ID = context.Form("id")}); !found) {
    return Failure(1, found.error().text);
  }
  if (port.ID.empty()) return Success(model::ToJson(model::Port{}));
  change(port);
  store.UpdateObj(port);
  return Success(model::ToJson(port));
}

Result updatePort(Context& context, const store::Store& store) {
  return changePort(context, store, [&context](model::Port& port) {
    port.GroupID = context.Form("groupId");
    port.DescrX = context.Form("descr");
    port.LowBits = context.Form("lowBits");
  });
}

Result setPortMonitor(Context& context, const store::Store& store) {
  return changePort(context, store,
                    [&context](model::Port& port) { port.Monitor = ParseTruth(context.Form("monitor")); });
}

// A port as the device page shows it: its record, its link speed and its latest traffic sample.
Json portWithRates(const model::Port& port, const performance::TodayTrafficCache* cache) {
  Json json = model::ToJson(port);
  json["linkSpeed"] = port.LinkSpeed();
  std::optional<performance::PTData> traffic = cache ? cache->Get(port.ID) : std::nullopt;
  if (traffic && !traffic->Data.empty()) {
    const model::PortTraffic& latest = traffic->Data.back();
    json["rateIn"] = latest.In;
    json["rateOut"] = latest.Out;
    json["rateTime"] = model::ToJson(latest)["time"];
  }
  return json;
}

Result portsOfDevice(Context& context, const store::Store& store, const performance::TodayTrafficCache* cache) {
  const std::string ip = context.Query("ip");
  if (ip.empty()) return Failure(1, "The device address is empty");
  std::vector<model::Port> ports;
  store.GetPortsOf(ports, ip);
  std::ranges::sort(ports, {}, &model::Port::Index);
  Json list = Json::array();
  for (const model::Port& port : ports) list.push_back(portWithRates(port, cache));
  return Success(std::move(list));
}


// --- A page of the port list ------------------------------------------------------------------

constexpr std::array<std::string_view, 8> kPortColumns = {"status", "device", "port", "description",
                                                          "speed", "threshold", "group", "monitor"};
constexpr std::array<std::string_view, 3> kPortStatuses = {"up", "down", "alarmed"};
constexpr std::array<std::string_view, 2> kMonitorChoices = {"yes", "no"};

struct PortFilters {
  std::string device;  // the device's exact address
  std::string group;
  std::string status;
  std::string monitor;
  std::string text;  // in the name or either description, without regard to ASCII case
};

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// What the list shows of a port besides its record: its device's names and its group's name.
struct PortRow {
  model::Port port;
  std::string deviceLabel;  // the operator's alias with the sysName, or the sysName, or the address
  std::string deviceAlias;
  std::string groupName;
  std::optional<uint32_t> address;  // the device's IPv4 address as a number
};

// An IPv4 address in dotted decimal as a number that orders addresses by value.
std::optional<uint32_t> addressNumber(std::string_view ip) {
  uint32_t number = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!ip.starts_with('.')) return std::nullopt;
      ip.remove_prefix(1);
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(ip.data(), ip.data() + std::min<size_t>(ip.size(), 3), value);
    if (error != std::errc{} || end == ip.data() || value > 255) return std::nullopt;
    number = number * 256 + value;
    ip.remove_prefix(static_cast<size_t>(end - ip.data()));
  }
  if (!ip.empty()) return std::nullopt;
  return number;
}

// A threshold such as "10M" in bit/s (K, M and G are powers of 1000), or none.
SortValue thresholdBits(std::string_view lowBits) {
  if (lowBits.size() < 2 || lowBits.size() > 16) return {};
  const std::string_view digits = lowBits.substr(0, lowBits.size() - 1);
  if (!std::ranges::all_of(digits, [](unsigned char c) { return std::isdigit(c); })) return {};
  int64_t unit = 0;
  switch (std::tolower(static_cast<unsigned char>(lowBits.back()))) {
    case 'k': unit = 1'000; break;
    case 'm': unit = 1'000'000; break;
    case 'g': unit = 1'000'000'000; break;
    default: return {};
  }
  const int64_t value = std::stoll(std::string(digits));
  return value > INT64_MAX / unit ? SortValue{INT64_MAX} : SortValue{value * unit};
}

SortValue textOrNone(const std::string& text) { return text.empty() ? SortValue{} : SortValue{text}; }

std::function<SortValue(const PortRow* const&)> portColumnKey(std::string_view column) {
  if (column == "status") {
    return [](const PortRow* row) { return SortValue{int64_t{row->port.Removed ? 3 : row->port.OperUp() ? 1 : 2}}; };
  }
  if (column == "device") return [](const PortRow* row) { return textOrNone(row->deviceLabel); };
  if (column == "port") {
    return [](const PortRow* row) { return textOrNone(row->port.Name.empty() ? row->port.ID : row->port.Name); };
  }
  if (column == "description") {
    return [](const PortRow* row) { return textOrNone(row->port.DescrX.empty() ? row->port.Descr : row->port.DescrX); };
  }
  if (column == "speed") {
    return [](const PortRow* row) {
      const int64_t speed = row->port.LinkSpeed();
      return speed > 0 ? SortValue{speed} : SortValue{};
    };
  }
  if (column == "threshold") return [](const PortRow* row) { return thresholdBits(row->port.LowBits); };
  if (column == "group") return [](const PortRow* row) { return textOrNone(row->groupName); };
  // monitor: monitored ports first
  return [](const PortRow* row) { return SortValue{int64_t{row->port.Monitor ? 0 : 1}}; };
}

bool passes(const PortRow& row, const PortFilters& filters, const std::set<std::string>& alarmed) {
  const model::Port& port = row.port;
  if (!filters.device.empty() && port.DeviceIP != filters.device) return false;
  if (!filters.group.empty() && port.GroupID != filters.group) return false;
  if (filters.monitor == "yes" && !port.Monitor) return false;
  if (filters.monitor == "no" && port.Monitor) return false;
  if (filters.status == "up" && !port.OperUp()) return false;
  if (filters.status == "down" && port.OperUp()) return false;
  if (filters.status == "alarmed" && !alarmed.contains(port.ID)) return false;
  if (filters.text.empty()) return true;
  return std::ranges::any_of(std::array{&port.Name, &port.Descr, &port.DescrX}, [&filters](const std::string* field) {
    return lowered(*field).find(filters.text) != std::string::npos;
  });
}

std::vector<PortRow> readPortRows(const store::Store& store) {
  std::vector<model::Port> ports;
  store.GetAll(ports);
  std::vector<model::Device> devices;
  store.GetAll(devices);
  std::vector<model::Group> groups;
  store.GetAllWhere(groups, model::Group{.Type = model::kPortGroup});
  std::map<std::string, const model::Device*> deviceByIP;
  for (const model::Device& device : devices) deviceByIP.emplace(device.IP, &device);
  std::map<std::string, std::string> groupNames;
  for (const model::Group& group : groups) groupNames.emplace(group.ID, group.Name);

  std::vector<PortRow> rows;
  rows.reserve(ports.size());
  for (model::Port& port : ports) {
    PortRow row;
    auto device = deviceByIP.find(port.DeviceIP);
    std::string name = port.DeviceName;
    if (name.empty() && device != deviceByIP.end()) name = device->second->Name;
    if (name.empty()) name = port.DeviceIP;
    row.deviceAlias = device != deviceByIP.end() ? device->second->Alias : "";
    row.deviceLabel = row.deviceAlias.empty() || row.deviceAlias == name ? name : row.deviceAlias + " (" + name + ")";
    if (!port.GroupID.empty()) {
      auto group = groupNames.find(port.GroupID);
      row.groupName = group != groupNames.end() ? group->second : port.GroupID;
    }
    row.address = addressNumber(port.DeviceIP);
    row.port = std::move(port);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The list's own order: by device address (addresses before other texts), then ifIndex.
void defaultOrder(std::vector<PortRow>& rows) {
  std::ranges::stable_sort(rows, [](const PortRow& a, const PortRow& b) {
    if (a.address.has_value() != b.address.has_value()) return a.address.has_value();
    if (a.address != b.address) return a.address < b.address;
    if (a.port.DeviceIP != b.port.DeviceIP) return a.port.DeviceIP < b.port.DeviceIP;
    return a.port.Index < b.port.Index;
  });
}

// The rows of every port in the list's own order, reused while the database is unchanged: each
// page, order or filter of a list of ten thousand ports would otherwise read the whole table
// again to the same result.
class PortRows {
 public:
  std::shared_ptr<const std::vector<PortRow>> Get(const store::Store& store) {
    // Read before the tables: a write that lands while they are read changes the version, so
    // the next request reads them again rather than keeping rows that may miss it.
    const std::optional<store::DataVersion> version = store.CurrentDataVersion();
    if (version) {
      std::lock_guard lock(mu_);
      if (rows_ && version_ == version) return rows_;
    }
    std::vector<PortRow> read;
    try {
      read = readPortRows(store);
    } catch (const store::OpenError&) {
      // Nothing kept from before a database that cannot be opened answers a later request.
      std::lock_guard lock(mu_);
      version_.reset();
      rows_.reset();
      throw;
    }
    defaultOrder(read);
    auto rows = std::make_shared<const std::vector<PortRow>>(std::move(read));
    if (version) {
      std::lock_guard lock(mu_);
      version_ = version;
      rows_ = rows;
    }
    return rows;
  }

 private:
  std::mutex mu_;
  std::optional<store::DataVersion> version_;        // guarded by mu_
  std::shared_ptr<const std::vector<PortRow>> rows_;  // guarded by mu_
};

Result portPage(Context& context, const store::Store& store, PortRows& cache, const fault::AlarmCache* alarms) {
  base::Expected<PageQuery> query = ReadPageQuery(context, kPortColumns);
  if (!query) return Failure(1, query.error().text);
  PortFilters filters{.device = context.Query("device"), .group = context.Query("group"),
                      .text = lowered(context.Query("text"))};
  // "ip" names the device as the other pages' links do.
  if (filters.device.empty()) filters.device = context.Query("ip");
  base::Expected<std::string> status = ReadChoice(context, "status", kPortStatuses);
  if (!status) return Failure(1, status.error().text);
  base::Expected<std::string> monitor = ReadChoice(context, "monitor", kMonitorChoices);
  if (!monitor) return Failure(1, monitor.error().text);
  filters.status = std::move(*status);
  filters.monitor = std::move(*monitor);

  std::set<std::string> alarmed;
  if (filters.status == "alarmed" && alarms) {
    for (const auto& [id, alarm] : alarms->GetAllAlarm()) alarmed.insert(alarm.AO);
  }
  const std::shared_ptr<const std::vector<PortRow>> all = cache.Get(store);
  std::vector<const PortRow*> rows;
  for (const PortRow& row : *all) {
    if (passes(row, filters, alarmed)) rows.push_back(&row);
  }
  if (!query->sort.empty()) SortByColumn<const PortRow*>(rows, portColumnKey(query->sort), query->descending);
  return Success(PageReply<const PortRow*>(static_cast<int64_t>(all->size()), rows, *query, [](const PortRow* row) {
    Json json = model::ToJson(row->port);
    json["linkSpeed"] = row->port.LinkSpeed();
    json["deviceAlias"] = row->deviceAlias;
    json["groupName"] = row->groupName;
    return json;
  }));
}

}  // namespace

void RegistPortPageAPI(const Router& api, const store::Store& store, const fault::AlarmCache* alarms) {
  auto cache = std::make_shared<PortRows>();
  api.Get("/port/page", [&store, cache, alarms](Context& c) { return portPage(c, store, *cache, alarms); });
}

void RegistDevicePortsAPI(const Router& api, const store::Store& store, const performance::TodayTrafficCache* cache) {
  api.Get("/port/ofDevice", [&store, cache](Context& c) { return portsOfDevice(c, store, cache); });
}

void RegistPortAPI(const Router& api, const store::Store& store) {
  Router port = api.Group("/port");
  port.Get("/all", [&store](Context&) { return allPorts(store); });
  port.Post("/statistic", [&store](Context&) { return portCounts(store); });
  port.Post("/update", [&store](Context& c) { return updatePort(c, store); });
  port.Post("/setMonitor", [&store](Context& c) { return setPortMonitor(c, store); });
}

}  // namespace xelb::web
