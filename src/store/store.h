// The inventory store: every operation on the database file <home>/db/xelb.db, and the shared
// in-memory tables (SharedTables) rebuilt from it at start-up.
//
// Connection model: no transaction or statement outlives an operation. Each call takes a
// connection that holds nothing (opening the file, creating it, when no idle one fits; its
// directory must exist), waits up to 5000 ms for locks held by other connections, runs its
// statements, each write in a transaction of its own, and gives the connection back idle (see
// ConnectionPool: a file removed, replaced or made read-only is opened again, as it was when
// every call opened it). Beside them the store keeps one idle connection open (see keeper_).
// Any number of threads may call any operation at once; no lock of the program is held around
// the database.
//
// Failure modes, fixed per operation:
//   raises  - when the database cannot be opened, throws OpenError (caught by the web recovery
//             layer, the scheduler, or start-up).
//   returns - returns the open error's text as the error result.
// Statement failures are logged with the SQLite error text and change nothing. An insert of an
// existing key or a row not found is no failure. A write that the database refused (a lock
// still held after 5000 ms, a read-only or full disk) is reported as the error result by the
// "returns" operations that write (AddDevice, AddGroup, AddUser, SaveAlarmNotiUser,
// AddMailServer, AddWechatServer, AddOrUpdateMailServer, AddOrUpdateWechatServer,
// SaveRTPMHomePage), with the SQLite error text, so that no lost write is reported as done; the
// other operations still report success. Reads that fail leave their output as given.
// SaveAlarmNotiUser alone also refuses an existing key (see there).
//
// Operations that "migrate" first create the record's table (or add the columns it lacks);
// the others find nothing in a table that does not exist yet, and that is not logged: a fresh
// store is empty, not faulty.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/records.h"
#include "store/connection_pool.h"
#include "store/shared_tables.h"
#include "store/sqlite.h"
#include "store/table.h"

namespace xelb::store {

using Status = base::Expected<void>;

// The most calendar days that GetLastNDaysClearedAlarms moves back: about 1900 years, which
// keeps the cut-off within the years that the stored time text can hold. No alarm is that old,
// so a larger count would select the same alarms.
inline constexpr int kMaxLastNDays = 700'000;

// Identifies the database's content as a reader saw it: equal values, read at two moments,
// mean that no transaction was committed in between (by this process or any other).
struct DataVersion {
  uint64_t keeper = 0;   // which kept connection read it (a new one counts afresh)
  int64_t version = 0;   // its PRAGMA data_version
  bool operator==(const DataVersion&) const = default;
};

class Store {
 public:
  // A store of the database under `home` ("<home>/db/xelb.db").
  explicit Store(std::string home = ".");
  // Points the store at another home; start-up only, before any operation runs.
  void SetHome(const std::string& home);

  const std::string& DatabasePath() const { return path_; }
  SharedTables& Tables() { return tables_; }
  const SharedTables& Tables() const { return tables_; }

  // --- Generic operations over any record kind --------------------------------------------

  // Replaces `out` with every row, in storage order. Raises.
  template <model::Described R>
  void GetAll(std::vector<R>& out) const {
    GetAllWhere(out, R{});
  }

  // Replaces `out` with the rows matching the non-zero fields of `where` (all rows when it
  // has none), in storage order. Raises.
  template <model::Described R>
  void GetAllWhere(std::vector<R>& out, const R& where) const {
    Connection connection = openOrRaise();
    Table<R>::SelectWhere(connection, where, out, false);
  }

  // Fills `out` with the first row (by key) matching the non-zero fields of `where`; leaves it
  // unchanged when none matches or `where` has no non-zero field. Returns the open error.
  template <model::Described R>
  Status GetObjWhere(R& out, const R& where) const {
    std::vector<R> rows;
    if (auto status = GetObjWhere(rows, where); !status) return status;
    if (!rows.empty()) out = std::move(rows.front());
    return {};
  }
  // The same with a list output, which receives the one row.
  template <model::Described R>
  Status GetObjWhere(std::vector<R>& out, const R& where) const {
    auto connection = open();
    if (!connection) return std::unexpected(connection.error());
    std::vector<R> rows;
    if (isAllZero(where) || !Table<R>::SelectWhere(*connection, where, rows, true) || rows.empty()) return {};
    out = std::move(rows);
    return {};
  }

