#include "store/connection_pool.h"

#include <utility>

namespace xelb::store {

std::optional<Connection> ConnectionPool::Take(const std::string& path) {
  std::vector<Connection> stale;  // closed after the lock is released
  std::optional<Connection> taken;
  {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return std::nullopt;
    const std::optional<FileIdentity> file = AccessibleFileAt(path, /*writable=*/true);
    while (!idle_.empty() && !taken) {
      if (file && idle_.back().file_ == file) {
        taken.emplace(std::move(idle_.back()));
      } else {
        stale.push_back(std::move(idle_.back()));
      }
      idle_.pop_back();
    }
  }
  if (taken) taken->pool_ = this;
  return taken;
}

base::Expected<Connection> ConnectionPool::Open(const std::string& path) {
  // The file is looked at before and after the open: when it changed in between, which of the
  // two the connection reads is unknown, and it is not kept.
  const std::optional<FileIdentity> before = AccessibleFileAt(path, /*writable=*/true);
  auto connection = Connection::Open(path);
  if (!connection) return connection;
  const std::optional<FileIdentity> after = AccessibleFileAt(path, /*writable=*/true);
  if (before && before == after) connection->file_ = after;
  connection->pool_ = this;
  return connection;
}

bool ConnectionPool::Give(Connection&& connection) {
  if (!connection.file_ || !connection.Writable() || !connection.HoldsNothing()) return false;
  // The pages it cached are of no use to the next operation once another connection has
  // written, and idle connections must not add up to megabytes.
  sqlite3_db_release_memory(connection.handle());
  std::lock_guard lock(mu_);
  if (idle_.size() >= capacity_) return false;
  idle_.push_back(std::move(connection));
  return true;
}

void ConnectionPool::Clear() {
  std::vector<Connection> closing;
  std::lock_guard lock(mu_);
  closing.swap(idle_);
}

size_t ConnectionPool::IdleCount() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

}  // namespace xelb::store
