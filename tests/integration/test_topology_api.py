"""The topology, BGP and Grafana routes against the real binary. An snmpd inside the test's
namespace serves the server's own address (127.0.0.1) with a BGP peer table (a `pass` program), so
the start-up discovery stores the device and its two peers through a real synchronisation.

The Grafana requests are the shapes that both generations of Grafana's JSON data source send
(the legacy simple JSON one and the current plugin), with the fields as Grafana fills them; a
port's history is written through the server's own store (xelb_history_fill)."""
import calendar
import json
import os
import subprocess
import time

import pytest

from fault_support import snmptrap, wait_trap_port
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


STEP = 300
IN_RATE, IN_PEAK, OUT_RATE = 1000000, 7000000, 2000000


def iso(unix_seconds):
    """A time as Grafana sends it in range.from/to: UTC with milliseconds."""
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(unix_seconds))


def grafana_range(begin, end):
    return {"from": iso(begin), "to": iso(end), "raw": {"from": "now-6h", "to": "now"}}


def fill_history(home, port, now):
    """Eight hours of 5-minute points up to `now`: in 1 Mbit/s with a 7 Mbit/s peak 3 hours ago,
    out 2 Mbit/s with an unknown period 2 hours ago."""
    lines = []
    for at in range(now - 8 * 3600, now + 1, STEP):
        rate_in = IN_PEAK if at == now - 3 * 3600 else IN_RATE
        rate_out = "U" if at == now - 2 * 3600 else OUT_RATE
        lines.append(f"{at} {rate_in} {rate_out}")
    tool = os.path.join(os.path.dirname(os.environ["XELB_BINARY"]), "tests", "xelb_history_fill")
    subprocess.run([tool, home.path, port, str(STEP)], input="\n".join(lines), text=True, check=True,
                   capture_output=True)


@pytest.fixture(scope="module")
def grafana(lab):
    """The lab with its loopback port monitored and filled with history, and three alarms: a
    device alarm (coldStart) that stays active, and a port alarm (linkDown) that a linkUp clears."""
    ns, home, _ = lab
    index, name = home.sql("SELECT \"index\", name FROM ports WHERE device_ip = '127.0.0.1' AND name = 'lo'")[0]
    port = f"127.0.0.1:{index}"
    home.sql(f"UPDATE ports SET monitor = 1 WHERE id = '{port}'")
    now = int(time.time()) // STEP * STEP
    fill_history(home, port, now)
    wait_trap_port(ns)
    snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.1")
    snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", f".1.3.6.1.2.1.2.2.1.1.{index}", "i", index)
    wait_until(lambda: home.sql("SELECT count(*) FROM alarms")[0] == ["2"], what="two alarms")
    snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.4", f".1.3.6.1.2.1.2.2.1.1.{index}", "i", index)
    wait_until(lambda: home.sql("SELECT count(*) FROM cleared_alarms")[0] == ["1"], what="the cleared linkDown")
    client = ApiClient(ns)
    try:
        yield client, port, now
    finally:
        client.close()


def post(client, path, body, status=200):
    raw = body if isinstance(body, bytes) else json.dumps(body).encode()
    reply = client.request("POST", "/grafana" + path, body=raw, content_type="application/json")
    assert reply.status == status, (path, reply.status, reply.body)
    assert reply.headers.get("Content-Type") == "application/json; charset=utf-8"
    return json.loads(reply.body)


