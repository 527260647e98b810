#include "web/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/log.h"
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
#include "web/summary_api.h"
#include "web/user.h"

namespace xelb::web {
namespace {

// The address of every interface, IPv6 and IPv4 alike: IPv4 clients reach the same socket as
// IPv4-mapped addresses.
constexpr std::string_view kEveryAddress = "::";
// Requests one keep-alive connection may carry before the server closes it.
constexpr size_t kKeepAliveMaxRequests = 100000;

// A task queue that runs each connection on a thread of its own: a keep-alive connection holds
// its thread between requests, so a fixed pool would leave clients beyond its size unserved.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> serve) override {
    auto task = std::make_shared<std::function<void()>>(std::move(serve));
    std::shared_ptr<Count> live = live_;
    live->Add();
    try {
      std::thread([task, live] {
        (*task)();
        live->Done();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: serve it here rather than leave the socket open and unanswered.
      (*task)();
      live->Done();
    }
  }

  // Waits until every connection thread has ended.
  void shutdown() override { live_->WaitForZero(); }

 private:
  // Shared with the threads, which may outlive the queue object by a few instructions.
  class Count {
   public:
    void Add() {
      std::lock_guard lock(mu_);
      ++count_;
    }
    void Done() {
      std::lock_guard lock(mu_);
      if (--count_ == 0) zero_.notify_all();
    }
    void WaitForZero() {
      std::unique_lock lock(mu_);
      zero_.wait(lock, [this] { return count_ == 0; });
    }

   private:
    std::mutex mu_;
    std::condition_variable zero_;
    int count_ = 0;  // guarded by mu_
  };
  std::shared_ptr<Count> live_ = std::make_shared<Count>();
};

// SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a second
// instance bind the same port instead of failing. An IPv6 socket also takes IPv4 clients,
// whatever the host's default (net.ipv6.bindv6only) is.
void setListenOptions(int sock) {
  int yes = 1, no = 0, domain = 0;
  socklen_t length = sizeof domain;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  }
}

// A kernel built or booted without IPv6 makes no IPv6 sockets.
bool ipv6Available() {
  int sock = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  close(sock);
  return true;
}

// "host:port", with an IPv6 host in brackets.
std::string hostPort(const std::string& host, int port) {
  return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port) : fmt::format("[{}]:{}", host, port);
}

// The address already taken, or whatever else stops a bind, in words: the HTTP library reports
// only that binding failed, so the same bind is tried once more to learn the reason.
std::string bindFailure(const std::string& host, int port) {
  std::string address = hostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) return fmt::format("listen tcp {}: {}", address, gai_strerror(lookup));
  std::string reason = "cannot bind";
  int sock = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (sock < 0) {
    reason = std::strerror(errno);
  } else {
    setListenOptions(sock);
    if (bind(sock, found->ai_addr, found->ai_addrlen) != 0) reason = fmt::format("bind: {}", std::strerror(errno));
    close(sock);
  }
  freeaddrinfo(found);
  return fmt::format("listen tcp {}: {}", address, reason);
}


}  // namespace

// The HTTP library's server, with access to its listening socket.
class Server::Listener : public httplib::Server {
 public:
  // The library listens with a backlog of 5, which overflows under load; Linux lets listen() be
  // called again on a listening socket to raise it.
  void RaiseBacklog() { ::listen(svr_sock_, SOMAXCONN); }

  // Closes the socket of a server that was bound but never served.
  void CloseUnserved() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
};

Server::Server(ServerOptions options, SessionCodec sessions, RouteParts parts)
    : options_(std::move(options)),
      sessions_(std::move(sessions)),
      parts_(std::move(parts)),
      requestLog_(options_.requestLogPath),
      listener_(std::make_unique<Listener>()) {
  Listener& http = *listener_;
  http.new_task_queue = [] { return new ThreadPerConnection(); };
  // Replies would otherwise wait ~40 ms for Nagle's algorithm.
  http.set_tcp_nodelay(true);
  http.set_socket_options(setListenOptions);
  http.set_keep_alive_max_count(kKeepAliveMaxRequests);
  http.set_payload_max_length(kMaxRequestBody);
  registerRoutes();
}

Server::~Server() {
  Stop();
  listener_->CloseUnserved();
}

void Server::registerRoutes() {
  Listener& http = *listener_;

  // The request logger: timing starts before routing and the line is written after the reply.
  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_trace::Begin();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    request_trace::Finished finished = request_trace::End();
    if (parts_.metrics) parts_.metrics->CountHttpReply(response.status);
    requestLog_.Write(RequestRecord{std::chrono::system_clock::now(), response.status, finished.took,
                                    ClientAddress(request.remote_addr), request.method,
                                    LoggedTarget(request.path, RawQuery(request)), std::move(finished.errors)});
  });
  // Routes recover on their own (Router); this catches what fails outside them.
  http.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      Recover(request, response, e.what());
    } catch (...) {
      Recover(request, response, "a failure that is not an exception type");
    }
  });
  // Runs for every status from 400 on, also the 500 of the recovery layer, which stays empty.
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.status == 404 && response.body.empty()) NotFound(response);
  });

  std::string webDir = options_.home + "/web";
  // Files under /assets, never a listing; a missing assets directory leaves every asset 404.
  http.set_file_extension_and_mimetype_mapping("mjs", "text/javascript");
  http.set_mount_point("/assets", webDir + "/assets");

  Router root = Root();
  // The Grafana data source, outside the login filter.
  RegisterGrafanaJsonSupport(root.Group("/grafana"));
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
}

Router Server::Root() const { return Router(*listener_, sessions_, parts_.store); }

// Cross-site POSTs are refused before the login filter, so that they are answered (and logged)
// as such with or without a session.
Router Server::Api() const {
  return Root().Group("/api", SameOriginFilter(StateChanging::kPosts)).Group("", AuthFilter());
}

base::Expected<int> Server::Listen() {
  Listener& http = *listener_;
  std::string host = options_.host;
  if (host == kEveryAddress && !ipv6Available()) host = "0.0.0.0";
  int port = options_.port;
  bool bound = port == 0 ? (port = http.bind_to_any_port(host)) > 0 : http.bind_to_port(host, port);
  if (!bound) return base::Fail(bindFailure(host, options_.port));
  http.RaiseBacklog();
  return port;
}

void Server::Serve() {
  serveStarted_ = true;
  if (!stopRequested_) listener_->listen_after_bind();
  serveEnded_ = true;
}

void Server::Stop() {
  stopRequested_ = true;
  // The library ignores a stop that comes before its accept loop runs: wait for Serve to enter
  // the loop (or to end). A Serve that starts after this sees the request and does not serve.
  while (serveStarted_ && !serveEnded_ && !listener_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  listener_->stop();
}

int Start(const ServerOptions& options, RouteParts parts) {
  Server server(options, SessionCodec::FromSettings(), std::move(parts));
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
