"""The web server, its login filter, sessions, request log and user accounts, against the real
binary inside a network namespace of the test's own."""
import base64
import hashlib
import hmac
import json
import os
import re
import select
import socket
import time
import urllib.parse

import pytest

import harness
import inventory_api_support

class ApiClient(inventory_api_support.ApiClient):
    """The shared namespace client, with whole paths and the reply's bare JSON."""

    def get(self, path, **query):
        reply = self.request("GET", path, query=query or None)
        assert reply.status == 200, (reply.status, reply.body)
        return json.loads(reply.body)

    def post(self, path, **form):
        reply = self.request("POST", path, form=form)
        assert reply.status == 200, (reply.status, reply.body)
        return json.loads(reply.body)


CONF = "[security]\nWebSessionKey = integration key\nRootInitialPasswd = root-initial\n"


@pytest.fixture
def server(namespace, home):
    home.write_conf(CONF)
    srv = harness.Server(home, namespace, args=["-d"])
    srv.wait_for_log(r"Web server will start on port :8000")
    client = ApiClient(namespace)
    harness.wait_until(lambda: _answers(client), what="the web server to answer")
    yield srv, client
    client.close()
    srv.stop()


def _answers(client):
    try:
        return client.request("GET", "/").status == 200
    except OSError:
        return False


def test_filter_login_sessions_and_request_log(server, home):
    srv, client = server
    page = client.request("GET", "/")
    assert page.status == 200 and b'<form id="login"' in page.body

    # Debug mode lifts nothing: no session, no handler.
    refused = client.request("GET", "/api/user/all")
    assert refused.status == 307 and refused.headers["Location"] == "/login.html"
    assert "access /api/user/all need login first" in srv.log()

    assert client.get("/api/user/login", name="root", passwd="")["code"] == -1
    assert client.get("/api/user/login", name="root", passwd="wrong")["code"] == 1
    assert client.get("/api/user/login", name="root", passwd="root-initial") == \
        {"code": 0, "msg": "success", "data": "/home.html"}
    users = client.get("/api/user/all")
    assert [u["name"] for u in users["data"]] == ["root"]
    assert all(u["passwd"] == "" for u in users["data"])
    assert home.sql("SELECT passwd FROM users WHERE id='root'")[0][0].startswith("$argon2id$")

    # A cookie whose signature does not verify counts as absent. The signature's first character
    # changes: its last one carries bits that must be zero, so changing it may make the cookie
    # malformed instead (another log line).
    payload, signature = client.cookie.rsplit(".", 1)
    client.cookie = f"{payload}.{'B' if signature[0] == 'A' else 'A'}{signature[1:]}"
    assert client.request("GET", "/api/user/all").status == 307
    harness.wait_until(lambda: "[sessions] ERROR! the session cookie's signature does not verify" in srv.log())

    log_path = os.path.join(home.path, "xelb-requests.log")
    lines = harness.wait_until(lambda: [l for l in open(log_path).read().splitlines() if "/api/user/all" in l][-1:])
    fields = [f.strip() for f in lines[0].split("|")]
    assert fields[1] in ("200", "307") and fields[3] == "127.0.0.1" and fields[4].split()[0] == "GET"
    log = open(log_path).read()
    assert '"/api/user/login"' in log and "root-initial" not in log and "wrong" not in log
    assert "root-initial" not in srv.log()


def test_clear_text_password_becomes_a_verifier(server, home):
    _, client = server
    home.sql("INSERT INTO users (id, name, passwd, role) VALUES ('legacy', 'legacy', 'old-plain', 'Oper')")
    assert client.get("/api/user/login", name="legacy", passwd="old-plain")["code"] == 0
    assert home.sql("SELECT passwd FROM users WHERE id='legacy'")[0][0].startswith("$argon2id$")
    assert client.post("/api/user/add", name="x", passwd="y")["code"] == 3
    client.cookie = None
    assert client.get("/api/user/login", name="legacy", passwd="old-plain")["code"] == 0


