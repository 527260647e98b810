"""The alarm routes against the real binary: counts, the active alarms in ascending key order,
cleared alarms by age with lastNDays validated, one alarm, and deletion by repeated ids[] signed
with the logged-in user's name."""
import subprocess

import pytest

from fault_support import alarms, cleared, snmptrap, wait_trap_port, write_inventory
from harness import Home, Namespace, Server, wait_until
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
        server = Server(home, ns)
        api = None
        try:
            wait_trap_port(ns)
            api = ApiClient(ns).login(PASSWORD)
            for trap in (".1.3.6.1.6.3.1.1.5.2", ".1.3.6.1.6.3.1.1.5.1"):
                snmptrap(ns, "", trap)
            snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
            wait_until(lambda: len(alarms(home)) == 3, what="three alarms")
            yield api, home, server
        finally:
            if api:
                api.close()
            server.stop()
            home.cleanup()


def test_counts_listing_and_one(setup):
    api, _, server = setup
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
    api, _, _ = setup
    assert api.get("/alarm/getAllClearedAlarm", **query) == {
        "code": 1, "msg": "invalid parameter:lastNDays", "data": None}


def test_delete_clears_in_order_with_an_empty_reply(setup):
    api, home, _ = setup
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
    assert api.get("/alarm/statistic")["data"] == {"total": 1, "deviceLevel": 1, "portLevel": 0}


def test_every_negative_count_lists_all_and_a_huge_one_does_not_overflow(setup):
    """lastNDays is a 64-bit count: one below -2^31 must not wrap to a small positive count that
    filters, and one beyond the calendar must not overflow the cut-off."""
    api, home, _ = setup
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
