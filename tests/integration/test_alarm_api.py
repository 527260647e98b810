"""The alarm routes against the real binary: counts, the active alarms in ascending key order,
cleared alarms by age with lastNDays validated, one alarm, deletion by repeated ids[] signed
with the logged-in user's name, the severity of alarm.conf in every alarm reply, and
acknowledgement by any logged-in user, kept across a restart."""
import os
import subprocess

import pytest

from fault_support import alarms, cleared, snmptrap, wait_trap_port, write_inventory
from harness import SOURCE_DIR, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient

PASSWORD = "alarm-api-test-password"
SWITCH = {"ip": "127.0.0.1", "name": "sw1", "type": "Linux", "community": "public", "online": True}
ETH0 = {"id": "127.0.0.1:3", "index": 3, "name": "eth0", "device_ip": "127.0.0.1", "admin_status": 1}


@pytest.fixture(scope="module")
def setup():
    with Namespace() as ns:
        home = Home()
        write_inventory(home, [SWITCH], [ETH0])
        home.write_conf("[Default]\nDeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                        "PortStatusDetectServiceCron = 0 0 0 1 1 *\n"
                        f"RootInitialPasswd = {PASSWORD}\n")
        # A list, so that the restart test can put the new server and its client in.
        running = [None, home, Server(home, ns), ns]
        try:
            wait_trap_port(ns)
            running[0] = ApiClient(ns).login(PASSWORD)
            for trap in (".1.3.6.1.6.3.1.1.5.2", ".1.3.6.1.6.3.1.1.5.1"):
                snmptrap(ns, "", trap)
            snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
            wait_until(lambda: len(alarms(home)) == 3, what="three alarms")
            yield running
        finally:
            if running[0]:
                running[0].close()
            running[2].stop()
            home.cleanup()


def severities():
    """Alarm name -> severity, as the repository's alarm.conf (which the test home copies) says."""
    with open(os.path.join(SOURCE_DIR, "config", "alarm.conf")) as f:
        return {fields[0]: fields[2] for fields in (line.split(",") for line in f) if len(fields) >= 4}


def test_counts_listing_and_one(setup):
    api, _, server, _ = setup
    assert api.get("/alarm/statistic") == {"code": 0, "msg": "success",
                                           "data": {"total": 3, "deviceLevel": 2, "portLevel": 1}}
    listing = api.get("/alarm/getAllAlarm")["data"]
    assert list(listing) == ["CordStart_127.0.0.1", "LinkDown_127.0.0.1:3", "WarmStart_127.0.0.1"]
    assert listing["LinkDown_127.0.0.1:3"]["aom"] == "eth0"
    assert listing["LinkDown_127.0.0.1:3"]["clearTime"] == "0001-01-01T00:00:00Z"
    # The listing is logged as one line with the count, not a line per alarm.
    wait_until(lambda: "getAllAlarm: 3 active alarms" in server.log(), what="the listing's log line")
    assert not [line for line in server.log().splitlines() if "_127.0.0.1 {" in line]
    one = api.get("/alarm/one", id="CordStart_127.0.0.1")
    assert one["code"] == 0 and one["data"]["counter"] == 1 and one["data"]["createBy"] == "Trap"
    assert api.get("/alarm/one", id="nope") == {"code": 0, "msg": "success", "data": None}


@pytest.mark.parametrize("query", [{}, {"lastNDays": "abc"}, {"lastNDays": "1.5"}, {"lastNDays": ""}])
def test_cleared_listing_needs_an_integer(setup, query):
    api, _, _, _ = setup
    assert api.get("/alarm/getAllClearedAlarm", **query) == {
        "code": 1, "msg": "invalid parameter:lastNDays", "data": None}