def by_time(datapoints):
    return {ms // 1000: value for value, ms in datapoints}


def test_grafana_legacy_search_lists_ports_and_alarms(grafana):
    client, port, _ = grafana
    metrics = post(client, "/search", {"target": ""})
    assert metrics[:2] == ["Counters", "port"]
    assert {"text": f"{AGENT_NAME} lo in", "value": f"{port} in"} in metrics[2:]
    assert {"text": f"{AGENT_NAME} lo out", "value": f"{port} out"} in metrics[2:]
    assert metrics[-1] == {"text": "alarms", "value": "alarms"}
    # Only the monitored port is listed: two directions and the alarms.
    assert len(metrics) == 5
    assert post(client, "/search", {"target": "lo out"}) == [
        "Counters", "port", {"text": f"{AGENT_NAME} lo out", "value": f"{port} out"}]


def test_grafana_legacy_query_answers_series_over_the_range(grafana):
    client, port, now = grafana
    request = {"panelId": 1, "range": grafana_range(now - 6 * 3600, now), "rangeRaw": {"from": "now-6h", "to": "now"},
               "interval": "5m", "intervalMs": 300000, "maxDataPoints": 1000, "format": "json",
               "targets": [{"target": f"{port} in", "refId": "A", "type": "timeserie"},
                           {"target": f"{AGENT_NAME} lo out", "refId": "B", "type": "timeserie"}],
               "adhocFilters": []}
    series_in, series_out = post(client, "/query", request)
    assert series_in["target"] == f"{AGENT_NAME} lo in" and series_out["target"] == f"{AGENT_NAME} lo out"
    rates_in, rates_out = by_time(series_in["datapoints"]), by_time(series_out["datapoints"])
    assert min(rates_in) > now - 6 * 3600 and max(rates_in) == now
    assert all(at % STEP == 0 for at in rates_in) and len(rates_in) == 6 * 3600 // STEP
    assert rates_in[now - 3 * 3600] == IN_PEAK
    assert {rate for at, rate in rates_in.items() if at != now - 3 * 3600} == {IN_RATE}
    assert rates_out[now - 2 * 3600] is None
    assert {rate for at, rate in rates_out.items() if at != now - 2 * 3600} == {OUT_RATE}

    # Twelve points over six hours: the coarser archive, its maxima keep the peak.
    request["maxDataPoints"], request["intervalMs"] = 12, 60000
    request["targets"] = [{"target": f"{port} in", "refId": "A", "type": "timeserie"}]
    coarse = post(client, "/query", request)[0]["datapoints"]
    assert 0 < len(coarse) <= 13
    assert all(IN_RATE <= rate < IN_PEAK for rate, _ in coarse if rate is not None)
    # Numbers past any range: one step spans the whole range.
    request["maxDataPoints"], request["intervalMs"] = 1e308, 1e308
    assert len(post(client, "/query", request)[0]["datapoints"]) <= 2


def test_grafana_legacy_query_keeps_the_fixed_table_and_answers_alarms(grafana):
    client, port, now = grafana
    fixed = {"columns": [{"text": "Device Counter", "type": "string"}, {"text": "Port Counter", "type": "string"}],
             "rows": [["23", "32"]], "type": "table"}
    base = {"range": grafana_range(now - 3600, now), "intervalMs": 1000, "maxDataPoints": 100}
    for targets in ([], [{"target": "Counters", "refId": "A"}, {"target": "port", "refId": "B", "type": "table"}]):
        assert post(client, "/query", {**base, "targets": targets}) == [fixed]
    table, counters = post(client, "/query", {**base, "targets": [{"target": "alarms", "refId": "A", "type": "table"},
                                                                  {"target": "Counters", "refId": "B"}]})
    assert counters == fixed
    assert table["type"] == "table"
    assert [(c["text"], c["type"]) for c in table["columns"]] == [
        ("Time", "time"), ("Severity", "string"), ("Alarm", "string"), ("Device", "string"), ("Device IP", "string"),
        ("Object", "string"), ("Description", "string"), ("Count", "number"), ("Acknowledged", "boolean")]
    # The cleared linkDown is gone; the coldStart stays.
    assert len(table["rows"]) == 1
    row = table["rows"][0]
    assert abs(row[0] / 1000 - time.time()) < 3600 and row[3:5] == [AGENT_NAME, "127.0.0.1"]
    assert row[7:] == [1, False]
    # A target that names nothing, and a range that does not parse: 400 with the reason.
    unknown = post(client, "/query", {**base, "targets": [{"target": "no such port in", "refId": "A"}]}, status=400)
    assert "unknown target no such port in" in unknown["message"]
    bad = post(client, "/query", {"range": {"from": "yesterday", "to": "now"},
                                  "targets": [{"target": f"{port} in", "refId": "A"}]}, status=400)
    assert "bad time" in bad["message"]


def test_grafana_annotations_mark_alarms_raised_and_cleared(grafana):
    client, _, _ = grafana
    now = int(time.time())
    annotation = {"name": "alarms", "datasource": "xelb", "iconColor": "rgba(255, 96, 96, 1)", "enable": True,
                  "query": ""}
    request = {"range": grafana_range(now - 3600, now + 60), "rangeRaw": {"from": "now-1h", "to": "now"},
               "annotation": annotation}
    events = post(client, "/annotations", request)
    summary = sorted((e["tags"][1], e["tags"][2]) for e in events)
    assert summary == [("cleared", "LinkDown"), ("raised", "CordStart"), ("raised", "LinkDown")]
    for event in events:
        assert event["annotation"] == annotation
        assert abs(event["time"] / 1000 - now) < 600 and event["tags"][0] == "alarm"
        assert event["title"].endswith(event["tags"][1]) and AGENT_NAME in event["text"]
    assert [e["time"] for e in events] == sorted(e["time"] for e in events)
    # The annotation's query narrows the alarms; a range before them holds none.
    assert {e["tags"][2] for e in post(client, "/annotations", {**request, "annotation": {**annotation,
                                                                                          "query": "LinkDown"}})} == {"LinkDown"}
    assert post(client, "/annotations", {**request, "range": grafana_range(now - 7200, now - 3600)}) == []


def test_grafana_current_plugin_editor_routes(grafana):
    client, port, now = grafana
    metrics = post(client, "/metrics", {"metric": "", "payload": {}})
    assert [m["value"] for m in metrics] == [f"{port} in", f"{port} out", "alarms"]
    assert metrics[0]["label"] == f"{AGENT_NAME} lo in"
    assert [p["name"] for p in metrics[0]["payloads"]] == ["consolidation"] and metrics[2]["payloads"] == []
    assert post(client, "/metric-payload-options", {"metric": f"{port} in", "payload": {}, "name": "consolidation"}) == [
        {"label": "average", "value": "AVERAGE"}, {"label": "maximum", "value": "MAX"}]
    assert post(client, "/metric-payload-options", {"metric": f"{port} in", "payload": {}, "name": "other"}) == []
    variable = {"payload": {"target": "lo in"}, "range": grafana_range(now - 3600, now),
                "rangeRaw": {"from": "now-1h", "to": "now"}}
    assert post(client, "/variable", variable) == [{"__text": f"{AGENT_NAME} lo in", "__value": f"{port} in"}]
    assert post(client, "/tag-keys", {}) == [{"type": "string", "text": "device"}, {"type": "string", "text": "direction"}]
    assert post(client, "/tag-values", {"key": "device"}) == [{"text": AGENT_NAME}]
    assert post(client, "/tag-values", {"key": "direction"}) == [{"text": "in"}, {"text": "out"}]
    # Bodies that are not a JSON object: a clear 400, for every route of this generation.
    for path in ("/metrics", "/metric-payload-options", "/variable", "/tag-keys", "/tag-values", "/annotations"):
        for body in (b"{not json", b"[1]", b"[" * 100000):
            assert "not a JSON object" in post(client, path, body, status=400)["message"]


def test_grafana_current_plugin_query_with_payloads(grafana):
    client, port, now = grafana
    datasource = {"type": "simpod-json-datasource", "uid": "xelb"}
    request = {"app": "dashboard", "requestId": "Q102", "timezone": "browser", "panelId": 2, "dashboardId": 1,
               "range": grafana_range(now - 6 * 3600, now), "timeInfo": "", "interval": "30m", "intervalMs": 1800000,
               "maxDataPoints": 12, "startTime": now * 1000, "rangeRaw": {"from": "now-6h", "to": "now"},
               "scopedVars": {}, "adhocFilters": [],
               "targets": [{"refId": "A", "datasource": datasource, "editorMode": "code", "hide": False,
                            "target": f"{port} in", "payload": {"consolidation": "MAX"}},
                           {"refId": "B", "datasource": datasource, "editorMode": "code", "hide": True,
                            "target": "alarms", "payload": {}},
                           # A bare port ID, with the payload as the JSON text older versions send.
                           {"refId": "C", "datasource": datasource, "target": port,
                            "payload": json.dumps({"direction": "out"})}]}
    maxima, out = post(client, "/query", request)
    assert maxima["target"] == f"{AGENT_NAME} lo in" and out["target"] == f"{AGENT_NAME} lo out"
    assert 0 < len(maxima["datapoints"]) <= 13
    assert max(rate for rate, _ in maxima["datapoints"] if rate is not None) == IN_PEAK
    assert {rate for rate, _ in out["datapoints"] if rate is not None} == {OUT_RATE}

    # Ad hoc filters narrow the series: a bare port ID answers both directions, less the filtered.
    request["targets"] = [{"refId": "A", "datasource": datasource, "target": port, "payload": {}}]
    assert [s["target"] for s in post(client, "/query", request)] == [f"{AGENT_NAME} lo in", f"{AGENT_NAME} lo out"]
    request["adhocFilters"] = [{"key": "direction", "operator": "!=", "value": "in"}]
    assert [s["target"] for s in post(client, "/query", request)] == [f"{AGENT_NAME} lo out"]
    request["adhocFilters"] = [{"key": "device", "operator": "=", "value": "another"}]
    assert post(client, "/query", request) == []


def test_grafana_bearer_token():
    """With GrafanaBearerToken set, every Grafana route wants the token; the API is unchanged."""
    token = "grafana-test-token-1234"
    with Namespace() as ns:
        home = Home(conf_ini=CONF + f"GrafanaBearerToken = {token}\n")
        server = Server(home, ns)
        client = ApiClient(ns)
        try:
            wait_until(client.answers, timeout=30, what="the web server")
            for headers in ({}, {"Authorization": "Bearer wrong-token-1234567"}, {"Authorization": token},
                            {"Authorization": f"Bearer {token}x"}, {"Authorization": f"Basic {token}"}):
                for method, path in (("GET", "/grafana/"), ("POST", "/grafana/search"), ("POST", "/grafana/metrics")):
                    reply = client.request(method, path, body=b"{}" if method == "POST" else None, headers=headers)
                    assert reply.status == 401, (headers, path)
                    assert reply.headers.get("WWW-Authenticate", "").startswith("Bearer")
            granted = {"Authorization": f"Bearer {token}"}
            assert client.request("GET", "/grafana/", headers=granted).body == b'""'
            reply = client.request("POST", "/grafana/search", body=b"{}", headers=granted)
            assert json.loads(reply.body) == ["Counters", "port"]
        finally:
            client.close()
            server.stop()
            home.cleanup()