  // Upsert by key: updates every non-key column of the row with the record's key, inserts the
  // record when there is no such row; a record with an empty key is not written. Raises.
  template <model::Described R>
  void UpdateObj(const R& record) const {
    Connection connection = openOrRaise();
    Table<R>::Upsert(connection, record);
  }

  // Deletes the row with the record's key; an empty key deletes nothing. Raises.
  template <model::Described R>
  void DeleteObj(const R& record) const {
    Connection connection = openOrRaise();
    Table<R>::DeleteByKey(connection, record);
  }

  // --- Writes that never bring back a deleted row ------------------------------------------
  // A writer that read a row some time ago (a synchronisation waiting for its agent) must not
  // re-create it when a user deleted it meanwhile. The check and the write are one statement or
  // one transaction, so a delete cannot fall between them.

  enum class GuardedWrite {
    kWritten,
    kRowMissing,  // the row (or the device) is not stored: nothing was written
    kFailed,      // the database refused the write (logged): nothing was written
  };

  // Updates every non-key column of the row with the record's key; unlike UpdateObj it never
  // inserts. An empty key counts as a missing row. Raises.
  template <model::Described R>
  GuardedWrite UpdateExisting(const R& record) const {
    if (Table<R>::KeyIsEmpty(record)) return GuardedWrite::kRowMissing;
    Connection connection = openOrRaise();
    Transaction transaction(connection);
    if (!transaction.began() || !Table<R>::UpdateRow(connection, record)) return GuardedWrite::kFailed;
    if (connection.Changes() == 0) return GuardedWrite::kRowMissing;
    return transaction.Commit() ? GuardedWrite::kWritten : GuardedWrite::kFailed;
  }

  // Writes `records` (upsert by key; migrates their table) in one transaction that first checks
  // that the device `deviceIP` is stored; kRowMissing, with nothing written, when it is not.
  // DeleteDevice removes a device and its ports in one transaction too, so ports or peers of a
  // device are never stored after the device was deleted. No records: nothing is read or
  // written, kWritten. Raises.
  template <model::Described R>
  GuardedWrite SaveAllWhileDeviceStored(const std::string& deviceIP, const std::vector<R>& records) const {
    if (records.empty()) return GuardedWrite::kWritten;
    Connection connection = openOrRaise();
    Table<R>::Migrate(connection);
    Transaction transaction(connection);
    if (!transaction.began()) return GuardedWrite::kFailed;
    const int64_t stored = Table<model::Device>::CountKey(connection, model::Device{.IP = deviceIP});
    if (stored < 0) return GuardedWrite::kFailed;
    if (stored == 0) return GuardedWrite::kRowMissing;
    for (const R& record : records) {
      if (!Table<R>::UpsertRow(connection, record)) return GuardedWrite::kFailed;
    }
    return transaction.Commit() ? GuardedWrite::kWritten : GuardedWrite::kFailed;
  }

  // --- Devices -----------------------------------------------------------------------------

  Status AddDevice(const model::Device& device) const;                 // migrates; inserts
  void SaveDevice(const model::Device& device) const;                  // migrates; upsert; raises
  // The device whose ip is `ip` (the first by key), or an all-zero Device. Raises.
  void GetDevice(const std::string& ip, model::Device& out) const;
  // GetObjWhere by IP; the error "Not find" whenever out.IP is still empty afterwards
  // (no row, empty ip, or the database cannot be opened).
  Status GetDeviceByIP(model::Device& out, const std::string& ip) const;
  // Devices whose name, ip, type and group_id contain the given texts (SQL LIKE, so "%" and
  // "_" are wildcards and ASCII letters match in either case). Raises.
  void SearchDevices(std::vector<model::Device>& out, const std::string& groupID, const std::string& type,
                     const std::string& ip, const std::string& name) const;
  // Number of devices; 0 when the table does not exist. Returns the open error (the count -1).
  base::Expected<int64_t> GetDeviceCount() const;
  // Refuses an empty IP (Code 2, "Invalid identifire") and a protected one (Code 1, "Protected
  // Resource"); otherwise deletes the device's ports, the LLDP links it reported and the device,
  // and makes the links that other devices report to it links to a neighbour outside the
  // inventory (no matched device or port), in one transaction, and returns nullopt. Raises.
  std::optional<model::ResourceError> DeleteDevice(const model::Device& device) const;
  std::vector<std::string> GetAllUsedDeviceType() const;  // never fails

  // --- Ports, groups, topology, BGP --------------------------------------------------------

