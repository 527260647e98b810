/*
 * Drives a live server over loopback and checks what a client sees: pages and assets, the login
 * filter, session cookies, JSON replies, body limits, recovery after an exception, the request log
 * and many connections at once. The fixture adds small routes of its own beside the built-in ones,
 * and counters in two of them show whether a refused request still reached its handler. General
 * log text can be read as soon as a reply arrives, but request log lines come later and have to be
 * waited for.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "web/server_support.h"

namespace xelb::web {
namespace {

class ServerTest : public testing::ServerFixture {
 protected:
  // Called from SetUp before the server listens. The handlers capture the fixture and run on
  // server threads, which is acceptable because TearDown stops and joins the server before the
  // fixture is destroyed.
  void AddRoutes(Server& server) override {
    Router api = server.Api();
    api.Get("/probe", [this](Context&) {
      ++probeRuns_;
      return Success("ran");
    });
    api.Post("/echo", [this](Context& c) {
      ++echoRuns_;
      return Success(Json{{"name", c.Form("name")}, {"q", c.Query("q")}});
    });
    api.Post("/echoids", [](Context& c) { return Success(c.FormValues("id")); });
    // Its path begins with the login route's path, which lets a test probe how the filter matches.
    api.Get("/user/loginecho", [](Context& c) { return Success(c.Query("name")); });
    api.Get("/envelope", [](Context&) { return Failure(2, "a<b> & c"); });
    // Starts a session before throwing, so that the response already carries changes which
    // recovery has to discard.
    api.Get("/boom", [](Context& c) -> Result {
      (void)c.BeginSession("intruder");
      throw std::runtime_error("the database cannot be opened");
    });
    // Succeeds for the client while leaving an error for the request log.
    api.Get("/attach", [](Context& c) {
      c.AttachError("something went wrong");
      return Success();
    });
    // Registered on the root and not under /api, so it answers without a session.
    server.Root().GetRaw("/ping", [](Context& c) { c.response.set_content("pong", "text/plain"); });
    // A POST route outside the login filter, as the Grafana data source has.
    server.Root().PostRaw("/open", [](Context& c) { c.response.set_content(c.Form("name"), "text/plain"); });
  }

  // The values hold a user but no sid, so each call records a new session in the store.
  std::string validCookie() const { return SessionCookie({{"user", "root"}}); }

  // Waits for the request log to contain the text: lines are written after the reply is sent.
  std::string waitForRequestLog(const std::string& text) {
    // Polls for up to about 5 s, 500 times 10 ms. On a timeout it records a failure but still
    // returns the log, so the caller's own checks run and print it.
    for (int i = 0; i < 500; ++i) {
      std::string log = RequestLogText();
      if (log.find(text) != std::string::npos) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "request log lacks " << text << ":\n" << RequestLogText();
    return RequestLogText();
  }

  // Atomic because handlers increment them on server threads while the test thread reads them.
  std::atomic<int> probeRuns_{0};
  std::atomic<int> echoRuns_{0};
};

TEST_F(ServerTest, ServesPagesAndAssetsWithoutListings) {
  // The files appear after the server has started, so they must be looked up at request time.
  // secret.html does exist on disk, which means its 404 comes from not being a known page.
  WriteFile("web/login.html", "<form>login</form>");
  WriteFile("web/user-list.html", "users");
  WriteFile("web/secret.html", "not a page");
  WriteFile("web/assets/app.js", "export const x = 1;");
  WriteFile("web/assets/lib/chart.css", "body{}");
  httplib::Client client = Client();

  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/", 200, "<form>login</form>"},
           {"GET", "/login.html", 200, "<form>login</form>"},
           {"GET", "/user-list.html", 200, "users"},
           {"HEAD", "/", 200, ""},
           {"GET", "/home.html", 404, "404 page not found"},    // a page whose file is missing
           {"GET", "/secret.html", 404, "404 page not found"},  // a file that is not a page
           {"GET", "/assets/app.js", 200, "export const x = 1;"},
           {"GET", "/assets/lib/chart.css", 200, "body{}"},
           {"GET", "/assets/lib/", 404, "404 page not found"},  // no directory listing
           {"GET", "/assets/missing.js", 404, "404 page not found"},
           {"GET", "/assets/../login.html", 404, "404 page not found"},
           {"GET", "/assets/%2e%2e/login.html", 404, "404 page not found"},
           {"POST", "/", 404, "404 page not found"},  // a known path with another method
           {"GET", "/nowhere", 404, "404 page not found"},
       }) {
    // Comparing with a std::string compares the text; two const char pointers would compare
    // addresses.
    httplib::Result reply = c.method == std::string("HEAD") ? client.Head(c.path)
                            : c.method == std::string("POST") ? client.Post(c.path, "", "text/plain")
                                                              : client.Get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply->body, c.body) << c.method << " " << c.path;
  }
  EXPECT_EQ(client.Get("/")->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ServerTest, LoginFilterRedirectsRequestsWithoutSession) {
  httplib::Client client = Client();
  httplib::Result get = client.Get("/api/probe?x=1");
  ASSERT_TRUE(get);
  // The client does not follow redirects unless told to, so the 307 itself is visible here.
  EXPECT_EQ(get->status, 307);
  EXPECT_EQ(get->get_header_value("Location"), "/login.html");
  httplib::Result post = client.Post("/api/echo", "name=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 307);
  // The redirect alone would not prove that the handler was skipped; the counter does.
  EXPECT_EQ(probeRuns_, 0);
  EXPECT_NE(Logs().find("access /api/probe?x=1 need login first, will redirect to the login page"), std::string::npos)
      << Logs();

  // The login route's prefix is let through, with its query.
  httplib::Result login = client.Get("/api/user/loginecho?name=alice");
  ASSERT_TRUE(login);
  // The route is loginecho, so the filter matches the beginning of the path and not a whole
  // segment.
  EXPECT_EQ(login->body, R"({"code":0,"msg":"success","data":"alice"})");

  // After the refused POST, the keep-alive connection still carries the next request intact.
  httplib::Result ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "pong");
}

TEST_F(ServerTest, SessionCookieMustBeSignedWithTheServersKeyAndRecent) {
  httplib::Client client = Client();
  httplib::Result passed = client.Get("/api/probe", {{"Cookie", validCookie()}});
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->status, 200);
  EXPECT_EQ(probeRuns_, 1);
  EXPECT_EQ(passed->get_header_value("Set-Cookie"), "");  // reading never renews the cookie

  // Encoded directly because SessionCookie stamps the current time. The stamp lies 5 s beyond the
  // maximum age.
  std::string expired =
      "mysession=" + SessionCodec(base::Secret(testing::kTestKey))
                         .Encode({{"user", "root"}}, std::time(nullptr) - kSessionMaxAgeSeconds - 5);
  // Three different reasons for refusal: a foreign signature, age and shape. The client sees the
  // same redirect for each, and only the log tells them apart. The cookie under another key has
  // its session recorded in the store, so the signature is what rejects it.
  for (const std::string& cookie : {SessionCookie({{"user", "root"}}, "another key"), expired,
                                    std::string("mysession=garbage")}) {
    httplib::Result refused = client.Get("/api/probe", {{"Cookie", cookie}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 307) << cookie;
  }
  // Still 1 from the accepted request, so none of the three refused ones ran the handler.
  EXPECT_EQ(probeRuns_, 1);
  std::string logs = Logs();
  EXPECT_NE(logs.find("[sessions] ERROR! the session cookie's signature does not verify"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[sessions] ERROR! the session cookie has expired"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[sessions] ERROR! the session cookie is malformed"), std::string::npos) << logs;
}

TEST_F(ServerTest, ApiRepliesAreTheEnvelopeWithStatus200) {
  httplib::Client client = Client();
  httplib::Result reply = client.Get("/api/envelope", {{"Cookie", validCookie()}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply->body, R"({"code":2,"msg":"a\u003cb\u003e \u0026 c","data":null})");

  // The plus sign decodes to a space, and the form and query values are looked up separately.
  httplib::Result form = client.Post("/api/echo?q=from-query", {{"Cookie", validCookie()}}, "name=from+form",
                                     "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->body, R"({"code":0,"msg":"success","data":{"name":"from form","q":"from-query"}})");

  httplib::MultipartFormDataItems parts = {{"name", "multi part", "", ""}};
  httplib::Result multipart = client.Post("/api/echo", {{"Cookie", validCookie()}}, parts);
  ASSERT_TRUE(multipart);
  // The query has no q this time, and the handler gets an empty string for it.
  EXPECT_EQ(multipart->body, R"({"code":0,"msg":"success","data":{"name":"multi part","q":""}})");
}

// The HTTP library refuses URL-encoded bodies over 8 KiB by itself; the routes read theirs up to
// the server's own limit, in every form a client may send them.
TEST_F(ServerTest, FormBodiesOfAnyLengthReachTheHandler) {
  httplib::Client client = Client();
  const httplib::Headers session = {{"Cookie", validCookie()}};
  // 100 KiB is well above the library's own 8 KiB limit and well below the server's.
  const std::string value(100 * 1024, 'v');
  const std::string echoed = Json{{"code", 0}, {"msg", "success"}, {"data", {{"name", value}, {"q", ""}}}}.dump();
  // Written by hand so that the same bytes can be sent under either spelling of the content type.
  const std::string multipartBody =
      "--zz\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n" + value + "\r\n--zz--\r\n";

  struct Case {
    const char* contentType;
    std::string body;
  };
  // Media types are case-insensitive, so the mixed-case spellings must give the same reply as the
  // plain ones.
  for (const Case& c : std::initializer_list<Case>{
           {"application/x-www-form-urlencoded", "name=" + value},
           {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "name=" + value},
           {"multipart/form-data; boundary=zz", multipartBody},  // parts parsed by the library
           {"Multipart/Form-Data; boundary=zz", multipartBody},  // parts parsed by the router
       }) {
    httplib::Result reply = client.Post("/api/echo", session, c.body, c.contentType);
    ASSERT_TRUE(reply) << c.contentType;
    EXPECT_EQ(reply->status, 200) << c.contentType;
    EXPECT_EQ(reply->body, echoed) << c.contentType;
  }

  // A chunked body, whose length is not declared in advance.
  const std::string chunked = "name=" + value;
  httplib::Result streamed = client.Post(
      "/api/echo", session,
      [&chunked](size_t offset, httplib::DataSink& sink) {
        // The library calls this again with the offset reached so far. The body has 102405 bytes,
        // so 25 pieces of 4096 are followed by one of 5, and done() ends the chunked body on that
        // last call.
        sink.write(chunked.data() + offset, std::min<size_t>(4096, chunked.size() - offset));
        if (offset + 4096 >= chunked.size()) sink.done();
        return true;
      },
      "application/x-www-form-urlencoded");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body, echoed);

  httplib::Result repeated = client.Post("/api/echoids", session, "id=a&id=b&name=x&id=c", "application/x-www-form-urlencoded");
  ASSERT_TRUE(repeated);
  // Repeated fields keep the order in which they were sent, even with another field between them.
  EXPECT_EQ(repeated->body, R"({"code":0,"msg":"success","data":["a","b","c"]})");
}

TEST_F(ServerTest, UnreadableBodiesAreRefusedBeforeTheHandler) {
  const httplib::Headers session = {{"Cookie", validCookie()}};
  {
    httplib::Client client = Client();
    // Malformed multipart, seen by the library and by the router.
    for (const char* contentType : {"multipart/form-data; boundary=zz", "Multipart/Form-Data; boundary=zz"}) {
      // The body opens a part but never reaches a closing boundary.
      httplib::Result reply = client.Post("/api/echo", session, "--zz\r\nno end", contentType);
      ASSERT_TRUE(reply) << contentType;
      EXPECT_EQ(reply->status, 400) << contentType;
      EXPECT_EQ(reply->body, "") << contentType;
    }
  }
  {
    // A chunked body that grows past the limit is cut off there.
    httplib::Client client = Client();
    const std::string chunk(1024 * 1024, 'a');
    httplib::Result reply = client.Post(
        "/api/echo", session,
        [&chunk](size_t offset, httplib::DataSink& sink) {
          // The limit is 64 MiB and a chunk 1 MiB, so 64 chunks fill it exactly and the 65th goes
          // over. The sender stops by itself after that one, which keeps the test finite even if
          // the server does not cut it off.
          if (offset >= kMaxRequestBody + chunk.size()) {
            sink.done();
          } else {
            sink.write(chunk.data(), chunk.size());
          }
          return true;
        },
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    // The rest of a refused body may still be on its way, so the connection cannot be reused for
    // another request.
    EXPECT_EQ(reply->get_header_value("Connection"), "close");
  }
  // Covers the two malformed bodies and the oversized one together.
  EXPECT_EQ(echoRuns_, 0);
  // Waits for the line of the last refusal, then requires the multipart error in the same log.
  EXPECT_NE(waitForRequestLog("request body over 67108864 bytes").find("malformed multipart body"), std::string::npos);
  httplib::Result next = Client().Get("/ping");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "pong");
}

TEST_F(ServerTest, RoutesWithoutFilterTakeShortBodiesOnly) {
  httplib::Client client = Client();
  httplib::Result small = client.Post("/open", "name=anyone", "application/x-www-form-urlencoded");
  ASSERT_TRUE(small);
  // A short body is accepted without any cookie.
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->body, "anyone");
  // Nobody vouches for the sender of a body here: it may not take the 64 MiB of a logged-in one.
  httplib::Result large =
      client.Post("/open", "name=" + std::string(http::kMaxOpenBody, 'x'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(large->get_header_value("Connection"), "close");
}

TEST_F(ServerTest, RecoveryAnswers500WithEmptyBodyAndServesOn) {
  httplib::Client client = Client();
  httplib::Result failed = client.Get("/api/boom", {{"Cookie", validCookie()}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  // The handler began a session before it threw, so a cookie here would mean its partial response
  // got out.
  EXPECT_FALSE(failed->has_header("Set-Cookie"));  // nothing the failed handler set is sent
  std::string logs = Logs();
  EXPECT_NE(logs.find("[Recovery]"), std::string::npos) << logs;
  EXPECT_NE(logs.find("GET /api/boom"), std::string::npos) << logs;
  EXPECT_NE(logs.find("the database cannot be opened"), std::string::npos) << logs;
  // The log names the request, but the session cookie sent with it must not appear there.
  EXPECT_EQ(logs.find("mysession"), std::string::npos) << logs;

  httplib::Result next = client.Get("/api/probe", {{"Cookie", validCookie()}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(ServerTest, RequestLogHasOneLinePerRequestInFieldOrder) {
  httplib::Client client = Client();
  ASSERT_TRUE(client.Get("/ping?a=1&b=two"));
  ASSERT_TRUE(client.Get("/api/user/login?name=root&passwd=TopSecret"));  // 404: no such route here
  ASSERT_TRUE(client.Get("/api/attach", {{"Cookie", validCookie()}}));
  // Each request came on a connection and thread of its own: their lines may land in any order.
  waitForRequestLog("/ping?a=1&b=two");
  // The closing quote is part of the searched text, so this matches only a target logged without
  // its query.
  waitForRequestLog("\"/api/user/login\"");
  // Only this last copy is sure to hold the three lines, since the other two have already been
  // waited for.
  std::string log = waitForRequestLog("/api/attach");
  EXPECT_EQ(log.find("TopSecret"), std::string::npos) << log;
  EXPECT_NE(log.find("| GET     \"/api/user/login\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("| GET     \"/api/attach\"\nError #01: something went wrong\n"), std::string::npos) << log;
  // time | status | duration | client | method "target"
  std::regex line(R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \| {0,12}[0-9.]+(ns|µs|ms|s) \| {7}127\.0\.0\.1 \| GET     "/ping\?a=1&b=two"\n)");
  // The duration varies from run to run, so the pattern allows any padding, number and unit there
  // while fixing the other columns.
  EXPECT_TRUE(std::regex_search(log, line)) << log;
}

// Reads one HTTP reply from a socket, up to the end of its headers and its body of
// Content-Length bytes; empty on timeout or close.
std::string readReply(int fd) {
  // One recv may return only part of a reply, so the bytes are collected until headers and body
  // are complete.
  std::string data;
  char buffer[4096];
  for (;;) {
    size_t headerEnd = data.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      // 16 is the length of "Content-Length: ". A missing header gives npos, which is not below
      // headerEnd, so the length becomes 0; a match inside the body is ignored the same way.
      size_t lengthAt = data.find("Content-Length: ");
      size_t length = lengthAt < headerEnd ? std::stoul(data.substr(lengthAt + 16)) : 0;
      if (data.size() >= headerEnd + 4 + length) return data;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // A timeout returns -1 and a closed connection 0. The empty result then counts as unanswered
    // in the caller.
    if (n <= 0) return {};
    data.append(buffer, static_cast<size_t>(n));
  }
}

TEST_F(ServerTest, ServesManyKeepAliveConnectionsAtOnce) {
  // Each keep-alive connection holds its serving thread between requests: with a fixed pool,
  // the connections beyond its size would wait for others to time out.
  constexpr int kConnections = 200;
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A connection that has to wait for another one to expire therefore counts as unanswered, not as
  // served late.
  timeval timeout{3, 0};  // well below the keep-alive timeout of 5 s
  for (int i = 0; i < kConnections; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  const std::string request = "GET /ping HTTP/1.1\r\nHost: test\r\n\r\n";
  // The second round reuses the same sockets, which shows that the connections were really kept
  // open.
  for (int round = 0; round < 2; ++round) {
    // Sends every request before reading any reply, so 200 are outstanding at the same time.
    for (int fd : sockets) ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    int answered = 0;
    for (int fd : sockets) answered += readReply(fd).ends_with("pong");
    EXPECT_EQ(answered, kConnections) << "round " << round;
  }
  for (int fd : sockets) close(fd);
}

TEST_F(ServerTest, ASecondServerOnTheSamePortFailsToListen) {
  // Shares the home and the store but has its own request log. The port is the one the fixture's
  // server is already listening on.
  Server second(ServerOptions{home_, "127.0.0.1", port_, dir_ + "/second.log"}, SessionCodec(base::Secret("k")),
                RouteParts{store_});
  base::Expected<int> port = second.Listen();
  // With SO_REUSEPORT set on both sockets, Linux would let the second bind succeed and split the
  // connections between two servers.
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().text, "listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: Address already in use");
}

}  // namespace
}  // namespace xelb::web
