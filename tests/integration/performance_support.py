"""Helpers of the performance monitoring tests: a veth pair that carries traffic, an inventory
with monitored ports, the daily traffic file, and the API reached with curl inside the
namespace."""
import json
import os
import re
import time

from fault_support import if_index, write_inventory
from harness import Agent, Home, wait_until

PASSWORD = "perf-test-password"
CONF = ("[Default]\n"
        "TrafficPollingServiceCron = */10 * * * * *\n"
        "RealTimePortMonitorHomePageCron = */2 * * * * *\n"
        "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
        "PortStatusDetectServiceCron = 0 0 0 1 1 *\n"
        f"RootInitialPasswd = {PASSWORD}\n")
LINE = re.compile(r"^(127\.0\.0\.\d+:\d+),(\d{19}),(-?\d+),(-?\d+)$")


def make_traffic_ports(ns):
    """A veth pair tx/rx, both up; datagrams to a neighbour that only exists as an ARP entry
    leave through tx and arrive at rx."""
    ns.ip_batch([
        "link add pa type veth peer name pb",
        "addr add 10.77.0.1/24 dev pa",
        "link set pa up",
        "link set pb up",
        "neigh add 10.77.0.9 lladdr 02:00:00:00:00:09 dev pa",
    ])
    return if_index(ns, "pa"), if_index(ns, "pb")


def blast(ns):
    """Sends datagrams out of tx until ended (by its pid)."""
    code = ("import socket,time\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "while True:\n"
            "    for _ in range(50): s.sendto(b'x'*1000,('10.77.0.9',9))\n"
            "    time.sleep(0.01)\n")
    return ns.popen(["/usr/bin/python3", "-c", code])


class Api:
    """curl inside the namespace with a cookie jar: logs in as root, then GETs /api routes."""

    def __init__(self, ns, home):
        self.ns = ns
        self.jar = os.path.join(home.path, "cookies.txt")

    def get(self, path):
        out = self.ns.run(["curl", "-sS", "-m", "10", "-b", self.jar, "-c", self.jar,
                           "http://127.0.0.1:8000" + path], capture_output=True, text=True).stdout
        return json.loads(out)

    def login(self):
        wait_until(lambda: self._answers(), timeout=20, what="the web server")
        reply = self.get(f"/api/user/login?name=root&passwd={PASSWORD}")
        assert reply["code"] == 0, reply

    def _answers(self):
        return self.ns.run(["curl", "-s", "-o", "/dev/null", "-m", "2", "http://127.0.0.1:8000/"],
                           check=False).returncode == 0


def traffic_lines(home, device="127.0.0.1"):
    path = os.path.join(home.path, "data", "traffic", time.strftime("%Y%m%d"), f"{device}.csv")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def wait_listed(ns, index, name):
    """Waits until the agent lists interface `index` under `name`: snmpd learns new interfaces a
    few seconds late."""
    wait_until(lambda: ns.run(["snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1", f".1.3.6.1.2.1.2.2.1.2.{index}"],
                              capture_output=True, text=True, check=False).stdout.find(name) >= 0,
               timeout=20, interval=0.5, what=f"the agent to list {name}")


def prepare(ns):
    """The agent with the veth pair, and a home whose inventory monitors both ends (tx carries
    the server's address, so it becomes the home-page port) and one port of a device that never
    answers (first in store order). Returns (agent, home, tx, rx)."""
    tx, rx = make_traffic_ports(ns)
    agent = Agent(ns)
    wait_listed(ns, rx, "pb")
    home = Home(CONF)
    monitored = lambda i: {"id": f"127.0.0.1:{i}", "index": i, "name": f"if{i}", "device_ip": "127.0.0.1",
                           "monitor": True}
    write_inventory(home,
                    [{"ip": "127.0.0.1", "name": "agent", "community": "public", "online": True},
                     {"ip": "127.0.0.10", "name": "far", "community": "public", "online": True}],
                    # The unreachable device's port comes first in store order.
                    [{"id": "127.0.0.10:1", "index": 1, "name": "far1", "device_ip": "127.0.0.10", "monitor": True},
                     # The port that carries the server's address becomes the home-page port.
                     dict(monitored(tx), ip="127.0.0.1", device_name="agent"), monitored(rx)])
    return agent, home, tx, rx


def polled(home, ports, timeout=60, device="127.0.0.1"):
    """Waits until the day's file of the device has lines of every given port; returns the samples
    by port: [(nanoseconds, in, out), ...]."""
    wait_until(lambda: {LINE.match(l).group(1) for l in traffic_lines(home, device) if LINE.match(l)} >= set(ports),
               timeout=timeout, interval=0.5, what="lines of every port")
    lines = traffic_lines(home, device)
    assert all(LINE.match(l) for l in lines), lines
    by_port = {}
    for line in lines:
        port, stamp, rate_in, rate_out = LINE.match(line).groups()
        by_port.setdefault(port, []).append((int(stamp), int(rate_in), int(rate_out)))
    return by_port
