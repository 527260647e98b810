#include "web/http/core.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "web/http/ranges.h"
#include "web/http/static_files.h"
#include "web/input.h"
#include "web/request_log.h"

namespace xelb::web::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Every reply carries these; pages may be framed by nobody. The pages use style attributes and
// vis-network adds a style element, so styles may be inline; scripts may not.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'";

// Descriptors kept free for the rest of the process (the database, logs, SNMP sockets) when the
// open-file limit caps the connections.
constexpr size_t kReservedDescriptors = 256;

// The largest piece of a file given to one sendfile call.
constexpr size_t kSendfileChunk = 1 << 20;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool hasControlByte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// SO_REUSEADDR only: SO_REUSEPORT would let a second instance bind the same port instead of
// failing. An IPv6 socket also takes IPv4 clients, whatever the host's net.ipv6.bindv6only is.
void setListenOptions(int sock) {
  int yes = 1, no = 0, domain = 0;
  socklen_t length = sizeof domain;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  }
}

// "host:port", with an IPv6 host in brackets.
std::string hostPort(const std::string& host, int port) {
  return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port) : fmt::format("[{}]:{}", host, port);
}

// The listening socket on host:port, or the reason in words.
base::Expected<int> bindAndListen(const std::string& host, int port) {
  std::string address = hostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) return base::Fail(fmt::format("listen tcp {}: {}", address, gai_strerror(lookup)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  int sock = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (sock < 0) return base::Fail(fmt::format("listen tcp {}: socket: {}", address, std::strerror(errno)));
  setListenOptions(sock);
  if (bind(sock, found->ai_addr, found->ai_addrlen) != 0) {
    int error = errno;
    close(sock);
    return base::Fail(fmt::format("listen tcp {}: bind: {}", address, std::strerror(error)));
  }
  if (listen(sock, SOMAXCONN) != 0) {
    int error = errno;
    close(sock);
    return base::Fail(fmt::format("listen tcp {}: listen: {}", address, std::strerror(error)));
  }
  return sock;
}

// The open-file limit raised to its hard limit; returns the soft limit now in force.
rlim_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

// The client's address without port; an IPv4 client of the dual-stack socket in its IPv4 form.
std::string addressText(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// An open file that closes itself.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// A piece of a reply: text, or a stretch of an open file.
struct Piece {
  std::string text;
  std::shared_ptr<OpenFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Reads one request: the request line and header fields into an httplib::Request (counting the
// fields), then the body into request.body, up to a limit, or nowhere when it is dropped.
class RequestReader : public bhttp::basic_parser<true> {
 public:
  RequestReader(httplib::Request& request, size_t maxFields) : request_(request), maxFields_(maxFields) {}

  // The most body bytes taken before the read fails with body_limit.
  void LimitBody(uint64_t limit) { bodyLimit_ = limit; }
  // What arrives of the body from now on is counted and dropped.
  void DropBody() { dropping_ = true; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    request_.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override { ec = bhttp::error::bad_version; }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (++fields_ > maxFields_) {
      ec = bhttp::error::header_limit;
      return;
    }
    request_.headers.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) declared_ = *length;
  }
  size_t on_body_impl(beast::string_view body, error_code& ec) override {
    received_ += body.size();
    if (received_ > bodyLimit_) {
      ec = bhttp::error::body_limit;
      return 0;
    }
    if (!dropping_) {
      if (request_.body.empty() && declared_ > 0) request_.body.reserve(std::min(declared_, bodyLimit_));
      request_.body.append(body.data(), body.size());
    }
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  httplib::Request& request_;
  size_t maxFields_;
  size_t fields_ = 0;
  uint64_t bodyLimit_ = 0;
  uint64_t declared_ = 0;
  uint64_t received_ = 0;
  bool dropping_ = false;
};

std::string randomBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("xelb{:016x}", random());
}

}  // namespace

class Connection;

class Core::Impl {
 public:
  Impl(Limits limits, Hooks hooks, std::string assetsPrefix, std::string assetsDir)
      : limits(limits),
        hooks(std::move(hooks)),
        assetsPrefix(std::move(assetsPrefix)),
        assetsDir(std::move(assetsDir)),
        acceptor(net::make_strand(io)),
        acceptRetry(acceptor.get_executor()),
        stopTimer(acceptor.get_executor()) {}

  void StartAccept();
  void Admit(tcp::socket socket);
  void Unregister(Connection* connection, const std::string& address);
  void BeginStop();
  void ForceClose();

  Limits limits;
  Hooks hooks;
  std::string assetsPrefix;
  std::string assetsDir;
  net::io_context io;
  std::optional<net::thread_pool> workers;
  tcp::acceptor acceptor;
  net::steady_timer acceptRetry;
  net::steady_timer stopTimer;
  std::atomic<bool> stopping{false};

  std::mutex mu;
  size_t total = 0;                                  // guarded by mu
  std::unordered_map<std::string, size_t> perAddress;  // guarded by mu
  std::unordered_set<Connection*> live;               // guarded by mu
};

// One client connection: its requests, one after the other. Every step runs on the connection's
// strand; the route's calls run on a worker while the connection waits for them.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core::Impl& core, tcp::socket socket, std::string address)
      : core_(core),
        limits_(core.limits),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        address_(std::move(address)) {}

  ~Connection() { core_.Unregister(this, address_); }

  // Starts reading requests; call once, from any thread.
  void Start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->start(); });
  }

  // Ends the connection for Stop: at once when no request is in progress, else after its reply.
  void Shutdown() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (!self->busy_) self->closeNow();
    });
  }

  void CloseNow() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
  }

 private:
  void start() {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);  // replies would wait ~40 ms for Nagle
    socket_.native_non_blocking(true, ignored);        // sendfile returns EAGAIN instead of blocking
    tcp::endpoint remote = socket_.remote_endpoint(ignored);
    remoteAddress_ = remote.address().to_string();
    remotePort_ = remote.port();
    readHeader();
  }

  // The deadline of the step in progress: when it passes, the socket is closed, which ends the
  // pending read or write.
  void arm(std::chrono::milliseconds after) {
    ++generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation = generation_](error_code ec) {
      if (!ec && generation == self->generation_) self->closeNow();
    });
  }
  void disarm() {
    ++generation_;
    timer_.cancel();
  }

  void closeNow() {
    disarm();
    error_code ignored;
    socket_.close(ignored);
  }

  // A keep-alive connection waits for the first byte of its next request without a buffer.
  void waitForRequest() {
    if (buffer_.size() > 0) return readHeader();
    buffer_.shrink_to_fit();
    arm(limits_.idleTimeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return self->closeNow();
      self->readHeader();
    });
  }

  void readHeader() {
    exchange_ = std::make_unique<Exchange>();
    call_.reset();
    bodyRead_ = false;
    reader_.emplace(exchange_->request, limits_.maxHeaderFields);
    reader_->header_limit(static_cast<uint32_t>(limits_.maxHeaderBytes));
    // A declared length over the largest body is refused as soon as the header is read.
    reader_->body_limit(limits_.maxBodyBytes);
    reader_->LimitBody(limits_.maxBodyBytes);
    arm(limits_.headerTimeout);
    bhttp::async_read_header(socket_, buffer_, *reader_,
                             [self = shared_from_this()](error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    disarm();
    if (ec == bhttp::error::header_limit) return refuse(431, "request header over its limits");
    if (ec == bhttp::error::body_limit) return refuseBodyTooLarge(limits_.maxBodyBytes);
    if (ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == bhttp::error::partial_message || !socket_.is_open()) {
      return closeNow();
    }
    if (ec) return refuse(400, "malformed request: " + ec.message());
    busy_ = true;
    exchange_->start = Clock::now();
    httplib::Request& request = exchange_->request;
    request.remote_addr = remoteAddress_;
    request.remote_port = remotePort_;
    std::string_view target = request.target;
    request.path = PercentDecode(target.substr(0, target.find('?')), false);
    keepAlive_ = reader_->keep_alive();
    // A NUL or another control byte would cut or confuse a file name or a log line.
    if (hasControlByte(request.path) || hasControlByte(target)) return refuse(400, "control byte in the path");
    dispatch();
  }

  void dispatch() {
    httplib::Request& request = exchange_->request;
    bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (readOnly && request.path.starts_with(core_.assetsPrefix)) return serveAsset();
    const Route* route = core_.hooks.findRoute(request);
    if (!route) {
      core_.hooks.notFound(exchange_->response);
      return reply();
    }
    call_ = route->begin(*exchange_);
    Call* call = call_.get();
    if (!route->readsBody) {
      return onWorker([call] { return call->Admit() && (call->Run(), true); }, [this](bool) { reply(); });
    }
    uint64_t limit = route->guarded ? limits_.maxBodyBytes : limits_.maxOpenBody;
    auto readThenRun = [this, call, limit] {
      readBody(limit, [this, call] { onWorker([call] { return call->Run(), true; }, [this](bool) { reply(); }); });
    };
    if (!route->guarded) return readThenRun();
    onWorker([call] { return call->Admit(); }, [this, readThenRun](bool admitted) {
      if (!admitted) return reply();
      readThenRun();
    });
  }

  // Runs `work` on a worker, then `then` with its result on this connection's strand.
  void onWorker(std::function<bool()> work, std::function<void(bool)> then) {
    auto self = shared_from_this();
    net::post(*core_.workers, [self, work = std::move(work), then = std::move(then),
                                guard = net::make_work_guard(core_.io)]() mutable {
      request_trace::Begin();
      bool result = false;
      try {
        result = work();
      } catch (const std::exception& failure) {
        // The calls recover on their own; this is what escapes them (memory exhausted).
        self->exchange_->response = httplib::Response();
        self->exchange_->response.status = 500;
        self->exchange_->errors.push_back(failure.what());
      }
      request_trace::Finished finished = request_trace::End();
      for (std::string& error : finished.errors) self->exchange_->errors.push_back(std::move(error));
      net::post(self->socket_.get_executor(), [self, then = std::move(then), result] {
        if (!self->socket_.is_open()) return;
        then(result);
      });
    });
  }

  // Reads the body into request.body, up to `limit` bytes, then calls `then`.
  void readBody(uint64_t limit, std::function<void()> then) {
    if (reader_->is_done()) {
      bodyRead_ = true;
      return then();
    }
    if (boost::optional<uint64_t> declared = reader_->content_length(); declared && *declared > limit) {
      return refuseBodyTooLarge(limit);
    }
    reader_->LimitBody(limit);
    auto read = [self = shared_from_this(), this, limit, then = std::move(then)]() mutable {
      arm(limits_.bodyTimeout);
      bhttp::async_read(socket_, buffer_, *reader_, [self, this, limit, then = std::move(then)](error_code ec, size_t) {
        disarm();
        if (ec == bhttp::error::body_limit) return refuseBodyTooLarge(limit);
        if (ec) return closeNow();
        bodyRead_ = true;
        then();
      });
    };
    // A client that asked whether to send its body is told to go on.
    if (equalsIgnoringCase(exchange_->request.get_header_value("Expect"), "100-continue") &&
        exchange_->request.version == "HTTP/1.1") {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(limits_.bodyTimeout);
      return net::async_write(socket_, net::buffer(kContinue),
                              [self = shared_from_this(), read = std::move(read)](error_code ec, size_t) mutable {
                                self->disarm();
                                if (ec) return self->closeNow();
                                read();
                              });
    }
    read();
  }

  void refuseBodyTooLarge(uint64_t limit) {
    refuse(413, fmt::format("request body over {} bytes", limit));
  }

  // Answers with an empty body and closes the connection.
  void refuse(int status, std::string reason) {
    busy_ = true;
    if (exchange_->start == Clock::time_point()) exchange_->start = Clock::now();
    httplib::Request& request = exchange_->request;
    request.remote_addr = remoteAddress_;
    request.remote_port = remotePort_;
    if (request.path.empty()) {
      std::string_view target = request.target;
      request.path = PercentDecode(target.substr(0, target.find('?')), false);
    }
    exchange_->errors.push_back(std::move(reason));
    httplib::Response& response = exchange_->response;
    response = httplib::Response();
    response.status = status;
    response.set_header("Connection", "close");
    reply();
  }

  void serveAsset() {
    const httplib::Request& request = exchange_->request;
    httplib::Response& response = exchange_->response;
    std::optional<std::string> path =
        FileUnder(core_.assetsDir, std::string_view(request.path).substr(core_.assetsPrefix.size()));
    int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    auto file = fd >= 0 ? std::make_shared<OpenFile>(fd) : nullptr;
    struct stat info {};
    if (!file || fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      core_.hooks.notFound(response);
      return reply();
    }
    uint64_t size = static_cast<uint64_t>(info.st_size);
    std::string_view type = ContentTypeOf(*path);
    // Without validators of its own, a conditional range request gets the whole file.
    std::string rangeHeader = request.has_header("If-Range") ? "" : request.get_header_value("Range");
    RangePlan plan = PlanRanges(rangeHeader, size, kMaxRanges);
    std::vector<Piece> body;
    response.set_header("Accept-Ranges", "bytes");
    if (plan.kind == RangePlan::Kind::kUnsatisfiable) {
      response.status = 416;
      response.set_header("Content-Range", fmt::format("bytes */{}", size));
    } else if (plan.kind == RangePlan::Kind::kWhole) {
      response.status = 200;
      response.set_header("Content-Type", std::string(type));
      body.push_back(Piece{{}, file, 0, size});
    } else if (plan.ranges.size() == 1) {
      const ByteRange& range = plan.ranges.front();
      response.status = 206;
      response.set_header("Content-Type", std::string(type));
      response.set_header("Content-Range",
                          fmt::format("bytes {}-{}/{}", range.first, range.first + range.length - 1, size));
      body.push_back(Piece{{}, file, range.first, range.length});
    } else {
      std::string boundary = randomBoundary();
      response.status = 206;
      response.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
      for (size_t i = 0; i < plan.ranges.size(); ++i) {
        const ByteRange& range = plan.ranges[i];
        body.push_back(Piece{fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                                         i == 0 ? "" : "\r\n", boundary, type, range.first,
                                         range.first + range.length - 1, size)});
        body.push_back(Piece{{}, file, range.first, range.length});
      }
      body.push_back(Piece{fmt::format("\r\n--{}--\r\n", boundary)});
    }
    send(std::move(body));
  }

  // Writes the response that the route or the core has made.
  void reply() {
    std::vector<Piece> body;
    if (!exchange_->response.body.empty()) body.push_back(Piece{std::move(exchange_->response.body)});
    send(std::move(body));
  }

  // Whether the request's body is still (partly) on the connection, and whether it is short
  // enough to be skipped.
  bool bodyLeft() const { return !bodyRead_ && reader_ && !reader_->is_done(); }
  bool bodySkippable() const {
    if (!bodyLeft()) return true;
    boost::optional<uint64_t> left = reader_->content_length_remaining();
    return left && *left <= kMaxSkippedBody;
  }

  void send(std::vector<Piece> body) {
    busy_ = true;
    const httplib::Request& request = exchange_->request;
    httplib::Response& response = exchange_->response;
    if (response.status == -1) response.status = 200;
    close_ = stopping_ || !keepAlive_ || !bodySkippable() ||
             equalsIgnoringCase(response.get_header_value("Connection"), "close");
    uint64_t length = 0;
    for (const Piece& piece : body) length += piece.file ? piece.length : piece.text.size();

    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status,
                                   std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(response.status))));
    bool typed = false;
    for (const auto& [name, value] : response.headers) {
      // A header that would split the reply is dropped; the core writes the framing itself.
      if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
      if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Connection")) continue;
      typed = typed || equalsIgnoringCase(name, "Content-Type");
      head += fmt::format("{}: {}\r\n", name, value);
    }
    if (!typed && length > 0) head += "Content-Type: text/plain\r\n";
    head += fmt::format("Content-Length: {}\r\n", length);
    head += "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n";
    head += fmt::format("Content-Security-Policy: {}\r\n", kContentSecurityPolicy);
    if (close_) {
      head += "Connection: close\r\n";
    } else if (request.version == "HTTP/1.0") {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";

    pieces_.clear();
    pieces_.push_back(Piece{std::move(head)});
    bool headOnly = request.method == "HEAD" || response.status == 204 || response.status == 304;
    if (!headOnly) {
      for (Piece& piece : body) pieces_.push_back(std::move(piece));
    }
    next_ = 0;
    writeNext();
  }

  // Writes pieces_ from next_ on: consecutive texts in one write, file stretches with sendfile.
  void writeNext() {
    if (next_ == pieces_.size()) return afterReply();
    if (pieces_[next_].file) return sendFile();
    std::vector<net::const_buffer> buffers;
    size_t end = next_;
    while (end < pieces_.size() && !pieces_[end].file) {
      buffers.push_back(net::buffer(pieces_[end].text));
      ++end;
    }
    arm(kWriteTimeout);
    net::async_write(socket_, buffers, [self = shared_from_this(), end](error_code ec, size_t) {
      self->disarm();
      if (ec) return self->closeNow();
      self->next_ = end;
      self->writeNext();
    });
  }

  void sendFile() {
    Piece& piece = pieces_[next_];
    while (piece.length > 0) {
      off_t offset = static_cast<off_t>(piece.offset);
      ssize_t sent = ::sendfile(socket_.native_handle(), piece.file->fd, &offset,
                                static_cast<size_t>(std::min<uint64_t>(piece.length, kSendfileChunk)));
      if (sent > 0) {
        piece.offset += static_cast<uint64_t>(sent);
        piece.length -= static_cast<uint64_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        arm(kWriteTimeout);
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
          self->disarm();
          if (ec) return self->closeNow();
          self->sendFile();
        });
        return;
      }
      return closeNow();  // a failed send, or a file that shrank below its announced length
    }
    ++next_;
    writeNext();
  }

  void afterReply() {
    core_.hooks.replied(*exchange_);
    pieces_.clear();
    if (close_) return lingerThenClose();
    if (bodyLeft()) {
      // A short body that nobody read is skipped, so the next request starts where it should.
      reader_->DropBody();
      reader_->LimitBody(kMaxSkippedBody);
      arm(limits_.bodyTimeout);
      bhttp::async_read(socket_, buffer_, *reader_, [self = shared_from_this()](error_code ec, size_t) {
        self->disarm();
        if (ec) return self->closeNow();
        self->nextRequest();
      });
      return;
    }
    nextRequest();
  }

  void nextRequest() {
    busy_ = false;
    call_.reset();
    exchange_.reset();
    reader_.reset();
    if (stopping_) return closeNow();
    waitForRequest();
  }

  // Closes after a reply: the sending side first, then what the client still sends (the rest of a
  // body) is read and dropped for a short while, so that the client sees the reply rather than a
  // reset.
  void lingerThenClose() {
    busy_ = false;
    call_.reset();
    exchange_.reset();
    reader_.reset();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    arm(kLingerTimeout);
    drain();
  }

  void drain() {
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 4096>>();
    socket_.async_read_some(net::buffer(*scratch_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->closeNow();
      self->drain();
    });
  }

  Core::Impl& core_;
  const Limits& limits_;
  tcp::socket socket_;
  net::steady_timer timer_;
  std::string address_;  // the client's address as counted for the per-address cap
  std::string remoteAddress_;
  int remotePort_ = 0;
  unsigned generation_ = 0;  // of the deadline in force

  beast::flat_buffer buffer_;
  std::optional<RequestReader> reader_;
  std::unique_ptr<Exchange> exchange_;
  std::unique_ptr<Call> call_;
  bool bodyRead_ = false;
  bool keepAlive_ = false;
  bool busy_ = false;      // a request has been read and is not answered yet
  bool stopping_ = false;  // Stop: close after the reply in progress
  bool close_ = false;     // the reply being written closes the connection
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  std::unique_ptr<std::array<char, 4096>> scratch_;
};

