// A user that may send SNMPv3 traps and informs to the trap port: table "trap_users".
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"

namespace xelb::model {

struct TrapUser {
  std::string User;       // the USM user name; the key
  std::string AuthProto;  // "MD5", "SHA", "SHA-224" ... "SHA-512"; traps are always authenticated
  std::string AuthKey;    // hex of the key of the authentication pass phrase; never the phrase
  std::string PrivProto;  // "", "DES", "AES"
  std::string PrivKey;    // hex of the key of the privacy pass phrase; never the phrase
  // Hex of the engine ID that the sender's traps must carry; empty accepts any engine.
  std::string EngineID;

  static constexpr std::string_view kRecordName = "TrapUser";
  static constexpr auto Fields() {
    return std::tuple{
        Field("User", "user", &TrapUser::User).Key(),
        Field("AuthProto", "authProto", &TrapUser::AuthProto),
        // The replies name the keys after the form fields that set them, and show them empty.
        Field("AuthKey", "authPass", &TrapUser::AuthKey).Secret(),
        Field("PrivProto", "privProto", &TrapUser::PrivProto),
        Field("PrivKey", "privPass", &TrapUser::PrivKey).Secret(),
        Field("EngineID", "engineId", &TrapUser::EngineID),
    };
  }
};

}  // namespace xelb::model
