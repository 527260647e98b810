/*
 * Binds the Client interface to the query functions of this namespace. Each method passes its
 * arguments on and adds the client's own state: options_ on every call, catalogue_ only where a
 * model::Device is built. Results and errors come back unchanged, with no caching, retry or lock
 * at this level. The methods only read the two members, which is why SetWalkLimits must not run
 * beside them.
 */
#include "snmp/client.h"

#include "snmp/queries.h"

namespace xelb::snmp {

// The snmp:: qualifier is needed here and below: inside the class the plain name finds the member,
// which hides the namespace function.
base::Expected<model::Device> AgentClient::GetDeviceInfo(const std::string& ip, const SNMPParam& param) {
  return snmp::GetDeviceInfo(ip, param, catalogue_, options_);
}

base::Expected<int64_t> AgentClient::GetOneIntOID(const std::string& ip, const std::string& oid,
                                                  const SNMPParam& param) {
  return snmp::GetOneIntOID(ip, oid, param, options_);
}

base::Expected<std::map<int64_t, model::Port>> AgentClient::GetPortsInformation(const std::string& ip,
                                                                                const SNMPParam& param) {
  return snmp::GetPortsInformation(ip, param, options_);
}

base::Expected<std::map<int64_t, std::string>> AgentClient::GetIPTable(const std::string& ip, const SNMPParam& param) {
  return snmp::GetIPTable(ip, param, options_);
}

base::Expected<std::vector<model::BgpPeer>> AgentClient::GetBGPPeerTable(const std::string& ip,
                                                                         const SNMPParam& param) {
  return snmp::GetBGPPeerTable(ip, param, options_);
}

base::Expected<model::Port> AgentClient::GetPortInformation(const std::string& ip, const SNMPParam& param,
                                                            const std::string& index) {
  return snmp::GetPortInformation(ip, param, index, options_);
}

// No address is passed, so the port ID has to identify the device as well as the port.
base::Expected<model::PortTraffic> AgentClient::GetPortTraffic(const std::string& portID, const SNMPParam& param) {
  return snmp::GetPortTraffic(portID, param, options_);
}

// Replaces the default of Client, which would call GetPortTraffic once per port, by one query for
// the whole list.
std::vector<base::Expected<model::PortTraffic>> AgentClient::GetPortsTraffic(const std::vector<std::string>& portIDs,
                                                                             const SNMPParam& param) {
  return snmp::GetPortsTraffic(portIDs, param, options_);
}

base::Expected<std::vector<HrProcessorLoad>> AgentClient::GetHrProcessorLoad(const std::string& ip,
                                                                             const SNMPParam& param) {
  return snmp::GetHrProcessorLoad(ip, param, options_);
}

base::Expected<std::vector<WinStorage>> AgentClient::GetWinStorage(const std::string& ip, const SNMPParam& param) {
  return snmp::GetWinStorage(ip, param, options_);
}

// The walk caps set with SetWalkLimits reach GetTable inside options_.
base::Expected<TableResult> AgentClient::GetColumns(const std::string& ip, const SNMPParam& param,
                                                   const std::vector<std::string>& columns) {
  return snmp::GetTable(ip, param, columns, options_);
}

// Ping is GetDeviceInfo, so this must start the device query too, or the two would give different
// answers. `done` is moved away and must not be used here afterwards.
void AgentClient::AsyncPing(const std::string& ip, const SNMPParam& param, Completion<model::Device> done) {
  snmp::AsyncGetDeviceInfo(ip, param, catalogue_, options_, std::move(done));
}

void AgentClient::AsyncGetPortInformation(const std::string& ip, const SNMPParam& param, const std::string& index,
                                          Completion<model::Port> done) {
  snmp::AsyncGetPortInformation(ip, param, index, options_, std::move(done));
}

// The callback takes PortsTraffic rather than a Completion, since each port has its own result or
// error.
void AgentClient::AsyncGetPortsTraffic(const std::vector<std::string>& portIDs, const SNMPParam& param,
                                       std::function<void(PortsTraffic)> done) {
  snmp::AsyncGetPortsTraffic(portIDs, param, options_, std::move(done));
}

}  // namespace xelb::snmp
