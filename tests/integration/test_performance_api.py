"""The traffic and summary routes against the real binary and a real snmpd in a namespace of the
test's own: a polled port's samples, the agent's processor load, storage and inventory record,
the home-page monitor woken by the page, and an agent that does not answer."""
import os
import time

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
        # The device page's ports carry the latest sample of the cache: asked before the cache's
        # entry, it is one of the entry's samples.
        ports = {p["id"]: p for p in api.get("/api/port/ofDevice?ip=127.0.0.1")["data"]}
        samples = api.get(f"/api/port/traffic?id=127.0.0.1:{tx}&peroid=D")["data"]["data"]
        latest = ports[f"127.0.0.1:{tx}"]
        assert {"time": latest["rateTime"], "in": latest["rateIn"], "out": latest["rateOut"]} in samples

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


HISTORY_CONF = CONF.replace("TrafficPollingServiceCron = */10 * * * * *", "TrafficPollingServiceCron = */2 * * * * *")


def unix_seconds(rfc3339):
    """The whole seconds of an RFC 3339 time with up to nine fractional digits."""
    import datetime
    import re
    base, zone = re.fullmatch(r"(.*T\d\d:\d\d:\d\d)(?:\.\d+)?(Z|[+-]\d\d:\d\d)", rfc3339).groups()
    return int(datetime.datetime.fromisoformat(base + ("+00:00" if zone == "Z" else zone)).timestamp())


def history_home(ns):
    """The agent with the veth pair and a home that polls both ends every 2 seconds (a 2-second
    history step). Returns (agent, home, tx, rx)."""
    from fault_support import write_inventory
    from performance_support import make_traffic_ports
    from harness import Agent
    tx, rx = make_traffic_ports(ns)
    agent = Agent(ns)
    wait_until(lambda: "pb" in ns.run(["snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1",
                                       f".1.3.6.1.2.1.2.2.1.2.{rx}"], capture_output=True, text=True,
                                      check=False).stdout, timeout=20, interval=0.5, what="the agent to list rx")
    home = Home(HISTORY_CONF)
    write_inventory(home, [{"ip": "127.0.0.1", "name": "agent", "community": "public", "online": True}],
                    [{"id": f"127.0.0.1:{i}", "index": i, "name": f"if{i}", "device_ip": "127.0.0.1",
                      "monitor": True} for i in (tx, rx)])
    return agent, home, tx, rx


def samples_of(api, port, at_least):
    """Waits until the cache of today holds `at_least` samples of the port; returns them as
    (unix seconds, in, out)."""
    def enough():
        data = api.get(f"/api/port/traffic?id={port}&peroid=D")["data"]
        return data if data and len(data["data"]) >= at_least else None
    data = wait_until(enough, timeout=60, interval=0.5, what=f"{at_least} samples of {port}")
    return [(unix_seconds(s["time"]), s["in"], s["out"]) for s in data["data"]]


def history_points(api, query):
    reply = api.get(query)
    assert reply["code"] == 0, reply
    return reply["data"], {p["time"]: p for p in reply["data"]["points"]}


