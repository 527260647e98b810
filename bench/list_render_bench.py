#!/usr/bin/python3
"""The port list of a large inventory in Chromium against the real server: a home with 10,000
ports of 100 devices written into its store, the server in a network namespace that this script
makes and removes (needs root) with snmpd answering for the server's own address, and
list_render_bench.mjs timing the page ready with its first rows,
the status filter, a text filter and a column sort (each as the user waits for it, and the list's
own share of it). Prints the medians and maxima; measure() gives them to bench/run.

Usage: XELB_BINARY=<build>/xelb bench/list_render_bench.py [ports]
(scripts/deps must have filled node_modules for playwright-core.)
"""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
from harness import Agent, Home, Namespace, Server, wait_until  # noqa: E402

PASSWORD = "list-bench-password"
NEVER = "0 0 0 1 1 *"


def fill(home, ports):
    devices = max(1, ports // 100)
    home.sql(f"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {devices - 1}) "
             "INSERT INTO devices (ip, name, community, online, monitor, type, group_id) "
             "SELECT '10.88.' || (i / 250) || '.' || (i % 250 + 1), 'fill-' || i, 'public', 0, 0, '', '' FROM n")
    home.sql(f"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {ports - 1}) "
             "INSERT INTO ports (id, \"index\", name, descr, speed, admin_status, oper_status, device_ip, device_name, "
             "monitor) SELECT d || ':' || (i % 100 + 1), i % 100 + 1, 'eth' || (i % 100), 'port ' || i, "
             "10000000 * (1 + i % 7), 1, CASE WHEN i % 3 = 0 THEN 2 ELSE 1 END, d, 'fill-' || (i / 100), i % 5 = 0 "
             "FROM (SELECT i, '10.88.' || (i / 100 / 250) || '.' || (i / 100 % 250 + 1) AS d FROM n)")


def measure(ports=10000, runs=5):
    home = Home(f"[Default]\nRootInitialPasswd = {PASSWORD}\nTrafficPollingServiceCron = {NEVER}\n"
                f"DeviceOfflineDetectServiceCron = {NEVER}\nPortStatusDetectServiceCron = {NEVER}\n"
                f"RealTimePortMonitorHomePageCron = {NEVER}\n")
    try:
        with Namespace() as ns:
            # The agent of the server's own address: its start-up synchronisation makes the tables.
            agent = Agent(ns)
            server = Server(home, ns)
            try:
                server.wait_for_log("Web server will start")
                wait_until(lambda: os.path.exists(home.db) and home.sql(
                    "SELECT count(*) FROM sqlite_master WHERE name = 'ports'") == [["1"]], timeout=60,
                    what="the store's tables")
                fill(home, ports)
                env = {**os.environ, "XELB_URL": "http://127.0.0.1:8000", "XELB_PASSWORD": PASSWORD,
                       "XELB_RUNS": str(runs)}
                out = subprocess.run(ns.command(["node", os.path.join(HERE, "list_render_bench.mjs")]), env=env,
                                     cwd=HERE, capture_output=True, text=True, timeout=600)
                if out.returncode != 0:
                    raise RuntimeError(f"list_render_bench.mjs failed:\n{out.stdout}\n{out.stderr}")
                figures = json.loads(out.stdout.strip().splitlines()[-1])
            finally:
                server.stop()
                agent.stop()
    finally:
        home.cleanup()
    return {"ports": ports, **{name: {"median": statistics.median(values), "max": max(values), "runs": values}
                               for name, values in figures.items()}}


def main():
    ports = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    f = measure(ports)
    print(f"Port list of {ports} ports in Chromium (median / max of {len(f['ready']['runs'])} runs, ms):")
    for name, text in [("ready", "page ready with its first rows, from navigation"),
                       ("portsApi", "  of which GET /api/port/all"),
                       ("firstDraw", "  of which the list's filter, sort and draw"),
                       ("status", "status filter Down, action to rows"), ("statusWork", "  of which the list's work"),
                       ("text", "text filter (after the 150 ms typing pause)"), ("textWork", "  of which the list's work"),
                       ("sort", "sort by a column head"), ("sortWork", "  of which the list's work")]:
        print(f"  {text}: {f[name]['median']:.1f} / {f[name]['max']:.1f}")


if __name__ == "__main__":
    main()
