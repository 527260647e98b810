// The narrow SNMP client that domain code (synchronisation, detection, polling, summary)
// depends on, so that it can be tested with a recording fake (tests/snmp/fake_client.h) and run
// against real agents with AgentClient.
//
// Every method may be called from any number of threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "catalog/device_types.h"
#include "model/bgp_peer.h"
#include "model/device.h"
#include "model/port.h"
#include "snmp/readers.h"
#include "snmp/session.h"
#include "snmp/walk.h"

namespace xelb::snmp {

class Client {
 public:
  virtual ~Client() = default;

  // See queries.h and readers.h for what each returns.
  virtual base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const SNMPParam& param) = 0;
  virtual base::Expected<int64_t> GetOneIntOID(const std::string& ip, const std::string& oid,
                                               const SNMPParam& param) = 0;
  virtual base::Expected<std::map<int64_t, model::Port>> GetPortsInformation(const std::string& ip,
                                                                             const SNMPParam& param) = 0;
  virtual base::Expected<std::map<int64_t, std::string>> GetIPTable(const std::string& ip,
                                                                    const SNMPParam& param) = 0;
  virtual base::Expected<std::vector<model::BgpPeer>> GetBGPPeerTable(const std::string& ip,
                                                                      const SNMPParam& param) = 0;
  virtual base::Expected<model::Port> GetPortInformation(const std::string& ip, const SNMPParam& param,
                                                         const std::string& index) = 0;
  virtual base::Expected<model::PortTraffic> GetPortTraffic(const std::string& portID, const SNMPParam& param) = 0;
  // The counters of several ports of one device, one result per port ID in their order. This
  // default reads each port alone; AgentClient reads them in as few requests as fit.
  virtual std::vector<base::Expected<model::PortTraffic>> GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                          const SNMPParam& param) {
    std::vector<base::Expected<model::PortTraffic>> readings;
    readings.reserve(portIDs.size());
    for (const std::string& portID : portIDs) readings.push_back(GetPortTraffic(portID, param));
    return readings;
  }
  virtual base::Expected<std::vector<HrProcessorLoad>> GetHrProcessorLoad(const std::string& ip,
                                                                          const SNMPParam& param) = 0;
  virtual base::Expected<std::vector<WinStorage>> GetWinStorage(const std::string& ip, const SNMPParam& param) = 0;
  // The columns of a table that no reader above covers (the LLDP tables), walked as GetTable of
  // walk.h walks them.
  virtual base::Expected<TableResult> GetColumns(const std::string& ip, const SNMPParam& param,
                                                 const std::vector<std::string>& columns) = 0;

  // The reachability test: exactly GetDeviceInfo.
  base::Expected<model::Device> Ping(const std::string& ip, const SNMPParam& param) { return GetDeviceInfo(ip, param); }

  // The same operations without waiting for the agent: `done` gets what the blocking one
  // returns, exactly once, on an engine thread or on the calling one (session.h, Completion).
  // These defaults call the blocking ones on the calling thread; AgentClient waits on the engine.
  virtual void AsyncPing(const std::string& ip, const SNMPParam& param, Completion<model::Device> done) {
    done(Ping(ip, param));
  }
  virtual void AsyncGetPortInformation(const std::string& ip, const SNMPParam& param, const std::string& index,
                                       Completion<model::Port> done) {
    done(GetPortInformation(ip, param, index));
  }
  virtual void AsyncGetPortsTraffic(const std::vector<std::string>& portIDs, const SNMPParam& param,
                                    std::function<void(PortsTraffic)> done) {
    done(GetPortsTraffic(portIDs, param));
  }
};

// The client that speaks to real agents over UDP. Holds a reference to the catalogue (for the
// device type of GetDeviceInfo), which must outlive it and is only read.
class AgentClient final : public Client {
 public:
  explicit AgentClient(const catalog::DeviceTypes& catalogue, SessionOptions options = {})
      : catalogue_(catalogue), options_(options) {}

  // Sets the caps of every table walk from now on. Not safe against the other methods: call it
  // at start-up, before any service uses the client.
  void SetWalkLimits(WalkLimits limits) { options_.walkLimits = limits; }

  base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const SNMPParam& param) override;
  base::Expected<int64_t> GetOneIntOID(const std::string& ip, const std::string& oid, const SNMPParam& param) override;
  base::Expected<std::map<int64_t, model::Port>> GetPortsInformation(const std::string& ip,
                                                                     const SNMPParam& param) override;
  base::Expected<std::map<int64_t, std::string>> GetIPTable(const std::string& ip, const SNMPParam& param) override;
  base::Expected<std::vector<model::BgpPeer>> GetBGPPeerTable(const std::string& ip, const SNMPParam& param) override;
  base::Expected<model::Port> GetPortInformation(const std::string& ip, const SNMPParam& param,
                                                 const std::string& index) override;
  base::Expected<model::PortTraffic> GetPortTraffic(const std::string& portID, const SNMPParam& param) override;
  std::vector<base::Expected<model::PortTraffic>> GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                  const SNMPParam& param) override;
  base::Expected<std::vector<HrProcessorLoad>> GetHrProcessorLoad(const std::string& ip,
                                                                  const SNMPParam& param) override;
  base::Expected<std::vector<WinStorage>> GetWinStorage(const std::string& ip, const SNMPParam& param) override;
  base::Expected<TableResult> GetColumns(const std::string& ip, const SNMPParam& param,
                                         const std::vector<std::string>& columns) override;
  void AsyncPing(const std::string& ip, const SNMPParam& param, Completion<model::Device> done) override;
  void AsyncGetPortInformation(const std::string& ip, const SNMPParam& param, const std::string& index,
                               Completion<model::Port> done) override;
  void AsyncGetPortsTraffic(const std::vector<std::string>& portIDs, const SNMPParam& param,
                            std::function<void(PortsTraffic)> done) override;

 private:
  const catalog::DeviceTypes& catalogue_;
  SessionOptions options_;
};

}  // namespace xelb::snmp
