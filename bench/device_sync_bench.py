#!/usr/bin/python3
"""Benchmark: one device synchronisation of an agent with 1000 interfaces, against the same SNMP
work done by net-snmp's command-line tools. Needs root (it makes a network namespace of its own)
and a build with -DXELB_BUILD_BENCH=ON.

    bench/device_sync_bench.py <build dir> [repeats] [pairs]

Inside the namespace: veth pairs (500 by default: 1000 interfaces, every tenth with an address)
and snmpd on 127.0.0.1:161. Figures are medians in milliseconds; the floor is every exchange of
one synchronisation pre-encoded, sent and waited for.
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


def measure(build, repeats=5, pairs=500):
    """One namespace, one agent with 2 x pairs veth interfaces (plus lo): the figures of
    xelb_device_sync_bench (median, _min and _max of each, in ms) and "tools_ms"."""
    program = os.path.abspath(os.path.join(build, "bench", "xelb_device_sync_bench"))
    with Namespace(prefix="xelbbench") as ns:
        lines = []
        for pair in range(pairs):
            lines.append(f"link add b{pair}a type veth peer name b{pair}b")
            if pair % 5 == 0:
                lines.append(f"addr add 10.{pair // 250}.{pair % 250}.1/24 dev b{pair}a")
        ns.ip_batch(lines)
        agent = Agent(ns)
        try:
            wait_until(lambda: interfaces_seen(ns) >= 2 * pairs + 1, timeout=60, interval=1,
                       what=f"{2 * pairs + 1} interfaces")
            count = interfaces_seen(ns)
            tools = [tools_once(ns) for _ in range(repeats)]
            out = ns.run([program, "127.0.0.1", str(repeats)], capture_output=True, text=True, check=True).stdout
        finally:
            agent.stop()
    figures = {key: float(value) for key, value in (line.split() for line in out.splitlines())}
    figures.update(interfaces=count, tools_ms=statistics.median(tools), tools_ms_min=min(tools),
                   tools_ms_max=max(tools))
    return figures


def main():
    build = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    figures = measure(build, repeats, pairs)
    tools = figures["tools_ms"]
    print(f"interfaces: {figures['interfaces']}, repeats: {repeats}")
    print(f"floor (pre-encoded exchanges):        {figures['floor_ms']:8.1f} ms")
    print(f"net-snmp tools, same requests:        {tools:8.1f} ms")
    print(f"xelb SNMP requests of one sync:       {figures['snmp_ms']:8.1f} ms")
    print(f"xelb SyncOneDevice, ports inserted:   {figures['first_ms']:8.1f} ms")
    print(f"xelb SyncOneDevice, ports updated:    {figures['repeat_ms']:8.1f} ms")
    print(f"ratio sync (updated) / floor:         {figures['repeat_ms'] / figures['floor_ms']:8.2f}")
    print(f"ratio sync (updated) / tools:         {figures['repeat_ms'] / tools:8.2f}")
    print(f"ratio SNMP only / tools:              {figures['snmp_ms'] / tools:8.2f}")


if __name__ == "__main__":
    main()
