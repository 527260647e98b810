"""Physical links learnt from LLDP, against real LLDP: two namespaces of the test's own cabled by
a veth pair, Debian's lldpd in each exporting LLDP-MIB to its namespace's snmpd over AgentX (a
socket of the test's own, so nothing talks to an lldpd of the host). The server runs in the first
namespace and reaches both agents through the veth addresses."""
import os
import subprocess
import tempfile

import pytest

from harness import Agent, Home, Namespace, Server, stop, wait_until
from inventory_api_support import ApiClient, rows

PASSWORD = "lldp-test-password"
CONF = f"""[Default]
RootInitialPasswd = {PASSWORD}
DeviceOfflineDetectServiceCron = 0 0 0 1 1 *
PortStatusDetectServiceCron = 0 0 0 1 1 *
TrafficPollingServiceCron = 0 0 0 1 1 *
RealTimePortMonitorHomePageCron = 0 0 0 1 1 *
"""
# The first device is reached on an address of its loopback, so it stays reachable when its veth goes.
ADDRESS = {"a": "10.77.9.1", "b": "10.77.0.2"}
VETH = {"a": "lla", "b": "llb"}


class LldpHost:
    """snmpd as AgentX master and lldpd as its subagent in one namespace, ended by their pids."""

    def __init__(self, ns, name):
        self.ns, self.name = ns, name
        self.dir = tempfile.mkdtemp(prefix="xelb-lldpd-")
        os.chmod(self.dir, 0o755)  # lldpd's unprivileged side reaches its control socket here
        self.agentx = os.path.join(self.dir, "agentx")
        self.control = os.path.join(self.dir, "lldpd.socket")
        self.agent = Agent(ns, address="udp:0.0.0.0:161",
                           extra=["master agentx", f"agentXSocket {self.agentx}", f"sysName host-{name}"])
        self.lldpd = ns.popen(["lldpd", "-d", "-x", "-X", self.agentx, "-u", self.control,
                               "-p", os.path.join(self.dir, "lldpd.pid"), "-I", VETH[name]],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.control), timeout=15, what="lldpd's control socket")
        self.cli("configure", "system", "hostname", f"host-{name}")

    def cli(self, *args):
        return self.ns.run(["lldpcli", "-u", self.control, *args], check=False, capture_output=True, text=True)

    def knows_neighbour(self):
        # A neighbour is learnt as soon as the peer sends: ask for a send now rather than wait
        # for the transmit interval (the neighbour then stays for its 120 s TTL).
        self.cli("update")
        return "PortDescr" in self.cli("show", "neighbors").stdout

    def stop(self):
        stop(self.lldpd)
        self.agent.stop()


@pytest.fixture(scope="module")
def lab():
    with Namespace() as ns_a, Namespace() as ns_b:
        subprocess.run(["ip", "link", "add", VETH["a"], "netns", ns_a.name, "type", "veth",
                        "peer", "name", VETH["b"], "netns", ns_b.name], check=True)
        ns_a.run(["ip", "addr", "add", ADDRESS["a"] + "/32", "dev", "lo"])
        ns_a.run(["ip", "addr", "add", "10.77.0.1/24", "dev", VETH["a"]])
        ns_b.run(["ip", "addr", "add", ADDRESS["b"] + "/24", "dev", VETH["b"]])
        for name, ns in (("a", ns_a), ("b", ns_b)):
            ns.run(["ip", "link", "set", VETH[name], "up"])
        hosts, server, api = [], None, None
        home = Home(conf_ini=CONF)
        try:
            hosts = [LldpHost(ns_a, "a"), LldpHost(ns_b, "b")]
            wait_until(lambda: all(h.knows_neighbour() for h in hosts), timeout=30, interval=0.3,
                       what="lldpd to learn its neighbour")
            server = Server(home, ns_a)
            api = ApiClient(ns_a)
            api.login(PASSWORD)
            for ip in ADDRESS.values():
                assert api.post("/device/add", ip=ip, community="public")["code"] == 0
            yield ns_a, ns_b, home, api, hosts
        finally:
            if api:
                api.close()
            if server:
                server.stop()
            for host in hosts:
                host.stop()
            home.cleanup()


def sync_all(api):
    for ip in ADDRESS.values():
        assert api.post("/device/sync", ip=ip) == {"code": 0, "msg": "success", "data": None}
    # Twice: the first pass stores the ports that the links of the device synchronised first match.
    for ip in ADDRESS.values():
        assert api.post("/device/sync", ip=ip)["code"] == 0


def lab_edges(api):
    """The link edges of the view between the two cabled devices."""
    view = api.get("/topo/default")["data"]
    return [e for e in view["linkEdges"] if {e["from"], e["to"]} == set(ADDRESS.values())]


def test_links_show_the_veth_cabling_and_follow_it(lab):
    ns_a, ns_b, home, api, _ = lab
    sync_all(api)
    links = rows(home, "SELECT local_device_ip, local_port_name, remote_device_ip, remote_port_descr, "
                       "remote_port_ref FROM lldp_links WHERE local_device_ip LIKE '10.77.%' "
                       "ORDER BY local_device_ip")
    assert [tuple(link.values()) for link in links] == [
        ("10.77.0.2", "llb", "10.77.9.1", "lla", links[0]["remote_port_ref"]),
        ("10.77.9.1", "lla", "10.77.0.2", "llb", links[1]["remote_port_ref"]),
    ]
    assert links[0]["remote_port_ref"].startswith("10.77.9.1:")
    assert links[1]["remote_port_ref"].startswith("10.77.0.2:")
    # The server's own address (127.0.0.1, discovered at start-up) sees the same neighbour: left out.
    every = [l for l in api.get("/topo/links")["data"] if l["localDeviceIP"] != "127.0.0.1"]
    assert sorted((l["localDeviceIP"], l["localPortName"], l["remoteDeviceIP"]) for l in every) == [
        ("10.77.0.2", "llb", "10.77.9.1"), ("10.77.9.1", "lla", "10.77.0.2")]
    assert [l["localDeviceIP"] for l in api.get("/topo/links", ip="10.77.0.2")["data"]] == ["10.77.0.2"]
    edges = lab_edges(api)
    assert len(edges) == 1
    edge = edges[0]
    assert {edge["fromPort"], edge["toPort"]} == {"lla", "llb"} and edge["bothEnds"] and not edge["down"]

    # The far end down takes the carrier of the near end: the first namespace's lldpd keeps its
    # neighbour (until its TTL) on a port that is now down.
    # The second device is reached through that veth, so only the first one is synchronised now.
    ns_b.run(["ip", "link", "set", VETH["b"], "down"])
    # snmpd answers from its interface cache for a few seconds: synchronise until it tells.
    def edge_down():
        assert api.post("/device/sync", ip=ADDRESS["a"])["code"] == 0
        return [e["down"] for e in lab_edges(api)] == [True]
    wait_until(edge_down, timeout=30, interval=1, what="the downed port in the link edge")

    ns_b.run(["ip", "link", "delete", VETH["b"]])
    # lldpd forgets the neighbour of a port that is gone at once.
    assert api.post("/device/sync", ip=ADDRESS["a"])["code"] == 0
    assert rows(home, "SELECT id FROM lldp_links WHERE local_device_ip = '10.77.9.1'") == []
