// The scalar queries: the identity of a device, the reachability test and one INTEGER object.
//
// Each call opens its own session (one UDP socket), sends its requests one after the other and
// closes the socket before returning, on every path; calls share nothing and may run on any
// number of threads at once. Errors of the request (see session.h) are returned unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "catalog/device_types.h"
#include "model/device.h"
#include "snmp/session.h"

namespace xelb::snmp {

// The identity of a device from one GetRequest of the seven system-group objects (sysObjectID,
// sysDescr, sysUpTime, sysContact, sysName, sysLocation, sysServices): fills OId, Desc, UpTime,
// Contract, Name, Location, Services, Type (from `catalogue`, "Unknow" when not catalogued) and
// IP. A value that is absent, of an unexpected type or kept raw (see Variable) leaves its field
// empty; an absent or raw sysUpTime gives "<nil>". Reads `catalogue` only.
base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const SNMPParam& param,
                                            const catalog::DeviceTypes& catalogue, SessionOptions options = {});

// GetDeviceInfo without waiting for the agent (session.h, Completion). `catalogue` must outlive
// the operation.
void AsyncGetDeviceInfo(const std::string& ip, const SNMPParam& param, const catalog::DeviceTypes& catalogue,
                        SessionOptions options, Completion<model::Device> done);

// Exactly GetDeviceInfo: success means the device answers with these parameters.
base::Expected<model::Device> Ping(const std::string& ip, const SNMPParam& param,
                                   const catalog::DeviceTypes& catalogue, SessionOptions options = {});

// The INTEGER value of one object instance. An object the agent lacks (an absent value) and a
// value of another type or kept raw give 0 and no error; a reply naming another OID fails with
// "No invald value".
base::Expected<int64_t> GetOneIntOID(const std::string& ip, const std::string& oid, const SNMPParam& param,
                                     SessionOptions options = {});

}  // namespace xelb::snmp
