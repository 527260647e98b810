"""Physical links learnt from LLDP, against real LLDP (the lab of lldp_lab.py: two namespaces
cabled by a veth pair, lldpd in each exporting LLDP-MIB to its namespace's snmpd over AgentX), and
a plain snmpd without LLDP-MIB beside the second device. The server runs in the first namespace
and reaches the agents through the veth."""
import pytest

from harness import Agent, Home, Server, wait_until
from inventory_api_support import ApiClient, rows
from lldp_lab import ADDRESS, VETH, Lab

PASSWORD = "lldp-test-password"
CONF = f"""[Default]
RootInitialPasswd = {PASSWORD}
DeviceOfflineDetectServiceCron = 0 0 0 1 1 *
PortStatusDetectServiceCron = 0 0 0 1 1 *
TrafficPollingServiceCron = 0 0 0 1 1 *
RealTimePortMonitorHomePageCron = 0 0 0 1 1 *
"""
PLAIN = "10.77.0.3"  # an agent without LLDP-MIB
A, B = ADDRESS["a"], ADDRESS["b"]


@pytest.fixture(scope="module")
def lab():
    home = Home(conf_ini=CONF)
    with Lab() as cabled:
        cabled.ns_b.run(["ip", "addr", "add", PLAIN + "/24", "dev", VETH["b"]])
        plain = Agent(cabled.ns_b, address=f"udp:{PLAIN}:161", extra=["sysName plain-c"])
        server = Server(home, cabled.ns_a)
        api = ApiClient(cabled.ns_a)
        try:
            api.login(PASSWORD)
            for ip in (A, B, PLAIN):
                assert api.post("/device/add", ip=ip, community="public")["code"] == 0
            yield cabled, home, server, api
        finally:
            api.close()
            server.stop()
            plain.stop()
            home.cleanup()


def sync(api, *ips):
    for ip in ips:
        assert api.post("/device/sync", ip=ip) == {"code": 0, "msg": "success", "data": None}


def lab_links(home):
    return rows(home, "SELECT local_device_ip, local_port_id, local_port_name, remote_sys_name, remote_device_ip, "
                      "remote_port_descr, remote_port_ref, remote_man_addr FROM lldp_links "
                      "WHERE local_device_ip LIKE '10.77.%' ORDER BY local_device_ip")


def view(api):
    """The link edges between the lab's nodes (the server's own 127.0.0.1 is host-a again: left
    out) and the unmanaged nodes of the device topology."""
    data = api.get("/topo/default")["data"]
    edges = [e for e in data["linkEdges"] if "127.0.0.1" not in (e["from"], e["to"])]
    return edges, data["unmanagedNodes"]


def port_id(home, ip, name):
    return rows(home, f"SELECT id FROM ports WHERE device_ip = '{ip}' AND name = '{name}'")[0]["id"]


def test_links_show_the_cabling_and_follow_it(lab):
    cabled, home, server, api = lab
    # Twice: the first pass stores the ports that the links of the device synchronised first match.
    sync(api, A, B, PLAIN, A, B)
    lla, llb = port_id(home, A, "lla"), port_id(home, B, "llb")
    assert lab_links(home) == [
        {"local_device_ip": B, "local_port_id": llb, "local_port_name": "llb", "remote_sys_name": "host-a",
         "remote_device_ip": A, "remote_port_descr": "lla", "remote_port_ref": lla, "remote_man_addr": A},
        {"local_device_ip": A, "local_port_id": lla, "local_port_name": "lla", "remote_sys_name": "host-b",
         "remote_device_ip": B, "remote_port_descr": "llb", "remote_port_ref": llb, "remote_man_addr": B},
    ]
    every = [l for l in api.get("/topo/links")["data"] if l["localDeviceIP"] != "127.0.0.1"]
    assert sorted((l["localDeviceIP"], l["localPortName"], l["remoteDeviceIP"]) for l in every) == [
        (B, "llb", A), (A, "lla", B)]
    assert [l["localDeviceIP"] for l in api.get("/topo/links", ip=B)["data"]] == [B]
    edges, unmanaged = view(api)
    assert [({e["from"], e["to"]}, {e["fromPort"], e["toPort"]}, e["bothEnds"], e["down"]) for e in edges] == [
        ({A, B}, {"lla", "llb"}, True, False)]
    assert unmanaged == []
    # The agent without LLDP-MIB: no links, one line, nothing else of LLDP.
    assert api.get("/topo/links", ip=PLAIN)["data"] == []
    plain_lines = [line for line in server.log().splitlines() if PLAIN in line and "lldp" in line]
    assert [line.split(" ", 2)[2] for line in plain_lines] == [f"Sync {PLAIN} lldp: no neighbour reported"]

    # The far end down takes the carrier of the near end, and lldpd forgets the neighbour of a
    # port that is down: the link stays, its port down, its edge down. The second device is
    # reached through that veth, so only the first one is synchronised now.
    cabled.ns_b.run(["ip", "link", "set", VETH["b"], "down"])
    wait_until(lambda: cabled.hosts["a"].oper_status() == "2", timeout=30, interval=0.3,
               what="the first agent to report its port down")
    sync(api, A)
    assert rows(home, f"SELECT oper_status FROM ports WHERE id = '{lla}'") == [{"oper_status": 2}]
    assert [l["remote_sys_name"] for l in lab_links(home) if l["local_device_ip"] == A] == ["host-b"]
    edges, _ = view(api)
    assert [(e["bothEnds"], e["down"]) for e in edges] == [(True, True)]

    # Removing the second device removes its links; the first device's link to it stays, to a
    # neighbour outside the inventory that can be added again by its address.
    assert api.post("/device/remove", ip=B)["code"] == 0
    assert api.get("/topo/links", ip=B)["data"] == []
    assert [(l["remote_device_ip"], l["remote_port_ref"]) for l in lab_links(home)] == [("", "")]
    edges, unmanaged = view(api)
    assert [(n["name"], n["manAddr"]) for n in unmanaged] == [("host-b", B)]
    assert [(e["from"], e["to"], e["fromPort"], e["toPort"], e["down"]) for e in edges] == [
        (A, unmanaged[0]["id"], "lla", "llb", True)]

    # The cable gone (both ends of a veth go together): the link goes at the next synchronisation.
    cabled.ns_b.run(["ip", "link", "delete", VETH["b"]])
    wait_until(lambda: cabled.hosts["a"].port_state() in (None, ("2", "2")), timeout=30, interval=0.3,
               what="the first agent to show its port gone")
    sync(api, A)
    assert lab_links(home) == []
    assert f"Sync {A} lldp link removed: port lla to host-b" in server.log()
