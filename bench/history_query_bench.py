#!/usr/bin/python3
"""The 1-year view of one port through the real server: a home whose port has a year of 5-minute
samples (written with the server's own store by the tests' xelb_history_fill), the server in a
network namespace that this script makes and removes (needs root), and
GET /api/port/history?id=...&from=<a year ago> timed with curl, 20 times after one warm-up.
Prints the median and the maximum of curl's total time and the points answered.

Usage: XELB_BINARY=<build>/xelb bench/history_query_bench.py
(xelb_history_fill is taken from <build>/tests/, a build with tests.)
"""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from harness import Home, Namespace, Server, wait_until  # noqa: E402

PASSWORD = "history-bench-password"
PORT = "10.0.0.1:1"
STEP = 300


def fill_year(home):
    now = int(time.time()) // STEP * STEP
    lines = [f"{at} {1000000 + at // STEP % 1000 * 1000} 2000000" for at in range(now - 366 * 86400, now + 1, STEP)]
    tool = os.path.join(os.path.dirname(os.environ["XELB_BINARY"]), "tests", "xelb_history_fill")
    subprocess.run([tool, home.path, PORT, str(STEP)], input="\n".join(lines), text=True, check=True,
                   capture_output=True)
    return now


def main():
    home = Home(f"[Default]\nRootInitialPasswd = {PASSWORD}\n"
                "TrafficPollingServiceCron = 0 0 0 1 1 *\nDeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                "PortStatusDetectServiceCron = 0 0 0 1 1 *\n")
    now = fill_year(home)
    jar = os.path.join(home.path, "cookies.txt")
    with Namespace() as ns:
        server = Server(home, ns)
        try:
            curl = ["curl", "-sS", "-m", "10", "-b", jar, "-c", jar]
            wait_until(lambda: ns.run(curl + ["-o", "/dev/null", "http://127.0.0.1:8000/"], check=False,
                                     capture_output=True).returncode == 0,
                       timeout=20, what="the web server")
            ns.run(curl + ["-o", "/dev/null", f"http://127.0.0.1:8000/api/user/login?name=root&passwd={PASSWORD}"])
            url = f"http://127.0.0.1:8000/api/port/history?id={PORT}&from={now - 365 * 86400}&to={now}"
            body = ns.run(curl + [url], capture_output=True, text=True).stdout
            data = json.loads(body)["data"]
            times = []
            for _ in range(20):
                out = ns.run(curl + ["-o", "/dev/null", "-w", "%{time_total}", url], capture_output=True, text=True).stdout
                times.append(float(out) * 1000)
            print(f"1-year query of one port over HTTP: {len(data['points'])} points at {data['step']} s, "
                  f"{len(body)} bytes; median {statistics.median(times):.1f} ms, max {max(times):.1f} ms")
        finally:
            server.stop()
            home.cleanup()


if __name__ == "__main__":
    main()
