#include "web/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/go_format.h"
#include "base/log.h"
#include "config/settings.h"
#include "web/alarm_api.h"
#include "web/auth.h"
#include "web/bgp_api.h"
#include "web/csrf.h"
#include "web/device_api.h"
#include "web/grafana.h"
#include "web/group_api.h"
#include "web/help_api.h"
#include "web/history_api.h"
#include "web/noti_api.h"
#include "web/ops_routes.h"
#include "web/pages.h"
#include "web/port_api.h"
#include "web/topo_api.h"
#include "web/trap_user_api.h"
#include "web/summary_api.h"
#include "web/user.h"

namespace xelb::web {
namespace {

// The address of every interface, IPv6 and IPv4 alike: IPv4 clients reach the same socket as
// IPv4-mapped addresses.
constexpr std::string_view kEveryAddress = "::";
// The pages' assets: files of <home>/web/assets below this path.
constexpr std::string_view kAssetsPrefix = "/assets/";

// A kernel built or booted without IPv6 makes no IPv6 sockets.
bool ipv6Available() {
  int sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  close(sock);
  return true;
}

// A count setting: a positive decimal number, else the default (with a log line for a bad value).
size_t countSetting(std::string_view key, size_t fallback) {
  std::string text = config::GetSettingOrDefault(key);
  base::Expected<int64_t> value = ParseDecimal(text);
  if (value && *value > 0) return static_cast<size_t>(*value);
  if (!text.empty()) base::Logf("{} {} is not a positive number: {} is used", key, base::GoQuote(text), fallback);
  return fallback;
}

http::Hooks hooksOf(const RouteTable& routes, std::function<void(const http::Exchange&)> replied) {
  http::Hooks hooks;
  hooks.findRoute = [&routes](const httplib::Request& request) { return routes.Find(request); };
  hooks.notFound = [](httplib::Response& response) { NotFound(response); };
  hooks.replied = std::move(replied);
  return hooks;
}

}  // namespace

Server::Server(ServerOptions options, SessionCodec sessions, RouteParts parts)
    : options_(std::move(options)),
      sessions_(std::move(sessions)),
      parts_(std::move(parts)),
      requestLog_(options_.requestLogPath),
      core_(options_.limits, hooksOf(routes_, [this](const http::Exchange& exchange) { logReply(exchange); }),
            std::string(kAssetsPrefix), options_.home + "/web/assets") {
  registerRoutes();
}

Server::~Server() { Stop(); }

void Server::logReply(const http::Exchange& exchange) {
  const httplib::Request& request = exchange.request;
  int status = exchange.response.status;
  if (parts_.metrics) parts_.metrics->CountHttpReply(status);
  requestLog_.Write(RequestRecord{std::chrono::system_clock::now(), status,
                                  std::chrono::steady_clock::now() - exchange.start, ClientAddress(request.remote_addr),
                                  request.method, LoggedTarget(request.path, RawQuery(request)), exchange.errors});
}

void Server::registerRoutes() {
  std::string webDir = options_.home + "/web";
  Router root = Root();
  // The Grafana data source, outside the login filter.
  RegisterGrafanaJsonSupport(root.Group("/grafana"),
                             GrafanaParts{&parts_.store, parts_.trafficHistory, parts_.alarmCache,
                                          config::GetSettingOrDefault(kGrafanaBearerTokenSetting)});
  // The health check and the metrics page, outside the login filter.
  RegistOpsRoutes(root, OpsParts{parts_.metrics, parts_.alarmCache, parts_.notifier});
  Router api = Api();
  RegistHTMLFiles(root, webDir);

  // API route areas, in this order: user, alarm, group, device, port, topology, BGP, summary,
  // help.
  RegistUserAPI(api, parts_.store);
  RegistGroupAPI(api, parts_.store);
  if (parts_.snmpClient && parts_.deviceSync) {
    RegistDeviceAPI(api, DeviceApiParts{parts_.store, *parts_.snmpClient, *parts_.deviceSync});
  }
  RegistPortAPI(api, parts_.store);
  RegistDevicePortsAPI(api, parts_.store, parts_.todayTrafficCache);
  RegistTopoAPI(api, parts_.store);
  RegisterBGPApi(api, parts_.store);
  if (parts_.todayTrafficCache) RegistPortTrafficAPI(api, *parts_.todayTrafficCache);
  if (parts_.trafficHistory) RegistHistoryAPI(api, parts_.store, *parts_.trafficHistory);
  if (parts_.snmpClient && parts_.homePage) {
    RegistSummaryAPI(api, parts_.store, *parts_.snmpClient, *parts_.homePage);
  }
  if (parts_.deviceTypes) RegistHelpAPI(api, *parts_.deviceTypes);
  if (parts_.alarmCache) RegistAlarmAPI(api, *parts_.alarmCache);
  if (parts_.notifier) RegistNotiAPI(api, parts_.store, *parts_.notifier);
  RegistTrapUserAPI(api, parts_.store);
}

Router Server::Root() const { return Router(routes_, sessions_, parts_.store); }

// Cross-site POSTs are refused before the login filter, so that they are answered (and logged)
// as such with or without a session.
Router Server::Api() const {
  return Root().Group("/api", SameOriginFilter(StateChanging::kPosts)).Group("", AuthFilter());
}

base::Expected<int> Server::Listen() {
  std::string host = options_.host;
  if (host == kEveryAddress && !ipv6Available()) host = "0.0.0.0";
  return core_.Listen(host, options_.port);
}

void Server::Serve() { core_.Serve(); }

void Server::Stop() { core_.Stop(); }

int Start(const ServerOptions& options, RouteParts parts) {
  ServerOptions withSettings = options;
  withSettings.limits.maxConnections = countSetting("WebMaxConnections", http::kMaxConnections);
  withSettings.limits.maxConnectionsPerAddress =
      countSetting("WebMaxConnectionsPerClient", http::kMaxConnectionsPerAddress);
  Server server(withSettings, SessionCodec::FromSettings(), std::move(parts));
  base::Logf("Web server will start on port :{}", options.port);
  base::Expected<int> port = server.Listen();
  if (!port) {
    base::Logf("Failed to start xelb server: {}", port.error().text);
    return 1;
  }
  server.Serve();
  base::Log("Failed to start xelb server: the web server stopped accepting connections");
  return 1;
}

}  // namespace xelb::web