void Core::Impl::StartAccept() {
  acceptor.async_accept(net::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopping) return;
    if (ec) {
      // Out of descriptors or memory: try again shortly rather than spin on the pending client.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
      acceptRetry.async_wait([this](error_code e) {
        if (!e && !stopping) StartAccept();
      });
      return;
    }
    Admit(std::move(socket));
    StartAccept();
  });
}

void Core::Impl::Admit(tcp::socket socket) {
  error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;
  std::string address = addressText(remote);
  {
    std::lock_guard lock(mu);
    size_t& fromAddress = perAddress[address];
    if (total >= limits.maxConnections || fromAddress >= limits.maxConnectionsPerAddress) {
      if (fromAddress == 0) perAddress.erase(address);
      socket.close(ec);  // over a cap: closed at once, before a byte is read
      return;
    }
    ++total;
    ++fromAddress;
  }
  auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(address));
  {
    std::lock_guard lock(mu);
    live.insert(connection.get());
  }
  if (stopping) return connection->CloseNow();
  connection->Start();
}

void Core::Impl::Unregister(Connection* connection, const std::string& address) {
  std::lock_guard lock(mu);
  live.erase(connection);
  auto it = perAddress.find(address);
  if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  if (--total == 0 && stopping) {
    net::post(acceptor.get_executor(), [this] { stopTimer.cancel(); });
  }
}

