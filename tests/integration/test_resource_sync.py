"""Discovery of the server itself and device synchronisation, against Debian's snmpd in a
network namespace of the test's own."""
import os
import re
import subprocess
import time

import pytest

import inventory_api_support
import fault_support
from harness import BINARY, Agent, Home, Namespace, ScaleAgent, Server, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
FAST_SYNC = {"DeviceSyncConfig": "*/2 * * * * *"}
NOT_SCHEDULED = "invalid config DeviceSyncConfig, DevicesSyncService will not start"
TIMEOUT_LINE = "Sync 127.0.0.1 failed.Request timeout (after 3 retries)"
SKIPPED_LINE = "Sync 127.0.0.1 skipped: its previous synchronisation is still in progress"
ZERO = fault_support.ZERO_TIME


def query(home, statement):
    """Rows of a statement read with the sqlite3 tool, waiting for the server's write locks."""
    out = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", home.db, statement], check=True,
                         capture_output=True, text=True).stdout
    return [line.split("|") for line in out.splitlines()]


def ports(home):
    """Stored ports of 127.0.0.1 by ifIndex: (id, name, ip, device_name, sync_time, monitor)."""
    rows = query(home, 'SELECT "index", id, name, ip, device_name, sync_time, monitor FROM ports '
                       "WHERE device_ip = '127.0.0.1'")
    return {int(row[0]): tuple(row[1:]) for row in rows}


def if_indexes(ns):
    """Interface name -> ifIndex inside the namespace, as the kernel (and so the agent) numbers them."""
    out = ns.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    indexes = {}
    for line in out.splitlines():
        number, name = line.split(":")[0:2]
        indexes[name.strip().split("@")[0]] = int(number)
    return indexes


@pytest.fixture
def fresh():
    """A namespace, a home, and the agent and server the test starts in them, all ended after it."""
    started = []
    with Namespace() as ns:
        home = Home()

        class Lab:
            namespace = ns

            def __init__(self):
                self.home = home

            def agent(self, **kwargs):
                agent = Agent(ns, **kwargs)
                started.append(agent)
                return agent

            def scale_agent(self, **kwargs):
                agent = ScaleAgent(ns, **kwargs)
                started.append(agent)
                return agent

            def server(self, env=None):
                server = Server(home, namespace=ns, env=env)
                started.append(server)
                return server

        try:
            yield Lab()
        finally:
            for thing in reversed(started):
                thing.stop()
            home.cleanup()


def test_fresh_start_discovers_the_server_itself(fresh):
    fresh.agent()
    server = fresh.server()
    server.wait_for_log(re.escape(NOT_SCHEDULED))
    kernel = if_indexes(fresh.namespace)

    log = server.log()
    assert f"Sync 127.0.0.1 ports total: {len(kernel)}, last sync: 0" in log
    assert f"Sync  127.0.0.1  get  {len(kernel)}  new ports" in log
    assert "Sync 127.0.0.1 bgp peer total:0" in log
    device = query(fresh.home, "SELECT type, image, group_id, online, community, monitor, name, bgp_local_as "
                               "FROM devices")
    assert device == [["Linux", "linux.png", "NMS 服务器_1", "1", "public", "1", "xelb-test-agent", "0"]]

    stored = ports(fresh.home)
    assert {index: row[0] for index, row in stored.items()} == {i: f"127.0.0.1:{i}" for i in kernel.values()}
    lo = stored[kernel["lo"]]
    assert lo[1:4] == ("lo", "127.0.0.1", "xelb-test-agent")
    assert lo[5] == "1", "the port carrying the server's address is monitored"
    assert query(fresh.home, "SELECT id, device_name, port_name, type FROM port_monitors") == [
        [f"127.0.0.1:{kernel['lo']}", "xelb-test-agent", "lo", "0"]]

    # Without DeviceSyncConfig nothing synchronises again.
    time.sleep(3)
    assert server.log().count("ports total") == 1


def test_only_answering_server_addresses_are_added(fresh):
    fresh.agent(address="udp:127.0.0.1:161")
    server = fresh.server(env={"NMSServerIPs": "127.0.0.1,127.0.0.2"})
    server.wait_for_log(re.escape(NOT_SCHEDULED), timeout=40)

    assert query(fresh.home, "SELECT ip, group_id, online FROM devices") == [["127.0.0.1", "NMS 服务器_1", "1"]]
    silent = [line for line in server.log().splitlines() if "127.0.0.2" in line and "ServerIPs" not in line]
    assert silent == [], "an address that does not answer is skipped without a message"