def test_long_forms_any_media_type_case_and_ipv6(server, namespace, home):
    srv, client = server
    assert client.get("/api/user/login", name="root", passwd="root-initial")["code"] == 0

    # A form body far over the HTTP library's own 8 KiB limit reaches the route and is stored whole.
    long_name = "core-" + "x" * 20000
    assert client.post("/api/group/add", name=long_name, type="1")["code"] == 0
    assert home.sql("SELECT name, type FROM groups WHERE length(name) > 8192") == [[long_name, "1"]]

    # The media type is read without regard to case: the fields arrive, no empty group is stored.
    for name, content_type in (("Mixed case", "Application/X-WWW-Form-Urlencoded"),
                               ("Upper case", "APPLICATION/X-WWW-FORM-URLENCODED; Charset=UTF-8")):
        reply = client.request("POST", "/api/group/add", body=urllib.parse.urlencode({"name": name, "type": 2}).encode(),
                               content_type=content_type).envelope()
        assert reply["code"] == 0 and reply["data"]["name"] == name, reply
    assert home.sql("SELECT count(*) FROM groups WHERE name = ''") == [["0"]]

    # The server answers on IPv6 as well, and the request log shows each client as it came.
    over_ipv6 = ApiClient(namespace, host="::1")
    try:
        over_ipv6.cookie = client.cookie
        groups = over_ipv6.get("/api/group/all")
        assert groups["code"] == 0 and {g["name"] for g in groups["data"]} >= {long_name, "Mixed case", "Upper case"}
    finally:
        over_ipv6.close()
    log_path = os.path.join(home.path, "xelb-requests.log")
    clients = harness.wait_until(lambda: {
        fields[3].strip() for fields in (line.split("|") for line in open(log_path).read().splitlines())
        if len(fields) > 4 and "/api/group/all" in fields[4]})
    assert clients == {"::1"}
    assert all(line.split("|")[3].strip() in ("127.0.0.1", "::1")
               for line in open(log_path).read().splitlines() if line.count("|") >= 4)


def _old_form_cookie(user, key="integration key"):
    """A cookie as the server wrote it before sessions were recorded: signed, but no session ID."""
    payload = f"{int(time.time())}|{json.dumps({'user': user})}".encode()
    mac = hmac.new(key.encode(), b"mysession|" + payload, hashlib.sha256).digest()
    encode = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
    return f"mysession={encode(payload)}.{encode(mac)}"


def _passes(client, cookie):
    client.cookie = cookie
    return client.request("GET", "/api/user/all").status == 200


def test_sessions_end_on_logout_delete_and_role_change_and_survive_restart(server, namespace, home):
    srv, root = server
    login = root.request("GET", "/api/user/login", query={"name": "root", "passwd": "root-initial"})
    attributes = [a.strip() for a in login.headers["Set-Cookie"].split(";")]
    assert "HttpOnly" in attributes and "SameSite=Lax" in attributes and "Secure" not in attributes, attributes
    for name in ("oper-a", "oper-b"):
        assert root.post("/api/user/add", name=name, passwd="pw-" + name)["code"] == 0
    other = ApiClient(namespace)
    try:
        cookies = {}
        for name in ("oper-a", "oper-b"):
            other.cookie = None
            assert other.get("/api/user/login", name=name, passwd="pw-" + name)["code"] == 0
            cookies[name] = other.cookie
            assert _passes(other, cookies[name])
        assert home.sql("SELECT count(*) FROM web_sessions") == [["3"]]

        # Deleting a user, or changing their role, ends their sessions: the cookie logs nobody in.
        assert root.post("/api/user/delete", name="oper-a")["code"] == 0
        assert not _passes(other, cookies["oper-a"])
        assert root.post("/api/user/edit", name="oper-b", role="Oper")["code"] == 0
        assert not _passes(other, cookies["oper-b"])
        harness.wait_until(lambda: "[sessions] ERROR! the session has ended" in srv.log())

        # A signed cookie of the form without a session ID logs nobody in: its holder logs in again.
        assert not _passes(other, _old_form_cookie("root"))
        harness.wait_until(lambda: "[sessions] ERROR! the session cookie names no recorded session" in srv.log())

        # A restart keeps the sessions: they live in the database.
        srv.stop()
        srv = harness.Server(home, namespace, args=["-d"])
        harness.wait_until(lambda: _answers(root), what="the restarted web server")
        assert root.get("/api/user/all")["code"] == 0

        # After logout the old cookie gets the login redirect.
        before_logout = root.cookie
        assert root.get("/api/user/logout")["code"] == 0
        assert not _passes(root, before_logout)
        assert home.sql("SELECT count(*) FROM web_sessions") == [["0"]]
    finally:
        other.close()
        srv.stop()


