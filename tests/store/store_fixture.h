// A store in a fresh temporary home (with its db directory), and raw access to the database
// file through the SQLite C API, independent of the store's own layer.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "store/store.h"

namespace xelb::store {

class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/xelb-store-XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directory(home_ + "/db");
    store_.SetHome(home_);
    base::SetLogSink([this](std::string_view line) { logs_.emplace_back(line); });
  }
  void TearDown() override {
    base::SetLogSink(nullptr);
    std::filesystem::remove_all(home_);
  }

  // Rows of a query as texts (NULL as "NULL"), columns joined by "|".
  std::vector<std::string> Query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(store_.DatabasePath().c_str(), &db);
    std::vector<std::string> rows;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int count, char** values, char**) {
          std::string row;
          for (int i = 0; i < count; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
  }
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(store_.DatabasePath().c_str(), &db);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  bool Logged(std::string_view text) const {
    for (const std::string& line : logs_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::string home_;
  Store store_;
  std::vector<std::string> logs_;
};

}  // namespace xelb::store
