// The device type catalogue: sysObjectID -> device type name and icon file name, read from the
// built-in CSV asset at start-up.
//
// Filled once by initDeviceTypes on the main thread during start-up, then only read; reading
// from many threads at once is safe as long as nobody fills it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xelb::catalog {

class DeviceTypes {
 public:
  // Fills both tables from the built-in asset. Never fails: when the asset cannot be read it
  // logs "Error:<text>" and keeps only the built-in Windows entry.
  void initDeviceTypes();

  // Adds the rows of catalogue text: lines split at "\n" (a "\r" before it stays part of the
  // line), fields split at every ",", nothing trimmed; a non-empty line with at least three
  // fields sets the type (field 2) and icon (field 3) of its sysObjectID (field 1), replacing
  // earlier entries. Other lines are skipped.
  void AddRows(std::string_view csv);

  // The type name catalogued for exactly this sysObjectID (leading "." included), if any.
  std::optional<std::string> TypeOf(std::string_view sysObjectID) const;
  // The icon file name catalogued for this sysObjectID; empty when there is none.
  std::string IconOf(std::string_view sysObjectID) const;
  // Every type name, one per catalogued sysObjectID, in no fixed order.
  std::vector<std::string> GetSupportDeviceTypes() const;

 private:
  std::unordered_map<std::string, std::string> deviceTypes_;
  std::unordered_map<std::string, std::string> deviceIcons_;
};

}  // namespace xelb::catalog
