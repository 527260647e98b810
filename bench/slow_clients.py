#!/usr/bin/python3
"""The client side of the slow-client figure of bench/http_vs_nginx; run it inside the server's
network namespace (`ip netns exec NS bench/slow_clients.py ...`).

It opens CONNECTIONS connections to the server, spread over SOURCES loopback addresses
(127.2.0.1, 127.2.0.2, ...; by default one each: a crowd of clients, so that a per-address limit
does not end the attack by itself), that send a request line and then one header line every INTERVAL seconds,
never ending the header. A connection that the server closes (or answers) is opened again after a
second, as an attacker would. Once they are all open it holds them for HOLD seconds and meanwhile
makes one ordinary request every PROBE_INTERVAL seconds from 127.0.0.1, each on a new connection,
taking turns over the given paths, and times each until its whole answer has arrived.

Standard output: the line "holding" when the hold starts (the caller samples the server's process
then), and at the end one line of JSON with the figures.
"""
import argparse
import asyncio
import concurrent.futures
import json
import random
import resource
import socket
import statistics
import sys
import threading
import time

RECONNECT_DELAY = 1.0


class Crowd:
    """The slow connections and the books kept on them."""

    def __init__(self, host, port, count, interval, sources):
        self.host, self.port, self.count, self.interval, self.sources = host, port, count, interval, sources
        self.open = 0
        self.ever_opened = set()
        self.connects = 0
        self.connect_failures = 0
        self.closed_by_server = 0
        self.answered_by_server = 0
        self.stopping = asyncio.Event()

    def source(self, i):
        n = i % self.sources
        return f"127.2.{n // 250}.{n % 250 + 1}"

    async def run_one(self, i):
        rng = random.Random(i)
        while not self.stopping.is_set():
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection(self.host, self.port, local_addr=(self.source(i), 0)), timeout=10)
            except (OSError, asyncio.TimeoutError):
                self.connect_failures += 1
                await self._pause(RECONNECT_DELAY)
                continue
            self.connects += 1
            self.ever_opened.add(i)
            self.open += 1
            try:
                await self._dribble(reader, writer, rng)
            finally:
                self.open -= 1
                writer.transport.abort()
            await self._pause(RECONNECT_DELAY)

    async def _dribble(self, reader, writer, rng):
        """Sends header lines slowly until the hold ends or the server closes the connection."""
        try:
            writer.write(f"GET /login.html HTTP/1.1\r\nHost: {self.host}:{self.port}\r\n".encode())
            await writer.drain()
            # Spread the lines of all connections over the interval.
            wait, line = rng.uniform(0, self.interval), 0
            while not self.stopping.is_set():
                try:
                    data = await asyncio.wait_for(reader.read(4096), timeout=wait)
                except asyncio.TimeoutError:
                    line += 1
                    writer.write(f"X-Slow-{line}: {'a' * 16}\r\n".encode())
                    await writer.drain()
                    wait = self.interval
                    continue
                if data:
                    self.answered_by_server += 1  # e.g. a 408 or 431 before the close
                self.closed_by_server += 1
                return
        except OSError:
            self.closed_by_server += 1

    async def _pause(self, seconds):
        try:
            await asyncio.wait_for(self.stopping.wait(), timeout=seconds)
        except asyncio.TimeoutError:
            pass


def probe(host, port, path, cookie, timeout):
    """One request on a new connection; returns (seconds until the whole answer, error or None)."""
    request = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n"
    if cookie:
        request += f"Cookie: {cookie}\r\n"
    started = time.monotonic()
    deadline = started + timeout
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.sendall((request + "\r\n").encode())
            answer = bytearray()
            while True:
                s.settimeout(max(deadline - time.monotonic(), 0.001))
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        elapsed = time.monotonic() - started
    except socket.timeout:
        return None, "timeout"
    except OSError as error:
        return None, type(error).__name__
    head, _, body = bytes(answer).partition(b"\r\n\r\n")
    status_line = head.split(b"\r\n", 1)[0].decode(errors="replace")
    if not status_line.startswith("HTTP/1.1 200"):
        return None, status_line or "no answer"
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.decode(errors="replace").partition(":")
        if name.strip().lower() == "content-length" and int(value) != len(body):
            return None, "short body"
    return elapsed, None


