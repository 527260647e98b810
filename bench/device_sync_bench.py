#!/usr/bin/python3
"""Benchmark: one device synchronisation of an agent with 1000 interfaces, against the same SNMP
work done by net-snmp's command-line tools. Needs root (it makes a network namespace of its own)
and a build with -DXELB_BUILD_BENCH=ON.

    bench/device_sync_bench.py <build dir> [repeats]

Inside the namespace: 500 veth pairs (1000 interfaces, every tenth with an address) and snmpd on
127.0.0.1:161. Figures are medians in milliseconds.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from harness import Agent, Namespace, wait_until  # noqa: E402

IF_COLUMNS = [1, 2, 7, 8, 4, 5, 3, 6]
SYSTEM = [f".1.3.6.1.2.1.1.{n}.0" for n in (2, 1, 3, 4, 5, 6, 7)]
BGP_COLUMNS = [5, 7, 9, 4, 2]


def tools_once(ns):
    """The requests of one synchronisation made with net-snmp's tools, one process each."""
    base = ["-v2c", "-c", "public", "-On", "-Cr50", "127.0.0.1"]
    commands = [["snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1", *SYSTEM]]
    commands += [["snmpbulkwalk", *base, f".1.3.6.1.2.1.2.2.1.{c}"] for c in IF_COLUMNS]
    commands += [["snmpbulkwalk", *base, f".1.3.6.1.2.1.4.20.1.{c}"] for c in (1, 2)]
    commands += [["snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1", ".1.3.6.1.2.1.15.2.0"]]
    commands += [["snmpbulkwalk", *base, f".1.3.6.1.2.1.15.3.1.{c}"] for c in BGP_COLUMNS]
    start = time.monotonic()
    for command in commands:
        ns.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    elapsed = (time.monotonic() - start) * 1000
    # `ip netns exec` itself costs a process; measure it to take it out.
    start = time.monotonic()
    for _ in commands:
        ns.run(["true"])
    return elapsed - (time.monotonic() - start) * 1000


def interfaces_seen(ns):
    out = ns.run(["snmpbulkwalk", "-v2c", "-c", "public", "-On", "-Cr50", "127.0.0.1", ".1.3.6.1.2.1.2.2.1.1"],
                 capture_output=True, text=True, check=False).stdout
    return len(out.splitlines())


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.abspath(os.path.join(build, "bench", "xelb_device_sync_bench"))
    with Namespace(prefix="xelbbench") as ns:
        lines = []
        for pair in range(500):
            lines.append(f"link add b{pair}a type veth peer name b{pair}b")
            if pair % 5 == 0:
                lines.append(f"addr add 10.{pair // 250}.{pair % 250}.1/24 dev b{pair}a")
        ns.ip_batch(lines)
        agent = Agent(ns)
        try:
            wait_until(lambda: interfaces_seen(ns) >= 1001, timeout=60, interval=1, what="1001 interfaces")
            count = interfaces_seen(ns)
            tools = statistics.median(tools_once(ns) for _ in range(repeats))
            out = ns.run([program, "127.0.0.1", str(repeats)], capture_output=True, text=True).stdout
        finally:
            agent.stop()
    figures = dict(line.split() for line in out.splitlines())
    print(f"interfaces: {count}, repeats: {repeats}")
    print(f"net-snmp tools, same requests:        {tools:8.1f} ms")
    print(f"xelb SNMP requests of one sync:       {float(figures['snmp_ms']):8.1f} ms")
    print(f"xelb SyncOneDevice, ports inserted:   {float(figures['first_ms']):8.1f} ms")
    print(f"xelb SyncOneDevice, ports updated:    {float(figures['repeat_ms']):8.1f} ms")
    print(f"ratio sync (updated) / tools:         {float(figures['repeat_ms']) / tools:8.2f}")
    print(f"ratio SNMP only / tools:              {float(figures['snmp_ms']) / tools:8.2f}")


if __name__ == "__main__":
    main()
