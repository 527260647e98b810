// A thin RAII layer over the SQLite C API: a Connection for a store operation (closed when it
// ends, or given back to the ConnectionPool it came from), prepared Statements with bound
// parameters, and a Transaction guard.
//
// A Connection can keep a prepared statement, by its SQL text, until it closes: a Statement made
// with Keep::kYes again with the same text on the same connection (one UPDATE per port of a
// device, in one transaction) takes the prepared one, reset and with its parameters cleared,
// instead of compiling the text again. A kept statement whose text is in use by a live
// Statement is prepared afresh for the second one and finalised with it. Only statements whose
// result has no columns that depend on the table's shape are worth keeping (writes, a count):
// SQLite prepares a kept statement again by itself when the schema changed, but only at its
// first step, after a reader would have looked at its columns.
//
// Statement failures are not returned to the store's callers, but they are never silent: every
// failed prepare or step is logged with the SQLite error text and the statement (whose values
// are always bound parameters, so no value reaches the log). The one exception is a statement
// that only finds or removes rows of a table that does not exist yet: a store that has never
// written a record kind has no table for it, so there is nothing to find, and that is no fault.
//
// A Connection and its Statements belong to one thread at a time: a connection passes to
// another thread only through the pool, while it holds nothing.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "model/time.h"

namespace xelb::store {

// Raised by the store operations that raise when the database cannot be opened. what() is the
// SQLite driver's error text, e.g. "unable to open database file".
class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a statement waits for a lock held by another connection before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// Which file a path led to: a file removed and created again, or replaced, is another one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The file at `path` when this process may read it (and write it, with `writable`).
std::optional<FileIdentity> AccessibleFileAt(const std::string& path, bool writable);

class ConnectionPool;

class Connection {
 public:
  // Opens (creating when missing) the database file; its directory must exist. Fails with the
  // driver's error text when the file cannot be opened or is not a database.
  static base::Expected<Connection> Open(const std::string& path);

  Connection(Connection&& other) noexcept
      : db_(other.db_),
        busy_(std::move(other.busy_)),
        prepared_(std::move(other.prepared_)),
        pool_(other.pool_),
        file_(other.file_) {
    other.db_ = nullptr;
    other.prepared_.clear();
    other.pool_ = nullptr;
  }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  // Runs SQL without parameters. Returns false (after logging) on failure.
  bool Exec(std::string_view sql);
  // Rows changed by the last insert, update or delete.
  int64_t Changes() const { return sqlite3_changes64(db_); }
  int64_t LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

  // True when the connection holds nothing: no transaction, no statement that has begun
  // stepping and not been reset.
  bool HoldsNothing() const;
  // True when the connection may write its database (SQLite opens a file it may not write
  // read-only).
  bool Writable() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 0; }

 private:
  friend class ConnectionPool;
  // When the current wait for a lock began (see the busy handler in sqlite.cc).
  struct BusyWait {
    std::chrono::steady_clock::time_point since;
  };
  Connection(sqlite3* db, std::unique_ptr<BusyWait> busy);

  friend class Statement;
  // A statement kept by its SQL text; inUse while a Statement steps it.
  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sqlite3* db_;
  std::unique_ptr<BusyWait> busy_;  // the state of the busy handler installed on db_
  // Finalised before db_ closes. Nodes stay where they are when the map grows, so a Statement
  // may hold on to its entry and its key.
  std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>> prepared_;
  // Where the connection goes when it is destroyed instead of closing; null: it closes.
  ConnectionPool* pool_ = nullptr;
  // The file the connection was opened on, when the pool knows it for sure.
  std::optional<FileIdentity> file_;
};

// Names the one table that a statement only reads or deletes from, where that table may not
// have been created yet.
struct TableMayBeMissing {
  std::string_view name;
};

// Whether the connection keeps the prepared statement for the next Statement of the same text.
enum class Keep { kNo, kYes };

class Statement {
 public:
  // Prepares the statement (or takes the one the connection prepared from the same text); a
  // failure is logged and leaves ok() false (every later call is a no-op and Next/Run return
  // false). A failed prepare is not kept: the next Statement of that text tries again.
  Statement(Connection& connection, std::string_view sql, Keep keep = Keep::kNo);
  // The same, except that when the prepare failed because `table` does not exist, nothing is
  // logged: the statement finds no rows (ok() is false all the same). Any other failure, and
  // any failure of a table that exists, is logged.
  Statement(Connection& connection, std::string_view sql, TableMayBeMissing table, Keep keep = Keep::kNo);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool ok() const { return stmt_ != nullptr && !failed_; }

  // Binds the parameter at `index` (1-based). Texts are copied; truth values bind as 1 or 0;
  // times bind in their stored text form.
  void Bind(int index, std::string_view text);
  void Bind(int index, int64_t value);
  void Bind(int index, bool value);
  void Bind(int index, const model::Time& value);

  // Steps once: true when a row is ready, false at the end or on failure (logged).
  bool Next();
  // Steps until done: true when the statement completed.
  bool Run();

  int ColumnCount() const;
  std::string_view ColumnName(int column) const;
  // Column readers for the current row. NULL reads as the zero value.
  std::string Text(int column) const;
  int64_t Int(int column) const;
  // An integer column is true when non-zero; a text column when it is "1", "t", "T", "true",
  // "TRUE" or "True".
  bool Bool(int column) const;
  // Text in the stored form (unparsable text: the zero time); an integer as Unix seconds (UTC).
  model::Time TimeValue(int column) const;

 private:
  void fail();

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  // The connection's entry that stmt_ belongs to; null when stmt_ is this Statement's own.
  Connection::Prepared* kept_ = nullptr;
  std::string ownText_;   // the text when it is not the key of kept_
  std::string_view sql_;  // the text, for the log
  bool failed_ = false;
};

// BEGIN IMMEDIATE on construction (waiting for the write lock up to the busy timeout); rolls
// back on destruction unless Commit succeeded.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  bool began() const { return began_; }
  bool Commit();

 private:
  Connection& connection_;
  bool began_ = false;
  bool done_ = false;
};

// A double-quoted SQL identifier (table or column name).
std::string Quote(std::string_view identifier);

}  // namespace xelb::store
