#include "web/noti_api.h"

#include <functional>
#include <optional>

#include "model/json.h"
#include "web/user.h"

namespace xelb::web {
namespace {

// Runs a store read or write whose failure the route reports with `code` and the error text
// instead of ending the request with 500.
Result storeFailureAs(int code, const std::function<Result()>& route) {
  try {
    return route();
  } catch (const store::OpenError& failure) {
    return Failure(code, failure.what());
  }
}

base::Expected<model::MailServer> storedMailServer(const store::Store& store) {
  model::MailServer server, where;
  where.ID = 1;
  if (auto status = store.GetObjWhere(server, where); !status) return std::unexpected(status.error());
  return server;
}

base::Expected<model::WechatServer> storedWechatServer(const store::Store& store) {
  model::WechatServer server, where;
  where.ID = 1;
  if (auto status = store.GetObjWhere(server, where); !status) return std::unexpected(status.error());
  return server;
}

Result users(const store::Store& store) {
  return storeFailureAs(1, [&] {
    std::vector<model::AlarmNotiUser> all;
    store.GetAll(all);
    return Success(model::ToJson(all));
  });
}

Result addUser(Context& context, const store::Store& store) {
  model::AlarmNotiUser user;
  user.ID = context.Form("id");
  auto service = ParseDecimal(context.Form("service"));
  if (!service) return Failure(1, service.error().text);
  user.Service = *service;
  // A recipient without an address would be notified of nothing.
  if (user.ID.empty()) return Failure(1, "The id is empty: give an e-mail address or a WeChat user ID");
  // Also refused: an ID already registered for that service.
  if (auto status = store.SaveAlarmNotiUser(user); !status) return Failure(2, status.error().text);
  return Success(model::ToJson(user));
}

// Without a service, the ID's registrations for every service go.
Result deleteUser(Context& context, const store::Store& store) {
  std::optional<int64_t> service;
  if (std::string text = context.Form("service"); !text.empty()) {
    auto parsed = ParseDecimal(text);
    if (!parsed) return Failure(1, parsed.error().text);
    service = *parsed;
  }
  return storeFailureAs(1, [&] {
    store.DeleteAlarmNotiUser(context.Form("id"), service);
    return Success();
  });
}

Result emailServer(const store::Store& store) {
  auto server = storedMailServer(store);
  if (!server) return Failure(1, server.error().text);
  server->Password.clear();
  return Success(model::ToJson(*server));
}

Result wechatServer(const store::Store& store) {
  auto server = storedWechatServer(store);
  if (!server) return Failure(1, server.error().text);
  server->CorpSecret.clear();
  return Success(model::ToJson(*server));
}

// Which settings an empty password (or secret) of the form stands for the stored one.
enum class Borrow {
  Always,          // saving: the stored secret is kept for whatever settings are saved
  ForStoredServer  // a test message: only for the server the secret was stored for
};

// The form's SMTP settings; an empty password stands for the stored one as `borrow` says.
base::Expected<model::MailServer> mailSettings(Context& context, const store::Store& store, Borrow borrow) {
  model::MailServer server;
  server.SMTP = context.Form("smtp");
  server.Port = DecimalOrZero(context.Form("port"));
  server.Email = context.Form("email");
  server.Password = context.Form("password");
  if (server.Password.empty()) {
    auto stored = storedMailServer(store);
    if (!stored) return std::unexpected(stored.error());
    bool sameServer = stored->SMTP == server.SMTP && stored->Port == server.Port && stored->Email == server.Email;
    if (borrow == Borrow::Always || sameServer) server.Password = stored->Password;
  }
  return server;
}

base::Expected<model::WechatServer> wechatSettings(Context& context, const store::Store& store, Borrow borrow) {
  model::WechatServer server;
  server.CorpID = context.Form("corpid");
  server.CorpSecret = context.Form("corpsecret");
  server.AgentID = DecimalOrZero(context.Form("agentid"));
  if (server.CorpSecret.empty()) {
    auto stored = storedWechatServer(store);
    if (!stored) return std::unexpected(stored.error());
    // The secret is the corp's; the API it goes to is fixed by the setting WechatAPIBase.
    if (borrow == Borrow::Always || stored->CorpID == server.CorpID) server.CorpSecret = stored->CorpSecret;
  }
  return server;
}

// Runs an Admin-only route; anybody else gets the permission failure of the user routes.
template <typename Route>
Result adminOnly(Context& context, const store::Store& store, Route route) {
  if (!IsAdmin(context, store)) return Failure(3, kNoPermission);
  return route();
}

Result setEmail(Context& context, const store::Store& store, fault::Notifier& notifier) {
  auto server = mailSettings(context, store, Borrow::Always);
  if (!server) return Failure(1, server.error().text);
  if (auto status = store.AddOrUpdateMailServer(*server); !status) return Failure(1, status.error().text);
  notifier.RequestMailRestart();
  return Success();
}

Result setWechatServer(Context& context, const store::Store& store, fault::Notifier& notifier) {
  auto server = wechatSettings(context, store, Borrow::Always);
  if (!server) return Failure(1, server.error().text);
  if (auto status = store.AddOrUpdateWechatServer(*server); !status) return Failure(1, status.error().text);
  notifier.RequestWechatRestart();
  return Success();
}

Result sendTestEmail(Context& context, const store::Store& store, const fault::Notifier& notifier) {
  auto server = mailSettings(context, store, Borrow::ForStoredServer);
  if (!server) return Failure(1, server.error().text);
  auto sent = notifier.SendTestEmail(server->SMTP, server->Email, base::Secret(server->Password), server->Port,
                                     {context.Form("to")});
  if (!sent) return Failure(1, sent.error().text);
  return Success();
}

Result sendTestWechat(Context& context, const store::Store& store, const fault::Notifier& notifier) {
  auto server = wechatSettings(context, store, Borrow::ForStoredServer);
  if (!server) return Failure(1, server.error().text);
  auto sent = notifier.SendTestWechat(server->CorpID, base::Secret(server->CorpSecret), server->AgentID,
                                      {context.Form("to")});
  if (!sent) return Failure(1, sent.error().text);
  return Success();
}

}  // namespace

void RegistNotiAPI(const Router& api, const store::Store& store, fault::Notifier& notifier) {
  Router noti = api.Group("/alarm/noti");
  noti.Get("/users", [&store](Context&) { return users(store); });
  noti.Post("/addUser", [&store](Context& c) { return adminOnly(c, store, [&] { return addUser(c, store); }); });
  noti.Post("/deleteUser",
            [&store](Context& c) { return adminOnly(c, store, [&] { return deleteUser(c, store); }); });
  noti.Get("/emailServer", [&store](Context&) { return emailServer(store); });
  noti.Post("/setEmail", [&store, &notifier](Context& c) {
    return adminOnly(c, store, [&] { return setEmail(c, store, notifier); });
  });
  noti.Post("/sendTestEmail", [&store, &notifier](Context& c) {
    return adminOnly(c, store, [&] { return sendTestEmail(c, store, notifier); });
  });
  noti.Get("/wechatServer", [&store](Context&) { return wechatServer(store); });
  noti.Post("/setWechatServer", [&store, &notifier](Context& c) {
    return adminOnly(c, store, [&] { return setWechatServer(c, store, notifier); });
  });
  noti.Post("/sendTestWechat", [&store, &notifier](Context& c) {
    return adminOnly(c, store, [&] { return sendTestWechat(c, store, notifier); });
  });
}

}  // namespace xelb::web