def test_scheduled_sync_follows_interfaces_and_a_silent_agent(fresh):
    ns = fresh.namespace
    with Namespace(prefix="xelbpeer") as peers:
        ns.ip_batch([
            f"link add gone type veth peer name gone-peer netns {peers.name}",
            f"link add kept type veth peer name kept-peer netns {peers.name}",
            "addr add 10.9.2.1/24 dev kept",
            "link set kept up",
        ])
        first = if_indexes(ns)
        agent = fresh.agent()
        server = fresh.server(env=FAST_SYNC)
        server.wait_for_log(re.escape("Start DevicesSyncService with config: */2 * * * * *"))
        assert ports(fresh.home)[first["kept"]][2] == "10.9.2.1"

        # One interface goes, one comes, one loses its address.
        ns.ip_batch([
            "link del gone",
            f"link add new type veth peer name new-peer netns {peers.name}",
            "addr flush dev kept",
        ])
        now = if_indexes(ns)
        # snmpd keeps interfaces that went away in its table; a fresh agent reports what is there.
        agent.stop()
        agent = fresh.agent()
        gone_line = f"127.0.0.1  port  {first['gone']}  can not success sync, maybe not exist "

        def settled():
            stored = ports(fresh.home)
            return (now["new"] in stored and stored[first["kept"]][2] == "" and gone_line in server.log()
                    and "Sync  127.0.0.1  get  1  new ports" in server.log())

        wait_until(settled, timeout=40, interval=0.5, what="the agent's new interfaces in the store")
        stored = ports(fresh.home)
        assert stored[now["new"]][0] == f"127.0.0.1:{now['new']}"
        assert stored[now["new"]][1] == "new"
        assert stored[first["gone"]][1] == "gone", "a port the agent no longer reports is kept"
        assert f"Sync 127.0.0.1 ports total: {len(now)}, last sync: {len(first)}" in server.log()

        # The agent stops answering: the device turns offline, its ports stay as they are.
        failures = server.log().count(TIMEOUT_LINE)
        agent.stop()
        wait_until(lambda: server.log().count(TIMEOUT_LINE) > failures, timeout=30, interval=0.5,
                   what="a failed synchronisation")
        before = ports(fresh.home)
        failed_sync = query(fresh.home, "SELECT sync_time FROM devices")[0][0]
        wait_until(lambda: server.log().count(TIMEOUT_LINE) > failures + 2, timeout=60, interval=0.5,
                   what="more failed synchronisations")
        # A run of the silent device (four attempts of two seconds) outlasts the two-second
        # schedule: the firings meanwhile skip the device with one line each, so its runs never
        # overlap (every two failures have a skipped firing between them).
        outcomes = ["failed" if TIMEOUT_LINE in line else "skipped" for line in server.log().splitlines()
                    if TIMEOUT_LINE in line or SKIPPED_LINE in line]
        first_failure = outcomes.index("failed")
        assert "skipped" in outcomes
        assert all(not (a == b == "failed") for a, b in zip(outcomes[first_failure:], outcomes[first_failure + 1:])), outcomes
        assert query(fresh.home, "SELECT online FROM devices") == [["0"]]
        assert query(fresh.home, "SELECT sync_time FROM devices")[0][0] > failed_sync
        assert ports(fresh.home) == before


def test_scale_agent_devices_are_stored_as_snmpd_ones_are(fresh):
    """The simulated devices of the scale agent synchronise into the same stored fields as a
    device answered by snmpd (on port 1161: the scale agent holds port 161 of every address),
    with the values they carry."""
    fresh.agent(address="udp:127.0.0.1:1161")
    fresh.scale_agent(count=3, args=["--interfaces", "6", "--silent", "127.1.0.3"])
    fault_support.write_inventory(fresh.home, devices=[
        {"ip": "127.0.0.1", "community": "public", "snmp_port": "1161", "online": True, "group_id": "test_1"},
        *({"ip": f"127.1.0.{n}", "community": "public", "online": True, "group_id": "test_1"} for n in (1, 2, 3))])
    server = fresh.server(env=FAST_SYNC)
    server.wait_for_log(re.escape("Start DevicesSyncService with config: */2 * * * * *"))
    columns = [name for name, _ in fault_support.DEVICE_COLUMNS]
    port_columns = [name for name, _ in fault_support.PORT_COLUMNS]

    def rows(table, names, where):
        listed = ",".join(f'"{name}"' for name in names)
        return [dict(zip(names, row)) for row in query(fresh.home, f'SELECT {listed} FROM "{table}" WHERE {where}')]

    def settled():
        stored = {d["ip"]: d for d in rows("devices", columns, "1")}
        synced = all(stored.get(ip, {}).get("name") for ip in ("127.0.0.1", "127.1.0.1", "127.1.0.2"))
        return synced and len(rows("ports", ["id"], "device_ip = '127.1.0.2'")) == 6 and \
            "Sync 127.1.0.3 failed.Request timeout (after 3 retries)" in server.log()

    wait_until(settled, timeout=60, interval=0.5, what="both agents' devices synchronised")
    devices = {d["ip"]: d for d in rows("devices", columns, "1")}
    snmpd, simulated = devices["127.0.0.1"], devices["127.1.0.2"]
    filled = lambda row: {name for name, value in row.items() if value not in ("", "0", ZERO)}  # noqa: E731
    assert filled(simulated) == filled(snmpd) - {"snmp_port"}
    assert {k: simulated[k] for k in ("name", "o_id", "type", "location", "contract", "services", "online")} == {
        "name": "sim2", "o_id": ".1.3.6.1.4.1.8072.3.2.10", "type": snmpd["type"], "location": "scale lab",
        "contract": "ops@example.test", "services": "72", "online": "1"}
    assert re.fullmatch(r"\d+", simulated["up_time"]) and re.fullmatch(r"\d+", snmpd["up_time"])
    assert devices["127.1.0.3"]["online"] == "0" and devices["127.1.0.3"]["name"] == ""

    ports_of = lambda ip: {int(p["index"]): p for p in rows("ports", port_columns, f"device_ip = '{ip}'")}  # noqa: E731
    simulated_ports = ports_of("127.1.0.2")
    assert sorted(simulated_ports) == [1, 2, 3, 4, 5, 6]
    for index, port in simulated_ports.items():
        expected = {"id": f"127.1.0.2:{index}", "name": f"eth{index}", "descr": f"eth{index}",
                    "mac": f"2:0:0:1:0:{index:x}", "speed": "1000000000", "mtu": "1500", "admin_status": "1",
                    "oper_status": "2" if index % 5 == 0 else "1", "ip": "127.1.0.2" if index == 1 else "",
                    "device_name": "sim2"}
        assert {k: port[k] for k in expected} == expected
    # snmpd's loopback carries an address and its interface has a MAC of zeros: the same fields
    # are filled for a simulated interface with an address.
    loopback = next(p for p in ports_of("127.0.0.1").values() if p["ip"] == "127.0.0.1")
    assert filled(simulated_ports[1]) == filled(loopback) | {"mac"}