def test_failed_logins_are_throttled_and_logged(server):
    srv, client = server
    for _ in range(5):
        assert client.get("/api/user/login", name="root", passwd="guess-pw")["code"] == 1
    # The right password does not help now: it is not even checked.
    refused = client.get("/api/user/login", name="root", passwd="root-initial")
    assert refused["code"] == 4 and re.search(r"try again in \d+ seconds", refused["msg"]) and refused["data"] is None, refused
    assert client.request("GET", "/api/user/all").status == 307
    lines = [l for l in srv.log().splitlines() if "login failed" in l]
    assert len(lines) == 5 and all('user "root" from 127.0.0.1' in l for l in lines), lines
    assert "guess-pw" not in srv.log() and "root-initial" not in srv.log()


def test_second_instance_fails_with_status_1(server, namespace, home):
    second = harness.Server(home, namespace)
    try:
        assert second.wait_exit() == 1
        assert "Failed to start xelb server: listen tcp [::]:8000: bind: Address already in use" in second.log()
    finally:
        second.stop()


def test_no_root_password_no_root_account(namespace, home):
    home.write_conf("[security]\nWebSessionKey = k\n")
    srv = harness.Server(home, namespace)
    try:
        srv.wait_for_log(r"RootInitialPasswd is not set: no root account is created")
        srv.wait_for_log(r"Web server will start on port :8000")
        assert home.sql("SELECT name FROM sqlite_master WHERE name = 'users'") == []
    finally:
        srv.stop()


def test_roles_are_the_known_ones_and_the_last_admin_stays(server, namespace, home):
    _, root = server
    assert root.get("/api/user/login", name="root", passwd="root-initial")["code"] == 0
    role = lambda name: home.sql(f"SELECT role FROM users WHERE id = '{name}'")[0][0]
    assert root.post("/api/user/add", name="bob", passwd="bob-pw")["code"] == 0
    for unknown in ("Superuser", "admin", " Admin"):
        reply = root.post("/api/user/edit", name="bob", role=unknown)
        assert reply["code"] == 1 and "Admin and Oper" in reply["msg"] and reply["data"] is None, unknown
    assert role("bob") == ""

    # root is the only Admin: it cannot be demoted (nor deleted, being root).
    demoted = root.post("/api/user/edit", name="root", role="Oper")
    assert demoted == {"code": 1, "msg": "The last Admin cannot be demoted: make another user Admin first",
                       "data": None}
    assert root.post("/api/user/delete", name="root")["code"] == 3
    assert role("root") == "Admin"

    # With a second Admin, root may step down; then bob is the last one.
    assert root.post("/api/user/edit", name="bob", role="Admin")["code"] == 0
    assert root.post("/api/user/edit", name="root", role="Oper")["code"] == 0
    bob = ApiClient(namespace)
    try:
        assert bob.get("/api/user/login", name="bob", passwd="bob-pw")["code"] == 0
        assert bob.post("/api/user/edit", name="bob", role="Oper")["code"] == 1
        deleted = bob.post("/api/user/delete", name="bob")
        assert deleted == {"code": 1, "msg": "The last Admin cannot be deleted: make another user Admin first",
                           "data": None}
        assert role("bob") == "Admin"
        assert bob.post("/api/user/edit", name="root", role="Admin")["code"] == 0
        assert bob.post("/api/user/delete", name="bob") == {"code": 0, "msg": "success", "data": None}
    finally:
        bob.close()
    assert home.sql("SELECT id, role FROM users") == [["root", "Admin"]]


