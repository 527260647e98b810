// The Work WeChat message API through libcurl: getting an access token and sending a text
// message, each one HTTPS request with a time limit for the whole exchange.
//
// The API's base address (scheme and host, e.g. "https://api.example") is given by the owner;
// the paths /cgi-bin/gettoken and /cgi-bin/message/send are appended to it. Query values are
// URL-encoded. Neither the secret nor a token is ever written to the log.
//
// Thread safety: a WechatClient holds only its settings; its calls may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace xelb::fault {

// A reply of the service as read; other keys of the reply are ignored.
struct WechatRS {
  int64_t errcode = 0;  // 0 on success
  std::string errmsg;
  base::Secret access_token;
};

// A text message. Its JSON form has exactly these keys in this order.
struct WeChatMsg {
  struct Text {
    std::string content;
  };
  std::string touser;  // user IDs joined by "|"
  std::string msgtype = "text";
  int64_t agentid = 0;
  Text text;
  int64_t safe = 0;
};

// Compact JSON of the message: {"touser":..,"msgtype":"text","agentid":..,"text":{"content":..},
// "safe":0}, with <, > and & inside texts written as \u003c, \u003e and \u0026.
std::string WeChatMsgJson(const WeChatMsg& message);

// Error codes of the service after which the held access token is useless: 42001 (expired),
// 40014 (invalid) and 10000.
bool IsStaleTokenError(int64_t errcode);

inline constexpr std::chrono::milliseconds kWechatRequestLimit{3000};

class WechatClient {
 public:
  // `apiBase` without the path; `caFile` names an extra trusted CA file (may be empty).
  WechatClient(std::string apiBase, std::string caFile,
               std::chrono::milliseconds requestLimit = kWechatRequestLimit);

  // GET /cgi-bin/gettoken?corpid=C&corpsecret=S. Fails when the request fails or its reply is
  // not a JSON object; a refusal is a reply with a non-zero errcode, not a failure.
  base::Expected<WechatRS> GetWechatToken(const std::string& corpId, const base::Secret& secret) const;

  // POST /cgi-bin/message/send?access_token=T with the message's JSON (which is logged). Fails
  // when the request fails; a reply that cannot be decoded gives the fields that could be read.
  base::Expected<WechatRS> SendWechatMsg(const base::Secret& accessToken, const WeChatMsg& message) const;

 private:
  std::string apiBase_;
  std::string caFile_;
  std::chrono::milliseconds requestLimit_;
};

// Sends one test message "Test msg from XELB" to `userIds` joined by "|": gets a token with
// the corp ID and secret, then sends. Fails when the token request fails or is refused (the
// failure's text is then the service's errmsg, and no message is sent), or when the send
// request fails; a send reply with a non-zero errcode still counts as success (it is logged).
base::Expected<void> SendTestWechat(const WechatClient& client, const std::string& corpId, const base::Secret& secret,
                                    int64_t agentId, const std::vector<std::string>& userIds);

}  // namespace xelb::fault
