/*
 * Reads the system-group scalars of a device in one request and turns the reply into a
 * model::Device, and reads single INTEGER objects. AsyncGetDeviceInfo does the work and reports
 * through its completion; GetDeviceInfo wraps it to block the caller, and Ping only forwards to
 * GetDeviceInfo. Bindings are matched by OID text rather than by position, and most values of an
 * unexpected type turn into an empty text or 0 instead of an error.
 */
#include "snmp/queries.h"

#include "snmp/values.h"

namespace xelb::snmp {
namespace {

// These texts are compared with binding.oid character for character, so the leading dot and the
// instance suffix .0 are both needed.
const std::string kSysObjectID = ".1.3.6.1.2.1.1.2.0";
const std::string kSysDescr = ".1.3.6.1.2.1.1.1.0";
const std::string kSysUpTime = ".1.3.6.1.2.1.1.3.0";
const std::string kSysContact = ".1.3.6.1.2.1.1.4.0";
const std::string kSysName = ".1.3.6.1.2.1.1.5.0";
const std::string kSysLocation = ".1.3.6.1.2.1.1.6.0";
const std::string kSysServices = ".1.3.6.1.2.1.1.7.0";

// True when the binding holds a readable value of this type (not one kept raw under its tag).
bool holds(const Variable& value, Asn1Type type) { return value.type == type && !value.raw; }

std::string octets(const Variable& value) { return holds(value, Asn1Type::OctetString) ? value.bytes : ""; }

// A binding with another OID changes nothing, so neither the order of the reply nor an extra
// binding matters.
void fillIdentity(const Variable& binding, model::Device& device) {
  const std::string& oid = binding.oid;
  if (oid == kSysDescr) {
    device.Desc = octets(binding);
  } else if (oid == kSysObjectID) {
    device.OId = holds(binding, Asn1Type::ObjectIdentifier) ? binding.bytes : "";
  } else if (oid == kSysUpTime) {
    // The one field filled without a type check: DefaultText formats whatever the agent sent.
    device.UpTime = DefaultText(binding);
  } else if (oid == kSysContact) {
    device.Contract = octets(binding);
  } else if (oid == kSysName) {
    device.Name = octets(binding);
  } else if (oid == kSysLocation) {
    device.Location = octets(binding);
  } else if (oid == kSysServices) {
    // A readable 0 becomes "0", which keeps it distinct from an absent value.
    device.Services = holds(binding, Asn1Type::Integer) ? std::to_string(binding.integer) : "";
  }
}

}  // namespace

void AsyncGetDeviceInfo(const std::string& ip, const SNMPParam& param, const catalog::DeviceTypes& catalogue,
                        SessionOptions options, Completion<model::Device> done) {
  Session session(ip, param, options);
  // This function may return before the reply arrives, so the completion holds its own copy of ip
  // and nothing of the local session; catalogue is held by reference only.
  session.AsyncGet({kSysObjectID, kSysDescr, kSysUpTime, kSysContact, kSysName, kSysLocation, kSysServices},
                   [ip, &catalogue, done = std::move(done)](base::Expected<Message> reply) {
                     if (!reply) return done(std::unexpected(reply.error()));
                     model::Device device;
                     for (const Variable& binding : reply->variables) fillIdentity(binding, device);
                     // Must follow the loop, because the lookup needs the OId that the bindings
                     // fill in.
                     device.Type = catalogue.TypeOf(device.OId).value_or("Unknow");
                     device.IP = ip;
                     done(std::move(device));
                   });
}

base::Expected<model::Device> GetDeviceInfo(const std::string& ip, const SNMPParam& param,
                                            const catalog::DeviceTypes& catalogue, SessionOptions options) {
  return AwaitResult<model::Device>([&](Completion<model::Device> done) {
    AsyncGetDeviceInfo(ip, param, catalogue, options, std::move(done));
  });
}

base::Expected<model::Device> Ping(const std::string& ip, const SNMPParam& param,
                                   const catalog::DeviceTypes& catalogue, SessionOptions options) {
  return GetDeviceInfo(ip, param, catalogue, options);
}

base::Expected<int64_t> GetOneIntOID(const std::string& ip, const std::string& oid, const SNMPParam& param,
                                     SessionOptions options) {
  Session session(ip, param, options);
  auto reply = session.Get({oid});
  if (!reply) return std::unexpected(reply.error());
  int64_t result = 0;
  for (const Variable& binding : reply->variables) {
    // One foreign OID fails the whole call, even when the wanted binding came before it. A reply
    // without bindings skips the loop and gives 0.
    if (binding.oid != oid) return base::Fail("No invald value");
    if (holds(binding, Asn1Type::Integer)) result = binding.integer;
  }
  return result;
}

}  // namespace xelb::snmp
