// The bounds the HTTP core puts on every client, so that no client, logged in or not, can hold a
// thread or grow the process: each is a named default here, and the server's options carry the
// values in force (tests lower them; the connection caps come from settings).
#pragma once

#include <chrono>
#include <cstddef>

namespace xelb::web::http {

// The request line and header fields together; a longer header is answered 431 and closed.
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Header fields of one request; more are answered 431 and closed.
inline constexpr size_t kMaxHeaderFields = 100;
// A request body of a route behind the login filter (forms and multipart alike); a larger one is
// answered 413 and the connection closed. Routes without a filter take kMaxOpenBody.
inline constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
// A request body of a route that no filter guards (the Grafana data source): anybody may send it.
inline constexpr size_t kMaxOpenBody = 1024 * 1024;
// An unread body that the server skips to keep the connection, when a request was answered
// without it (a filter refused it, or the route reads none); a longer one closes the connection.
inline constexpr size_t kMaxSkippedBody = 64 * 1024;

// From the first byte of a request (for a new connection: from its accept) to the end of its
// header. A client that trickles its header is cut off then.
inline constexpr std::chrono::seconds kHeaderTimeout{10};
// A keep-alive connection waiting for its next request is closed after this.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// Reading one request body, from its first byte to its last.
inline constexpr std::chrono::seconds kBodyTimeout{60};
// A reply whose client reads nothing for this long is abandoned.
inline constexpr std::chrono::seconds kWriteTimeout{60};
// After a reply that closes the connection, what the client still sends is read and dropped for
// at most this long, so that the reply is not lost to a reset.
inline constexpr std::chrono::seconds kLingerTimeout{2};

// Open connections in total, and from one client address; a connection over either is closed
// as soon as it is accepted. The per-address cap lets a NAT'd office with many browsers through.
inline constexpr size_t kMaxConnections = 4096;
inline constexpr size_t kMaxConnectionsPerAddress = 2048;

// Ranges of one request answered as multipart/byteranges; a request with more, or with ranges
// that overlap, gets the whole file with 200.
inline constexpr size_t kMaxRanges = 5;

// Threads of the HTTP core: the event loop reads and writes every connection; handlers, which may
// block on the database or a device, run on the workers.
inline constexpr int kIoThreads = 2;
inline constexpr int kWorkerThreads = 6;

// Stop waits this long for the requests in progress before it closes their connections.
inline constexpr std::chrono::seconds kStopGrace{5};

struct Limits {
  size_t maxHeaderBytes = kMaxHeaderBytes;
  size_t maxHeaderFields = kMaxHeaderFields;
  size_t maxBodyBytes = kMaxBodyBytes;
  size_t maxOpenBody = kMaxOpenBody;
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;
  std::chrono::milliseconds idleTimeout = kIdleTimeout;
  std::chrono::milliseconds bodyTimeout = kBodyTimeout;
  size_t maxConnections = kMaxConnections;
  size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
};

}  // namespace xelb::web::http