  void SavePort(const model::Port& port) const;  // migrates; upsert; raises
  // The ports of a device (every port when `deviceIP` is empty), in storage order. Raises.
  void GetPortsOf(std::vector<model::Port>& out, const std::string& deviceIP) const;
  Status AddGroup(const model::Group& group) const;  // migrates; inserts
  // Groups whose name contains `name` (LIKE), and of `type` unless it is 0. Raises.
  void SearchGroup(std::vector<model::Group>& out, int64_t type, const std::string& name) const;
  void AddTopo(const model::Topo& topo) const;                   // migrates; inserts; raises
  void SaveOrUpdateBGPPeer(const model::BgpPeer& peer) const;    // migrates; upsert; raises

  // --- Users -------------------------------------------------------------------------------

  // Sets ID to Name and CreateTime and PUT to now, then inserts (migrates). `user.Passwd` must
  // already hold the password verifier. Returns the open error.
  Status AddUser(model::User& user) const;
  // UpdateObj and DeleteObj of a user, unless the change would leave no user whose role is
  // Admin (the last Admin demoted or deleted): then nothing is written and the error says why.
  // The check and the write are one transaction, so two Admins that demote each other at once
  // cannot both succeed. A write that the database refused is returned too. Raises.
  Status UpdateUserKeepingAnAdmin(const model::User& user) const;
  Status DeleteUserKeepingAnAdmin(const model::User& user) const;

  // The password of a user, beside the record: the column "must_change_password" of "users"
  // (added when first written, so an older database works unchanged) marks a stored password
  // that is the root account's initial one, which the pages ask the user to change. The record
  // User leaves the column out: no reply carries it, and writes of the record keep it.

  // Stores `verifier` as the password of the user whose ID is `id`, marked as initial or not,
  // and ends every session of the user, in one transaction. Fails with "No user named ..."
  // when there is none (nothing written), or with the open failure or the refused write.
  Status SetUserPassword(const std::string& id, const std::string& verifier, bool initial) const;
  // Marks the stored password of the user `id` as the initial one. Returns the open failure or
  // the refused write; a missing user is no failure.
  Status MarkInitialPassword(const std::string& id) const;
  // Whether the stored password of the user `id` is marked as the initial one; false when it is
  // not, when there is no such user or mark yet, and when the database cannot be read.
  bool HasInitialPassword(const std::string& id) const;

  // --- Alarms ------------------------------------------------------------------------------

  void SaveAlarm(const model::Alarm& alarm) const;                       // migrates; upsert; raises
  void SaveClearedAlarm(const model::ClearedAlarm& alarm) const;         // migrates; inserts; raises
  // Cleared alarms whose stored create_time text is later than now moved back by `days`
  // calendar days (the comparison is on the stored text, so it orders times stored with the
  // same offset); `days` is at least 1, and counts as kMaxLastNDays above it. Raises.
  std::vector<model::ClearedAlarm> GetLastNDaysClearedAlarms(int days) const;
  // Cleared alarms whose stored clear_time text is not before `since` as stored (the same
  // comparison on the stored text as above: give `since` a margin for offsets). Raises.
  std::vector<model::ClearedAlarm> GetClearedAlarmsSince(const model::Time& since) const;

  // --- Notification settings ---------------------------------------------------------------

  // Registers a recipient for a service (migrates; inserts). Besides the open failure and a
  // refused write, it refuses an empty ID and an ID already registered for that service, each
  // with an error that says so, so that no recipient is reported as added that was not.
  Status SaveAlarmNotiUser(const model::AlarmNotiUser& user) const;
  // Deletes the registrations of `id`: the one for `service` when given, else every one. An
  // empty `id` deletes the registrations of the empty ID that older stores took in. Raises.
  void DeleteAlarmNotiUser(const std::string& id, std::optional<int64_t> service) const;
  // The IDs of the recipients of `service` (1 e-mail, 2 WeChat), in storage order. Raises.
  std::vector<std::string> getNotiUsers(int64_t service) const;
  // Inserts; an ID of 0 is assigned by autoincrement and copied back. Returns the open error.
  Status AddMailServer(model::MailServer& server) const;
  Status AddWechatServer(model::WechatServer& server) const;
  // Stores the settings as row 1 (updating it when present, inserting it otherwise); sets
  // server.ID to 1. Returns the open error.
  Status AddOrUpdateMailServer(model::MailServer& server) const;
  Status AddOrUpdateWechatServer(model::WechatServer& server) const;

