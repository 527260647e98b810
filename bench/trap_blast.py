#!/usr/bin/python3
"""Trap handling throughput of the real binary against Debian's snmptrapd, in one run.

Blasts pre-encoded SNMPv2c linkDown traps for many ports of one known device at the trap port
(1162) as fast as one sender socket goes, then waits until the server stops counting and reports
traps handled per second and how many were lost (each handled trap raises or counts up the
port's alarm, so the sum of the alarm counters is the number handled). snmptrapd receives the
same blast on another port inside the same namespace, logging one line per trap.

A bare UDP receiver (Python, counting datagrams, default socket buffer) takes the same blast
as a third peer. With a rate, the sender paces the traps instead of blasting them.

Needs root (it makes a network namespace of its own). Usage:
  XELB_BINARY=<build>/xelb bench/trap_blast.py [count ...]      (default 10000 100000)
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

import trap_bytes  # noqa: E402
from fault_support import wait_trap_port, write_inventory  # noqa: E402
from harness import Home, Namespace, Server, stop  # noqa: E402

PORTS = 500
QUIET = ("[Default]\nDeviceOfflineDetectServiceCron = 0 0 0 1 1 *\nPortStatusDetectServiceCron = 0 0 0 1 1 *\n"
         "TrafficPollingServiceCron = 0 0 0 1 1 *\nRealTimePortMonitorHomePageCron = 0 0 0 1 1 *\n")

SENDER = """
import socket, sys, time
count, port, path, rate = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
datagrams = [bytes.fromhex(line) for line in open(path)]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
start = time.monotonic()
for i in range(count):
    if rate and i % 10 == 0:
        ahead = start + i / rate - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
    s.sendto(datagrams[i % len(datagrams)], ("127.0.0.1", port))
print(time.monotonic() - start)
"""


def settle(read_count, expected, quiet=3.0, limit=600.0):
    """Polls read_count until it reaches `expected` or stops changing for `quiet` seconds;
    returns (final count, time of its last change)."""
    last, changed = read_count(), time.monotonic()
    deadline = changed + limit
    while time.monotonic() < deadline and last < expected:
        time.sleep(0.2)
        now = read_count()
        if now != last:
            last, changed = now, time.monotonic()
        elif time.monotonic() - changed > quiet:
            break
    return last, changed


# Counts the datagrams it receives; writes the count to a file whenever the socket is idle.
BARE = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(0.2)
count = 0
open(sys.argv[2] + ".ready", "w").close()
while True:
    try:
        s.recv(4096)
        count += 1
    except socket.timeout:
        with open(sys.argv[2] + ".new", "w") as f:
            f.write(str(count))
        import os
        os.replace(sys.argv[2] + ".new", sys.argv[2])
"""


def blast(ns, count, port, datagram_file, rate=0):
    start = time.monotonic()
    out = ns.run(["/usr/bin/python3", "-c", SENDER, str(count), str(port), datagram_file, str(rate)],
                 capture_output=True, text=True).stdout
    return start, float(out)


def bench_xelb(ns, count, datagram_file, rate=0):
    home = Home()
    write_inventory(home, [{"ip": "127.0.0.1", "name": "sw1", "community": "public", "online": True}],
                    [{"id": f"127.0.0.1:{i}", "index": i, "name": f"eth{i}", "device_ip": "127.0.0.1",
                      "admin_status": 1} for i in range(1, PORTS + 1)])
    home.write_conf(QUIET)
    server = Server(home, ns)
    try:
        wait_trap_port(ns)

        def handled():
            out = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", home.db,
                                  "SELECT coalesce(sum(counter),0) FROM alarms"], capture_output=True, text=True)
            return int(out.stdout.strip() or 0) if out.returncode == 0 else 0

        start, send_seconds = blast(ns, count, 1162, datagram_file, rate)
        got, last = settle(handled, count)
        return got, max(last - start, 1e-9), send_seconds
    finally:
        server.stop()
        home.cleanup()


def bench_snmptrapd(ns, count, datagram_file, rate=0):
    work = tempfile.mkdtemp(prefix="xelb-trapd-")
    conf = os.path.join(work, "snmptrapd.conf")
    log = os.path.join(work, "traps.log")
    with open(conf, "w") as f:
        f.write("disableAuthorization yes\n[snmp] mibs :\n")
    trapd = ns.popen(["snmptrapd", "-f", "-C", "-c", conf, "-n", "-On", "-F", "T\n", "-Lf", log,
                      "udp:127.0.0.1:1163"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def ready():
            out = ns.run(["ss", "-Hlun", "sport = :1163"], capture_output=True, text=True, check=False).stdout
            return ":1163" in out
        deadline = time.monotonic() + 10
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.1)

        def handled():
            try:
                with open(log, "rb") as f:
                    return f.read().count(b"T\n")
            except FileNotFoundError:
                return 0

        start, send_seconds = blast(ns, count, 1163, datagram_file, rate)
        got, last = settle(handled, count)
        return got, max(last - start, 1e-9), send_seconds
    finally:
        stop(trapd)
        subprocess.run(["rm", "-rf", work])


def bench_bare(ns, count, datagram_file, rate=0):
    work = tempfile.mkdtemp(prefix="xelb-bare-")
    counter = os.path.join(work, "count")
    receiver = ns.popen(["/usr/bin/python3", "-c", BARE, "1164", counter])
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(counter + ".ready") and time.monotonic() < deadline:
            time.sleep(0.05)

        def handled():
            try:
                with open(counter) as f:
                    return int(f.read() or 0)
            except FileNotFoundError:
                return 0

        start, send_seconds = blast(ns, count, 1164, datagram_file, rate)
        got, last = settle(handled, count)
        return got, max(last - start, 1e-9), send_seconds
    finally:
        stop(receiver)
        subprocess.run(["rm", "-rf", work])


def write_datagrams():
    """A file of pre-encoded linkDown traps, one per port, in hex lines; the caller removes it."""
    with tempfile.NamedTemporaryFile("w", suffix=".hex", delete=False) as f:
        for i in range(1, PORTS + 1):
            f.write(trap_bytes.link_down(i, request_id=i).hex() + "\n")
        return f.name


def main():
    counts = [int(a) for a in sys.argv[1:]] or [10000, 100000]
    datagram_file = write_datagrams()
    try:
        with Namespace("xelbbench") as ns:
            print(f"{'receiver':<10} {'sent':>7} {'handled':>8} {'lost':>7} {'traps/s':>9} {'send s':>7}")
            for count in counts:
                rates = {}
                for name, run in (("xelb", bench_xelb), ("snmptrapd", bench_snmptrapd)):
                    got, seconds, send_seconds = run(ns, count, datagram_file)
                    rates[name] = got / seconds
                    print(f"{name:<10} {count:>7} {got:>8} {count - got:>7} {got / seconds:>9.0f} {send_seconds:>7.2f}")
                print(f"ratio xelb/snmptrapd (traps/s): {rates['xelb'] / rates['snmptrapd']:.2f}")
    finally:
        os.unlink(datagram_file)


if __name__ == "__main__":
    main()
