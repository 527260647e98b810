// The web server on TCP port 8000 of every interface, IPv6 and IPv4: pages and assets from
// <home>/web, the JSON API under /api behind the login filter, the Grafana data source under
// /grafana, and the request log.
//
// The HTTP core (http/core.h) serves every connection from an event loop on a few threads and
// runs the handlers on a small pool of workers: handlers of different requests run concurrently
// and the server holds no lock around them. The limits on clients are those of http/limits.h.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/metrics.h"
#include "catalog/device_types.h"
#include "fault/alarm_cache.h"
#include "fault/notify.h"
#include "performance/homepage.h"
#include "performance/traffic_cache.h"
#include "performance/traffic_history.h"
#include "resource/device_sync.h"
#include "snmp/client.h"
#include "store/store.h"
#include "web/http/core.h"
#include "web/http/limits.h"
#include "web/request_log.h"
#include "web/router.h"
#include "web/session.h"

namespace xelb::web {

struct ServerOptions {
  std::string home;          // pages from <home>/web, assets from <home>/web/assets
  // "::": every interface, IPv6 and IPv4, on one socket ("0.0.0.0" on a host without IPv6).
  std::string host = "::";
  int port = 8000;           // 0: any free port (tests)
  // The request log, relative to the working directory of the process (not the home).
  std::string requestLogPath = "xelb-requests.log";
  http::Limits limits;       // Start takes the connection caps from the settings
};

// What the API route areas need from the rest of the process, owned by the runtime and outliving
// the server. A route area that needs another part (a registry, a cache) gets a reference to it
// added here, filled by start-up.
struct RouteParts {
  store::Store& store;
  // The device routes need both of these and the help route the catalogue; a route area whose
  // parts are not given is not registered (servers built for tests of other areas).
  snmp::Client* snmpClient = nullptr;                 // the SNMP test of the device routes
  resource::DeviceSync* deviceSync = nullptr;         // synchronisation of one device on request
  const catalog::DeviceTypes* deviceTypes = nullptr;  // the device types of the help route
  // The summary routes need snmpClient and the home-page monitor; the port traffic route needs
  // todayTrafficCache.
  performance::HomePagePortMonitor* homePage = nullptr;
  const performance::TodayTrafficCache* todayTrafficCache = nullptr;
  const performance::TrafficHistory* trafficHistory = nullptr;  // the traffic history routes
  fault::AlarmCache* alarmCache = nullptr;  // the alarm routes
  fault::Notifier* notifier = nullptr;      // the notification routes (restart flags, test senders)
  // The server's counters: HTTP replies are counted into it and /metrics shows it (with the
  // active alarms of alarmCache and the queues of notifier). nullptr: nothing is counted.
  base::Metrics* metrics = nullptr;
};

class Server {
 public:
  // Opens (truncates) the request log and registers every route; does not listen yet.
  Server(ServerOptions options, SessionCodec sessions, RouteParts parts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address and starts listening; connections queue from now on, so the server is
  // ready when this returns. Returns the port bound, or the error text of the failed bind.
  base::Expected<int> Listen();

  // Serves on the calling thread until Stop is called. Call after a successful Listen.
  void Serve();

  // The root group and the /api group (behind the refusal of cross-site POSTs and the login
  // filter), for routes added beside the built-in ones; add them before Serve.
  Router Root() const;
  Router Api() const;

  // Makes Serve return (call from any thread); Serve waits for the requests in progress to be
  // answered (a few seconds at most) before it returns. Destroy the server only after Serve has
  // returned, or when it was never called.
  void Stop();

 private:
  void registerRoutes();
  void logReply(const http::Exchange& exchange);

  ServerOptions options_;
  SessionCodec sessions_;
  RouteParts parts_;
  RequestLog requestLog_;
  mutable RouteTable routes_;  // filled by registerRoutes and by Root()/Api() before Serve
  http::Core core_;
};

// Starts the web server of the process: logs "Web server will start on port :8000", listens and
// serves until the process ends. The session key comes from WebSessionKey (SessionCodec::
// FromSettings). When listening fails, logs "Failed to start xelb server: <error>" and returns 1.
int Start(const ServerOptions& options, RouteParts parts);

}  // namespace xelb::web
