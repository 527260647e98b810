// Alarm notification settings: the recipients (table "alarm_noti_users") and the two sending
// accounts (tables "mail_servers" and "wechat_servers", of which only row 1 is used).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "model/fields.h"

namespace xelb::model {

inline constexpr int64_t kMailService = 1;
inline constexpr int64_t kWechatService = 2;

// Keyed on the address and the service together, so that one address can be notified on both
// channels.
struct AlarmNotiUser {
  std::string ID;       // an e-mail address (service 1) or a WeChat user identifier (service 2)
  int64_t Service = 0;  // kMailService or kWechatService

  static constexpr std::string_view kRecordName = "AlarmNotiUser";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &AlarmNotiUser::ID).Key(),
        Field("Service", "service", &AlarmNotiUser::Service).Key(),
    };
  }
};

// The SMTP account. The password is stored in clear: it is handed to the SMTP server.
struct MailServer {
  int64_t ID = 0;  // 1; 0 is assigned by autoincrement on insert
  std::string SMTP;
  int64_t Port = 0;
  std::string Email;
  std::string Password;

  static constexpr std::string_view kRecordName = "MailServer";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &MailServer::ID).Key(),
        Field("SMTP", "smtp", &MailServer::SMTP),
        Field("Port", "port", &MailServer::Port),
        Field("Email", "email", &MailServer::Email),
        Field("Password", "password", &MailServer::Password),
    };
  }
};

// The Work WeChat application. The secret is stored in clear: it is sent to the service.
struct WechatServer {
  int64_t ID = 0;  // 1; 0 is assigned by autoincrement on insert
  std::string CorpID;
  std::string CorpSecret;
  int64_t AgentID = 0;

  static constexpr std::string_view kRecordName = "WechatServer";
  static constexpr auto Fields() {
    return std::tuple{
        Field("ID", "id", &WechatServer::ID).Key(),
        Field("CorpID", "corpid", &WechatServer::CorpID),
        Field("CorpSecret", "corpsecret", &WechatServer::CorpSecret),
        Field("AgentID", "agentid", &WechatServer::AgentID),
    };
  }
};

}  // namespace xelb::model
