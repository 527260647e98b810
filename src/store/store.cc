#include "store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "base/go_format.h"
#include "base/log.h"
#include "config/settings.h"

namespace xelb::store {
namespace {

constexpr std::string_view kNmsGroupName = "NMS 服务器";
constexpr std::string_view kDeviceGroupID = "NMS 服务器_1";
constexpr std::string_view kPortGroupID = "NMS 服务器_2";

// The outcome of a write for the operations that return their failure, read before anything
// else runs on the connection. A key that already exists changes nothing and is no failure
// (callers rely on that); a database that refused the write (still locked after the busy wait,
// read-only, full, an I/O error) lost it, and the caller must hear of it instead of reporting
// the write as done. The failure is already logged with its statement.
Status writeOutcome(const Connection& connection, bool landed) {
  if (landed) return {};
  const int code = sqlite3_errcode(connection.handle()) & 0xff;  // the primary result code
  if (code == SQLITE_CONSTRAINT) return {};
  // A rollback after the failure can have cleared the connection's error.
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) {
    return base::Fail("the database did not take the write");
  }
  return base::Fail(sqlite3_errmsg(connection.handle()));
}

// Runs one write in a transaction of its own; see writeOutcome for what is a failure.
template <typename Write>
Status inTransaction(Connection& connection, Write write) {
  Transaction transaction(connection);
  return writeOutcome(connection, transaction.began() && write() && transaction.Commit());
}

// Whether the change of `user` (to `role`, or its deletion when `role` is nullopt) takes the Admin
// role from the last user who has it. Within the write's transaction; nullopt when the read
// failed.
std::optional<bool> takesLastAdmin(Connection& connection, const model::User& user,
                                   std::optional<std::string_view> role) {
  if (role == model::kAdminRole) return false;
  Statement statement(connection, R"(SELECT count(*) FILTER (WHERE "id" = ?), count(*) FILTER (WHERE "id" != ?))"
                                  R"( FROM "users" WHERE "role" = ?)");
  statement.Bind(1, std::string_view(user.ID));
  statement.Bind(2, std::string_view(user.ID));
  statement.Bind(3, model::kAdminRole);
  if (!statement.Next()) return std::nullopt;
  const bool isAdmin = statement.Int(0) > 0, otherAdmins = statement.Int(1) > 0;
  return isAdmin && !otherAdmins;
}

// Runs one change of a user unless it takes the Admin role from the last user who has it.
template <typename Write>
Status keepingAnAdmin(Connection& connection, const model::User& user, std::optional<std::string_view> role,
                      std::string_view refusal, Write write) {
  bool refused = false;
  Status written = inTransaction(connection, [&] {
    const std::optional<bool> lastAdmin = takesLastAdmin(connection, user, role);
    refused = lastAdmin.value_or(false);
    return lastAdmin == false && write();
  });
  if (refused) return base::Fail(std::string(refusal));
  return written;
}

std::vector<std::string> splitAtComma(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// The management-server addresses of the setting. An empty or blank entry (",127.0.0.1", a
// trailing comma) names no server: taken as an address it would select every port that has no
// address, on every device, as a port of the server itself.
std::vector<std::string> serverAddresses(const std::string& setting) {
  std::vector<std::string> addresses = splitAtComma(setting);
  const auto blanks = std::ranges::remove_if(addresses, isBlank);
  if (!blanks.empty()) {
    base::Logf("NMSServerIPs {} has {} empty entries, they are skipped", base::GoQuote(setting), blanks.size());
    addresses.erase(blanks.begin(), blanks.end());
  }
  return addresses;
}

// Now, local, with the calendar day moved back by `days` (same clock time; the local offset of
// the resulting day, so a change of summer time in between is respected).
model::Time localDaysAgo(int days) {
  const model::Time now = model::Time::Now();
  const std::time_t seconds = static_cast<std::time_t>(now.UnixSeconds());
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_mday -= days;
  local.tm_isdst = -1;
  return model::Time::LocalFromUnix(std::mktime(&local), now.Nanos());
}

}  // namespace

Store::Store(std::string home) { SetHome(home); }

void Store::SetHome(const std::string& home) {
  home_ = home;
  path_ = home + "/db/xelb.db";
  pool_.Clear();
  std::lock_guard lock(keeperMu_);
  keeper_.reset();
}

base::Expected<Connection> Store::open() const {
  std::optional<Connection> idle = pool_.Take(path_);
  base::Expected<Connection> connection = idle ? base::Expected<Connection>(std::move(*idle)) : pool_.Open(path_);
  // An idle connection also brings the keeper back when a failed open let it go meanwhile.
  if (connection) {
    keepOneOpen();
  } else {
    // The kept connection may still read the file that this open failed to reach; a version read
    // there must not vouch for a database that cannot be read (see CurrentDataVersion).
    std::lock_guard lock(keeperMu_);
    keeper_.reset();
  }
  return connection;
}

void Store::keepOneOpen() const {
  std::lock_guard lock(keeperMu_);
  if (keeper_) return;
  // Fails only when the file went away since the caller's open; the next operation tries again.
  auto keeper = Connection::Open(path_);
  std::optional<FileIdentity> file = readableFileAtPath();
  if (keeper && file) {
    keeper_ = std::make_unique<Connection>(std::move(*keeper));
    keeperFile_ = *file;
    ++keepersOpened_;
  }
}

std::optional<FileIdentity> Store::readableFileAtPath() const {
  return AccessibleFileAt(path_, /*writable=*/false);
}

std::optional<DataVersion> Store::CurrentDataVersion() const {
  // The kept connection goes on reading its file when the path no longer leads to it (the file
  // removed or replaced, its directory moved or closed) or the file became unreadable, and a
  // version read there would let a reader answer from a database that every operation has lost.
  // Those cases cost a stat here; any other failure to open the database lets the kept
  // connection go in open(). (Opening the database here instead would cost 100 us a call.)
  const std::optional<FileIdentity> file = readableFileAtPath();
  std::lock_guard lock(keeperMu_);
  if (!keeper_) return std::nullopt;
  if (file != keeperFile_) {
    keeper_.reset();
    return std::nullopt;
  }
  // data_version changes when another connection commits; the kept one never writes, so every
  // write of the program and of other processes counts.
  Statement statement(*keeper_, "PRAGMA data_version");
  if (!statement.Next()) return std::nullopt;
  return DataVersion{keepersOpened_, statement.Int(0)};
}

Connection Store::openOrRaise() const {
  auto connection = open();
  if (!connection) throw OpenError(connection.error().text);
  return std::move(*connection);
}

template <model::Described R>
Status Store::insertMigrated(R& record) const {
  auto connection = open();
  if (!connection) return std::unexpected(connection.error());
  Table<R>::Migrate(*connection);
  return inTransaction(*connection, [&] { return Table<R>::Insert(*connection, record); });
}

template <model::Described R>
void Store::insertMigratedOrRaise(R& record) const {
  Connection connection = openOrRaise();
  Table<R>::Migrate(connection);
  // A write the database refused is logged; these operations raise only when it cannot be opened.
  (void)inTransaction(connection, [&] { return Table<R>::Insert(connection, record); });
}

template <model::Described R>
void Store::upsertMigrated(const R& record) const {
  Connection connection = openOrRaise();
  Table<R>::Migrate(connection);
  Table<R>::Upsert(connection, record);
}

Status Store::AddDevice(const model::Device& device) const {
  model::Device copy = device;
  return insertMigrated(copy);
}

void Store::SaveDevice(const model::Device& device) const { upsertMigrated(device); }

void Store::GetDevice(const std::string& ip, model::Device& out) const {
  Connection connection = openOrRaise();
  Statement statement(connection, R"(SELECT * FROM "devices" WHERE "ip" = ? ORDER BY "devices"."ip" LIMIT 1)",
                      TableMayBeMissing{"devices"});
  statement.Bind(1, std::string_view(ip));
  std::vector<model::Device> rows;
  Table<model::Device>::ReadRows(statement, rows);
  out = rows.empty() ? model::Device{} : rows.front();
}

Status Store::GetDeviceByIP(model::Device& out, const std::string& ip) const {
  (void)GetObjWhere(out, model::Device{.IP = ip});
  if (out.IP.empty()) return base::Fail("Not find");
  return {};
}

void Store::SearchDevices(std::vector<model::Device>& out, const std::string& groupID, const std::string& type,
                          const std::string& ip, const std::string& name) const {
  Connection connection = openOrRaise();
  Statement statement(connection,
                      R"(SELECT * FROM "devices" WHERE ("name" LIKE ?) AND ("ip" LIKE ?) AND ("type" LIKE ?))"
                      R"( AND ("group_id" LIKE ?))", TableMayBeMissing{"devices"});
  int index = 1;
  for (const std::string* text : {&name, &ip, &type, &groupID}) statement.Bind(index++, "%" + *text + "%");
  Table<model::Device>::ReadRows(statement, out);
}

base::Expected<int64_t> Store::GetDeviceCount() const {
  auto connection = open();
  if (!connection) return std::unexpected(connection.error());
  Statement statement(*connection, R"(SELECT count(*) FROM "devices")", TableMayBeMissing{"devices"});
  return statement.Next() ? statement.Int(0) : 0;
}

namespace {

// The links that the device reported go with it. The links that other devices report to it stay:
// the cable is still there and its far end is still seen, now as a neighbour outside the
// inventory (its next synchronisation would say the same).
bool forgetLinksOf(Connection& connection, const std::string& ip) {
  std::vector<model::LldpLink> reported;
  // No links table yet means no links.
  Table<model::LldpLink>::SelectWhere(connection, model::LldpLink{.LocalDeviceIP = ip}, reported, false);
  for (const model::LldpLink& link : reported) {
    if (!Table<model::LldpLink>::DeleteRow(connection, link)) return false;
  }
  std::vector<model::LldpLink> toIt;
  Table<model::LldpLink>::SelectWhere(connection, model::LldpLink{.RemoteDeviceIP = ip}, toIt, false);
  for (model::LldpLink& link : toIt) {
    link.RemoteDeviceIP.clear();
    link.RemotePortRef.clear();
    if (!Table<model::LldpLink>::UpdateRow(connection, link)) return false;
  }
  return true;
}

}  // namespace

std::optional<model::ResourceError> Store::DeleteDevice(const model::Device& device) const {
  if (device.IP.empty()) return model::ResourceError{2, "Invalid identifire"};
  if (tables_.ProtectedID.contains(device.IP)) return model::ResourceError{1, "Protected Resource"};
  // One transaction: a writer that stores ports only while their device is stored
  // (SaveAllWhileDeviceStored) then either comes before it, and its ports go too, or after it,
  // and writes nothing.
  Connection connection = openOrRaise();
  Transaction transaction(connection);
  if (!transaction.began()) return std::nullopt;  // refused after the busy wait; logged
  std::vector<model::Port> ports;
  // No ports table yet means no ports.
  Table<model::Port>::SelectWhere(connection, model::Port{.DeviceIP = device.IP}, ports, false);
  bool deleted = true;
  for (const model::Port& port : ports) deleted = deleted && Table<model::Port>::DeleteRow(connection, port);
  deleted = deleted && forgetLinksOf(connection, device.IP);
  deleted = deleted && Table<model::Device>::DeleteRow(connection, device);
  if (deleted) transaction.Commit();
  return std::nullopt;
}

std::vector<std::string> Store::GetAllUsedDeviceType() const {
  return {tables_.AllUsedDeviceType.begin(), tables_.AllUsedDeviceType.end()};
}

void Store::SavePort(const model::Port& port) const { upsertMigrated(port); }

void Store::GetPortsOf(std::vector<model::Port>& out, const std::string& deviceIP) const {
  GetAllWhere(out, model::Port{.DeviceIP = deviceIP});
}

Status Store::AddGroup(const model::Group& group) const {
  model::Group copy = group;
  return insertMigrated(copy);
}

void Store::SearchGroup(std::vector<model::Group>& out, int64_t type, const std::string& name) const {
  Connection connection = openOrRaise();
  std::string sql = R"(SELECT * FROM "groups" WHERE ("name" LIKE ?))";
  if (type != 0) sql += R"( AND ("type" = ?))";
  Statement statement(connection, sql, TableMayBeMissing{"groups"});
  statement.Bind(1, "%" + name + "%");
  if (type != 0) statement.Bind(2, type);
  Table<model::Group>::ReadRows(statement, out);
}

void Store::AddTopo(const model::Topo& topo) const {
  model::Topo copy = topo;
  insertMigratedOrRaise(copy);
}

void Store::SaveOrUpdateBGPPeer(const model::BgpPeer& peer) const { upsertMigrated(peer); }

Status Store::AddUser(model::User& user) const {
  user.ID = user.Name;
  user.CreateTime = model::Time::Now();
  user.PUT = user.CreateTime;
  return insertMigrated(user);
}

Status Store::UpdateUserKeepingAnAdmin(const model::User& user) const {
  Connection connection = openOrRaise();
  if (Table<model::User>::KeyIsEmpty(user)) return {};
  return keepingAnAdmin(connection, user, user.Role, "The last Admin cannot be demoted: make another user Admin first",
                        [&] { return Table<model::User>::UpsertRow(connection, user); });
}

Status Store::DeleteUserKeepingAnAdmin(const model::User& user) const {
  Connection connection = openOrRaise();
  if (Table<model::User>::KeyIsEmpty(user)) return {};
  return keepingAnAdmin(connection, user, std::nullopt, "The last Admin cannot be deleted: make another user Admin first",
                        [&] { return Table<model::User>::DeleteRow(connection, user); });
}

void Store::SaveAlarm(const model::Alarm& alarm) const { upsertMigrated(alarm); }

void Store::SaveClearedAlarm(const model::ClearedAlarm& alarm) const {
  model::ClearedAlarm copy = alarm;
  insertMigratedOrRaise(copy);
}

std::vector<model::ClearedAlarm> Store::GetLastNDaysClearedAlarms(int days) const {
  Connection connection = openOrRaise();
  Statement statement(connection, R"(SELECT * FROM "cleared_alarms" WHERE ("create_time" > ?))",
                      TableMayBeMissing{"cleared_alarms"});
  statement.Bind(1, localDaysAgo(std::min(days, kMaxLastNDays)));
  std::vector<model::ClearedAlarm> alarms;
  Table<model::ClearedAlarm>::ReadRows(statement, alarms);
  return alarms;
}

std::vector<model::ClearedAlarm> Store::GetClearedAlarmsSince(const model::Time& since) const {
  Connection connection = openOrRaise();
  Statement statement(connection, R"(SELECT * FROM "cleared_alarms" WHERE ("clear_time" >= ?))",
                      TableMayBeMissing{"cleared_alarms"});
  statement.Bind(1, since);
  std::vector<model::ClearedAlarm> alarms;
  Table<model::ClearedAlarm>::ReadRows(statement, alarms);
  return alarms;
}

Status Store::SaveAlarmNotiUser(const model::AlarmNotiUser& user) const {
  if (user.ID.empty()) return base::Fail("The recipient is empty: give an e-mail address or a WeChat user ID");
  auto connection = open();
  if (!connection) return std::unexpected(connection.error());
  using Users = Table<model::AlarmNotiUser>;
  Users::Migrate(*connection);
  model::AlarmNotiUser copy = user;
  bool registered = false;
  Status written = inTransaction(*connection, [&] {
    const int64_t existing = Users::CountKey(*connection, copy);
    registered = existing > 0;
    return existing == 0 && Users::Insert(*connection, copy);
  });
  if (registered) return base::Fail(fmt::format("{} is already registered for service {}", user.ID, user.Service));
  return written;
}

void Store::DeleteAlarmNotiUser(const std::string& id, std::optional<int64_t> service) const {
  Connection connection = openOrRaise();
  Transaction transaction(connection);
  if (!transaction.began()) return;
  std::string sql = R"(DELETE FROM "alarm_noti_users" WHERE ("id" = ?))";
  if (service) sql += R"( AND ("service" = ?))";
  Statement statement(connection, sql, TableMayBeMissing{"alarm_noti_users"});
  statement.Bind(1, std::string_view(id));
  if (service) statement.Bind(2, *service);
  if (statement.Run()) transaction.Commit();
}

std::vector<std::string> Store::getNotiUsers(int64_t service) const {
  Connection connection = openOrRaise();
  Statement statement(connection, R"(SELECT * FROM "alarm_noti_users" WHERE ("service" = ?))",
                      TableMayBeMissing{"alarm_noti_users"});
  statement.Bind(1, service);
  std::vector<model::AlarmNotiUser> users;
  Table<model::AlarmNotiUser>::ReadRows(statement, users);
  std::vector<std::string> ids;
  for (const model::AlarmNotiUser& user : users) ids.push_back(user.ID);
  return ids;
}

Status Store::AddMailServer(model::MailServer& server) const { return insertMigrated(server); }
Status Store::AddWechatServer(model::WechatServer& server) const { return insertMigrated(server); }

namespace {

// Row 1 takes all the given settings, whether it existed or not.
template <typename Server>
Status storeAsRowOne(base::Expected<Connection> connection, Server& server) {
  if (!connection) return std::unexpected(connection.error());
  server.ID = 1;
  Table<Server>::Migrate(*connection);
  return writeOutcome(*connection, Table<Server>::Upsert(*connection, server));
}

}  // namespace

Status Store::AddOrUpdateMailServer(model::MailServer& server) const { return storeAsRowOne(open(), server); }
Status Store::AddOrUpdateWechatServer(model::WechatServer& server) const { return storeAsRowOne(open(), server); }

std::optional<model::PortMonitor> Store::getRTPMHomePage() {
  Connection connection = openOrRaise();
  Statement statement(connection, R"(SELECT * FROM "port_monitors" WHERE ("type" = ?))",
                      TableMayBeMissing{"port_monitors"});
  statement.Bind(1, model::kRTPMHomePage);
  std::vector<model::PortMonitor> monitors;
  Table<model::PortMonitor>::ReadRows(statement, monitors);
  if (!monitors.empty()) tables_.SetDefaultRTPMHomePage(monitors.front());
  return tables_.DefaultRTPMHomePage();
}

Status Store::SaveRTPMHomePage() const {
  std::optional<model::PortMonitor> monitor = tables_.DefaultRTPMHomePage();
  auto connection = open();
  if (!connection) return std::unexpected(connection.error());
  if (!monitor) return {};
  Table<model::PortMonitor>::Migrate(*connection);
  return inTransaction(*connection, [&] { return Table<model::PortMonitor>::Insert(*connection, *monitor); });
}

namespace {

constexpr const char* kCreateWebSessions =
    R"(CREATE TABLE IF NOT EXISTS "web_sessions" ("key" text PRIMARY KEY, "user" text NOT NULL, )"
    R"("issued" integer NOT NULL))";

// Runs one statement that binds one text, as a write of its own.
Status writeWebSessions(base::Expected<Connection> connection, const std::string& sql, const std::string& text) {
  if (!connection) return std::unexpected(connection.error());
  if (!connection->Exec(kCreateWebSessions)) return writeOutcome(*connection, false);
  return inTransaction(*connection, [&] {
    Statement statement(*connection, sql);
    statement.Bind(1, text);
    return statement.Run();
  });
}

}  // namespace

Status Store::BeginWebSession(const std::string& key, const std::string& user, int64_t issued,
                              int64_t expiredBefore) const {
  base::Expected<Connection> connection = open();
  if (!connection) return std::unexpected(connection.error());
  if (!connection->Exec(kCreateWebSessions)) return writeOutcome(*connection, false);
  return inTransaction(*connection, [&] {
    Statement prune(*connection, R"(DELETE FROM "web_sessions" WHERE "issued" < ?)");
    prune.Bind(1, expiredBefore);
    Statement insert(*connection, R"(INSERT INTO "web_sessions" ("key", "user", "issued") VALUES (?, ?, ?))");
    insert.Bind(1, key);
    insert.Bind(2, user);
    insert.Bind(3, issued);
    return prune.Run() && insert.Run();
  });
}

bool Store::IsWebSessionLive(const std::string& key, const std::string& user, int64_t expiredBefore) const {
  Connection connection = openOrRaise();
  if (!connection.Exec(kCreateWebSessions)) return false;
  Statement statement(connection,
                      R"(SELECT 1 FROM "web_sessions" WHERE "key" = ? AND "user" = ? AND "issued" >= ?)");
  statement.Bind(1, key);
  statement.Bind(2, user);
  statement.Bind(3, expiredBefore);
  return statement.Next();
}

Status Store::EndWebSession(const std::string& key) const {
  return writeWebSessions(open(), R"(DELETE FROM "web_sessions" WHERE "key" = ?)", key);
}

Status Store::EndWebSessionsOf(const std::string& user) const {
  return writeWebSessions(open(), R"(DELETE FROM "web_sessions" WHERE "user" = ?)", user);
}

namespace {

constexpr const char* kInitialPasswordColumn =
    R"(SELECT 1 FROM pragma_table_info('users') WHERE "name" = 'must_change_password')";

bool hasInitialPasswordColumn(Connection& connection) {
  Statement column(connection, kInitialPasswordColumn);
  return column.Next();
}

// The users table with the column that marks an initial password; false when it cannot be made.
bool withInitialPasswordColumn(Connection& connection) {
  if (!Table<model::User>::Migrate(connection)) return false;
  if (hasInitialPasswordColumn(connection)) return true;
  // Another connection may add it at the same moment: then this one finds it added.
  return connection.Exec(R"(ALTER TABLE "users" ADD COLUMN "must_change_password" integer NOT NULL DEFAULT 0)") ||
         hasInitialPasswordColumn(connection);
}

}  // namespace

Status Store::SetUserPassword(const std::string& id, const std::string& verifier, bool initial) const {
  base::Expected<Connection> connection = open();
  if (!connection) return std::unexpected(connection.error());
  if (!withInitialPasswordColumn(*connection) || !connection->Exec(kCreateWebSessions)) {
    return writeOutcome(*connection, false);
  }
  bool found = false;
  Status written = inTransaction(*connection, [&] {
    Statement update(*connection, R"(UPDATE "users" SET "passwd" = ?, "must_change_password" = ? WHERE "id" = ?)");
    update.Bind(1, std::string_view(verifier));
    update.Bind(2, initial);
    update.Bind(3, std::string_view(id));
    if (!update.Run()) return false;
    found = connection->Changes() > 0;
    if (!found) return true;  // nothing to end either
    Statement end(*connection, R"(DELETE FROM "web_sessions" WHERE "user" = ?)");
    end.Bind(1, std::string_view(id));
    return end.Run();
  });
  if (!written) return written;
  if (!found) return base::Fail(fmt::format("No user named {:?}", id));
  return {};
}

Status Store::MarkInitialPassword(const std::string& id) const {
  base::Expected<Connection> connection = open();
  if (!connection) return std::unexpected(connection.error());
  if (!withInitialPasswordColumn(*connection)) return writeOutcome(*connection, false);
  return inTransaction(*connection, [&] {
    Statement mark(*connection,
                   R"(UPDATE "users" SET "must_change_password" = 1 WHERE "id" = ? AND "must_change_password" = 0)");
    mark.Bind(1, std::string_view(id));
    return mark.Run();
  });
}

bool Store::HasInitialPassword(const std::string& id) const {
  base::Expected<Connection> connection = open();
  if (!connection || !hasInitialPasswordColumn(*connection)) return false;
  Statement read(*connection, R"(SELECT "must_change_password" FROM "users" WHERE "id" = ?)");
  read.Bind(1, std::string_view(id));
  return read.Next() && read.Int(0) != 0;
}

std::map<std::string, std::string> Store::GetAllDeviceNames() const { return tables_.deviceNameCache.Snapshot(); }

void Store::PreInit() {
  // rwxrw-rw- before the umask; an existing directory or a failure is left to the open below.
  ::mkdir((home_ + "/db").c_str(), 0766);

  std::string servers = config::GetSetting("NMSServerIPs").value_or("");
  if (servers.empty()) {
    base::Logf("No {} config, will use default: {}", "NMSServerIPs", "127.0.0.1");
    servers = "127.0.0.1";
  }
  tables_.NMSServerIPs = serverAddresses(servers);

  {
    Connection connection = openOrRaise();
    Table<model::Group>::Migrate(connection);
    tables_.ProtectedID.insert(std::string(kDeviceGroupID));
    (void)inTransaction(connection, [&] {
      return Table<model::Group>::InsertIfMissing(
          connection, {.ID = std::string(kDeviceGroupID), .Name = std::string(kNmsGroupName), .Type = model::kDeviceGroup});
    });
    tables_.ProtectedID.insert(std::string(kPortGroupID));
    (void)inTransaction(connection, [&] {
      return Table<model::Group>::InsertIfMissing(
          connection, {.ID = std::string(kPortGroupID), .Name = std::string(kNmsGroupName), .Type = model::kPortGroup});
    });
    Table<model::Topo>::Migrate(connection);
    Table<model::TrapUser>::Migrate(connection);
    (void)inTransaction(connection, [&] {
      return Table<model::Topo>::InsertIfMissing(connection, {.ID = "default", .Name = "全拓扑"});
    });
    // The device updates (API, synchronisation, offline detection) write every column without
    // migrating: a table of an older version gains its new columns here, before any of them runs.
    Table<model::Device>::MigrateExisting(connection);
    // The port updates (API, status detection) write every column without migrating too.
    Table<model::Port>::MigrateExisting(connection);
  }

  std::vector<model::Device> devices;
  GetAll(devices);
  for (const model::Device& device : devices) {
    tables_.deviceNameCache.Set(device.IP, device.Name);
    tables_.AllUsedDeviceType.insert(device.Type);
  }
  getRTPMHomePage();
}

}  // namespace xelb::store