def test_every_alarm_reply_carries_the_severity_of_alarm_conf(setup):
    api, _, _, _ = setup
    levels = severities()
    listing = api.get("/alarm/getAllAlarm")["data"]
    assert {alarm["severity"] for alarm in listing.values()} >= {"major", "minor"}
    for alarm_id, alarm in listing.items():
        assert alarm["severity"] == levels[alarm["name"]], alarm_id
        assert (alarm["acked"], alarm["ackUser"], alarm["ackTime"], alarm["ackNote"]) == (
            False, "", "0001-01-01T00:00:00Z", ""), alarm_id
    assert api.get("/alarm/one", id="CordStart_127.0.0.1")["data"]["severity"] == levels["CordStart"]
    counts = api.get("/alarm/severityStatistic")
    assert counts["code"] == 0
    expected = {}
    for alarm in listing.values():
        expected[alarm["severity"]] = expected.get(alarm["severity"], 0) + 1
    assert counts["data"]["total"] == 3 and counts["data"]["acked"] == 0
    assert {c["severity"]: c["total"] for c in counts["data"]["severities"]} == expected
    order = [c["severity"] for c in counts["data"]["severities"]]
    assert order.index("major") < order.index("minor"), "the most urgent first"


def test_ack_and_unack_by_any_logged_in_user(setup):
    api, home, _, ns = setup
    # Not logged in: the login filter answers, nothing changes.
    stranger = ApiClient(ns)
    try:
        refused = stranger.request("POST", "/api/alarm/ack", form={"id": "WarmStart_127.0.0.1"})
        assert refused.status == 307
    finally:
        stranger.close()
    assert alarms(home)["WarmStart_127.0.0.1"]["acked"] == 0

    # Anybody logged in may acknowledge, as anybody may clear: an operator without the Admin role.
    assert api.post("/user/add", name="night-shift", email="", phone="", passwd="shift-pa55")["code"] == 0
    operator = ApiClient(ns)
    try:
        assert operator.get("/user/login", name="night-shift", passwd="shift-pa55")["code"] == 0
        reply = operator.post("/alarm/ack", id="WarmStart_127.0.0.1", note="known: a planned reboot")
        assert (reply["code"], reply["msg"]) == (0, "success"), reply
        acked = reply["data"]
        assert (acked["id"], acked["acked"], acked["ackUser"], acked["ackNote"]) == (
            "WarmStart_127.0.0.1", True, "night-shift", "known: a planned reboot")
        assert acked["ackTime"] != "0001-01-01T00:00:00Z" and acked["severity"] == severities()["WarmStart"]
    finally:
        operator.close()
    row = alarms(home)["WarmStart_127.0.0.1"]
    assert (row["acked"], row["ack_user"], row["ack_note"]) == (1, "night-shift", "known: a planned reboot")
    listed = api.get("/alarm/getAllAlarm")["data"]
    assert listed["WarmStart_127.0.0.1"]["acked"] is True and listed["CordStart_127.0.0.1"]["acked"] is False
    assert api.get("/alarm/severityStatistic")["data"]["acked"] == 1

    # A repeated trap renews the acknowledged alarm and keeps the acknowledgement.
    snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.2")
    row = wait_until(lambda: (r := alarms(home)["WarmStart_127.0.0.1"])["counter"] == 2 and r, what="the renewal")
    assert (row["acked"], row["ack_user"]) == (1, "night-shift")

    # Un-acknowledging clears all four fields; acknowledging again without a note has none.
    reply = api.post("/alarm/unack", id="WarmStart_127.0.0.1")
    assert reply["code"] == 0 and (reply["data"]["acked"], reply["data"]["ackUser"], reply["data"]["ackTime"],
                                   reply["data"]["ackNote"]) == (False, "", "0001-01-01T00:00:00Z", "")
    assert alarms(home)["WarmStart_127.0.0.1"]["acked"] == 0
    reply = api.post("/alarm/ack", id="WarmStart_127.0.0.1")
    assert (reply["data"]["ackUser"], reply["data"]["ackNote"]) == ("root", "")

    # Refusals: no id, an ID that is not active, a note beyond its limit.
    assert api.post("/alarm/ack") == {"code": 1, "msg": "invalid parameter:id", "data": None}
    assert api.post("/alarm/unack", id="") == {"code": 1, "msg": "invalid parameter:id", "data": None}
    for route in ("/alarm/ack", "/alarm/unack"):
        assert api.post(route, id="Nope_1") == {"code": 1, "msg": "No active alarm: Nope_1", "data": None}
    reply = api.post("/alarm/ack", id="CordStart_127.0.0.1", note="x" * 1001)
    assert reply["code"] == 1 and reply["data"] is None
    assert alarms(home)["CordStart_127.0.0.1"]["acked"] == 0


