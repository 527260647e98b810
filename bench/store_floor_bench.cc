// The floor of the database work of one synchronisation run: what the run must at least do in
// SQLite for each device, with nothing of the store around it. The store opens a connection per
// operation, builds records, migrates and checks the device in the port transaction; none of
// that is here. Every connection stays open, every statement is prepared once, all values are
// bound, and the database is the server's: the same file layout, pragmas and tables.
//
//   xelb_store_floor_bench DEVICES PORTS [THREADS]
//
// In a fresh temporary directory the tables are made through the store itself (untimed), so their
// columns, key and index are the server's, and DEVICES devices are seeded (untimed). Then two
// timed passes, each doing per device:
//   - UPDATE the device row, every column a synchronisation writes (its own commit, as the
//     server's device update is a transaction of its own);
//   - SELECT the device's ports by device_ip, reading every column;
//   - BEGIN IMMEDIATE, PORTS upserts of every column of a port, COMMIT.
// "insert": the ports are not stored yet (the first synchronisation of a device); "update": they
// are (every scheduled run after it). THREADS > 1 splits the devices over that many threads,
// each with a connection of its own, as the server's synchronisation workers do: SQLite lets one
// writer in at a time, and this shows what waiting for it costs.
//
// Prints insert_seconds, insert_cpu_seconds, update_seconds, update_cpu_seconds (wall time and the
// process's user+system CPU of each pass), and the rows read and the statements that failed as a
// check that the work was done.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/device.h"
#include "model/port.h"
#include "store/store.h"

namespace {

using namespace xelb;

// The columns of the two tables as the store creates them, key first in the statements below.
// Checked against the tables the store made, so that a new column is not silently left out.
const std::vector<std::string_view> kDeviceColumns = {
    "ip", "type", "vendor", "o_id", "desc", "status", "create_time", "sync_time", "up_time", "location", "contract",
    "services", "name", "community", "snmp_port", "group_id", "online", "image", "label", "monitor", "detect_type",
    "bgp_local_as", "alias", "snmp_version", "snmp_user", "auth_proto", "auth_key", "priv_proto", "priv_key",
    "snmp_context", "sync_ok_time"};
const std::vector<std::string_view> kPortColumns = {
    "index", "id", "ip", "mac", "name", "descr", "descr_x", "usefull_speed", "speed", "low_bits", "mtu",
    "admin_status", "oper_status", "create_time", "sync_time", "device_ip", "device_name", "removed", "removed_time",
    "monitor", "group_id", "high_speed"};

constexpr std::string_view kZeroTime = "0001-01-01 00:00:00+00:00";

// The temporary home, removed when the program ends early too: a database of many devices is large.
std::string temporaryHome;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "xelb_store_floor_bench: %s\n", what.c_str());
  if (!temporaryHome.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryHome, ignored);
  }
  std::exit(1);
}

