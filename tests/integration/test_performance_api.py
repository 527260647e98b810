"""The traffic and summary routes against the real binary and a real snmpd in a namespace of the
test's own: a polled port's samples, the agent's processor load, storage and inventory record,
the home-page monitor woken by the page, and an agent that does not answer."""
import pytest

from harness import Home, Namespace, Server, stop, wait_until
from performance_support import CONF, Api, blast, polled, prepare


@pytest.fixture
def ns():
    with Namespace() as namespace:
        yield namespace


def test_traffic_summary_and_home_page_routes(ns):
    agent, home, tx, rx = prepare(ns)
    sender = blast(ns)
    server = Server(home, ns)
    try:
        by_port = polled(home, [f"127.0.0.1:{tx}"])
        api = Api(ns, home)
        api.login()
        traffic = api.get(f"/api/port/traffic?id=127.0.0.1:{tx}&peroid=D")
        assert traffic["code"] == 0
        data = traffic["data"]
        assert data["id"] == f"127.0.0.1:{tx}" and data["lastOut"] > 0
        assert [s["out"] for s in data["data"]][:1] == [by_port[f"127.0.0.1:{tx}"][0][2]]
        assert api.get(f"/api/port/traffic?id=127.0.0.1:{tx}&peroid=W")["data"] is None
        assert api.get("/api/port/traffic?id=127.0.0.10:1&peroid=d")["data"] is None

        cpu = api.get("/api/summary/serverCPUMemLoad")
        assert cpu["code"] == 0 and list(cpu["data"]) == ["avg", "counter", "max"], cpu
        # snmpd fills hrProcessorTable only after it has sampled the processors for a while; an
        # empty table answers zeros.
        assert 0 <= cpu["data"]["avg"] <= cpu["data"]["max"] <= 100, cpu
        assert cpu["data"]["counter"] >= 1 or cpu["data"] == {"avg": 0, "counter": 0, "max": 0}, cpu
        storage = api.get("/api/summary/serverStorageLoad")
        assert storage["code"] == 0 and storage["data"], storage
        assert set(storage["data"][0]) == {"descr", "units", "size", "used"}
        info = api.get("/api/summary/serverInfo")
        assert info["code"] == 0 and info["data"]["IP"] == "127.0.0.1" and info["data"]["name"] == "agent", info

        # The home page: nothing is sampled until the latest data is asked for.
        assert "update realtime port traffic of:" not in server.log()
        assert api.get("/api/summary/homePagePortTraffic")["data"] == {"data": [], "deviceName": "agent",
                                                                       "portName": f"if{tx}"}
        assert api.get("/api/summary/homePagePortTrafficLast")["data"] is None
        wait_until(lambda: len(api.get("/api/summary/homePagePortTraffic")["data"]["data"]) >= 2,
                   timeout=20, interval=0.5, what="two home-page samples")
        # snmpd refreshes its interface counters every few seconds, so a 2-second tick may see none move.
        last = wait_until(lambda: (lambda d: d if d["out"] > 0 else None)(
            api.get("/api/summary/homePagePortTrafficLast")["data"]), timeout=30, interval=1, what="a rate")
        assert last["id"] == f"127.0.0.1:{tx}" and last["deviceName"] == "agent", last
        server.wait_for_log(r"============= \d+,\d+")
    finally:
        stop(sender)
        server.stop()
        agent.stop()
        home.cleanup()


def test_agent_unreachable_summary(ns):
    home = Home(CONF)
    server = Server(home, ns)
    try:
        api = Api(ns, home)
        api.login()
        cpu = api.get("/api/summary/serverCPUMemLoad")
        assert cpu["code"] == 1 and cpu["msg"] and cpu["data"] is None, cpu
        assert api.get("/api/summary/serverStorageLoad") == {"code": 0, "msg": "success", "data": None}
    finally:
        server.stop()
        home.cleanup()
