// A managed SNMP agent: table "devices", identified by its management address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"
#include "model/time.h"

namespace xelb::model {

struct Device {
  std::string IP;          // management address; the identifier
  std::string Type;        // catalogue type name by OId; "Unknow" when not catalogued
  std::string Vendor;      // kept empty
  std::string OId;         // sysObjectID
  std::string Desc;        // sysDescr
  std::string Status;      // kept empty
  Time CreateTime;         // first discovery
  Time SyncTime;           // last synchronisation attempt
  std::string UpTime;      // sysUpTime, decimal timeticks
  std::string Location;    // sysLocation
  std::string Contract;    // sysContact
  std::string Services;    // sysServices, decimal
  std::string Name;        // sysName
  std::string Community;   // the community the device answered to
  std::string SnmpPort;    // empty: the default SNMP port
  std::string GroupID;     // a device group (Group of type 1)
  bool Online = false;     // result of the last reachability test
  std::string Image;       // catalogue icon file name by OId
  std::string Label;       // user-given label
  bool Monitor = false;    // takes part in detection and polling
  std::string DetectType;  // set through the API, read by nobody
  int64_t BgpLocalAs = 0;  // the device's local BGP AS number
  std::string Alias;       // the operator's display name; synchronisation keeps it (Name is sysName)
  // SNMP version "1", "2c" or "3"; empty is "2c". The fields below count for "3" only.
  std::string SnmpVersion;
  std::string SnmpUser;     // the USM user name
  std::string AuthProto;    // "", "MD5", "SHA", "SHA-224" ... "SHA-512"
  std::string AuthKey;      // hex of the key of the authentication pass phrase; never the phrase
  std::string PrivProto;    // "", "DES", "AES"
  std::string PrivKey;      // hex of the key of the privacy pass phrase; never the phrase
  std::string SnmpContext;  // the context name, usually empty
  Time SyncOkTime;         // last successful synchronisation; zero until one succeeds

  static constexpr std::string_view kRecordName = "Device";
  static constexpr auto Fields() {
    return std::tuple{
        Field("IP", "IP", &Device::IP).Key(),
        Field("Type", "type", &Device::Type),
        Field("Vendor", "vendor", &Device::Vendor),
        Field("OId", "oid", &Device::OId),
        Field("Desc", "description", &Device::Desc),
        Field("Status", "status", &Device::Status),
        Field("CreateTime", "createTime", &Device::CreateTime),
        Field("SyncTime", "syncTime", &Device::SyncTime),
        Field("UpTime", "UpTime", &Device::UpTime),
        Field("Location", "Location", &Device::Location),
        Field("Contract", "Contract", &Device::Contract),
        Field("Services", "Services", &Device::Services),
        Field("Name", "name", &Device::Name),
        Field("Community", "community", &Device::Community),
        Field("SnmpPort", "snmpPort", &Device::SnmpPort),
        Field("GroupID", "groupID", &Device::GroupID),
        Field("Online", "online", &Device::Online),
        Field("Image", "image", &Device::Image),
        Field("Label", "label", &Device::Label),
        Field("Monitor", "monitor", &Device::Monitor),
        Field("DetectType", "detectType", &Device::DetectType),
        Field("BgpLocalAs", "bgpLocalAs", &Device::BgpLocalAs),
        Field("Alias", "alias", &Device::Alias),
        Field("SnmpVersion", "version", &Device::SnmpVersion),
        Field("SnmpUser", "user", &Device::SnmpUser),
        Field("AuthProto", "authProto", &Device::AuthProto),
        // The replies name the keys after the form fields that set them, and show them empty.
        Field("AuthKey", "authPass", &Device::AuthKey).Secret(),
        Field("PrivProto", "privProto", &Device::PrivProto),
        Field("PrivKey", "privPass", &Device::PrivKey).Secret(),
        Field("SnmpContext", "context", &Device::SnmpContext),
        Field("SyncOkTime", "syncOkTime", &Device::SyncOkTime),
    };
  }
};

}  // namespace xelb::model
