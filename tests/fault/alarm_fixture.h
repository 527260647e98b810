// A throw-away store in a temporary home, a registry over it with a recording notifier, and a
// log recorder: the fixture of the registry, trap handling and detection tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/alarm_definitions.h"
#include "fault/alarm_cache.h"
#include "store/store.h"

namespace xelb::fault::test {

// Keeps a copy of each alarm handed to Notify, in call order. The mutex lets a test read the list
// while another thread notifies.
class RecordingNotifier : public AlarmNotifier {
 public:
  void Notify(const model::Alarm& alarm) override {
    std::lock_guard lock(mu_);
    notified_.push_back(alarm);
  }
  std::vector<model::Alarm> Notified() const {
    std::lock_guard lock(mu_);
    return notified_;
  }
  // Takes no lock of its own: Notified() locks mu_ and returns a copy, and locking the
  // non-recursive mutex here as well would deadlock.
  std::vector<std::string> NotifiedIDs() const {
    std::vector<std::string> ids;
    for (const auto& alarm : Notified()) ids.push_back(alarm.ID);
    return ids;
  }

 private:
  mutable std::mutex mu_;
  std::vector<model::Alarm> notified_;
};

// Collects log lines while alive.
class LogRecorder {
 public:
  LogRecorder() {
    // The sink holds a bare `this`, so the destructor has to take it out before lines_ and mu_ go.
    base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogRecorder() { base::SetLogSink(nullptr); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines that contain `text`.
  int Count(std::string_view text) const {
    int count = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const auto& line : Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xelb-fault-XXXXXX").string();
    // mkdtemp writes the generated name over the X's, hence the modifiable string.
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(std::filesystem::path(path_) / "db");
  }
  ~TempHome() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class AlarmFixture : public ::testing::Test {
 protected:
  AlarmFixture() : store(home.Path()), registry(store, definitions, notifier) {
    // Runs after registry was built over definitions, which were still empty at that moment.
    definitions.LoadText("LinkDown,Link down,Major,Port\nOffline,Device offline,Critical,Device\n");
  }

  std::vector<model::Alarm> ActiveRows() const {
    std::vector<model::Alarm> rows;
    // The element type of `rows` selects the GetAll overload, and with it alarms or cleared
    // alarms.
    store.GetAll(rows);
    return rows;
  }
  std::vector<model::ClearedAlarm> ClearedRows() const {
    std::vector<model::ClearedAlarm> rows;
    store.GetAll(rows);
    return rows;
  }

  // Declaration order is construction order: store needs the path of home, and registry needs the
  // three members before it. Destruction runs in reverse, so the directory is removed last.
  TempHome home;
  store::Store store;
  config::AlarmDefinitions definitions;
  RecordingNotifier notifier;
  AlarmCache registry;
};

}  // namespace xelb::fault::test
