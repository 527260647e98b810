"""The topology, BGP and Grafana routes against the real binary. An snmpd inside the test's
namespace serves the server's own address (127.0.0.1) with a BGP peer table (a `pass` program), so
the start-up discovery stores the device and its two peers through a real synchronisation."""
import json
import os

import pytest

from harness import Agent, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient, rows

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "topology-test-password"
CONF = f"""[Default]
RootInitialPasswd = {PASSWORD}
DeviceOfflineDetectServiceCron = 0 0 0 1 1 *
PortStatusDetectServiceCron = 0 0 0 1 1 *
TrafficPollingServiceCron = 0 0 0 1 1 *
RealTimePortMonitorHomePageCron = 0 0 0 1 1 *
"""
AGENT_NAME = "xelb-test-agent"  # sysName of the harness's agent: the device's display name


@pytest.fixture(scope="module")
def lab():
    with Namespace() as ns:
        agent = Agent(ns, extra=[f"pass .1.3.6.1.2.1.15 {os.path.join(HERE, 'bgp_pass_agent.py')}"])
        home = Home(conf_ini=CONF)
        server = Server(home, ns)
        api = ApiClient(ns)
        try:
            api.login(PASSWORD)
            wait_until(lambda: len(rows(home, "SELECT id FROM bgp_peers")) == 2, timeout=60,
                       what="the peers of the start-up synchronisation")
            yield ns, home, api
        finally:
            api.close()
            server.stop()
            agent.stop()
            home.cleanup()


def test_bgp_peers_by_source_and_all(lab):
    _, _, api = lab
    every = api.get("/bgp/peers")
    assert every["code"] == 0
    assert sorted(p["id"] for p in every["data"]) == ["127.0.0.1:10.20.0.2", "127.0.0.1:10.20.0.3"]
    assert {p["localAs"] for p in every["data"]} == {65001}
    assert api.get("/bgp/peers", srcAddr="127.0.0.1")["data"] == every["data"]
    assert api.get("/bgp/peers", srcAddr="10.9.9.9") == {"code": 0, "msg": "success", "data": []}


def by_id(items):
    return {item["id"]: item for item in items}


def test_bgp_topology_views(lab):
    _, _, api = lab
    as_view = api.get("/bgp/topo")["data"]
    nodes = by_id(as_view["nodes"])
    assert set(nodes) == {"65001", "65002", "65003"}
    assert nodes["65001"] == {"id": "65001", "name": "65001", "label": "AS 65001", "type": "as", "image": "",
                              "counter": 1}
    edges = by_id(as_view["edges"])
    assert {k: (e["from"], e["to"], e["counter"]) for k, e in edges.items()} == {
        "65001:65002": ("65001", "65002", 1), "65001:65003": ("65001", "65003", 1)}

    one = api.get("/bgp/topo", aas="65001")["data"]
    assert [(n["id"], n["type"]) for n in one["nodes"]][0] == (AGENT_NAME, "device")
    assert sorted(n["id"] for n in one["nodes"][1:]) == ["65002", "65003"]
    assert sorted(e["id"] for e in one["edges"]) == [f"{AGENT_NAME}:65002", f"{AGENT_NAME}:65003"]

    assert api.get("/bgp/topo", aas="65001", bas="65002") == {"code": 0, "msg": "success", "data": None}
    assert api.get("/bgp/topo", aas="99")["data"] == {"id": "", "name": "", "options": "", "positions": "",
                                                     "nodes": [], "edges": []}


def test_device_topology_and_saved_positions(lab):
    _, home, api = lab
    topo = api.get("/topo/default")["data"]
    assert (topo["id"], topo["name"], topo["positions"], topo["edges"]) == ("default", "全拓扑", "", None)
    device = rows(home, "SELECT * FROM devices WHERE ip = '127.0.0.1'")[0]
    assert topo["nodes"] == [{"id": "127.0.0.1", "name": device["name"], "label": device["label"],
                              "type": device["type"], "image": device["image"], "counter": 0}]
    assert topo["nodes"][0]["type"] == "Linux"

    for positions in ['{"127.0.0.1": {"x": 1, "y": 2}}', "{not json <&>", ""]:
        assert api.post("/topo/save", positions=positions) == {"code": 0, "msg": "success", "data": None}
        assert api.get("/topo/default")["data"]["positions"] == positions
    assert [r["id"] for r in rows(home, "SELECT id FROM topos")] == ["default"]


def test_grafana_answers_without_login(lab):
    ns, _, api = lab
    anonymous = ApiClient(ns)
    try:
        reply = anonymous.request("GET", "/grafana/")
        assert (reply.status, reply.body) == (200, b'""')
        expected = [{"columns": [{"text": "Device Counter", "type": "string"},
                                 {"text": "Port Counter", "type": "string"}],
                     "rows": [["23", "32"]], "type": "table"}]
        for body in [b"", b"not json", json.dumps({"targets": [{"target": "port"}]}).encode()]:
            reply = anonymous.request("POST", "/grafana/query", body=body, content_type="application/json")
            assert reply.status == 200
            assert reply.body.startswith(b'[{"columns":')  # member order: columns, rows, type
            assert json.loads(reply.body) == expected
        reply = anonymous.request("POST", "/grafana/search", body=b"{}", content_type="application/json")
        assert json.loads(reply.body) == ["Counters", "port"]
        assert anonymous.request("GET", "/grafana/search").status == 404
        # The API itself stays behind the login: no device list without a session.
        refused = anonymous.request("GET", "/api/device/all")
        assert refused.status == 307 and refused.headers.get("Location") == "/login.html"
        assert b"127.0.0.1" not in refused.body
        redirect = anonymous.request("GET", "/grafana")
        assert redirect.status in (301, 307) and redirect.headers.get("Location") == "/grafana/"
    finally:
        anonymous.close()
