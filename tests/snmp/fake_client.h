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

}  // namespace xelb::snmp::test
