"""Traffic polling against the real binary and a real snmpd in a namespace of the test's own:
veth interfaces that carry traffic are polled into the daily traffic file, and a device that
never answers among the monitored ports does not stop the others. The same agent as an SNMPv3
device is polled to the same figures, and v3 devices whose credentials it refuses go offline
with the reason logged."""
import os
import time

import pytest

from fault_support import alarms, password_key, wait_alarm, write_inventory
from harness import Agent, Home, Namespace, Server, stop, wait_until
from performance_support import blast, make_traffic_ports, polled, prepare, wait_listed


@pytest.fixture
def ns():
    with Namespace() as namespace:
        yield namespace


def test_polling_writes_rates_of_every_reachable_port(ns):
    agent, home, tx, rx = prepare(ns)
    sender = blast(ns)
    server = Server(home, ns)
    try:
        server.wait_for_log(r"Start TrafficPollingService with config: \*/10 \* \* \* \* \*")
        server.wait_for_log(r"Start HomePort Realtime monitor with config: \*/2 \* \* \* \* \*")
        by_port = polled(home, [f"127.0.0.1:{tx}", f"127.0.0.1:{rx}"])
        for samples in by_port.values():
            assert all(abs(stamp / 1e9 - time.time()) < 120 for stamp, _, _ in samples)
        assert by_port[f"127.0.0.1:{tx}"][0][2] > 100000, by_port  # bit/s out of tx
        assert by_port[f"127.0.0.1:{rx}"][0][1] > 100000, by_port  # bit/s into rx
        assert "127.0.0.10:1" not in by_port
        server.wait_for_log(r"Error on execute traffic polling of port 127\.0\.0\.10:1 device: far")
        day_dir = os.path.join(home.path, "data", "traffic", time.strftime("%Y%m%d"))
        assert oct(os.stat(day_dir).st_mode & 0o777) == "0o755"
        # The home page has not been opened: the home-page port is never read.
        assert "update realtime port traffic of:" not in server.log()
    finally:
        stop(sender)
        server.stop()
        agent.stop()
        home.cleanup()


AUTH_PASS, PRIV_PASS = "poller-auth-phrase", "poller-priv-phrase"
# Polling every 10 s, offline detection every 10 s, nothing else.
V3_CONF = ("[Default]\n"
           "TrafficPollingServiceCron = */10 * * * * *\n"
           "DeviceOfflineDetectServiceCron = */10 * * * * *\n"
           "RealTimePortMonitorHomePageCron = 0 0 0 1 1 *\n"
           "PortStatusDetectServiceCron = 0 0 0 1 1 *\n")


def v3_device(ip, user="poller", auth_pass=AUTH_PASS, priv="AES", priv_pass=PRIV_PASS):
    """A monitored SNMPv3 device as the server stores one: the keys of the pass phrases."""
    return {"ip": ip, "name": f"v3-{ip}", "online": True, "monitor": True, "snmp_version": "3", "snmp_user": user,
            "auth_proto": "SHA-256", "auth_key": password_key("sha256", auth_pass), "priv_proto": priv,
            "priv_key": password_key("sha256", priv_pass) if priv else ""}


# Devices that the agent refuses, and the reason that offline detection logs for each.
REFUSED = [
    (v3_device("127.0.0.3", auth_pass="not-the-auth-phrase"),
     'SNMPv3 wrong digest: wrong authentication pass phrase or protocol (SHA-256) for user "poller"'),
    (v3_device("127.0.0.4", priv_pass="not-the-priv-phrase"),
     'SNMPv3 decryption error: wrong privacy pass phrase or protocol (AES) for user "poller" (the agent answers '
     'it without privacy but not with)'),
    (v3_device("127.0.0.5", user="stranger"), 'SNMPv3 unknown user name "stranger": the agent has no such user'),
    (v3_device("127.0.0.6", priv=""),
     'SNMPv3 authorization error: user "poller" may not read this with security level authNoPriv'),
    (v3_device("127.0.0.7", user="watcher"),
     'SNMPv3 unsupported security level: user "watcher" is not set up for authPriv'),
]


def test_v3_device_polls_as_v2c_and_refused_credentials_go_offline_with_their_reason(ns):
    tx, rx = make_traffic_ports(ns)
    # One agent on every loopback address: 127.0.0.1 is the v2c device, 127.0.0.2 the v3 one.
    agent = Agent(ns, address="udp:0.0.0.0:161",
                  extra=[f"createUser poller SHA-256 {AUTH_PASS} AES {PRIV_PASS}", "rouser poller priv",
                         f"createUser watcher SHA-256 {AUTH_PASS}", "rouser watcher auth"])
    wait_listed(ns, rx, "pb")
    home = Home(V3_CONF)
    ports = lambda ip: [{"id": f"{ip}:{i}", "index": i, "name": f"if{i}", "device_ip": ip, "monitor": True}  # noqa: E731
                        for i in (tx, rx)]
    # The v3 device is stored offline: the detection that reaches it marks it online.
    write_inventory(home, [{"ip": "127.0.0.1", "name": "agent", "community": "public", "online": True},
                           dict(v3_device("127.0.0.2"), online=False), *(device for device, _ in REFUSED)],
                    ports("127.0.0.1") + ports("127.0.0.2"))
    sender = blast(ns)
    server = Server(home, ns)
    try:
        v2c = polled(home, [f"127.0.0.1:{i}" for i in (tx, rx)])
        v3 = polled(home, [f"127.0.0.2:{i}" for i in (tx, rx)], device="127.0.0.2")
        # The two devices are read one after the other in each run: the rates of a run cover the
        # same ten seconds of the same counters, whatever the version that read them.
        for index in (tx, rx):
            runs = [(a, b) for a in v2c[f"127.0.0.1:{index}"] for b in v3[f"127.0.0.2:{index}"]
                    if abs(a[0] - b[0]) < 2e9]
            assert runs, (v2c, v3)
            for (_, in_a, out_a), (_, in_b, out_b) in runs:
                for a, b in ((in_a, in_b), (out_a, out_b)):
                    assert abs(a - b) <= 0.1 * max(a, b) + 10000, (index, runs)
        assert v3[f"127.0.0.2:{tx}"][0][2] > 100000, v3  # bit/s out of tx

        for device, reason in REFUSED:
            ip = device["ip"]
            row = wait_alarm(home, f"Offline_{ip}", timeout=40)
            assert (row["create_by"], row["device_name"]) == ("Offline Detect", device["name"]), row
            wait_until(lambda: f"Offline detection of {ip}: {reason}\n" in server.log(), what=f"the reason of {ip}")
            assert f"device {ip} offline\n" in server.log()
        wait_until(lambda: home.sql("SELECT online FROM devices WHERE ip='127.0.0.2'") == [["1"]],
                   what="the v3 device marked online")
        assert "Offline_127.0.0.2" not in alarms(home)
        for phrase in (AUTH_PASS, PRIV_PASS):
            assert phrase not in server.log()
    finally:
        stop(sender)
        server.stop()
        agent.stop()
        home.cleanup()