# Hostile clients: raw sockets made inside the namespace (by the client's worker thread, which
# has entered it; a socket stays in the namespace it was made in).

def _connect(client, count=1):
    return client._worker.submit(
        lambda: [socket.create_connection(("127.0.0.1", 8000), timeout=30) for _ in range(count)]).result()


def _proc_status(pid, field):
    """A number of /proc/<pid>/status: Threads, or VmRSS in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(field)


def _read_reply(sock):
    """One reply: (status, headers with lower-case names, body of Content-Length bytes)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, ("closed before a reply", data)
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    length = int(headers.get("content-length", 0))
    while len(body) < length:
        chunk = sock.recv(65536)
        assert chunk, "closed within the body"
        body += chunk
    return int(lines[0].split()[1]), headers, body[:length]


def _closed_by_server(sock):
    """True when the server has closed the connection (what was still unread is dropped)."""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return True
    except ConnectionResetError:
        return True


def test_ranges_are_one_or_a_few_else_the_whole_file(server, home):
    srv, client = server
    data = open(os.path.join(home.path, "web", "assets", "app.css"), "rb").read()
    size = len(data)
    (sock,) = _connect(client)
    rss_before = _proc_status(srv.process.pid, "VmRSS")

    def get(ranges):
        sock.sendall(f"GET /assets/app.css HTTP/1.1\r\nHost: x\r\nRange: {ranges}\r\n\r\n".encode())
        return _read_reply(sock)

    try:
        # Thousands of ranges, or ranges that overlap: the file once, whole.
        for ranges in ("bytes=" + ",".join(["0-"] * 2500), "bytes=0-9,5-20"):
            status, headers, body = get(ranges)
            assert status == 200 and body == data, (ranges[:20], status, len(body))
        status, headers, body = get("bytes=10-19")
        assert status == 206 and body == data[10:20] and headers["content-range"] == f"bytes 10-19/{size}"
        status, headers, body = get("bytes=0-4,-5")
        assert status == 206 and headers["content-type"].startswith("multipart/byteranges; boundary=")
        assert body.count(f"Content-Range: bytes 0-4/{size}".encode()) == 1
        assert f"Content-Range: bytes {size - 5}-{size - 1}/{size}".encode() in body
        assert data[:5] in body and data[-5:] in body and len(body) < 1024
        status, headers, _ = get(f"bytes={size}-")
        assert status == 416 and headers["content-range"] == f"bytes */{size}"
    finally:
        sock.close()
    # Nothing was built in memory for the ranges (generous: the allocator may keep some).
    assert _proc_status(srv.process.pid, "VmRSS") - rss_before < 32 * 1024


def test_slow_clients_hold_no_thread_and_are_cut_off(server):
    srv, client = server
    pid = srv.process.pid
    threads_before = _proc_status(pid, "Threads")
    slow = _connect(client, 300)
    try:
        for sock in slow:
            sock.sendall(b"GET / HTTP/1.1\r\n")
        for round_ in range(3):
            for i, sock in enumerate(slow):
                try:
                    sock.sendall(b"X-Slow-%d: %d\r\n" % (round_, i))
                except (BrokenPipeError, ConnectionResetError):
                    pass  # on a slow machine the header timeout may already have cut it off
            # An ordinary request is answered while all of them are open.
            assert client.request("GET", "/", timeout=30).status == 200
            threads = _proc_status(pid, "Threads")
            assert threads <= threads_before + 8, (threads_before, threads)
            time.sleep(2)
        # A header that never ends is cut off: the connection closes without a reply.
        slow[0].settimeout(60)
        try:
            unanswered = slow[0].recv(1024)
        except ConnectionResetError:
            unanswered = b""
        assert unanswered == b""
    finally:
        for sock in slow:
            sock.close()


