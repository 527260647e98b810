// Alarms: the active ones in table "alarms", the archived (cleared) ones in "cleared_alarms".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"
#include "model/time.h"

namespace xelb::model {

struct Alarm {
  std::string ID;           // Name, "_", AO while active
  std::string Name;         // alarm name, the key of its definition
  std::string DisplayName;  // from the alarm definition
  std::string DeviceIP;     // the device concerned
  std::string DeviceName;   // its name
  std::string AO;           // alarmed object: a device IP or a port ID
  std::string AOM;          // text describing the alarmed object
  std::string Descr;        // free text
  Time CreateTime;
  std::string CreateBy;     // what raised it
  Time UpdateTime;
  std::string UpdateBy;     // what made the last change
  Time ClearTime;           // zero while active
  std::string ClearBy;      // what cleared it
  int32_t Counter = 0;      // occurrences
  std::string Reporter;     // address of the agent that reported it
  // Acknowledgement by an operator: the alarm stays active, shown apart and not notified again.
  // It belongs to one raise of the ID: a new raise starts unacknowledged.
  bool Acked = false;
  std::string AckUser;      // the user who acknowledged it
  Time AckTime;             // when; zero while not acknowledged
  std::string AckNote;      // the user's optional note

  // Sets ID to Name + "_" + AO and returns it.
  const std::string& ParseID() {
    ID = Name + "_" + AO;
    return ID;
  }

  static constexpr std::string_view kRecordName = "Alarm";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &Alarm::ID).Key(),
        Field("Name", "name", &Alarm::Name),
        Field("DisplayName", "displayName", &Alarm::DisplayName),
        Field("DeviceIP", "deviceIp", &Alarm::DeviceIP),
        Field("DeviceName", "deviceName", &Alarm::DeviceName),
        Field("AO", "ao", &Alarm::AO),
        Field("AOM", "aom", &Alarm::AOM),
        Field("Descr", "description", &Alarm::Descr),
        Field("CreateTime", "createTime", &Alarm::CreateTime),
        Field("CreateBy", "createBy", &Alarm::CreateBy),
        Field("UpdateTime", "updateTime", &Alarm::UpdateTime),
        Field("UpdateBy", "updateBy", &Alarm::UpdateBy),
        Field("ClearTime", "clearTime", &Alarm::ClearTime),
        Field("ClearBy", "clearBy", &Alarm::ClearBy),
        Field("Counter", "counter", &Alarm::Counter),
        Field("Reporter", "reporter", &Alarm::Reporter),
        Field("Acked", "acked", &Alarm::Acked),
        Field("AckUser", "ackUser", &Alarm::AckUser),
        Field("AckTime", "ackTime", &Alarm::AckTime),
        Field("AckNote", "ackNote", &Alarm::AckNote),
    };
  }
};

// A cleared alarm: every field of the Alarm as it was when cleared, the same columns and the
// same flat JSON keys; only the table differs. Its ID is set by the one who clears it.
struct ClearedAlarm : Alarm {
  ClearedAlarm() = default;
  explicit ClearedAlarm(const Alarm& alarm) : Alarm(alarm) {}

  static constexpr std::string_view kRecordName = "ClearedAlarm";
};

}  // namespace xelb::model
