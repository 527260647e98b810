// A thin RAII layer over the SQLite C API: one Connection per store operation, prepared
// Statements with bound parameters, and a Transaction guard.
//
// Statement failures are not returned to the store's callers, but they are never silent: every
// failed prepare or step is logged with the SQLite error text and the statement (whose values
// are always bound parameters, so no value reaches the log). The one exception is a statement
// that only finds or removes rows of a table that does not exist yet: a store that has never
// written a record kind has no table for it, so there is nothing to find, and that is no fault.
//
// A Connection and its Statements belong to one thread for their whole life.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

class Connection {
 public:
  // Opens (creating when missing) the database file; its directory must exist. Fails with the
  // driver's error text when the file cannot be opened or is not a database.
  static base::Expected<Connection> Open(const std::string& path);

  Connection(Connection&& other) noexcept : db_(other.db_), busy_(std::move(other.busy_)) { other.db_ = nullptr; }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  // Runs SQL without parameters. Returns false (after logging) on failure.
  bool Exec(std::string_view sql);
  // Rows changed by the last insert, update or delete.
  int64_t Changes() const { return sqlite3_changes64(db_); }
  int64_t LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

 private:
  // When the current wait for a lock began (see the busy handler in sqlite.cc).
  struct BusyWait {
    std::chrono::steady_clock::time_point since;
  };
  Connection(sqlite3* db, std::unique_ptr<BusyWait> busy);
  sqlite3* db_;
  std::unique_ptr<BusyWait> busy_;  // the state of the busy handler installed on db_
};

// Names the one table that a statement only reads or deletes from, where that table may not
// have been created yet.
struct TableMayBeMissing {
  std::string_view name;
};

class Statement {
 public:
  // Prepares the statement; a failure is logged and leaves ok() false (every later call is a
  // no-op and Next/Run return false).
  Statement(Connection& connection, std::string sql);
  // The same, except that when the prepare failed because `table` does not exist, nothing is
  // logged: the statement finds no rows (ok() is false all the same). Any other failure, and
  // any failure of a table that exists, is logged.
  Statement(Connection& connection, std::string sql, TableMayBeMissing table);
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
  std::string sql_;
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
