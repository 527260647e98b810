"""An HTTP client for the JSON API of a server that runs inside a test's network namespace, and
helpers of the inventory API tests.

Requests go out from one worker thread that has entered the namespace (a network namespace is a
property of the thread), so the test process itself stays where it is."""
import concurrent.futures
import ctypes
import http.client
import json
import os
import urllib.parse
import uuid

from harness import wait_until

CLONE_NEWNET = 0x40000000


def _enter_namespace(name):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            errno = ctypes.get_errno()
            raise OSError(errno, os.strerror(errno), f"setns {name}")
    finally:
        os.close(fd)


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def envelope(self):
        """The API envelope, after checking the conventions every API reply keeps."""
        assert self.status == 200, (self.status, self.body)
        assert self.headers.get("Content-Type") == "application/json; charset=utf-8", self.headers
        value = json.loads(self.body)
        assert list(value) == ["code", "msg", "data"], value
        return value


class ApiClient:
    """Speaks HTTP to <host>:<port> inside the namespace, keeping the session cookie."""

    def __init__(self, namespace, port=8000, host="127.0.0.1"):
        self.host = host
        self.port = port
        self.cookie = None
        self._worker = concurrent.futures.ThreadPoolExecutor(
            max_workers=1, initializer=_enter_namespace, initargs=(namespace.name,))

    def close(self):
        self._worker.shutdown()

    def request(self, method, path, query=None, form=None, body=None, content_type=None, timeout=60,
                headers=None):
        """One request on a new connection. `form` (a dict of str or bytes values) is sent
        URL-encoded; `body` with `content_type` is sent as given; `headers` are added."""
        if query:
            path += "?" + urllib.parse.urlencode(query)
        headers = dict(headers or {})
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
            content_type = "application/x-www-form-urlencoded"
        if content_type:
            headers["Content-Type"] = content_type
        if self.cookie:
            headers["Cookie"] = self.cookie
        if method == "POST" and body is None:
            body = b""
        return self._worker.submit(self._exchange, method, path, body, headers, timeout).result()

    def _exchange(self, method, path, body, headers, timeout):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            reply = Reply(response.status, dict(response.getheaders()), response.read())
        finally:
            connection.close()
        cookie = reply.headers.get("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";", 1)[0]
        return reply

    def get(self, path, **query):
        return self.request("GET", "/api" + path, query=query or None).envelope()

    def post(self, path, **form):
        return self.request("POST", "/api" + path, form=form).envelope()

    def answers(self):
        try:
            return self.request("GET", "/", timeout=2).status == 200
        except OSError:
            return False

    def login(self, password):
        wait_until(self.answers, timeout=60, what="the web server")
        reply = self.get("/user/login", name="root", passwd=password)
        assert reply["code"] == 0, reply
        return self


def multipart(fields):
    """A multipart/form-data body of the given fields; returns (body, content type)."""
    boundary = uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        value = value.encode() if isinstance(value, str) else value
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'.encode() + value + b"\r\n")
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def rows(home, sql):
    """Rows of a query as dicts by column name (sqlite3 tool); [] when a table is missing."""
    import subprocess
    out = subprocess.run(["sqlite3", "-json", home.db, sql], capture_output=True, text=True, errors="replace")
    if out.returncode != 0 or not out.stdout.strip():
        return []
    return json.loads(out.stdout)
