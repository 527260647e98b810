/*
 * Talks to the Work WeChat API in two steps: a token request, then a message send that carries
 * this token in its query. Both go through exchange, which builds the URL, runs one blocking
 * libcurl request and returns the raw reply text; decodeReply then turns that text into a
 * WechatRS. Transport failures come back as a failed Expected, while a refusal by the service
 * arrives as a normal result with a non-zero errcode, so callers have to check both.
 * SendTestWechat runs the whole sequence.
 */
#include "fault/wechat_client.h"

#include <curl/curl.h>

#include <memory>

#include "base/log.h"
#include "fault/notify_curl.h"
#include "model/json.h"

namespace xelb::fault {
namespace {

constexpr std::string_view kTokenPath = "/cgi-bin/gettoken";
constexpr std::string_view kSendPath = "/cgi-bin/message/send";

// libcurl may call this several times for one reply, so each piece is appended; returning a count
// other than the bytes offered would make it abort the transfer.
std::size_t collectReply(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string urlEncode(CURL* handle, const std::string& value) {
  // curl_easy_escape allocates its result, so the pointer carries curl_free as its deleter; a null
  // result becomes an empty value.
  std::unique_ptr<char, decltype(&curl_free)> encoded(
      curl_easy_escape(handle, value.c_str(), static_cast<int>(value.size())), curl_free);
  return encoded ? std::string(encoded.get()) : std::string();
}

// Reads the fields of a reply that are present and of the right type; the others keep their
// zero value. nullopt when the text is not a JSON object.
std::optional<WechatRS> decodeReply(const std::string& body) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends as nullopt too.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  WechatRS rs;
  if (auto it = reply.find("errcode"); it != reply.end() && it->is_number_integer()) rs.errcode = it->get<int64_t>();
  if (auto it = reply.find("errmsg"); it != reply.end() && it->is_string()) rs.errmsg = it->get<std::string>();
  if (auto it = reply.find("access_token"); it != reply.end() && it->is_string()) {
    rs.access_token = base::Secret(it->get<std::string>());
  }
  return rs;
}

// One HTTPS exchange. `query` is built by `makeQuery` with the handle (for URL encoding) and
// is never logged, since it carries the secret or the token. `body` empty means GET.
template <typename MakeQuery>
base::Expected<std::string> exchange(const std::string& apiBase, const std::string& caFile,
                                     std::chrono::milliseconds limit, std::string_view path,
                                     MakeQuery&& makeQuery, const std::string* body) {
  if (apiBase.empty()) return base::Fail("no Work WeChat API address is set");
  CurlEasy handle = NewCurlEasy(caFile);
  if (!handle) return base::Fail("cannot make a libcurl handle");
  CURL* h = handle.get();
  // Trailing slashes are stripped because both paths start with one: a base ending in "example//"
  // joins as "example/cgi-bin/...".
  std::string base = apiBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + std::string(path) + "?" + makeQuery(h);
  // libcurl keeps only pointers to this buffer and to reply, so both have to live until
  // curl_easy_perform returns.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string reply;
  CurlSlist headers;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // HTTPS only: the secret and the token travel in the query.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Covers the whole transfer, connecting included; libcurl reads 0 as no limit at all.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectReply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  if (body != nullptr) {
    if (!AppendToSlist(headers, "Content-Type: application/json; charset=UTF-8")) return base::Fail("out of memory");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // POSTFIELDS switches the request to POST and does not copy the text, so body must stay alive
    // through the transfer; the explicit size spares libcurl a strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return base::Fail(CurlErrorText(code, errorBuffer));
  return reply;
}

}  // namespace

std::string WeChatMsgJson(const WeChatMsg& message) {
  model::Json json = model::Json::object();
  json["touser"] = message.touser;
  json["msgtype"] = message.msgtype;
  json["agentid"] = message.agentid;
  json["text"] = model::Json::object({{"content", message.text.content}});
  json["safe"] = message.safe;
  return model::JsonText(json);
}

bool IsStaleTokenError(int64_t errcode) { return errcode == 10000 || errcode == 40014 || errcode == 42001; }

WechatClient::WechatClient(std::string apiBase, std::string caFile, std::chrono::milliseconds requestLimit)
    : apiBase_(std::move(apiBase)), caFile_(std::move(caFile)), requestLimit_(requestLimit) {}

base::Expected<WechatRS> WechatClient::GetWechatToken(const std::string& corpId, const base::Secret& secret) const {
  // The lambda runs inside exchange, before this method returns, so it can capture by reference;
  // encoding keeps a character such as & in the secret from splitting the query.
  auto query = [&](CURL* h) { return "corpid=" + urlEncode(h, corpId) + "&corpsecret=" + urlEncode(h, secret.Reveal()); };
  base::Expected<std::string> reply = exchange(apiBase_, caFile_, requestLimit_, kTokenPath, query, nullptr);
  if (!reply) return base::Fail(reply.error().text);
  std::optional<WechatRS> rs = decodeReply(*reply);
  if (!rs) return base::Fail("the Work WeChat token reply is not a JSON object");
  return *rs;
}

base::Expected<WechatRS> WechatClient::SendWechatMsg(const base::Secret& accessToken, const WeChatMsg& message) const {
  const std::string json = WeChatMsgJson(message);
  base::Log(json);
  auto query = [&](CURL* h) { return "access_token=" + urlEncode(h, accessToken.Reveal()); };
  base::Expected<std::string> reply = exchange(apiBase_, caFile_, requestLimit_, kSendPath, query, &json);
  if (!reply) return base::Fail(reply.error().text);
  return decodeReply(*reply).value_or(WechatRS{});
}

base::Expected<void> SendTestWechat(const WechatClient& client, const std::string& corpId, const base::Secret& secret,
                                    int64_t agentId, const std::vector<std::string>& userIds) {
  base::Expected<WechatRS> token = client.GetWechatToken(corpId, secret);
  if (!token) {
    base::Logf("Send test wechat failed get token corpid:{} err:{}", corpId, token.error().text);
    return base::Fail(token.error().text);
  }
  // A refused request still yields a WechatRS, whose access_token may be empty, so the sequence
  // stops here before sending.
  if (token->errcode != 0) {
    base::Logf("Send test wechat token refused corpid:{} errcode:{} errmsg:{}", corpId, token->errcode, token->errmsg);
    return base::Fail(token->errmsg);
  }
  base::Logf("Send test wechat get token errcode:{} errmsg:{}", token->errcode, token->errmsg);
  WeChatMsg message;
  // The separator goes in only once touser has text: "a" and "b" give "a|b", and an empty list
  // leaves touser empty.
  for (const std::string& id : userIds) message.touser += (message.touser.empty() ? "" : "|") + id;
  message.agentid = agentId;
  message.text.content = "Test msg from XELB";
  base::Expected<WechatRS> sent = client.SendWechatMsg(token->access_token, message);
  if (!sent) {
    base::Logf("Send test wechat failed err:{}", sent.error().text);
    return base::Fail(sent.error().text);
  }
  base::Logf("Send test wechat reply errcode:{} errmsg:{}", sent->errcode, sent->errmsg);
  return {};
}

}  // namespace xelb::fault
