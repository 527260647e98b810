#include "store/sqlite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/log.h"
#include "store/connection_pool.h"

namespace xelb::store {
namespace {

void logFailure(std::string_view error, std::string_view sql) {
  base::Logf("Store statement failed: {} [{}]", error, sql);
}

void logFailure(sqlite3* db, std::string_view sql) { logFailure(sqlite3_errmsg(db), sql); }

// Asks the schema itself rather than reading the error text. False when the question cannot be
// answered, so that a failure of an unknown cause is still logged.
bool tableIsMissing(sqlite3* db, std::string_view table) {
  constexpr std::string_view kSql =
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
  sqlite3_stmt* stmt = nullptr;
  bool missing = false;
  if (sqlite3_prepare_v2(db, kSql.data(), static_cast<int>(kSql.size()), &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_text64(stmt, 1, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    missing = sqlite3_column_int64(stmt, 0) == 0;
  }
  sqlite3_finalize(stmt);
  return missing;
}

}  // namespace

// SQLite's own busy handler sleeps in growing steps of up to 100 ms, so under steady contention
// a waiting writer keeps missing the moments the lock is free and can starve past the limit
// while others get through. Polling every millisecond gives every waiter a fair chance within
// the same 5000 ms.
namespace {

int retryBusy(void* state, int attempt) {
  auto& since = *static_cast<std::chrono::steady_clock::time_point*>(state);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) since = now;
  if (now - since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// Every store operation opens its own connection and commits its own transaction. In the
// default rollback-journal mode each commit waits for several fsyncs (23-35 ms on a slow disk),
// which caps trap handling and synchronisation at a few dozen writes a second. With a
// write-ahead log and synchronous=NORMAL a commit only appends to the log; the log is synced
// when it is copied back into the database (every 1000 pages, by whichever commit crosses
// that). A power loss can therefore lose the transactions committed since the last such copy,
// but never corrupts the database, and a crash of the process alone loses nothing. The mode is
// stored in the file, so the database stays readable by any SQLite client; the log lives beside
// it as xelb.db-wal and xelb.db-shm. The copy is not made when a connection closes (every
// operation closes one), so those two files stay beside the database.
void useWriteAheadLog(sqlite3* db) {
  // A database that cannot take the log (read-only directory, another process in exclusive
  // mode) keeps its journal: still correct, only slower.
  (void)sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  (void)sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  (void)sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // While API readers overlap, a checkpoint cannot restart the log and it keeps growing (tens
  // of MiB under a trap storm against a 2 MiB database); cut it back once a checkpoint succeeds.
  (void)sqlite3_exec(db, "PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
}

}  // namespace

Connection::Connection(sqlite3* db, std::unique_ptr<BusyWait> busy) : db_(db), busy_(std::move(busy)) {}

base::Expected<Connection> Connection::Open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return base::Fail(std::move(text));
  }
  auto busy = std::make_unique<BusyWait>();
  sqlite3_busy_handler(db, &retryBusy, &busy->since);
  // Opening is lazy: a file that is not a database is only found by reading its header.
  if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_NOTADB) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    return base::Fail(std::move(text));
  }
  useWriteAheadLog(db);
  return Connection(db, std::move(busy));
}

Connection::~Connection() {
  // The pool takes the whole connection, leaving this one empty, or refuses it.
  if (ConnectionPool* pool = std::exchange(pool_, nullptr); pool != nullptr && db_ != nullptr) {
    if (pool->Give(std::move(*this))) return;
  }
  // Statements and transactions are scoped inside the operation, so none is left open here
  // except the kept ones, which are idle.
  for (auto& [text, prepared] : prepared_) sqlite3_finalize(prepared.stmt);
  if (db_) sqlite3_close(db_);
}

bool Connection::HoldsNothing() const {
  if (db_ == nullptr || sqlite3_get_autocommit(db_) == 0) return false;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db_, stmt)) {
    if (sqlite3_stmt_busy(stmt)) return false;
  }
  return true;
}

