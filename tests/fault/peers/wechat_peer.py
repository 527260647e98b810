"""An HTTPS stand-in for the Work WeChat API for the notification tests.

Answers GET /cgi-bin/gettoken and POST /cgi-bin/message/send like the service does, and prints
every request as one JSON line on standard output (after a first {"event": "ready", "port": N}).
Tokens are "token-1", "token-2", ... in the order they are handed out; only the newest is valid.
A send without a token gets 41001. --send-codes lists the errcodes of the first replies to sends
with a token; later replies are 0 for the valid token and 40014 for any other.
"""
import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ERRMSG = {0: "ok", 10000: "system error", 40014: "invalid access_token", 41001: "access_token missing",
          42001: "access_token expired", 60020: "not allow to access from your ip"}


class State:
    lock = threading.Lock()
    tokens = 0
    send_codes = []
    corpid = ""
    secret = ""


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, payload):
        body = json.dumps(payload).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        with State.lock:
            emit(event="request", method="GET", path=url.path, query=query)
            if url.path != "/cgi-bin/gettoken":
                return self.reply({"errcode": 404, "errmsg": "no such path"})
            if query.get("corpid") != State.corpid or query.get("corpsecret") != State.secret:
                return self.reply({"errcode": 40001, "errmsg": "invalid credential, hint: [wrong secret]"})
            State.tokens += 1
            return self.reply({"errcode": 0, "errmsg": "ok", "access_token": f"token-{State.tokens}",
                               "expires_in": 7200})

    def do_POST(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with State.lock:
            emit(event="request", method="POST", path=url.path, query=query, body=body,
                 content_type=self.headers.get("Content-Type"))
            if not query.get("access_token"):
                code = 41001
            elif State.send_codes:
                code = State.send_codes.pop(0)
            else:
                code = 0 if query.get("access_token") == f"token-{State.tokens}" else 40014
            return self.reply({"errcode": code, "errmsg": ERRMSG.get(code, "error"), "msgid": "m1"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--corpid", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--send-codes", default="")
    args = parser.parse_args()
    State.corpid, State.secret = args.corpid, args.secret
    State.send_codes = [int(c) for c in args.send_codes.split(",") if c]

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    emit(event="ready", port=server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
