#!/usr/bin/python3
"""Whole-process benchmark of traffic polling: the real xelb binary polls 1000 monitored ports
(500 veth pairs) on one snmpd agent, inside a network namespace that this script makes and
removes (needs root). Reports:

  - the duration of one polling run, from the first to the last sample time of the second run
    (the first run only sets baselines), taken from the daily traffic file;
  - beside it, net-snmp reading the same counters in the same setting: one `snmpget` process per
    port for its two 64-bit counters, one after the other (what a script polling with net-snmp
    does), and one `snmpget` per 30 ports (the same counters packed into 60-OID requests);
  - the floor: the poller's requests (the ports packed as it packs them) pre-encoded, sent one
    after another and each reply waited for (xelb_poll_floor_bench of the benchmark build, when
    XELB_BENCH_DIR names it);
  - the resident set size of the xelb process after the run.

Usage: XELB_BINARY=<build>/xelb [XELB_BENCH_DIR=<build>/bench] bench/traffic_polling_bench.py [pairs] [runs]
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from fault_support import write_inventory  # noqa: E402
from harness import Agent, Home, Namespace, Server, wait_until  # noqa: E402

PERIOD = 15  # seconds between polling runs; longer than one run
LINE = re.compile(r"^(127\.0\.0\.1:\d+),(\d{19}),(-?\d+),(-?\d+)$")


def make_ports(ns, pairs):
    lines = []
    for i in range(pairs):
        lines += [f"link add b{i}a type veth peer name b{i}b", f"link set b{i}a up", f"link set b{i}b up"]
    ns.ip_batch(lines)
    out = ns.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    return [int(line.split(":", 1)[0]) for line in out.splitlines() if re.match(r"\d+: b\d+[ab]@", line)]


def wait_agent_lists(ns, index):
    def listed():
        out = ns.run(["snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1", f".1.3.6.1.2.1.2.2.1.2.{index}"],
                     capture_output=True, text=True, check=False).stdout
        return "STRING" in out
    wait_until(listed, timeout=60, interval=1, what="the agent to list the interfaces")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def day_file(home):
    return os.path.join(home.path, "data", "traffic", time.strftime("%Y%m%d"), "127.0.0.1.csv")


def snmpget_seconds(ns, indexes, per_request):
    start = time.monotonic()
    for first in range(0, len(indexes), per_request):
        oids = []
        for index in indexes[first:first + per_request]:
            oids += [f".1.3.6.1.2.1.31.1.1.1.6.{index}", f".1.3.6.1.2.1.31.1.1.1.10.{index}"]
        ns.run(["snmpget", "-v2c", "-c", "public", "-On", "-Oq", "127.0.0.1", *oids],
               capture_output=True, check=True)
    return time.monotonic() - start


def floor_seconds(ns, indexes, repeats):
    """Durations of passes of pre-encoded counter requests over the ports, or [] without the program."""
    program = os.path.join(os.environ.get("XELB_BENCH_DIR", ""), "xelb_poll_floor_bench")
    if not os.environ.get("XELB_BENCH_DIR") or not os.path.exists(program):
        return []
    out = ns.run([program, "127.0.0.1", str(repeats), *map(str, indexes)], capture_output=True, text=True).stdout
    return [float(line) / 1e3 for line in out.split()]


def measure(pairs=500, runs=1):
    """Polling runs of the real binary over 2 x pairs veth ports and the peers' figures (seconds)."""
    with Namespace("xelbb") as ns:
        indexes = make_ports(ns, pairs)
        agent = Agent(ns)
        wait_agent_lists(ns, indexes[-1])
        home = Home("[Default]\n"
                    f"TrafficPollingServiceCron = @every {PERIOD}s\n"
                    "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                    "PortStatusDetectServiceCron = 0 0 0 1 1 *\n")
        ports = [{"id": f"127.0.0.1:{i}", "index": i, "name": f"if{i}", "device_ip": "127.0.0.1", "monitor": True}
                 for i in indexes]
        write_inventory(home, [{"ip": "127.0.0.1", "name": "agent", "community": "public", "online": True}], ports)
        server = Server(home, ns)
        try:
            server.wait_for_log("Start TrafficPollingService")
            rss_start = rss_kib(server.process.pid)

            def complete_run():
                if not os.path.exists(day_file(home)):
                    return None
                with open(day_file(home)) as f:
                    lines = [m for m in map(LINE.match, f.read().splitlines()) if m]
                return lines if len({m.group(1) for m in lines} & {p["id"] for p in ports}) == len(ports) else None

            lines = wait_until(complete_run, timeout=3 * PERIOD + 120, interval=0.5, what="a whole second run")
            polled = len({m.group(1) for m in lines})
            run_seconds = []
            for run in range(runs):  # the first run only sets the baselines: its samples are not written
                def written(count=(run + 1) * polled):
                    got = complete_run()
                    return got if got and len(got) >= count else None
                lines = wait_until(written, timeout=2 * PERIOD + 60, interval=0.5, what=f"polling run {run + 2}")
                stamps = sorted(int(m.group(2)) for m in lines[run * polled:(run + 1) * polled])
                run_seconds.append((stamps[-1] - stamps[0]) / 1e9)
            rss_end = rss_kib(server.process.pid)
            floor = floor_seconds(ns, indexes, max(runs, 3))
            # net-snmp in the same namespace against the same agent, right after the run.
            one_each = snmpget_seconds(ns, indexes, 1)
            packed = snmpget_seconds(ns, indexes, 30)
        finally:
            server.stop()
            agent.stop()
            home.cleanup()
    return dict(polled=polled, ports=len(indexes), runs=run_seconds, floor=floor, one_each=one_each, packed=packed,
                rss_start=rss_start, rss_end=rss_end)


def main():
    pairs = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    figures = measure(pairs, runs)
    polled, indexes, one_each, packed = figures["polled"], range(figures["ports"]), figures["one_each"], figures["packed"]
    run_seconds = sorted(figures["runs"])[len(figures["runs"]) // 2]
    rss_start, rss_end = figures["rss_start"], figures["rss_end"]
    print(f"ports polled:                         {polled} (the {len(indexes)} veth ends"
          f"{' and the loopback port' if polled > len(indexes) else ''})")
    print(f"xelb polling run (first->last sample): {run_seconds:.3f} s  ({run_seconds / polled * 1e3:.3f} ms/port)")
    print(f"snmpget, one process per port:         {one_each:.3f} s  ({one_each / len(indexes) * 1e3:.3f} ms/port)")
    print(f"snmpget, 30 ports per request:         {packed:.3f} s")
    print(f"ratio xelb / snmpget one per port:     {run_seconds / one_each:.3f}")
    print(f"ratio xelb / snmpget 30 per request:   {run_seconds / packed:.3f}")
    if figures["floor"]:
        floor = sorted(figures["floor"])[len(figures["floor"]) // 2]
        print(f"floor, pre-encoded requests:           {floor:.3f} s  (xelb / floor = {run_seconds / floor:.3f})")
    print(f"xelb RSS: {rss_start} KiB at start, {rss_end} KiB after the run")


if __name__ == "__main__":
    main()