def test_delete_clears_in_order_with_an_empty_reply(setup):
    api, home, _, _ = setup
    assert api.get("/alarm/getAllClearedAlarm", lastNDays="0")["data"] == []
    reply = api.request("POST", "/api/alarm/delete", form=None, body=b"", content_type="application/x-www-form-urlencoded")
    assert (reply.status, reply.body) == (200, b"")
    assert len(alarms(home)) == 3
    body = b"ids%5B%5D=WarmStart_127.0.0.1&ids%5B%5D=unknown&ids%5B%5D=LinkDown_127.0.0.1%3A3"
    reply = api.request("POST", "/api/alarm/delete", body=body, content_type="application/x-www-form-urlencoded")
    assert (reply.status, reply.body) == (200, b"")
    assert list(alarms(home)) == ["CordStart_127.0.0.1"]
    gone = cleared(home)
    assert [row["name"] for row in gone] == ["WarmStart", "LinkDown"]
    assert {row["clear_by"] for row in gone} == {"root"}, "a deletion is signed by the logged-in user"
    for days in ("0", "-5", "1"):
        assert len(api.get("/alarm/getAllClearedAlarm", lastNDays=days)["data"]) == 2
    levels = severities()
    assert all(row["severity"] == levels[row["name"]] for row in api.get(
        "/alarm/getAllClearedAlarm", lastNDays="0")["data"]), "cleared alarms carry their severity too"
    assert api.get("/alarm/statistic")["data"] == {"total": 1, "deviceLevel": 1, "portLevel": 0}


def test_every_negative_count_lists_all_and_a_huge_one_does_not_overflow(setup):
    """lastNDays is a 64-bit count: one below -2^31 must not wrap to a small positive count that
    filters, and one beyond the calendar must not overflow the cut-off."""
    api, home, _, _ = setup
    # (The table is the server's once an alarm was cleared; the other columns read as empty.)
    subprocess.run(["sqlite3", "-cmd", ".timeout 5000", home.db,
                    'CREATE TABLE IF NOT EXISTS "cleared_alarms" ("id" varchar(255), "name" varchar(255), '
                    '"create_time" datetime, PRIMARY KEY ("id"));'
                    "INSERT INTO cleared_alarms (id, name, create_time) "
                    "VALUES ('Old_1', 'Old', '2000-01-01 00:00:00+00:00')"], check=True)
    try:
        everything = len(cleared(home))
        assert len(api.get("/alarm/getAllClearedAlarm", lastNDays="1")["data"]) == everything - 1
        for days in ("-1", "-2147483648", "-2147483649", "-4294967295", "-9223372036854775808",
                     "2147483648", "9223372036854775807"):
            reply = api.get("/alarm/getAllClearedAlarm", lastNDays=days)
            assert reply["code"] == 0 and len(reply["data"]) == everything, days
    finally:
        subprocess.run(["sqlite3", "-cmd", ".timeout 5000", home.db, "DELETE FROM cleared_alarms WHERE id = 'Old_1'"],
                       check=True)


def test_acknowledgement_survives_a_restart(setup):
    api, home, server, ns = setup
    reply = api.post("/alarm/ack", id="CordStart_127.0.0.1", note="until the restart and after")
    assert reply["code"] == 0
    before = reply["data"]
    api.close()
    setup[0] = None
    server.stop()
    setup[2] = Server(home, ns)
    setup[2].wait_for_log("Load 1 alarms from database")
    setup[0] = ApiClient(ns).login(PASSWORD)
    after = setup[0].get("/alarm/one", id="CordStart_127.0.0.1")["data"]
    assert {key: after[key] for key in ("acked", "ackUser", "ackTime", "ackNote")} == {
        "acked": True, "ackUser": "root", "ackTime": before["ackTime"], "ackNote": "until the restart and after"}
