"""Device offline detection against a real snmpd that appears later, and port status detection
on veth pairs, with the real binary inside a namespace that the test makes."""
import pytest

from fault_support import alarms, cleared, if_index, snmptrap, wait_alarm, wait_trap_port, write_inventory
from harness import Agent, Home, Namespace, Server, wait_until

NOTIFY = "Notify alarm: "
SWITCH = {"ip": "127.0.0.1", "name": "sw1", "type": "Linux", "community": "public", "online": True,
          "monitor": False}


@pytest.fixture
def ns():
    with Namespace() as namespace:
        yield namespace


def start(home, ns, conf):
    home.write_conf("[Default]\n" + conf)
    server = Server(home, ns)
    wait_trap_port(ns)
    return server


def notifications(server, alarm_id):
    return server.log().count(NOTIFY + "&{" + alarm_id + " ")


def test_offline_detection_raises_and_clears(ns):
    home = Home()
    silent = {"ip": "127.0.0.5", "name": "far", "community": "public", "online": True, "monitor": True}
    unmonitored = {"ip": "127.0.0.6", "name": "other", "community": "public", "online": True, "monitor": False}
    write_inventory(home, [SWITCH, silent, unmonitored])
    server = start(home, ns, "DeviceOfflineDetectServiceCron = */10 * * * * *\n"
                             "PortStatusDetectServiceCron = 0 0 0 1 1 *\n")
    agent = None
    try:
        server.wait_for_log("Start DeviceOfflineDetectService with config: \\*/10 \\* \\* \\* \\* \\*")
        row = wait_alarm(home, "Offline_127.0.0.5", timeout=40)
        assert (row["create_by"], row["update_by"], row["ao"], row["device_name"], row["counter"]) == (
            "Offline Detect", "Offline Detect", "127.0.0.5", "far", 0)
        wait_until(lambda: home.sql("SELECT online FROM devices WHERE ip='127.0.0.5'") == [["0"]],
                   what="the device marked offline")
        # The next failing run only renews the alarm.
        wait_alarm(home, "Offline_127.0.0.5", lambda r: r["update_time"] != row["update_time"], timeout=40)
        assert server.log().count("device 127.0.0.5 offline") == 1

        agent = Agent(ns, address="udp:127.0.0.5:161")
        wait_until(lambda: "Offline_127.0.0.5" not in alarms(home), timeout=40, what="the clear")
        [gone] = cleared(home)
        assert gone["clear_by"] == "Offline Detect"
        assert home.sql("SELECT online FROM devices WHERE ip='127.0.0.5'") == [["1"]]
        # Monitor false is never tested.
        assert home.sql("SELECT online FROM devices WHERE ip='127.0.0.6'") == [["1"]]
        assert "Offline_127.0.0.6" not in alarms(home)
    finally:
        if agent:
            agent.stop()
        server.stop()
        home.cleanup()


def test_port_status_detection_on_veth_ports(ns):
    ns.ip_batch(["link add pa type veth peer name pb", "link set pa up",      # admin up, oper down
                 "link add qa type veth peer name qb", "link set qb up",      # admin down
                 "link add ra type veth peer name rb", "link set ra up", "link set rb up"])  # up
    pa, qa, ra = (if_index(ns, name) for name in ("pa", "qa", "ra"))
    agent = Agent(ns, address="udp:127.0.0.1:161")
    home = Home()
    device = dict(SWITCH, monitor=True)
    ports = [{"id": f"127.0.0.1:{index}", "index": index, "name": name, "descr": name, "device_ip": "127.0.0.1",
              "admin_status": admin, "monitor": True} for name, index, admin in (("pa", pa, 1), ("qa", qa, 2),
                                                                                ("ra", ra, 1))]
    unmonitored = {"ip": "127.0.0.7", "name": "unwatched", "type": "Linux", "online": True, "monitor": False}
    offline = {"ip": "127.0.0.8", "name": "down", "type": "Linux", "online": False, "monitor": True}
    write_inventory(home, [device, unmonitored, offline], ports)
    server = start(home, ns, "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                             "PortStatusDetectServiceCron = */3 * * * * *\n")
    try:
        # A trap-raised alarm of a port that reads up is cleared by the poll.
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", f".1.3.6.1.2.1.2.2.1.1.{ra}", "i", str(ra))
        wait_alarm(home, f"LinkDown_127.0.0.1:{ra}")

        row = wait_alarm(home, f"LinkDown_127.0.0.1:{pa}", timeout=40)
        assert (row["ao"], row["aom"], row["create_by"], row["counter"], row["device_ip"]) == (
            f"127.0.0.1:{pa}", "pa", "PortStatusDetectService", 0, "127.0.0.1")
        wait_until(lambda: f"LinkDown_127.0.0.1:{ra}" not in alarms(home), timeout=40, what="the poll's clear")
        assert [r["clear_by"] for r in cleared(home)] == ["PortStatusDetectService"]
        assert f"LinkDown_127.0.0.1:{qa}" not in alarms(home)
        log = server.log()
        assert ("PortStatusDetectService :all ports of device unwatched(127.0.0.7)[Linux] will skip checking "
                ":Monitor[false],Online[true]") in log
        assert ("PortStatusDetectService :all ports of device down(127.0.0.8)[Linux] will skip checking "
                ":Monitor[true],Online[false]") in log
        assert "PortStatusDetectService :all 3 ports of device sw1(127.0.0.1)[Linux] will  checking" in log

        # A linkDown trap renews the detection alarm: Counter 0 to 1, no second notification.
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", f".1.3.6.1.2.1.2.2.1.1.{pa}", "i", str(pa))
        wait_alarm(home, f"LinkDown_127.0.0.1:{pa}", lambda r: r["counter"] == 1)
        assert notifications(server, f"LinkDown_127.0.0.1:{pa}") == 1

        ns.run(["ip", "link", "set", "pb", "up"])
        wait_until(lambda: f"LinkDown_127.0.0.1:{pa}" not in alarms(home), timeout=40, what="the port up again")
        assert sorted(r["clear_by"] for r in cleared(home)) == ["PortStatusDetectService"] * 2
    finally:
        server.stop()
        agent.stop()
        home.cleanup()
