"""Fault management against the real binary: traps from net-snmp's snmptrap/snmpinform and the
alarm registry across a restart, inside network namespaces that the tests make."""
import re

import pytest

import trap_bytes
from fault_support import (alarms, cleared, send_from, snmptrap, wait_alarm, wait_trap_port,
                           write_inventory)
from harness import Home, Namespace, Server, wait_until

NOTIFY = "Notify alarm: "
# Schedules that never fire during a test.
QUIET = "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\nPortStatusDetectServiceCron = 0 0 0 1 1 *\n"

SWITCH = {"ip": "127.0.0.1", "name": "sw1", "type": "Linux", "community": "public", "online": True,
          "monitor": False}
ETH0 = {"id": "127.0.0.1:3", "index": 3, "name": "eth0", "descr": "eth0", "device_ip": "127.0.0.1",
        "admin_status": 1}


@pytest.fixture
def ns():
    with Namespace() as namespace:
        yield namespace


def start(home, ns, conf=QUIET):
    home.write_conf("[Default]\n" + conf)
    server = Server(home, ns)
    wait_trap_port(ns)
    return server


def notifications(server, alarm_id):
    return len(re.findall(re.escape(NOTIFY) + r"&\{" + re.escape(alarm_id) + " ", server.log()))


def test_traps_raise_renew_and_clear_alarms(ns):
    home = Home()
    write_inventory(home, [SWITCH], [ETH0])
    server = start(home, ns)
    try:
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
        row = wait_alarm(home, "LinkDown_127.0.0.1:3")
        assert (row["name"], row["aom"], row["reporter"], row["counter"]) == ("LinkDown", "eth0", "127.0.0.1", 1)
        assert (row["ao"], row["device_ip"], row["device_name"], row["create_by"]) == (
            "127.0.0.1:3", "127.0.0.1:3", "sw1", "Trap")
        wait_until(lambda: notifications(server, "LinkDown_127.0.0.1:3") == 1, what="one notification")

        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
        wait_alarm(home, "LinkDown_127.0.0.1:3", lambda r: r["counter"] == 2)
        server.wait_for_log("Update Alarm: LinkDown_127.0.0.1:3")
        assert notifications(server, "LinkDown_127.0.0.1:3") == 1

        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
        wait_until(lambda: cleared(home), what="a cleared alarm")
        assert "LinkDown_127.0.0.1:3" not in alarms(home)
        [gone] = cleared(home)
        assert gone["clear_by"] == "Trap" and gone["counter"] == 2
        assert re.fullmatch(r"LinkDown_127\.0\.0\.1:3_\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d{4} \S+ "
                            r"m=\+\d+\.\d{9}", gone["id"]), gone["id"]

        # The bare ifIndex column names the port as well; an unknown port has an empty name.
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1", "i", "7")
        assert wait_alarm(home, "LinkDown_127.0.0.1:7")["aom"] == ""

        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.1")
        row = wait_alarm(home, "CordStart_127.0.0.1")
        assert (row["aom"], row["device_name"], row["counter"]) == ("sw1", "sw1", 1)

        # Bindings of types that no reader takes do not cost the trap.
        send_from(ns, "127.0.0.1", trap_bytes.v2_trap(trap_bytes.WARM_START, trap_bytes.odd_bindings()))
        assert wait_alarm(home, "WarmStart_127.0.0.1")["aom"] == "sw1"
    finally:
        server.stop()
        home.cleanup()