def test_oversized_headers_are_refused_and_closed(server):
    srv, client = server
    pid = srv.process.pid
    rss_before = _proc_status(pid, "VmRSS")
    # Too many fields, one field too long, and a client that sends up to 5,000,000 fields: each
    # gets 431 and its connection closed once the limit is passed, whatever it still sends.
    for fields, repeat in ((b"X-Many: v\r\n" * 150, 1), (b"X-Long: " + b"v" * 20000 + b"\r\n", 1),
                           (b"X-Flood: v\r\n" * 10000, 500)):
        (sock,) = _connect(client)
        try:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            sent = 0
            while sent < repeat and not select.select([sock], [], [], 0)[0]:
                try:
                    sock.sendall(fields)
                except (BrokenPipeError, ConnectionResetError):
                    break
                sent += 1
            if repeat == 1:
                sock.sendall(b"\r\n")  # the end of a header that is short enough to end
            status, headers, _ = _read_reply(sock)
            assert status == 431 and headers["connection"] == "close", (fields[:10], status)
            assert repeat == 1 or sent < repeat
            assert _closed_by_server(sock)
        finally:
            sock.close()
    # Kept under 16 KiB a connection, the header cost nothing lasting.
    assert _proc_status(pid, "VmRSS") - rss_before < 32 * 1024


def test_body_without_login_is_refused_unread(server):
    srv, client = server
    rss_before = _proc_status(srv.process.pid, "VmRSS")
    total = 60 * 1024 * 1024
    (sock,) = _connect(client)
    try:
        sock.sendall(b"POST /api/group/add HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Length: %d\r\n\r\n" % total)
        chunk = b"name=" + b"a" * 65531
        sent = 0
        # The reply comes as soon as the login filter has seen the header, long before the body
        # could all be sent.
        while sent < total and not select.select([sock], [], [], 0)[0]:
            try:
                sock.sendall(chunk)
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                break
            sent += len(chunk)
        assert sent < total
        status, headers, _ = _read_reply(sock)
        assert status == 307 and headers["location"] == "/login.html" and headers["connection"] == "close"
        assert _closed_by_server(sock)
    finally:
        sock.close()
    assert _proc_status(srv.process.pid, "VmRSS") - rss_before < 32 * 1024
    assert "access /api/group/add need login first" in srv.log()


def test_security_headers_and_control_bytes_in_paths(server):
    _, client = server
    for path in ("/login.html", "/assets/app.css", "/api/user/all", "/nowhere"):
        reply = client.request("GET", path)
        assert reply.headers.get("X-Content-Type-Options") == "nosniff", (path, reply.headers)
    page = client.request("GET", "/login.html")
    policy = page.headers.get("Content-Security-Policy", "")
    assert page.headers.get("X-Frame-Options") == "DENY"
    assert "default-src 'self'" in policy and "frame-ancestors 'none'" in policy, policy
    # A control byte, sent percent-encoded, would cut the file name short or change its type.
    for path in ("/assets/app.css%00.js", "/assets/app%01.css", "/assets/app.css%7f", "/login.html%00",
                 "/api/user/login%0a?name=root"):
        assert client.request("GET", path).status == 400, path
    assert client.request("GET", "/assets/app.css").status == 200


def _stored_password(home, name):
    return home.sql(f"SELECT passwd FROM users WHERE id = '{name}'")[0][0]


