"""A real SMTP server (aiosmtpd) for the notification tests.

Prints one JSON object per line on standard output: {"event": "ready", "port": N} once it
listens, then "connect", "close" and "message" events, each with the connection's number, so
that a test can tell how many connections carried its messages and when one was closed.
"""
import argparse
import email
import email.policy
import json
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

_print_lock = threading.Lock()
_next_conn = [0]
_quiet = [False]


def emit(**event):
    # Quiet (benchmarks): only "ready", since nobody reads the pipe and a full one would stall
    # the server.
    if _quiet[0] and event.get("event") != "ready":
        return
    with _print_lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


class CountingSMTP(SMTP):
    def connection_made(self, transport):
        # STARTTLS calls this again on the same object for the encrypted transport.
        if getattr(self, "conn_id", None) is None:
            _next_conn[0] += 1
            self.conn_id = _next_conn[0]
            emit(event="connect", conn=self.conn_id)
        super().connection_made(transport)

    def connection_lost(self, error):
        emit(event="close", conn=getattr(self, "conn_id", 0))
        super().connection_lost(error)


class Recorder:
    async def handle_DATA(self, server, session, envelope):
        # Decoded by Python's own parser: proves the subject and body encodings are readable.
        parsed = email.message_from_bytes(envelope.content, policy=email.policy.default)
        # The body without the line end that ends the last line of every message.
        emit(subject=str(parsed["subject"]), body=parsed.get_content().rstrip("\r\n"),
             content_type=parsed.get_content_type(), charset=parsed.get_content_charset(),
             event="message", conn=server.conn_id,
             tls=server.transport.get_extra_info("ssl_object") is not None,
             auth=session.auth_data if session.authenticated else None,
             mail_from=envelope.mail_from, rcpt_tos=envelope.rcpt_tos,
             data=envelope.content.decode("utf-8", "replace"))
        return "250 OK"


class CountingController(Controller):
    def factory(self):
        return CountingSMTP(self.handler, **self.SMTP_kwargs)


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--quiet", action="store_true")
    # Offers AUTH on a plain connection, and reports each login it receives as an "auth" event.
    parser.add_argument("--auth-without-tls", action="store_true")
    args = parser.parse_args()
    _quiet[0] = args.quiet

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        if args.auth_without_tls:
            emit(event="auth", conn=server.conn_id, login=auth_data.login.decode(),
                 password=auth_data.password.decode(), ok=ok)
        # handled=False: aiosmtpd then answers a refusal with 535 itself.
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() if ok else None)

    kwargs = {}
    if args.user:
        kwargs.update(authenticator=authenticator, auth_required=True)
    if args.auth_without_tls:
        kwargs.update(auth_require_tls=False)
    if args.implicit_tls:
        # aiosmtpd offers AUTH only over STARTTLS unless told that TLS is already there.
        kwargs.update(ssl_context=context, auth_require_tls=False)
    elif context is not None:
        kwargs.update(tls_context=context, require_starttls=True)

    port = args.port or free_port(args.host)
    controller = CountingController(Recorder(), hostname=args.host, port=port, **kwargs)
    controller.start()
    emit(event="ready", port=port)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