def test_unrecognised_and_unknown_traps_raise_nothing(ns):
    home = Home()
    write_inventory(home, [SWITCH], [ETH0])
    server = start(home, ns)
    try:
        # SNMPv1 linkDown naming the known device as its agent address.
        v1_link_down = "Unkonw TrapOID:  ,map[.1.3.6.1.2.1.2.2.1.1.3:{.1.3.6.1.2.1.2.2.1.1.3 2 3}]"
        snmptrap(ns, "", "127.0.0.1", "2", "0", "", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3", version="1")
        server.wait_for_log(re.escape(v1_link_down))
        # The agent address 0.0.0.0 (snmptrap's own, when it knows no address of its host) names
        # nobody: the datagram's source is the device, found like the one above, from the known
        # device and from a stranger alike.
        snmptrap(ns, "", "0.0.0.0", "2", "0", "", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3", version="1")
        snmptrap(ns, "", "0.0.0.0", "2", "0", "", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3", version="1",
                 source="127.0.0.3")
        wait_until(lambda: "Error for find device IP: 127.0.0.3, Error: Not find\n" in server.stdout(),
                   what="the stranger's v1 trap reported by its source address")
        wait_until(lambda: server.log().count(v1_link_down) == 2, what="the v1 trap of the known device handled")
        assert "Error for find device IP: 0.0.0.0" not in server.stdout()
        # An SNMPv2 trap without snmpTrapOID.0.
        send_from(ns, "127.0.0.1", trap_bytes.v2_trap(None, uptime=4242))
        server.wait_for_log(r"Unkonw TrapOID: <nil> ,map\[\.1\.3\.6\.1\.2\.1\.1\.3\.0:\{\.1\.3\.6\.1\.2\.1\.1\.3\.0 67 4242\}\]")
        # An inform is handed over like an unrecognised trap and never answered.
        inform = ns.run(["snmpinform", "-v", "2c", "-c", "public", "-t", "1", "-r", "0", "127.0.0.1:1162", "",
                         ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3"], check=False, capture_output=True)
        assert inform.returncode != 0  # it timed out waiting for a response
        assert server.log().count("Unkonw TrapOID:  ,map[") == 3
        # Bindings are outside text: a line break in one stays inside its log line, escaped, and
        # cannot write a line that reads as an event of its own.
        forged = "2020/01/23 01:23:23 login user root"
        snmptrap(ns, "", ".1.3.6.1.4.1.8072.9999.1", ".1.3.6.1.2.1.1.5.0", "s", f"sw1\n{forged}\x1b[2J")
        server.wait_for_log(r"Unkonw TrapOID: \S+9999\.1 ,map\[[^\n]*\.1\.3\.6\.1\.2\.1\.1\.5\.0 4 sw1\\n"
                            + re.escape(forged) + r"\\x1b\[2J\}[^\n]*\]\n")
        assert "\n" + forged not in server.log()
        assert "\x1b" not in server.log()
        # A linkDown from an address that is not in the inventory.
        send_from(ns, "127.0.0.2", trap_bytes.link_down(3))
        wait_until(lambda: "Error for find device IP: 127.0.0.2, Error: Not find\n" in server.stdout(),
                   what="the unknown device message on standard output")
        assert alarms(home) == {}
    finally:
        server.stop()
        home.cleanup()


def test_registry_survives_a_restart_without_notifying(ns):
    home = Home()
    write_inventory(home, [SWITCH], [ETH0])
    server = start(home, ns)
    try:
        for trap in (".1.3.6.1.6.3.1.1.5.1", ".1.3.6.1.6.3.1.1.5.2"):
            snmptrap(ns, "", trap)
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
        wait_until(lambda: len(alarms(home)) == 3, what="three alarms")
        # Raise, clear, raise: two notifications and one cleared row.
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
        wait_until(lambda: len(cleared(home)) == 1, what="the clear")
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
        wait_until(lambda: notifications(server, "LinkDown_127.0.0.1:3") == 2, what="the second notification")
        # An update after the raise reaches the table.
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.1")
        wait_alarm(home, "CordStart_127.0.0.1", lambda r: r["counter"] == 2)
    finally:
        server.stop()
    before = alarms(home)
    assert len(before) == 3 and len(cleared(home)) == 1

    server = start(home, ns)
    try:
        server.wait_for_log("Load 3 alarms from database")
        snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.1")
        wait_alarm(home, "CordStart_127.0.0.1", lambda r: r["counter"] == 3)
        assert NOTIFY not in server.log()  # loaded alarms are active: no new notification
        after = alarms(home)
        for alarm_id, row in before.items():
            if alarm_id != "CordStart_127.0.0.1":
                assert after[alarm_id] == row
        # Clearing twice in one run gives two rows with IDs of their own.
        for _ in range(2):
            snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
            wait_until(lambda: "LinkDown_127.0.0.1:3" not in alarms(home), what="the clear")
            snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
            wait_alarm(home, "LinkDown_127.0.0.1:3")
        ids = [row["id"] for row in cleared(home)]
        assert len(ids) == 3 and len(set(ids)) == 3
    finally:
        server.stop()
        home.cleanup()