def test_password_changes_own_and_by_an_admin(server, namespace, home):
    srv, root = server
    assert root.get("/api/user/login", name="root", passwd="root-initial")["code"] == 0
    # The initial password is marked: the pages ask to change it.
    current = root.get("/api/user/current")
    assert current["data"]["name"] == "root" and current["data"]["passwd"] == ""
    assert current["data"]["mustChangePassword"] is True
    assert root.post("/api/user/add", name="operator1", passwd="operator1-pw")["code"] == 0
    assert root.post("/api/user/edit", name="operator1", role="Oper")["code"] == 0

    user, other = ApiClient(namespace), ApiClient(namespace)
    try:
        for client in (user, other):
            assert client.get("/api/user/login", name="operator1", passwd="operator1-pw")["code"] == 0
        assert user.get("/api/user/current")["data"]["mustChangePassword"] is False

        # Refusals change nothing: too short (8 characters are counted, not bytes), the user's
        # own name in any case, a missing or wrong current password, another user's password
        # for a user who is not an Admin.
        before = _stored_password(home, "operator1")
        for form, code, message in [
                ({"old": "operator1-pw", "new": "short-7"}, -1, "at least 8 characters"),
                ({"old": "operator1-pw", "new": "密码密码密码密"}, -1, "at least 8 characters"),
                ({"old": "operator1-pw", "new": "OPERATOR1"}, -1, "must not be the user name"),
                ({"new": "a-good-new-pw"}, -1, "Enter the current password"),
                ({"old": "not-the-password", "new": "a-good-new-pw"}, 1, "The current password is wrong"),
                ({"name": "root", "new": "a-good-new-pw"}, 3, "请验证你的权限是否可以进行此操作")]:
            reply = user.post("/api/user/passwd", **form)
            assert reply["code"] == code and message in reply["msg"] and reply["data"] is None, (form, reply)
        assert _stored_password(home, "operator1") == before
        assert _stored_password(home, "root").startswith("$argon2id$")
        assert 'password change failed for user "operator1" from 127.0.0.1' in srv.log()

        # One's own change: the other session ends, this browser gets a new cookie.
        old_cookie = user.cookie
        assert user.post("/api/user/passwd", old="operator1-pw", new="operator1-second") == \
            {"code": 0, "msg": "success", "data": None}
        assert user.cookie != old_cookie and user.get("/api/user/all")["code"] == 0
        assert other.request("GET", "/api/user/all").status == 307
        other.cookie = None
        assert other.get("/api/user/login", name="operator1", passwd="operator1-pw")["code"] == 1
        assert other.get("/api/user/login", name="operator1", passwd="operator1-second")["code"] == 0

        # An Admin sets it without the old one: every session of the user ends.
        assert root.post("/api/user/passwd", name="operator1", new="set-by-the-admin")["code"] == 0
        for client in (user, other):
            assert client.request("GET", "/api/user/all").status == 307
        assert root.post("/api/user/passwd", name="nobody", new="set-by-the-admin") == \
            {"code": 1, "msg": 'No user named "nobody"', "data": None}
        user.cookie = None
        assert user.get("/api/user/login", name="operator1", passwd="set-by-the-admin")["code"] == 0

        # root changes its initial password: the prompt goes, root stays logged in here.
        assert root.post("/api/user/passwd", name="root", old="root-initial", new="root-changed")["code"] == 0
        assert root.get("/api/user/current")["data"]["mustChangePassword"] is False
    finally:
        user.close()
        other.close()
    passwords = ("operator1-pw", "operator1-second", "set-by-the-admin", "root-changed", "a-good-new-pw",
                 "not-the-password", "root-initial")
    log_path = os.path.join(home.path, "xelb-requests.log")
    harness.wait_until(lambda: "/api/user/passwd" in open(log_path).read())
    for text in (srv.log(), open(log_path).read()):
        assert not [p for p in passwords if p in text]


def test_root_created_before_the_mark_gets_it_at_its_login(server, home):
    _, root = server
    # A database whose root account predates the mark: the login with the initial password sets it.
    home.sql("UPDATE users SET must_change_password = 0")
    assert root.get("/api/user/login", name="root", passwd="root-initial")["code"] == 0
    assert root.get("/api/user/current")["data"]["mustChangePassword"] is True


CROSS_SITE_CASES = [
    # headers, accepted
    ({}, True),
    ({"Origin": "http://127.0.0.1:8000"}, True),
    ({"Origin": "HTTP://127.0.0.1:8000"}, True),
    ({"Referer": "http://127.0.0.1:8000/group-list.html?x=1"}, True),
    ({"Sec-Fetch-Site": "same-origin", "Origin": "http://127.0.0.1:8000"}, True),
    ({"Sec-Fetch-Site": "none"}, True),
    ({"Origin": "http://127.0.0.1:9000"}, False),
    ({"Origin": "http://127.0.0.1"}, False),
    ({"Origin": "http://localhost:8000"}, False),
    ({"Origin": "null"}, False),
    ({"Referer": "http://127.0.0.1:9000/attack.html"}, False),
    ({"Origin": "http://127.0.0.1:9000", "Referer": "http://127.0.0.1:8000/"}, False),
    ({"Sec-Fetch-Site": "cross-site"}, False),
    ({"Sec-Fetch-Site": "same-site", "Origin": "http://127.0.0.1:8000"}, False),
]


