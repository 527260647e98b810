/*
 * Each accessor copies values in or out while holding a lock, shared for name reads and exclusive
 * for changes, so callers keep no reference into guarded state.
 */
#include "store/shared_tables.h"

namespace xelb::store {

void DeviceNameCache::Set(const std::string& ip, const std::string& name) {
  std::unique_lock lock(mu_);
  names_[ip] = name;
}

std::optional<std::string> DeviceNameCache::Get(const std::string& ip) const {
  std::shared_lock lock(mu_);
  const auto found = names_.find(ip);
  // An address stored with an empty name yields an empty string, not nullopt.
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, std::string> DeviceNameCache::Snapshot() const {
  std::shared_lock lock(mu_);
  return {names_.begin(), names_.end()};
}

size_t DeviceNameCache::size() const {
  std::shared_lock lock(mu_);
  return names_.size();
}

std::optional<model::PortMonitor> SharedTables::DefaultRTPMHomePage() const {
  std::lock_guard lock(homePageMu_);
  return homePage_;
}

void SharedTables::SetDefaultRTPMHomePage(const model::PortMonitor& monitor) {
  std::lock_guard lock(homePageMu_);
  homePage_ = monitor;
}

}  // namespace xelb::store
