/*
 * Turns comma-separated catalogue text into two hash tables keyed by sysObjectID, one for type
 * names and one for icon file names. initDeviceTypes seeds one entry, loads the asset and passes
 * its text to AddRows; the lookups then read the tables and return copies. The tables take no
 * lock, so filling must be over before other threads look anything up.
 */
#include "catalog/device_types.h"

#include "base/log.h"
#include "catalog/asset.h"

namespace xelb::catalog {
namespace {

constexpr std::string_view kWindowsOID = ".1.3.6.1.4.1.311.1.1.3.1.1";

// The parts are views into `text`, which must outlive them. Empty parts are kept, so "a,,b" gives
// three and an empty text gives one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

void DeviceTypes::initDeviceTypes() {
  // The asset's last row names the same sysObjectID, so this entry survives only when the asset
  // cannot be read.
  deviceTypes_[std::string(kWindowsOID)] = "Windows";
  auto csv = Asset(kDeviceTypeAsset);
  if (!csv) {
    base::Logf("Error:{}", csv.error().text);
    return;
  }
  AddRows(*csv);
}

void DeviceTypes::AddRows(std::string_view csv) {
  for (std::string_view line : split(csv, '\n')) {
    if (line.empty()) continue;
    const auto fields = split(line, ',');
    if (fields.size() < 3) continue;
    // Both tables get the same key, so a row with an empty icon field still has an icon entry;
    // IconOf then returns the same empty string as for an unknown ID.
    deviceTypes_[std::string(fields[0])] = std::string(fields[1]);
    deviceIcons_[std::string(fields[0])] = std::string(fields[2]);
  }
}

std::optional<std::string> DeviceTypes::TypeOf(std::string_view sysObjectID) const {
  const auto found = deviceTypes_.find(std::string(sysObjectID));
  if (found == deviceTypes_.end()) return std::nullopt;
  return found->second;
}

std::string DeviceTypes::IconOf(std::string_view sysObjectID) const {
  const auto found = deviceIcons_.find(std::string(sysObjectID));
  return found == deviceIcons_.end() ? std::string() : found->second;
}

std::vector<std::string> DeviceTypes::GetSupportDeviceTypes() const {
  std::vector<std::string> names;
  names.reserve(deviceTypes_.size());
  for (const auto& [oid, name] : deviceTypes_) names.push_back(name);
  return names;
}

}  // namespace xelb::catalog
