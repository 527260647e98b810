// An account of the web interface: table "users", identified by the login name.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"
#include "model/time.h"

namespace xelb::model {

// The roles a user can have. Only an Admin may add, edit and delete users, so the store keeps at
// least one user in that role. The empty role (a new account's) grants nothing either.
inline constexpr std::string_view kAdminRole = "Admin";
inline constexpr std::string_view kOperRole = "Oper";

struct User {
  std::string ID;      // equal to Name
  std::string Name;    // login name
  std::string Email;
  std::string Phone;
  std::string Passwd;  // the stored password verifier; replies carry it empty
  std::string Role;    // "Admin", "Oper" or empty
  Time CreateTime;     // account creation
  Time PUT;            // the creation time; never changed afterwards

  static constexpr std::string_view kRecordName = "User";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &User::ID).Key(),
        Field("Name", "name", &User::Name),
        Field("Email", "email", &User::Email),
        Field("Phone", "phone", &User::Phone),
        Field("Passwd", "passwd", &User::Passwd),
        Field("Role", "role", &User::Role),
        Field("CreateTime", "createTime", &User::CreateTime),
        Field("PUT", "put", &User::PUT),
    };
  }
};

}  // namespace xelb::model