void check(sqlite3* db, int status, std::string_view what) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW)
    die(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The store's busy handler (src/store/sqlite.cc): retry every millisecond for up to 5 s, so that
// the threads wait for the write lock as the server's workers do, not in SQLite's growing sleeps.
int retryBusy(void* state, int attempt) {
  auto& since = *static_cast<std::chrono::steady_clock::time_point*>(state);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) since = now;
  if (now - since >= std::chrono::milliseconds(store::kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// One connection opened as the store opens its connections (flags, busy handler, pragmas of
// useWriteAheadLog), with the statements of a synchronisation prepared once.
struct Connection {
  sqlite3* db = nullptr;
  std::chrono::steady_clock::time_point busySince;
  sqlite3_stmt* updateDevice = nullptr;
  sqlite3_stmt* selectPorts = nullptr;
  sqlite3_stmt* upsertPort = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;

  explicit Connection(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      die("cannot open " + path);
    sqlite3_busy_handler(db, &retryBusy, &busySince);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec("PRAGMA journal_size_limit=4194304");

    std::string assignments, portColumns, placeholders, portAssignments;
    for (size_t i = 1; i < kDeviceColumns.size(); ++i)
      assignments += (i > 1 ? "," : "") + quote(kDeviceColumns[i]) + " = ?";
    updateDevice = prepare("UPDATE \"devices\" SET " + assignments + " WHERE \"ip\" = ?");
    selectPorts = prepare("SELECT * FROM \"ports\" WHERE \"device_ip\" = ?");
    for (std::string_view column : kPortColumns) {
      portColumns += (portColumns.empty() ? "" : ",") + quote(column);
      placeholders += placeholders.empty() ? "?" : ",?";
      // The server's update of a stored port writes every column but the key.
      if (column != "id")
        portAssignments += (portAssignments.empty() ? "" : ",") + quote(column) + " = excluded." + quote(column);
    }
    // One statement per port whether it is stored or not. The store's own form (UPDATE, and when
    // it changed no row a count and an INSERT) costs the same for a stored port and more for a
    // new one, so this is the floor of both.
    upsertPort = prepare("INSERT INTO \"ports\" (" + portColumns + ") VALUES (" + placeholders +
                         ") ON CONFLICT(\"id\") DO UPDATE SET " + portAssignments);
    // IMMEDIATE, as the store begins every write: the write lock is taken (or waited for) at once.
    begin = prepare("BEGIN IMMEDIATE");
    commit = prepare("COMMIT");
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (sqlite3_stmt* stmt : {updateDevice, selectPorts, upsertPort, begin, commit}) sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

  static std::string quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

  void exec(const std::string& sql) { check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql); }

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    check(db, sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), sql);
    return stmt;
  }
};

// Steps a statement to its end and resets it; false when it failed (counted by the caller).
bool run(sqlite3_stmt* stmt) {
  int status;
  while ((status = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  sqlite3_reset(stmt);
  return status == SQLITE_DONE;
}

void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string address(int device) {
  const uint32_t a = (127u << 24) + (1u << 16) + 1 + static_cast<uint32_t>(device);
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

// Now in the store's text form, "2026-01-02 03:04:05.123456789+00:00": a synchronisation writes
// the time of each device.
std::string storedNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[48];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%09ld+00:00", now.tv_nsec);
  return text;
}

// The device's non-key columns (from parameter 1) as a synchronisation of the scale agent
// leaves them: the system group read, the inventory's own fields kept.
void bindDevice(sqlite3_stmt* stmt, int device, const std::string& now) {
  const std::string name = "sim" + std::to_string(device + 1);
  const std::string_view texts[] = {
      "Linux", "", ".1.3.6.1.4.1.8072.3.2.10", "Linux scale-agent 6.1.0-simulated x86_64", "", now, now, "123456",
      "scale lab", "ops@example.test", "72", name, "public", "", ""};
  int index = 1;
  for (std::string_view text : texts) bindText(stmt, index++, text);  // type .. group_id
  sqlite3_bind_int64(stmt, index++, 1);                                // online
  bindText(stmt, index++, "linux.png");                                // image
  bindText(stmt, index++, "");                                         // label
  sqlite3_bind_int64(stmt, index++, 1);                                // monitor
  bindText(stmt, index++, "");                                         // detect_type
  sqlite3_bind_int64(stmt, index++, 0);                                // bgp_local_as
  for (int i = 0; i < 8; ++i) bindText(stmt, index++, "");             // alias .. snmp_context
  bindText(stmt, index++, now);                                        // sync_ok_time
}

// Every column of port `port` of the device, as the scale agent reports it.
void bindPort(sqlite3_stmt* stmt, const std::string& ip, const std::string& name, int device, int port,
              const std::string& now) {
  const std::string id = ip + ":" + std::to_string(port), ifName = "eth" + std::to_string(port);
  char mac[24];
  std::snprintf(mac, sizeof mac, "2:%x:%x:0:%x:%x", (device >> 8) & 255, device & 255, (port >> 8) & 255,
                port & 255);
  sqlite3_bind_int64(stmt, 1, port);                              // index
  bindText(stmt, 2, id);                                          // id
  bindText(stmt, 3, port == 1 ? std::string_view(ip) : "");       // ip
  bindText(stmt, 4, mac);                                         // mac
  bindText(stmt, 5, ifName);                                      // name
  bindText(stmt, 6, ifName);                                      // descr
  bindText(stmt, 7, "");                                          // descr_x
  sqlite3_bind_int64(stmt, 8, 0);                                 // usefull_speed
  sqlite3_bind_int64(stmt, 9, 1000000000);                        // speed
  bindText(stmt, 10, "");                                         // low_bits
  sqlite3_bind_int64(stmt, 11, 1500);                             // mtu
  sqlite3_bind_int64(stmt, 12, 1);                                // admin_status
  sqlite3_bind_int64(stmt, 13, port % 5 == 0 ? 2 : 1);            // oper_status
  bindText(stmt, 14, now);                                        // create_time
  bindText(stmt, 15, now);                                        // sync_time
  bindText(stmt, 16, ip);                                         // device_ip
  bindText(stmt, 17, name);                                       // device_name
  sqlite3_bind_int64(stmt, 18, 0);                                // removed
  bindText(stmt, 19, kZeroTime);                                  // removed_time
  sqlite3_bind_int64(stmt, 20, 0);                                // monitor
  bindText(stmt, 21, "");                                         // group_id
  sqlite3_bind_int64(stmt, 22, 1000);                             // high_speed
}

struct Counts {
  int64_t rowsRead = 0;
  int64_t failed = 0;
  uint64_t bytesRead = 0;  // summed so that the reads are not only steps
};

// What a synchronisation of devices [first, last) minimally does in the database.
Counts syncDevices(Connection& c, int first, int last, int ports) {
  Counts counts;
  for (int device = first; device < last; ++device) {
    const std::string ip = address(device), name = "sim" + std::to_string(device + 1), now = storedNow();

    bindDevice(c.updateDevice, device, now);
    bindText(c.updateDevice, static_cast<int>(kDeviceColumns.size()), ip);
    counts.failed += !run(c.updateDevice);

    bindText(c.selectPorts, 1, ip);
    int status;
    while ((status = sqlite3_step(c.selectPorts)) == SQLITE_ROW) {
      ++counts.rowsRead;
      const int columns = sqlite3_column_count(c.selectPorts);
      for (int column = 0; column < columns; ++column) {
        if (sqlite3_column_type(c.selectPorts, column) == SQLITE_INTEGER) {
          counts.bytesRead += static_cast<uint64_t>(sqlite3_column_int64(c.selectPorts, column)) & 1;
        } else {
          (void)sqlite3_column_text(c.selectPorts, column);
          counts.bytesRead += sqlite3_column_bytes(c.selectPorts, column);
        }
      }
    }
    counts.failed += status != SQLITE_DONE;
    sqlite3_reset(c.selectPorts);

    if (!run(c.begin)) {
      ++counts.failed;
      continue;
    }
    bool written = true;
    for (int port = 1; port <= ports && written; ++port) {
      bindPort(c.upsertPort, ip, name, device, port, now);
      written = run(c.upsertPort);
    }
    if (written && run(c.commit)) continue;
    ++counts.failed;
    sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return counts;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One timed pass over all devices, split over the connections' threads.
void pass(const char* label, std::vector<std::unique_ptr<Connection>>& connections, int devices, int ports) {
  const int threads = static_cast<int>(connections.size());
  std::vector<Counts> counts(threads);
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      counts[t] = syncDevices(*connections[t], devices * t / threads, devices * (t + 1) / threads, ports);
    });
  }
  for (std::thread& thread : running) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;
  Counts total;
  for (const Counts& c : counts) {
    total.rowsRead += c.rowsRead;
    total.failed += c.failed;
    total.bytesRead += c.bytesRead;
  }
  std::printf("%s_seconds %.3f\n%s_cpu_seconds %.3f\n%s_port_rows_read %lld\n%s_failed %lld\n", label, seconds,
              label, cpu, label, static_cast<long long>(total.rowsRead), label, static_cast<long long>(total.failed));
  std::fflush(stdout);
}

// The tables' columns as the database has them, in order.
std::vector<std::string> columnsOf(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns;
  sqlite3_stmt* stmt = nullptr;
  check(db, sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &stmt, nullptr), table);
  while (sqlite3_step(stmt) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  return columns;
}

void expectColumns(sqlite3* db, const std::string& table, const std::vector<std::string_view>& expected) {
  const std::vector<std::string> actual = columnsOf(db, table);
  if (std::vector<std::string_view>(actual.begin(), actual.end()) != expected)
    die("the store's " + table + " table has other columns than this program writes: update it");
}

// The store makes the tables, their key and the ports_device_ip index, then the rows are
// removed; then DEVICES devices as an inventory has them before their first synchronisation.
void prepareDatabase(const std::string& home, int devices) {
  {
    store::Store store(home);
    const model::Device device{.IP = "192.0.2.1"};
    const model::Port port{.ID = "192.0.2.1:1", .DeviceIP = "192.0.2.1"};
    store.SaveDevice(device);
    store.SavePort(port);
    store.DeleteObj(port);
    store.DeleteObj(device);
  }
  Connection c(home + "/db/xelb.db");
  expectColumns(c.db, "devices", kDeviceColumns);
  expectColumns(c.db, "ports", kPortColumns);
  // The same columns in the same order as the UPDATE's parameters: the non-key ones, then "ip".
  std::string columns, placeholders;
  for (size_t i = 1; i <= kDeviceColumns.size(); ++i) {
    columns += (i > 1 ? "," : "") + Connection::quote(kDeviceColumns[i % kDeviceColumns.size()]);
    placeholders += i > 1 ? ",?" : "?";
  }
  sqlite3_stmt* insert = c.prepare("INSERT INTO \"devices\" (" + columns + ") VALUES (" + placeholders + ")");
  const std::string now = storedNow();
  c.exec("BEGIN");
  for (int device = 0; device < devices; ++device) {
    bindDevice(insert, device, now);
    bindText(insert, static_cast<int>(kDeviceColumns.size()), address(device));
    if (!run(insert)) die(std::string("seeding the devices: ") + sqlite3_errmsg(c.db));
  }
  c.exec("COMMIT");
  sqlite3_finalize(insert);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: xelb_store_floor_bench DEVICES PORTS [THREADS]\n");
    return 2;
  }
  const int devices = std::atoi(argv[1]), ports = std::atoi(argv[2]), threads = argc > 3 ? std::atoi(argv[3]) : 1;
  if (devices < 1 || ports < 0 || threads < 1) die("DEVICES and THREADS must be at least 1, PORTS at least 0");

  std::string pattern = (std::filesystem::temp_directory_path() / "xelb-store-floor-XXXXXX").string();
  if (!mkdtemp(pattern.data())) die("cannot make a temporary directory");
  const std::string home = pattern;
  temporaryHome = home;
  std::filesystem::create_directory(home + "/db");
  prepareDatabase(home, devices);

  std::vector<std::unique_ptr<Connection>> connections;
  for (int t = 0; t < threads; ++t) connections.push_back(std::make_unique<Connection>(home + "/db/xelb.db"));
  std::printf("devices %d\nports %d\nthreads %d\nsqlite %s\n", devices, ports, threads, sqlite3_libversion());
  pass("insert", connections, devices, ports);
  pass("update", connections, devices, ports);
  connections.clear();
  std::filesystem::remove_all(home);
  return 0;
}
