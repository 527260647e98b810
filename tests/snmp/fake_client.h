// A map-backed snmp::Client for unit tests of domain code (synchronisation, detection, polling,
// summary): answers come from maps that the test fills, every call is recorded.
//
//   snmp::test::FakeClient client;
//   client.devices["10.0.0.1"] = device;                      // GetDeviceInfo / Ping
//   client.ports["10.0.0.1"] = {{1, port}};                   // GetPortsInformation
//   client.traffic["10.0.0.1:3"] = base::Fail("Request timeout (after 3 retries)");
//   ... run the code under test with `client` ...
//   EXPECT_EQ(client.Calls()[0].method, "GetDeviceInfo");
//
// An address (or key) with no entry answers like a silent device: "Request timeout (after 3
// retries)". Keys: the ip; for GetOneIntOID "ip oid"; for GetPortInformation "ip index"; for
// GetPortTraffic the port ID (GetPortsTraffic answers each port from the same map); for GetColumns
// "ip firstColumn". Fill the maps before the code under test runs; calls may then come from any
// number of threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "snmp/client.h"

namespace xelb::snmp::test {

class FakeClient : public Client {
 public:
  struct Call {
    std::string method;
    std::string key;  // as the maps are keyed
    SNMPParam param;
  };

  template <typename T>
  using Answers = std::map<std::string, base::Expected<T>>;

  Answers<model::Device> devices;
  Answers<int64_t> ints;
  Answers<std::map<int64_t, model::Port>> ports;
  Answers<std::map<int64_t, std::string>> ipTables;
  Answers<std::vector<model::BgpPeer>> bgpPeers;
  Answers<model::Port> portInfo;
  Answers<model::PortTraffic> traffic;
  Answers<std::vector<HrProcessorLoad>> processorLoads;
  Answers<std::vector<WinStorage>> storages;
  Answers<TableResult> tables;  // GetColumns, keyed "ip firstColumn"

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The keys asked of one method, in call order.
  std::vector<std::string> KeysOf(const std::string& method) const {
    std::vector<std::string> keys;
    for (const Call& call : Calls()) {
      if (call.method == method) keys.push_back(call.key);
    }
    return keys;
  }

  base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const SNMPParam& param) override {
    return answer("GetDeviceInfo", ip, param, devices);
  }
  base::Expected<int64_t> GetOneIntOID(const std::string& ip, const std::string& oid, const SNMPParam& param) override {
    return answer("GetOneIntOID", ip + " " + oid, param, ints);
  }
  base::Expected<std::map<int64_t, model::Port>> GetPortsInformation(const std::string& ip,
                                                                     const SNMPParam& param) override {
    return answer("GetPortsInformation", ip, param, ports);
  }
  base::Expected<std::map<int64_t, std::string>> GetIPTable(const std::string& ip, const SNMPParam& param) override {
    return answer("GetIPTable", ip, param, ipTables);
  }
  base::Expected<std::vector<model::BgpPeer>> GetBGPPeerTable(const std::string& ip, const SNMPParam& param) override {
    return answer("GetBGPPeerTable", ip, param, bgpPeers);
  }
  base::Expected<model::Port> GetPortInformation(const std::string& ip, const SNMPParam& param,
                                                 const std::string& index) override {
    return answer("GetPortInformation", ip + " " + index, param, portInfo);
  }
  base::Expected<model::PortTraffic> GetPortTraffic(const std::string& portID, const SNMPParam& param) override {
    return answer("GetPortTraffic", portID, param, traffic);
  }
  // One call "GetPortsTraffic" keyed by the port IDs joined with spaces; each port answers from
  // `traffic` as GetPortTraffic does.
  std::vector<base::Expected<model::PortTraffic>> GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                  const SNMPParam& param) override {
    std::string key;
    for (const std::string& portID : portIDs) key += (key.empty() ? "" : " ") + portID;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(Call{"GetPortsTraffic", key, param});
    }
    std::vector<base::Expected<model::PortTraffic>> readings;
    for (const std::string& portID : portIDs) {
      auto found = traffic.find(portID);
      readings.push_back(found == traffic.end() ? base::Fail("Request timeout (after 3 retries)") : found->second);
    }
    return readings;
  }
  base::Expected<std::vector<HrProcessorLoad>> GetHrProcessorLoad(const std::string& ip,
                                                                  const SNMPParam& param) override {
    return answer("GetHrProcessorLoad", ip, param, processorLoads);
  }
  base::Expected<std::vector<WinStorage>> GetWinStorage(const std::string& ip, const SNMPParam& param) override {
    return answer("GetWinStorage", ip, param, storages);
  }
  base::Expected<TableResult> GetColumns(const std::string& ip, const SNMPParam& param,
                                         const std::vector<std::string>& columns) override {
    return answer("GetColumns", ip + " " + (columns.empty() ? std::string() : columns.front()), param, tables);
  }

 private:
  template <typename T>
  base::Expected<T> answer(const char* method, const std::string& key, const SNMPParam& param,
                           const Answers<T>& answers) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(Call{method, key, param});
    }
    auto found = answers.find(key);
    if (found == answers.end()) return base::Fail("Request timeout (after 3 retries)");
    return found->second;
  }

  mutable std::mutex mu_;
  std::vector<Call> calls_;  // guarded by mu_
};

// A FakeClient whose identity reads (GetDeviceInfo, hence Ping) and counter reads
// (GetPortTraffic, GetPortsTraffic) wait until the test opens the gate: a device that stays busy as long as the
// test wants. Counts the reads of one device going on at once.
class GatedClient : public FakeClient {
 public:
  base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const SNMPParam& param) override {
    Passage passage(*this, ip);
    return FakeClient::GetDeviceInfo(ip, param);
  }
  base::Expected<model::PortTraffic> GetPortTraffic(const std::string& portID, const SNMPParam& param) override {
    Passage passage(*this, portID.substr(0, portID.find(':')));
    return FakeClient::GetPortTraffic(portID, param);
  }
  std::vector<base::Expected<model::PortTraffic>> GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                  const SNMPParam& param) override {
    Passage passage(*this, portIDs.empty() ? "" : portIDs.front().substr(0, portIDs.front().find(':')));
    return FakeClient::GetPortsTraffic(portIDs, param);
  }

  // Blocks until `count` reads wait at the gate.
  void AwaitWaiting(size_t count) {
    std::unique_lock lock(gateMu_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void Open() {
    std::lock_guard lock(gateMu_);
    open_ = true;
    changed_.notify_all();
  }
  // The most reads of one device that went on at once.
  int PeakPerDevice() const {
    std::lock_guard lock(gateMu_);
    return peak_;
  }

 private:
  struct Passage {
    Passage(GatedClient& client, std::string device) : client(client), device(std::move(device)) {
      std::unique_lock lock(client.gateMu_);
      client.peak_ = std::max(client.peak_, ++client.inProgress_[this->device]);
      ++client.waiting_;
      client.changed_.notify_all();
      client.changed_.wait(lock, [&] { return client.open_; });
      --client.waiting_;
    }
    ~Passage() {
      std::lock_guard lock(client.gateMu_);
      --client.inProgress_[device];
    }
    GatedClient& client;
    std::string device;
  };

  mutable std::mutex gateMu_;
  std::condition_variable changed_;
  bool open_ = false;                        // guarded by gateMu_
  size_t waiting_ = 0;                       // guarded by gateMu_
  std::map<std::string, int> inProgress_;    // guarded by gateMu_
  int peak_ = 0;                             // guarded by gateMu_
};

}  // namespace xelb::snmp::test
