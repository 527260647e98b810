// Connections left open between store operations, for the next operation to take.
//
// Opening the database costs more than most operations: the file is opened and locked, the
// write-ahead log's index mapped, and the whole schema read and parsed on the first statement,
// and the statements a connection keeps are compiled again. A synchronisation makes several
// store operations a device, so a run over thousands of devices spent more time opening
// connections than storing. An operation now takes an idle connection when there is one and
// gives it back when it ends.
//
// A connection given back holds nothing: no transaction, no statement that has begun stepping,
// and no cached page it does not need. So an idle connection blocks no reader, writer or
// checkpoint and sees every commit, exactly like a connection opened afresh. What a fresh open
// would notice, a connection that stayed open would not: the file removed or replaced (the
// connection reads its old file), or made read-only (a connection opened for writing still may).
// So a connection is only taken while the path leads to the file it was opened on and this
// process may read and write that file; otherwise the idle ones are closed and the operation
// opens the database itself, meeting the same failures as ever. Read-only connections are never
// kept.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace xelb::store {

class ConnectionPool {
 public:
  explicit ConnectionPool(size_t capacity) : capacity_(capacity) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection opened on the file now at `path`, which goes back to the pool when it is
  // destroyed; nullopt when there is none, and then every idle connection that no longer fits
  // the file (see the top) is closed.
  std::optional<Connection> Take(const std::string& path);
  // Opens the database at `path` (see Connection::Open); the connection goes back to the pool
  // when it is destroyed.
  base::Expected<Connection> Open(const std::string& path);
  // Closes every idle connection.
  void Clear();

  // Keeps `connection` when it holds nothing, may write, and there is room; false (the caller
  // closes it) otherwise. Called by the connection's destructor.
  bool Give(Connection&& connection);

  size_t IdleCount() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::vector<Connection> idle_;  // guarded by mu_
};

}  // namespace xelb::store