def test_history_follows_the_cache_of_today_and_survives_a_restart(ns):
    agent, home, tx, rx = history_home(ns)
    sender = blast(ns)
    server = Server(home, ns)
    port = f"127.0.0.1:{tx}"
    try:
        api = Api(ns, home)
        api.login()
        samples = samples_of(api, port, 5)
        server.wait_for_log(r"Traffic history in .*/data/rrd, step 2 s")
        begin = samples[0][0] - 10
        data, points = history_points(api, f"/api/port/history?id={port}&from={begin}&to={samples[-1][0]}")
        assert data["id"] == port and data["step"] == 2, data
        assert set(data["stats"]) == {"inAvg", "outAvg", "inMax", "outMax", "in95", "out95"}
        assert all(set(p) == {"time", "in", "out", "inMax", "outMax"} for p in points.values())
        # A sample read 2 seconds after the previous one fills exactly one period with its rate.
        matched = 0
        for (before, _, _), (at, rate_in, rate_out) in zip(samples, samples[1:]):
            if at - before == 2:
                assert (points[at]["in"], points[at]["out"]) == (rate_in, rate_out), (at, points[at])
                assert points[at]["outMax"] == rate_out
                matched += 1
        assert matched >= 2, samples
        assert any(p["out"] for p in points.values()), "the blast shows as traffic"
        # Before the first reading nothing is known.
        assert points[begin + 2 - begin % 2]["out"] is None

        # The device: the sum of its two ports, point by point.
        rx_data, rx_points = history_points(api, f"/api/port/history?id=127.0.0.1:{rx}&from={begin}&to={samples[-1][0]}")
        device, device_points = history_points(api, f"/api/device/history?ip=127.0.0.1&from={begin}&to={samples[-1][0]}")
        assert device["id"] == "127.0.0.1" and device["step"] == 2
        for at, point in device_points.items():
            known = [p[at]["out"] for p in (points, rx_points) if p.get(at) and p[at]["out"] is not None]
            assert point["out"] == (sum(known) if known else None), (at, point)

        # Bad inputs: a clear message and a non-zero code.
        for query, message in [
                ("/api/port/history?id=127.0.0.9:1", "unknown port 127.0.0.9:1"),
                ("/api/port/history", "unknown port "),
                (f"/api/port/history?id={port}&from=yesterday", "bad time from=yesterday"),
                (f"/api/port/history?id={port}&from=20&to=10", "from must be before to"),
                (f"/api/port/history?id={port}&step=x", "bad step=x"),
                ("/api/device/history?ip=127.0.0.9", "unknown device 127.0.0.9")]:
            reply = api.get(query)
            assert reply["code"] != 0 and reply["msg"].startswith(message) and reply["data"] is None, (query, reply)
        # Behind the login filter.
        anonymous = ns.run(["curl", "-sS", "-m", "10", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                            f"http://127.0.0.1:8000/api/port/history?id={port}"], capture_output=True, text=True).stdout
        assert anonymous == "307 http://127.0.0.1:8000/login.html", anonymous

        assert os.path.exists(os.path.join(home.path, "data", "rrd", f"127.0.0.1%3A{tx}.rrd"))
        server.stop()
        stopped = int(time.time())
        # The server is down for a few polling periods.
        wait_until(lambda: int(time.time()) > stopped + 8, timeout=20, interval=0.5, what="a gap of 8 s")
        server = Server(home, ns)
        api.login()
        after = samples_of(api, port, 3)
        data, points_after = history_points(api, f"/api/port/history?id={port}&from={begin}&to={after[-1][0]}")
        for at, point in points.items():
            if at <= samples[-1][0]:
                assert points_after[at] == point, "the file survived the restart"
        # The readings after the restart start from a baseline: the gap stays unknown, not 0.
        last_before = max(t for t, p in points_after.items() if t <= stopped and p["out"] is not None)
        gap = [p for t, p in points_after.items() if last_before < t <= after[0][0] - 4]
        assert len(gap) >= 3 and all(p["in"] is None and p["out"] is None for p in gap), gap
    finally:
        stop(sender)
        server.stop()
        agent.stop()
        home.cleanup()


class Prometheus:
    """Debian's prometheus receiving remote writes, inside the namespace on a loopback address,
    its storage in `storage` (kept across a restart). Ended by its process id."""

    ADDRESS = "127.0.0.1:9090"

    def __init__(self, ns, storage):
        import subprocess
        self.ns = ns
        config = os.path.join(storage, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1h\n")  # nothing is scraped: samples only come by remote write
        self.log = open(os.path.join(storage, "prometheus.log"), "ab")
        self.process = ns.popen(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={storage}/data",
                                 f"--web.listen-address={self.ADDRESS}", "--web.enable-remote-write-receiver"],
                                stdout=subprocess.DEVNULL, stderr=self.log)
        try:
            wait_until(self._ready, timeout=60, interval=0.5, what="prometheus to be ready")
        except BaseException:
            self.stop()
            raise

    def _ready(self):
        assert self.process.poll() is None, "prometheus exited; see prometheus.log"
        return self.ns.run(["curl", "-sf", "-o", "/dev/null", "-m", "2", f"http://{self.ADDRESS}/-/ready"],
                           check=False).returncode == 0

    def samples(self, series, port):
        """Every stored sample of the series of the port in the last hour: {ms: value}, and the
        series' labels."""
        import json
        out = self.ns.run(["curl", "-sS", "-m", "10", "-G", f"http://{self.ADDRESS}/api/v1/query",
                           "--data-urlencode", f'query={series}{{port_id="{port}"}}[1h]'],
                          capture_output=True, text=True).stdout
        reply = json.loads(out)
        assert reply["status"] == "success", reply
        if not reply["data"]["result"]:
            return {}, {}
        [result] = reply["data"]["result"]
        return {round(float(t) * 1000): float(v) for t, v in result["values"]}, result["metric"]

    def stop(self):
        stop(self.process, timeout=30)
        self.log.close()