def test_bgp_peers_are_stored_once_with_the_local_as(fresh):
    fresh.agent(extra=[f"pass_persist .1.3.6.1.2.1.15 {os.path.join(HERE, 'bgp_pass_agent.py')}"])
    server = fresh.server(env=FAST_SYNC)
    wait_until(lambda: server.log().count("Sync 127.0.0.1 bgp peer total:2") >= 3, timeout=30, interval=0.5,
               what="three synchronisations of the BGP peers")

    peers = query(fresh.home, "SELECT id, src_addr, local_as, peer_local_addr, peer_remote_addr, peer_remote_as, "
                              "peer_state, peer_version FROM bgp_peers ORDER BY id")
    assert peers == [
        ["127.0.0.1:10.20.0.2", "127.0.0.1", "65001", "127.0.0.1", "10.20.0.2", "65002", "6", "4"],
        ["127.0.0.1:10.20.0.3", "127.0.0.1", "65001", "127.0.0.1", "10.20.0.3", "65003", "1", "4"],
    ]
    assert query(fresh.home, "SELECT bgp_local_as FROM devices") == [["65001"]]


def sanitized_binary():
    """A build with AddressSanitizer: its shadow memory and quarantine of freed blocks make the
    process's resident size say nothing about what the server itself keeps."""
    linked = subprocess.run(["ldd", BINARY], capture_output=True, text=True, check=False).stdout
    return "libasan" in linked or "libtsan" in linked


def peak_rss_kib(server):
    with open(f"/proc/{server.process.pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB$", f.read(), re.M).group(1))


@pytest.mark.parametrize("setting, value, stopped", [
    ("SnmpWalkMaxRows", "3000", r"stopped after 3000 rows: the agent keeps answering new rows"),
    ("SnmpWalkMaxBytes", "500000", r"stopped after \d+ bytes: the agent keeps answering"),
])
def test_an_agent_that_keeps_answering_new_rows_fails_the_walk(fresh, setting, value, stopped):
    # The peer table of this agent never ends; its walk is the last of a synchronisation.
    fresh.agent(extra=[f"pass_persist .1.3.6.1.2.1.15 {os.path.join(HERE, 'endless_pass_agent.py')}"])
    server = fresh.server(env={setting: value})
    match = server.wait_for_log(r"Sync 127\.0\.0\.1 bgp error:walk of \.1\.3\.6\.1\.2\.1\.15\.3\.1\.5 " + stopped,
                                timeout=60)
    if setting == "SnmpWalkMaxBytes":
        assert int(re.search(r"after (\d+) bytes", match.group(0)).group(1)) <= 500000

    # The synchronisation failed as any failed peer walk does: the device and its ports are
    # stored, no peer is.
    server.wait_for_log(re.escape(NOT_SCHEDULED))
    assert query(fresh.home, "SELECT online, bgp_local_as FROM devices") == [["1", "65001"]]
    assert ports(fresh.home)
    assert query(fresh.home, "SELECT count(*) FROM sqlite_master WHERE name = 'bgp_peers'") == [["0"]] or \
        query(fresh.home, "SELECT count(*) FROM bgp_peers") == [["0"]]
    # The server stays small and goes on serving.
    if not sanitized_binary():
        assert peak_rss_kib(server) < 64 * 1024
    server.wait_for_log(r"Web server will start on port :8000")
    client = inventory_api_support.ApiClient(fresh.namespace)
    try:
        wait_until(client.answers, what="the web server to answer")
        assert client.request("GET", "/-/healthy").status == 200
    finally:
        client.close()