def test_cross_site_requests_change_nothing(server, home):
    srv, client = server
    assert client.get("/api/user/login", name="root", passwd="root-initial")["code"] == 0
    refused = 0
    for number, (headers, accepted) in enumerate(CROSS_SITE_CASES):
        name = f"csrf-{number}"
        reply = client.request("POST", "/api/group/add", form={"name": name, "type": "1"}, headers=headers).envelope()
        stored = home.sql(f"SELECT count(*) FROM groups WHERE name = '{name}'") == [["1"]]
        if accepted:
            assert reply["code"] == 0 and stored, (headers, reply)
        else:
            refused += 1
            assert reply["code"] == 5 and reply["msg"].startswith("Cross-site request refused") and \
                reply["data"] is None and not stored, (headers, reply)
    # Refused without a session too, before the login filter.
    session = client.cookie
    client.cookie = None
    assert client.request("POST", "/api/user/delete", form={"name": "x"},
                          headers={"Sec-Fetch-Site": "cross-site"}).envelope()["code"] == 5
    client.cookie = session
    refused += 1

    # Logout, by GET or POST, from another site leaves the session as it was.
    for method in ("GET", "POST"):
        for headers in ({"Sec-Fetch-Site": "cross-site"}, {"Origin": "http://127.0.0.1:9000"},
                        {"Referer": "http://attacker.test/"}):
            reply = client.request(method, "/api/user/logout", headers=headers)
            assert reply.envelope()["code"] == 5 and "Set-Cookie" not in reply.headers, (method, headers)
            assert client.request("GET", "/api/user/all").status == 200
            refused += 1
    assert home.sql("SELECT count(*) FROM web_sessions") == [["1"]]
    assert client.request("POST", "/api/user/logout", headers={"Origin": "http://127.0.0.1:8000"}).envelope() == \
        {"code": 0, "msg": "success", "data": "/login.html"}
    assert home.sql("SELECT count(*) FROM web_sessions") == [["0"]]

    # Each refusal is one log line.
    lines = [l for l in srv.log().splitlines() if "refused a cross-site request" in l]
    assert len(lines) == refused, lines
    assert "refused a cross-site request: POST /api/group/add from 127.0.0.1: Origin \"http://127.0.0.1:9000\"" \
        in srv.log()


def test_no_variant_of_the_login_path_logs_the_password(server, home):
    srv, client = server
    variants = ["/api/user/%6cogin?name=root&passwd={}", "/api//user/login?name=root&passwd={}",
                "/api/./user/login?name=root&passwd={}", "/api/x/../user/login?name=root&passwd={}",
                "/API/User/Login?name=root&passwd={}", "/api/user/%256cogin?name=root&passwd={}",
                "/api/user/login%3Fname=root%26passwd={}", "/api/user/login/?name=root&passwd={}"]
    secrets = []
    for logged_in in (False, True):
        if logged_in:
            assert client.get("/api/user/login", name="root", passwd="root-initial")["code"] == 0
        for number, variant in enumerate(variants):
            secret = f"secret-{int(logged_in)}-{number}-pw"
            secrets.append(secret)
            client.request("GET", variant.format(secret))
    # Requests are served one after the other: once the last is logged, all are.
    client.request("GET", "/after-the-variants")
    log_path = os.path.join(home.path, "xelb-requests.log")
    harness.wait_until(lambda: "/after-the-variants" in open(log_path).read())
    request_log = open(log_path).read()
    assert "access /api/user/login need login first" in srv.log()
    for text in (request_log, srv.log()):
        assert not [s for s in secrets if s in text], text