def unix_ms(rfc3339):
    """Milliseconds since 1970 of an RFC 3339 time with up to nine fractional digits."""
    import re
    fraction = re.search(r"T\d\d:\d\d:\d\d(?:\.(\d+))?", rfc3339).group(1) or "0"
    return unix_seconds(rfc3339) * 1000 + int(fraction.ljust(9, "0")[:3])


def test_remote_write_to_prometheus_follows_the_cache_and_drains_after_an_outage(ns):
    import tempfile
    import shutil
    import prom_text
    agent, home, tx, rx = history_home(ns)
    with open(os.path.join(home.path, "config", "conf.ini"), "a") as f:
        f.write(f"RemoteWriteURL = http://{Prometheus.ADDRESS}/api/v1/write\nRemoteWriteQueueSamples = 1000\n")
    storage = tempfile.mkdtemp(prefix="xelb-prometheus-")
    prometheus = server = sender = None
    port = f"127.0.0.1:{tx}"
    try:
        prometheus = Prometheus(ns, storage)
        sender = blast(ns)
        server = Server(home, ns)
        server.wait_for_log(rf"Start remote write of traffic samples to http://{Prometheus.ADDRESS}/api/v1/write, "
                            r"queue of 1000 samples")
        api = Api(ns, home)
        api.login()

        def cache():
            data = api.get(f"/api/port/traffic?id={port}&peroid=D")["data"]
            return {unix_ms(s["time"]): (s["in"], s["out"]) for s in data["data"]} if data else {}

        def arrived(expected):
            """True when Prometheus holds every expected sample with the cache's values."""
            ins, _ = prometheus.samples("xelb_port_in_bits_per_second", port)
            outs, _ = prometheus.samples("xelb_port_out_bits_per_second", port)
            return all(ins.get(ms) == rate_in and outs.get(ms) == rate_out for ms, (rate_in, rate_out) in expected.items())

        def metrics():
            out = ns.run(["curl", "-sS", "-m", "10", "http://127.0.0.1:8000/metrics"], capture_output=True, text=True).stdout
            return prom_text.parse(out)

        first = wait_until(lambda: (lambda c: c if len(c) >= 4 else None)(cache()), timeout=60, interval=0.5,
                           what="4 samples in the cache of today")
        wait_until(lambda: arrived(first), timeout=60, interval=0.5, what="the cache's samples in Prometheus")
        outs, labels = prometheus.samples("xelb_port_out_bits_per_second", port)
        assert labels == {"__name__": "xelb_port_out_bits_per_second", "device_ip": "127.0.0.1",
                          "device_name": "agent", "port_id": port, "port_name": f"if{tx}"}, labels
        assert any(outs.values()), "the blast shows as traffic"
        assert prometheus.samples("xelb_port_in_bits_per_second", f"127.0.0.1:{rx}")[0], "the other port too"

        # Prometheus goes away for several polling runs: the samples wait in the queue.
        prometheus.stop()
        prometheus = None
        during = len(cache())
        wait_until(lambda: len(cache()) >= during + 4, timeout=60, interval=0.5, what="4 runs without Prometheus")
        families = metrics()
        assert prom_text.value(families, "xelb_remote_write_failed_attempts_total") >= 1
        assert prom_text.value(families, "xelb_remote_write_queue_length") >= 4
        server.wait_for_log(r"Remote write to http://127\.0\.0\.1:9090/api/v1/write failed, will retry: ")

        prometheus = Prometheus(ns, storage)
        everything = cache()
        wait_until(lambda: arrived(everything), timeout=60, interval=0.5,
                   what="every sample, those of the outage too, in Prometheus")
        server.wait_for_log(r"Remote write to http://127\.0\.0\.1:9090/api/v1/write answers again after \d+ failed attempts")
        families = wait_until(lambda: (lambda f: f if prom_text.value(f, "xelb_remote_write_queue_length") == 0
                                       else None)(metrics()), timeout=30, interval=0.5, what="an empty queue")
        assert prom_text.value(families, "xelb_remote_write_samples_dropped_total", reason="queue_full") == 0
        assert prom_text.value(families, "xelb_remote_write_samples_dropped_total", reason="rejected") == 0
        assert prom_text.value(families, "xelb_remote_write_samples_sent_total") >= len(everything)
    finally:
        stop(sender)
        if server:
            server.stop()
        if prometheus:
            prometheus.stop()
        agent.stop()
        home.cleanup()
        shutil.rmtree(storage, ignore_errors=True)