def run_probes(args, stop_at):
    """One probe every PROBE_INTERVAL seconds until stop_at, each on a thread of a pool, so that a
    slow answer does not delay the next request."""
    results = []
    paths = args.path
    with concurrent.futures.ThreadPoolExecutor(max_workers=64) as pool:
        futures, i, started = [], 0, time.monotonic()
        while True:
            due = started + i * args.probe_interval
            if due >= stop_at:
                break
            time.sleep(max(due - time.monotonic(), 0))
            path = paths[i % len(paths)]
            futures.append((path, pool.submit(probe, args.host, args.port, path, args.cookie, args.probe_timeout)))
            i += 1
        for path, future in futures:
            seconds, error = future.result()
            results.append({"path": path, "ms": None if seconds is None else seconds * 1e3, "error": error})
    return results


def percentile(values, p):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def summary(results):
    answered = [r["ms"] for r in results if r["ms"] is not None]
    errors = {}
    for r in results:
        if r["error"]:
            errors[r["error"]] = errors.get(r["error"], 0) + 1
    return {"sent": len(results), "answered": len(answered), "failed": len(results) - len(answered),
            "errors": errors, "p50_ms": percentile(answered, 50), "p99_ms": percentile(answered, 99),
            "max_ms": max(answered) if answered else None,
            "mean_ms": statistics.fmean(answered) if answered else None}


async def attack(args):
    crowd = Crowd(args.host, args.port, args.connections, args.interval, args.sources or args.connections)
    tasks = []
    # Open them in waves, as fast as the server accepts them.
    for i in range(args.connections):
        tasks.append(asyncio.create_task(crowd.run_one(i)))
        if i % 100 == 99:
            await asyncio.sleep(0.05)
    ramp_started = time.monotonic()
    while len(crowd.ever_opened) < args.connections and time.monotonic() - ramp_started < args.ramp_timeout:
        await asyncio.sleep(0.1)
    ramp_seconds = time.monotonic() - ramp_started
    print("holding", flush=True)
    stop_at = time.monotonic() + args.hold
    probes = asyncio.get_running_loop().run_in_executor(None, run_probes, args, stop_at)
    open_samples = []
    while time.monotonic() < stop_at:
        open_samples.append(crowd.open)
        await asyncio.sleep(1)
    open_at_end = crowd.open
    results = await probes
    crowd.stopping.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    return {
        "connections": args.connections, "sources": crowd.sources, "interval_s": args.interval, "hold_s": args.hold,
        "ramp_s": round(ramp_seconds, 2), "opened_at_least_once": len(crowd.ever_opened),
        "open_min": min(open_samples) if open_samples else 0, "open_max": max(open_samples) if open_samples else 0,
        "open_at_end": open_at_end, "connects": crowd.connects, "connect_failures": crowd.connect_failures,
        "closed_by_server": crowd.closed_by_server, "answered_by_server": crowd.answered_by_server,
        "probes": summary(results),
        "probes_by_path": {path: summary([r for r in results if r["path"] == path]) for path in args.path},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--sources", type=int, default=0, help="source addresses (default: one per connection)")
    parser.add_argument("--interval", type=float, default=3.0, help="seconds between header lines")
    parser.add_argument("--hold", type=float, default=30.0, help="seconds the connections are held")
    parser.add_argument("--ramp-timeout", type=float, default=15.0, help="longest wait for all to open")
    parser.add_argument("--path", action="append", required=True, help="path of the ordinary requests (repeatable)")
    parser.add_argument("--cookie", default="")
    parser.add_argument("--probe-interval", type=float, default=0.1)
    parser.add_argument("--probe-timeout", type=float, default=5.0)
    args = parser.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.connections + 200:
        sys.exit(f"open file limit {hard} is too low for {args.connections} connections")
    threading.stack_size(256 * 1024)
    print(json.dumps(asyncio.run(attack(args))), flush=True)


if __name__ == "__main__":
    main()