std::optional<FileIdentity> AccessibleFileAt(const std::string& path, bool writable) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0 || ::access(path.c_str(), writable ? R_OK | W_OK : R_OK) != 0) {
    return std::nullopt;
  }
  return FileIdentity{file.st_dev, file.st_ino};
}

bool Connection::Exec(std::string_view sql) {
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  logFailure(db_, sql);
  return false;
}

Statement::Statement(Connection& connection, std::string_view sql, Keep keep)
    : Statement(connection, sql, {}, keep) {}

Statement::Statement(Connection& connection, std::string_view sql, TableMayBeMissing table, Keep keep)
    : db_(connection.handle()) {
  auto found = keep == Keep::kYes ? connection.prepared_.find(sql) : connection.prepared_.end();
  if (found != connection.prepared_.end() && !found->second.inUse) {
    // Reset, and its parameters cleared, when the last Statement that used it ended.
    kept_ = &found->second;
    kept_->inUse = true;
    stmt_ = kept_->stmt;
    sql_ = found->first;
    return;
  }
  const bool keepThis = keep == Keep::kYes && found == connection.prepared_.end();
  const int status = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                        keepThis ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
  if (status == SQLITE_OK) {
    if (keepThis && stmt_) {
      auto [entry, added] = connection.prepared_.emplace(std::string(sql), Connection::Prepared{stmt_, true});
      kept_ = &entry->second;
      sql_ = entry->first;
    } else {
      ownText_ = sql;
      sql_ = ownText_;
    }
    return;
  }
  ownText_ = sql;
  sql_ = ownText_;
  // Taken before the schema is asked, which resets the connection's error.
  const std::string error = sqlite3_errmsg(db_);
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (!table.name.empty() && tableIsMissing(db_, table.name)) return;
  logFailure(error, sql_);
}

Statement::~Statement() {
  if (!kept_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Like a finalize, the reset ends what the statement holds (its read of the database) and
  // leaves the connection's error as the last step left it.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  kept_->inUse = false;
}

void Statement::fail() {
  logFailure(db_, sql_);
  failed_ = true;
}

void Statement::Bind(int index, std::string_view text) {
  if (ok() && sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail();
}

void Statement::Bind(int index, int64_t value) {
  if (ok() && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
}

void Statement::Bind(int index, bool value) { Bind(index, static_cast<int64_t>(value ? 1 : 0)); }

void Statement::Bind(int index, const model::Time& value) { Bind(index, std::string_view(value.StoredText())); }

bool Statement::Next() {
  if (!ok()) return false;
  const int status = sqlite3_step(stmt_);
  if (status == SQLITE_ROW) return true;
  if (status != SQLITE_DONE) fail();
  return false;
}

bool Statement::Run() {
  while (Next()) {
  }
  return ok();
}

int Statement::ColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string_view Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

std::string Statement::Text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!bytes) return "";
  return std::string(bytes, sqlite3_column_bytes(stmt_, column));
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::Bool(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return sqlite3_column_int64(stmt_, column) != 0;
  const std::string text = Text(column);
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True";
}

model::Time Statement::TimeValue(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_TEXT: return model::Time::ParseStored(Text(column));
    case SQLITE_INTEGER: return model::Time::FromUnix(sqlite3_column_int64(stmt_, column), 0);
    default: return model::Time();
  }
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  began_ = connection_.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (began_ && !done_) connection_.Exec("ROLLBACK");
}

bool Transaction::Commit() {
  if (!began_ || done_) return false;
  done_ = connection_.Exec("COMMIT");
  return done_;
}

std::string Quote(std::string_view identifier) {
  std::string quoted = "\"";
  for (const char c : identifier) {
    if (c == '"') quoted += '"';  // doubled, as SQL writes a quote inside a quoted name
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace xelb::store