void Core::Impl::BeginStop() {
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mu);
    for (Connection* connection : live) {
      if (auto alive = connection->weak_from_this().lock()) connections.push_back(std::move(alive));
    }
    if (total == 0) return;
  }
  for (const auto& connection : connections) connection->Shutdown();
  stopTimer.expires_after(kStopGrace);
  stopTimer.async_wait([this](error_code ec) {
    if (!ec) ForceClose();
  });
}

void Core::Impl::ForceClose() {
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mu);
    for (Connection* connection : live) {
      if (auto alive = connection->weak_from_this().lock()) connections.push_back(std::move(alive));
    }
  }
  for (const auto& connection : connections) connection->CloseNow();
}

Core::Core(Limits limits, Hooks hooks, std::string assetsPrefix, std::string assetsDir)
    : impl_(std::make_unique<Impl>(limits, std::move(hooks), std::move(assetsPrefix), std::move(assetsDir))) {}

Core::~Core() {
  Stop();
  error_code ignored;
  impl_->acceptor.close(ignored);
}

base::Expected<int> Core::Listen(const std::string& host, int port) {
  base::Expected<int> sock = bindAndListen(host, port);
  if (!sock) return std::unexpected(sock.error());
  rlim_t files = raiseOpenFileLimit();
  if (files > kReservedDescriptors * 2) {
    impl_->limits.maxConnections = std::min<size_t>(impl_->limits.maxConnections, files - kReservedDescriptors);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(*sock, reinterpret_cast<sockaddr*>(&bound), &length);
  int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  error_code ec;
  impl_->acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), *sock, ec);
  if (ec) {
    ::close(*sock);
    return base::Fail(fmt::format("listen tcp {}: {}", hostPort(host, port), ec.message()));
  }
  return boundPort;
}

void Core::Serve() {
  Impl& impl = *impl_;
  if (impl.stopping) return;
  impl.workers.emplace(kWorkerThreads);
  net::post(impl.acceptor.get_executor(), [&impl] { impl.StartAccept(); });
  std::vector<std::thread> loops;
  for (int i = 1; i < kIoThreads; ++i) loops.emplace_back([&impl] { impl.io.run(); });
  impl.io.run();
  for (std::thread& loop : loops) loop.join();
  impl.workers->join();
}

void Core::Stop() {
  if (impl_->stopping.exchange(true)) return;
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->BeginStop(); });
}

}  // namespace xelb::web::http
