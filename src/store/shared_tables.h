// The in-memory tables that the store keeps for the other subsystems, rebuilt at every start.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/port_monitor.h"

namespace xelb::store {

// IP address -> device name, written by discovery and synchronisation threads and read by the
// topology and the API while they run. Safe for any number of concurrent readers and writers.
// Entries are never removed.
class DeviceNameCache {
 public:
  void Set(const std::string& ip, const std::string& name);
  std::optional<std::string> Get(const std::string& ip) const;
  // A copy of every entry.
  std::map<std::string, std::string> Snapshot() const;
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::string> names_;  // guarded by mu_
};

struct SharedTables {
  // Identifiers that delete operations refuse: the two built-in groups and the management
  // servers' addresses. Written during start-up only, read without locking afterwards.
  std::set<std::string> ProtectedID;
  // The management servers' own addresses (the NMSServerIPs setting split at ","). Written by
  // PreInit only.
  std::vector<std::string> NMSServerIPs;
  DeviceNameCache deviceNameCache;
  // The Type of every device stored at start-up. Written by PreInit only.
  std::set<std::string> AllUsedDeviceType;

  // The port shown by the home-page real-time monitor, if any. Guarded: set at start-up by the
  // store or by device discovery, read by the monitor and the API.
  std::optional<model::PortMonitor> DefaultRTPMHomePage() const;
  void SetDefaultRTPMHomePage(const model::PortMonitor& monitor);

 private:
  mutable std::mutex homePageMu_;
  std::optional<model::PortMonitor> homePage_;  // guarded by homePageMu_
};

}  // namespace xelb::store
