// A store in a fresh temporary home, a recording fake SNMP client, a catalogue that knows the
// net-snmp agent, and the log lines written meanwhile (without their time prefix).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "catalog/device_types.h"
#include "model/device.h"
#include "model/json.h"
#include "model/port.h"
#include "resource/device_sync.h"
#include "snmp/fake_client.h"
#include "store/store.h"

namespace xelb::resource {

inline constexpr const char* kLinuxOID = ".1.3.6.1.4.1.8072.3.2.10";

// A record (or list of records) in its JSON form, for whole-record comparisons.
template <typename R>
std::string AsText(const R& record) {
  return model::ToJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class ResourceTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/xelb-resource-XXXXXX";
    home_ = mkdtemp(pattern);
    std::filesystem::create_directory(home_ + "/db");
    store_.SetHome(home_);
    logs_.clear();
    catalogue_.AddRows(std::string(kLinuxOID) + ",Linux,linux.png\n");
    base::SetLogSink([this](std::string_view line) {
      std::string text(line.substr(std::min<size_t>(line.size(), base::LogPrefix({}).size())));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::lock_guard lock(logMu_);
      logs_.push_back(text);
    });
  }
  void TearDown() override {
    sync_.WaitForRunningSyncs();
    base::SetLogSink(nullptr);
    std::filesystem::remove_all(home_);
  }

  std::vector<std::string> Logs() {
    std::lock_guard lock(logMu_);
    return logs_;
  }
  bool Logged(const std::string& line) {
    auto logs = Logs();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  // What an agent would answer for its identity.
  static model::Device Identity(const std::string& ip, const std::string& name) {
    model::Device device;
    device.IP = ip;
    device.Name = name;
    device.OId = kLinuxOID;
    device.Type = "Linux";
    device.Desc = "Linux test 6.1";
    device.UpTime = "12345";
    device.Contract = "ops@example.test";
    device.Location = "lab";
    device.Services = "72";
    return device;
  }
  // An interface as the interfaces table reader gives it.
  static model::Port Interface(int64_t index, const std::string& name) {
    model::Port port;
    port.Index = index;
    port.Name = name;
    port.Descr = name;
    port.Mac = "0:c:29:a:0:" + std::to_string(index);
    port.Mtu = 1500;
    port.Speed = 10000000;
    port.AdminStatus = 1;
    port.OperStatus = 1;
    return port;
  }

  std::vector<model::Port> PortsOf(const std::string& ip) {
    std::vector<model::Port> ports;
    store_.GetPortsOf(ports, ip);
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    return ports;
  }
  model::Device StoredDevice(const std::string& ip) {
    model::Device device;
    store_.GetDevice(ip, device);
    return device;
  }

  std::string home_;
  store::Store store_;
  catalog::DeviceTypes catalogue_;
  snmp::test::FakeClient client_;
  DeviceSync sync_{store_, client_, catalogue_};

 private:
  std::mutex logMu_;
  std::vector<std::string> logs_;
};

}  // namespace xelb::resource
