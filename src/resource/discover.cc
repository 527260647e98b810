/*
 * Probes one address over SNMP, one community after another, and builds a device record from the
 * first identity read that succeeds.
 */
#include "resource/discover.h"

#include "model/time.h"

namespace xelb::resource {

std::optional<model::Device> DiscoverDevice(const std::string& ip, snmp::Client& client,
                                            store::DeviceNameCache& names) {
  for (const std::string& community : SnmpParams) {
    auto info = client.GetDeviceInfo(ip, snmp::SNMPParam{community, "", ""});
    // The read's error is dropped here, so a caller cannot tell from nullopt why discovery failed.
    if (!info) continue;
    model::Device device = std::move(*info);
    // SyncOneDevice later reads the device with the community kept in its record.
    device.Community = community;
    device.CreateTime = model::Time::Now();
    device.Monitor = true;
    names.Set(ip, device.Name);
    return device;
  }
  return std::nullopt;
}

}  // namespace xelb::resource