  // --- Home-page monitor and start-up ------------------------------------------------------

  // The first port monitor of type 0 becomes DefaultRTPMHomePage when there is one; returns
  // DefaultRTPMHomePage. Raises.
  std::optional<model::PortMonitor> getRTPMHomePage();
  // Inserts the record held in DefaultRTPMHomePage (migrates); nothing when none is held.
  Status SaveRTPMHomePage() const;
  std::map<std::string, std::string> GetAllDeviceNames() const;  // never fails

  // --- Web sessions ------------------------------------------------------------------------
  // The live login sessions, one row each in "web_sessions" (created when first needed, so an
  // older database works unchanged): the session's key (a hash of the ID the cookie carries),
  // the user it logs in, and its issue time in seconds since the epoch. Ending a session
  // deletes its row; the cookie that names it then logs nobody in.

  // Records a new session; rows issued before `expiredBefore` are dropped on the way.
  // Returns the open failure or the refused write.
  Status BeginWebSession(const std::string& key, const std::string& user, int64_t issued,
                         int64_t expiredBefore) const;
  // True when the session `key` exists for `user` and was issued at or after `expiredBefore`.
  // Raises when the database cannot be opened (a session that cannot be checked admits nobody);
  // false when it cannot be read.
  bool IsWebSessionLive(const std::string& key, const std::string& user, int64_t expiredBefore) const;
  Status EndWebSession(const std::string& key) const;
  // Ends every session of the user.
  Status EndWebSessionsOf(const std::string& user) const;

  // The database's DataVersion now, read on the kept connection. Lets a reader reuse what it
  // made from an unchanged database. nullopt, so that the reader reads the database itself (and
  // fails as every read does when it cannot be opened), when no kept connection is open: none
  // has been opened yet, or the last open of the database failed, which lets it go; and when
  // the kept connection cannot read its version or no longer reads the file at the database's
  // path (the file removed, replaced, unreadable, or its directory moved or closed), which lets
  // it go too. Never raises.
  std::optional<DataVersion> CurrentDataVersion() const;

  // Start-up seeding: creates <home>/db, reads NMSServerIPs, protects and seeds the two
  // built-in groups and the default topology (left unchanged when present), fills the
  // device-name cache and the used device types, and reads the home-page monitor. A devices or
  // ports table of an older version gains its new columns. Raises.
  void PreInit();

 private:
  // Opens a connection for one operation; the first that opens also opens the keeper.
  base::Expected<Connection> open() const;
  Connection openOrRaise() const;
  void keepOneOpen() const;

  template <model::Described R>
  static bool isAllZero(const R& record) {
    bool zero = true;
    model::ForEachField<R>([&](const auto& field) { zero = zero && model::IsZeroValue(record.*field.member); });
    return zero;
  }

  // Migrates and inserts; returns the open failure or the refused write (see the top).
  template <model::Described R>
  Status insertMigrated(R& record) const;
  // Migrates and inserts; raises OpenError when the database cannot be opened.
  template <model::Described R>
  void insertMigratedOrRaise(R& record) const;
  template <model::Described R>
  void upsertMigrated(const R& record) const;

  std::string home_;
  std::string path_;
  SharedTables tables_;
  // A connection held open, idle, for the store's lifetime. While any connection is open, a
  // new one finds the write-ahead log's index in shared memory; when none is, each new one
  // rebuilds that index by reading and checksumming the whole log (up to its 4 MiB limit),
  // which made every trap and every API read pay for a log read whenever no other operation
  // happened to be running. It holds no transaction, so it never blocks a reader or a writer.
  mutable std::mutex keeperMu_;
  mutable std::unique_ptr<Connection> keeper_;  // guarded by keeperMu_
  mutable uint64_t keepersOpened_ = 0;          // guarded by keeperMu_
  // The file that keeper_ reads, as the path led to it when keeper_ was opened.
  mutable FileIdentity keeperFile_;  // guarded by keeperMu_
  // The connections of finished operations, for the next ones. As many as the workers of a
  // synchronisation run, which make most of the operations while it lasts.
  static constexpr size_t kIdleConnections = 8;
  mutable ConnectionPool pool_{kIdleConnections};
  // The file at the database's path, when this process may read it.
  std::optional<FileIdentity> readableFileAtPath() const;
};

}  // namespace xelb::store
