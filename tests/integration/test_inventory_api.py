"""The device, group and port routes of the JSON API, through HTTP against the real binary with a
logged-in session, checked on the replies and in the database (sqlite3 tool). A real snmpd
inside the test's namespace answers for every 127.x.y.z address.

One server serves the whole module. It starts before the agent, so the management server's
address (127.0.0.1) is not discovered and the inventory starts empty: the first test relies on
that. Every other test works on addresses of its own."""
import os

import pytest

from fault_support import write_inventory
from harness import Agent, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient, multipart, rows

PASSWORD = "inventory-test-password"
# Schedules that never fire during a test: nothing changes the inventory behind the API's back.
CONF = f"""[Default]
RootInitialPasswd = {PASSWORD}
WebSessionKey = a session key for the inventory tests
DeviceOfflineDetectServiceCron = 0 0 0 1 1 *
PortStatusDetectServiceCron = 0 0 0 1 1 *
TrafficPollingServiceCron = 0 0 0 1 1 *
RealTimePortMonitorHomePageCron = 0 0 0 1 1 *
"""
PROTECTED = "127.0.0.1"  # the default management server address
AGENT_NAME = "xelb-test-agent"


class Inventory:
    def __init__(self, ns, home, server, api):
        self.ns, self.home, self.server, self.api = ns, home, server, api

    def device(self, ip):
        found = rows(self.home, f"SELECT * FROM devices WHERE ip = '{ip}'")
        return found[0] if found else None

    def ports_of(self, ip):
        return rows(self.home, f"SELECT * FROM ports WHERE device_ip = '{ip}' ORDER BY id")

    def count(self, table):
        found = rows(self.home, f'SELECT count(*) AS n FROM "{table}"')
        return found[0]["n"] if found else 0

    def add(self, ip, **form):
        reply = self.api.post("/device/add", ip=ip, **form)
        assert reply["code"] == 0, reply
        return reply["data"]

    def synced(self, ip):
        """A device added and synchronised through the API (the agent must run)."""
        self.add(ip, community="public")
        reply = self.api.post("/device/sync", ip=ip)
        assert reply == {"code": 0, "msg": "success", "data": None}, reply
        return self.device(ip)


@pytest.fixture(scope="module")
def inventory():
    with Namespace() as ns:
        home = Home()
        home.write_conf(CONF)
        server = Server(home, ns)
        api = None
        try:
            api = ApiClient(ns).login(PASSWORD)
            yield Inventory(ns, home, server, api)
            assert server.process.poll() is None, server.log()
        finally:
            if api:
                api.close()
            server.stop()
            home.cleanup()


# SNMPv3 users of the agent: every authentication protocol of the Debian build, with and
# without privacy.
AUTH_PASS, PRIV_PASS = "v3-auth-pass-phrase", "v3-priv-pass-phrase"
V3_USERS = [("md5des", "MD5", "DES"), ("shaaes", "SHA", "AES"), ("sha256", "SHA-256", ""),
            ("sha512aes", "SHA-512", "AES")]


def v3_agent_lines():
    lines = []
    for user, auth, priv in V3_USERS:
        lines.append(f"createUser {user} {auth} {AUTH_PASS}" + (f" {priv} {PRIV_PASS}" if priv else ""))
        lines.append(f"rouser {user} {'priv' if priv else 'auth'}")
    return lines


@pytest.fixture(scope="module")
def agent(inventory):
    agent = Agent(inventory.ns, address="udp:0.0.0.0:161", extra=v3_agent_lines())
    yield agent
    agent.stop()


def test_counts_and_lists_of_an_empty_inventory(inventory):
    api = inventory.api
    assert api.post("/device/statistic")["data"] == {"total": 0, "online": 0, "offline": 0}
    assert api.post("/port/statistic")["data"] == {"total": 0, "up": 0, "down": 0}
    for path in ("/device/all", "/device/search", "/port/all", "/device/allTypes"):
        assert api.get(path) == {"code": 0, "msg": "success", "data": []}, path
    assert api.get("/device/ipName")["data"] == {}

    # Every status but 1 (up) counts as down, 2 (down) and 7 (lowerLayerDown) among them.
    statuses = {"1": 1, "2": 2, "7": 7, "5": 5}
    write_inventory(inventory.home, ports=[{"id": f"10.9.9.9:{i}", "index": int(i), "device_ip": "10.9.9.9",
                                            "oper_status": s} for i, s in statuses.items()])
    try:
        assert api.post("/port/statistic")["data"] == {"total": 4, "up": 1, "down": 3}
    finally:
        inventory.home.sql("DELETE FROM ports WHERE device_ip = '10.9.9.9'")


def test_help_lists_the_catalogue_types(inventory):
    data = inventory.api.get("/help/supportDeviceTypes")["data"]
    assert list(data) == ["deviceType"]
    assert "Linux" in data["deviceType"] and "" not in data["deviceType"]


def test_add_stores_the_device_without_contacting_it(inventory, agent):
    api = inventory.api
    # The agent answers for these addresses: a device that had been asked would have a name.
    for ip, offline in [("127.0.1.1", None), ("127.0.1.2", "true"), ("127.0.1.3", "false")]:
        form = {"community": "public", "groupID": "Core_1"}
        if offline is not None:
            form["offline"] = offline
        reply = api.post("/device/add", ip=ip, **form)
        assert (reply["code"], reply["msg"]) == (0, "success"), reply
        device = reply["data"]
        assert (device["IP"], device["community"], device["groupID"]) == (ip, "public", "Core_1")
        assert (device["online"], device["monitor"], device["name"], device["type"]) == (False, False, "", "")
        assert device["createTime"] == device["syncTime"] != "0001-01-01T00:00:00Z"
        stored = inventory.device(ip)
        assert (stored["online"], stored["monitor"], stored["community"], stored["group_id"]) == (0, 0, "public", "Core_1")
        assert ip in [d["IP"] for d in api.get("/device/all")["data"]]

    # A second add of a stored address changes nothing.
    reply = api.post("/device/add", ip="127.0.1.1", community="private", groupID="Other_1")
    assert reply == {"code": 3, "msg": "Device already exist", "data": None}
    assert (inventory.device("127.0.1.1")["community"], inventory.device("127.0.1.1")["group_id"]) == (
        "public", "Core_1")

    # Multipart forms are read like URL-encoded ones; an absent group stays empty.
    body, content_type = multipart({"ip": "127.0.1.4", "community": "public"})
    reply = api.request("POST", "/api/device/add", body=body, content_type=content_type).envelope()
    assert (reply["code"], reply["data"]["IP"], reply["data"]["groupID"]) == (0, "127.0.1.4", "")


def test_add_with_an_empty_address_stores_nothing(inventory, agent):
    api = inventory.api
    for form in ({"ip": "", "community": "public"}, {}):
        reply = api.post("/device/add", **form)
        assert reply["code"] == 1 and reply["msg"] and reply["data"] is None, reply
    assert rows(inventory.home, "SELECT ip FROM devices WHERE ip = ''") == []


def test_remove(inventory, agent):
    api = inventory.api
    protected = inventory.synced(PROTECTED)
    assert protected and inventory.ports_of(PROTECTED)
    ports = inventory.ports_of(PROTECTED)
    assert api.post("/device/remove", ip=PROTECTED) == {"code": 1, "msg": "受保护资源", "data": None}
    assert inventory.device(PROTECTED) and inventory.ports_of(PROTECTED) == ports

    assert api.post("/device/remove", ip="") == {"code": 0, "msg": "success",
                                                  "data": {"Code": 2, "Msg": "Invalid identifire"}}
    assert api.post("/device/remove") == {"code": 0, "msg": "success",
                                          "data": {"Code": 2, "Msg": "Invalid identifire"}}
    assert api.post("/device/remove", ip="10.200.0.1") == {"code": 0, "msg": "success", "data": None}

    inventory.synced("127.0.2.1")
    assert inventory.ports_of("127.0.2.1")
    assert api.post("/device/remove", ip="127.0.2.1") == {"code": 0, "msg": "success", "data": None}
    assert inventory.device("127.0.2.1") is None and inventory.ports_of("127.0.2.1") == []


def test_update(inventory):
    api = inventory.api
    before = inventory.count("devices")
    reply = api.post("/device/update", ip="10.200.0.2", name="ghost", community="c", groupID="g", detectType="d")
    assert (reply["code"], reply["msg"]) == (0, "success")
    assert reply["data"]["IP"] == "" and reply["data"]["name"] == "" and reply["data"]["online"] is False
    assert inventory.device("10.200.0.2") is None and inventory.count("devices") == before

    inventory.add("10.200.0.3", community="public", groupID="Core_1")
    api.post("/device/update", ip="10.200.0.3", detectType="snmp")
    reply = api.post("/device/update", ip="10.200.0.3", name="edge-router")
    assert reply["code"] == 0 and reply["data"]["name"] == "edge-router"
    stored = inventory.device("10.200.0.3")
    assert (stored["name"], stored["group_id"], stored["community"], stored["detect_type"]) == (
        "edge-router", "Core_1", "public", "snmp")

    reply = api.post("/device/update", ip="10.200.0.3", community="private", groupID="Edge_1")
    stored = inventory.device("10.200.0.3")
    assert (stored["name"], stored["group_id"], stored["community"]) == ("edge-router", "Edge_1", "private")
    assert reply["data"]["community"] == "private"


def test_set_monitor_and_one(inventory):
    api = inventory.api
    inventory.add("10.200.0.4")
    for value, expected in [("T", True), ("yes", False), ("true", True), ("", False), ("1", True),
                            ("on", False), ("True", True), ("TRUE ", False)]:
        reply = api.post("/device/setMonitor", id="10.200.0.4", monitor=value)
        assert reply["code"] == 0 and reply["data"]["monitor"] is expected, (value, reply)
        assert inventory.device("10.200.0.4")["monitor"] == int(expected), value
    not_found = {"code": 1, "msg": "Not find", "data": None}
    for ip in ("", "10.200.0.5"):
        assert api.post("/device/setMonitor", id=ip, monitor="true") == not_found
        assert api.get("/device/one", ip=ip) == not_found
    assert api.get("/device/one") == not_found
    assert inventory.device("10.200.0.5") is None
    reply = api.get("/device/one", ip="10.200.0.4")
    assert reply["code"] == 0 and reply["data"]["IP"] == "10.200.0.4"


def test_search(inventory):
    api = inventory.api
    inventory.add("10.1.2.3", groupID="Core_1")
    inventory.add("10.10.0.1", groupID="Edge_1")
    inventory.add("192.168.1.10", groupID="Core_1")
    api.post("/device/update", ip="10.10.0.1", name="edge-router-2")

    def found(**query):
        reply = api.get("/device/search", **query)
        assert reply["code"] == 0
        return sorted(d["IP"] for d in reply["data"])

    assert found() == sorted(d["IP"] for d in api.get("/device/all")["data"])
    assert found(ip="10.1") == ["10.1.2.3", "10.10.0.1"]
    assert found(ip="10.1", groupId="Core") == ["10.1.2.3"]
    assert found(name="router-2") == ["10.10.0.1"]
    assert found(groupId="Core_1", ip="192") == ["192.168.1.10"]
    assert found(ip="172.16.") == []


def test_snmp_ping_stores_nothing(inventory, agent):
    api = inventory.api
    assert api.post("/device/snmpPing", ip="127.0.3.1", community="public") == {
        "code": 0, "msg": "success", "data": None}
    reply = api.post("/device/snmpPing", ip="127.0.3.1", community="wrong")
    assert reply["code"] == 1 and reply["msg"] and reply["data"] is None
    assert inventory.device("127.0.3.1") is None


def test_sync_fills_the_device_and_names_it(inventory, agent):
    api = inventory.api
    assert api.post("/device/sync", ip="127.0.4.9") == {
        "code": 1, "msg": "No device find by ip : 127.0.4.9", "data": None}
    assert api.post("/device/sync") == {"code": 1, "msg": "No device find by ip : ", "data": None}

    assert api.get("/device/ipName", ip="127.0.4.1")["data"] == {"127.0.4.1": "127.0.4.1"}
    stored = inventory.synced("127.0.4.1")
    assert (stored["type"], stored["name"], stored["online"], stored["community"]) == (
        "Linux", AGENT_NAME, 1, "public")
    ports = inventory.ports_of("127.0.4.1")
    assert ports and all(p["id"] == f"127.0.4.1:{p['index']}" for p in ports)
    assert any(p["name"] == "lo" for p in ports)
    # The device was added without a name: its ports are named after the name just read.
    assert {p["device_name"] for p in ports} == {AGENT_NAME}
    assert api.get("/device/ipName", ip="127.0.4.1")["data"] == {"127.0.4.1": AGENT_NAME}
    assert api.get("/device/ipName")["data"].get("127.0.4.1") == AGENT_NAME

    # A device that does not answer: the reply carries the error, the device is marked offline.
    inventory.add("127.0.4.2", community="wrong")
    reply = api.post("/device/sync", ip="127.0.4.2")
    assert reply["code"] == 1 and reply["msg"] and reply["data"] is None
    assert inventory.device("127.0.4.2")["online"] == 0


def test_alias_is_the_operators_name_and_outlives_synchronisation(inventory, agent):
    api = inventory.api
    assert inventory.add("127.0.9.1", community="public", alias="  Core switch A ")["alias"] == "Core switch A"
    assert inventory.add("127.0.9.2")["alias"] == ""
    # Absent keeps the alias; the name is the sysName's and the synchronisation takes it back.
    reply = api.post("/device/update", ip="127.0.9.1", name="my-name")
    assert (reply["data"]["name"], reply["data"]["alias"]) == ("my-name", "Core switch A")
    assert api.post("/device/sync", ip="127.0.9.1")["code"] == 0
    stored = inventory.device("127.0.9.1")
    assert (stored["name"], stored["alias"]) == (AGENT_NAME, "Core switch A")
    one = api.get("/device/one", ip="127.0.9.1")["data"]
    assert (one["name"], one["alias"]) == (AGENT_NAME, "Core switch A")
    assert {d["IP"]: d["alias"] for d in api.get("/device/all")["data"]}["127.0.9.1"] == "Core switch A"

    reply = api.post("/device/update", ip="127.0.9.1", alias="x" * 256)
    assert (reply["code"], reply["data"]) == (1, None)
    assert inventory.device("127.0.9.1")["alias"] == "Core switch A"
    assert api.post("/device/update", ip="127.0.9.1", alias="Edge 1")["data"]["alias"] == "Edge 1"
    # Present but empty clears it.
    assert api.post("/device/update", ip="127.0.9.1", alias="")["data"]["alias"] == ""
    assert inventory.device("127.0.9.1")["alias"] == ""
    assert api.post("/device/add", ip="127.0.9.3", alias="y" * 256)["code"] == 1
    assert inventory.device("127.0.9.3") is None


def v3_form(user, auth, priv, **overrides):
    form = {"version": "3", "user": user, "authProto": auth, "authPass": AUTH_PASS, "privProto": priv,
            "privPass": PRIV_PASS if priv else ""}
    form.update(overrides)
    return form


def interfaces(inventory, ip):
    """What synchronisation stored of a device's interfaces, without what names the device."""
    return sorted((p["index"], p["name"], p["speed"], p["mac"], p["admin_status"], p["oper_status"])
                  for p in inventory.ports_of(ip))


@pytest.mark.parametrize("user,auth,priv", V3_USERS)
def test_snmp_v3_ping_for_every_protocol(inventory, agent, user, auth, priv):
    api = inventory.api
    assert api.post("/device/snmpPing", ip="127.0.11.9", **v3_form(user, auth, priv))["code"] == 0


def test_snmp_v3_and_v1_devices_store_what_v2c_stores_and_never_a_pass_phrase(inventory, agent):
    api = inventory.api
    reference = inventory.synced("127.0.11.1")
    added = inventory.add("127.0.11.2", **v3_form("shaaes", "SHA", "AES"))
    assert (added["version"], added["user"], added["authProto"], added["privProto"]) == ("3", "shaaes", "SHA", "AES")
    assert (added["authPass"], added["privPass"]) == ("", "")
    assert api.post("/device/sync", ip="127.0.11.2") == {"code": 0, "msg": "success", "data": None}
    inventory.add("127.0.11.3", community="public", version="1")
    assert api.post("/device/sync", ip="127.0.11.3") == {"code": 0, "msg": "success", "data": None}
    for ip in ("127.0.11.2", "127.0.11.3"):
        stored = inventory.device(ip)
        assert (stored["name"], stored["type"], stored["online"]) == (
            reference["name"], reference["type"], 1), stored
        assert interfaces(inventory, ip) == interfaces(inventory, "127.0.11.1")

    stored = inventory.device("127.0.11.2")
    assert stored["snmp_version"] == "3" and len(stored["auth_key"]) == 40 and len(stored["priv_key"]) == 40
    one = api.get("/device/one", ip="127.0.11.2")["data"]
    assert (one["authPass"], one["privPass"]) == ("", "")
    listed = {d["IP"]: d for d in api.get("/device/all")["data"]}["127.0.11.2"]
    assert (listed["authPass"], listed["privPass"]) == ("", "")
    with open(inventory.home.db, "rb") as db:
        content = db.read()
    logs = inventory.server.log()
    for phrase in (AUTH_PASS, PRIV_PASS):
        assert phrase.encode() not in content and phrase not in logs

    # An update without pass phrases keeps the keys; the stored device still answers.
    assert api.post("/device/update", ip="127.0.11.2", user="shaaes", authPass="", privPass="")["code"] == 0
    assert inventory.device("127.0.11.2")["auth_key"] == stored["auth_key"]
    assert api.post("/device/sync", ip="127.0.11.2")["code"] == 0
    # The edit dialog's test uses the stored keys when no pass phrase is given.
    assert api.post("/device/snmpPing", ip="127.0.11.2", version="3", user="shaaes")["code"] == 0
    # A key is made with the hash of its protocol: another protocol needs the pass phrase again.
    reply = api.post("/device/update", ip="127.0.11.2", authProto="MD5")
    assert reply["code"] == 1 and "pass phrase is required" in reply["msg"], reply
    assert inventory.device("127.0.11.2")["auth_proto"] == "SHA"


@pytest.mark.parametrize("form,expected", [
    (v3_form("shaaes", "SHA", "AES", authPass="wrong-auth-phrase"), "SNMPv3 wrong digest"),
    (v3_form("shaaes", "SHA", "AES", privPass="wrong-priv-phrase"), "SNMPv3 decryption error"),
    (v3_form("nobody", "SHA", "AES"), "SNMPv3 unknown user name"),
    (v3_form("shaaes", "SHA", ""), "SNMPv3"),  # the user may read only with privacy
    (v3_form("shaaes", "SHA", "AES", authPass="short"), "SNMPv3 authentication pass phrase"),
    (v3_form("shaaes", "SHA3", "AES"), "SHA3"),
    (v3_form("", "SHA", "AES"), "user name"),
    (v3_form("shaaes", "", "AES"), "privacy needs an authentication protocol"),
    ({"version": "4"}, "unknown SNMP version"),
])
def test_snmp_v3_failures_are_named(inventory, agent, form, expected):
    reply = inventory.api.post("/device/snmpPing", ip="127.0.11.9", community="public", **form)
    assert reply["code"] == 1 and expected in reply["msg"], reply
    reply = inventory.api.post("/device/add", ip="127.0.11.8", **form)
    if reply["code"] == 0:  # a well-formed but wrong credential is stored; the sync names it
        sync = inventory.api.post("/device/sync", ip="127.0.11.8")
        assert sync["code"] == 1 and expected in sync["msg"], sync
        assert inventory.api.post("/device/remove", ip="127.0.11.8")["code"] == 0
    else:
        assert expected in reply["msg"] and inventory.device("127.0.11.8") is None


def test_statistic_of_a_filled_inventory(inventory, agent):
    inventory.synced("127.0.5.1")
    inventory.add("127.0.5.2")
    devices = rows(inventory.home, "SELECT online FROM devices")
    online = sum(1 for d in devices if d["online"])
    assert online >= 1 and len(devices) > online
    assert inventory.api.post("/device/statistic")["data"] == {
        "total": len(devices), "online": online, "offline": len(devices) - online}


def test_groups(inventory):
    api = inventory.api
    assert api.post("/group/add", name="Core", type="1") == {
        "code": 0, "msg": "success", "data": {"id": "Core_1", "name": "Core", "type": 1}}
    assert api.post("/group/add", name="Access", type="2")["data"]["id"] == "Access_2"
    assert api.post("/group/add", name="Odd", type="x")["data"] == {"id": "Odd_0", "name": "Odd", "type": 0}
    assert rows(inventory.home, "SELECT type FROM groups WHERE id = 'Odd_0'") == [{"type": 0}]

    def ids(reply):
        assert reply["code"] == 0, reply
        return sorted(g["id"] for g in reply["data"])

    all_ids = ids(api.get("/group/all"))
    assert {"Core_1", "Access_2", "Odd_0", "NMS 服务器_1", "NMS 服务器_2"} <= set(all_ids)
    assert all_ids == sorted(r["id"] for r in rows(inventory.home, "SELECT id FROM groups"))
    device_groups, port_groups = ids(api.get("/group/allDeviceGroup")), ids(api.get("/group/allPortGroup"))
    assert "Core_1" in device_groups and "Access_2" in port_groups
    assert "Odd_0" not in device_groups + port_groups
    assert ids(api.post("/group/search", type="2", namePattern="")) == port_groups
    assert ids(api.post("/group/search", type="0", namePattern="服务器")) == ["NMS 服务器_1", "NMS 服务器_2"]
    assert ids(api.post("/group/search", namePattern="Od")) == ["Odd_0"]
    assert ids(api.post("/group/search", type="1", namePattern="Od")) == []


def test_group_remove(inventory):
    api = inventory.api
    api.post("/group/add", name="Temp", type="1")
    before = inventory.count("groups")
    for protected in ("NMS 服务器_1", "NMS 服务器_2"):
        assert api.post("/group/remove", id=protected) == {"code": 1, "msg": "受保护资源", "data": None}
    for form in ({"id": ""}, {}, {"id": "Nobody_1"}):
        assert api.post("/group/remove", **form) == {"code": 0, "msg": "success", "data": None}
    assert inventory.count("groups") == before
    assert api.post("/group/remove", id="Temp_1")["code"] == 0
    assert inventory.count("groups") == before - 1
    assert rows(inventory.home, "SELECT id FROM groups WHERE id LIKE 'NMS%'") == [
        {"id": "NMS 服务器_1"}, {"id": "NMS 服务器_2"}]


def test_port_update_and_monitor(inventory, agent):
    api = inventory.api
    inventory.synced("127.0.6.1")
    port = inventory.ports_of("127.0.6.1")[0]
    port_id = port["id"]

    reply = api.post("/port/update", id=port_id, groupId="Access_2", descr="uplink", lowBits="10M")
    assert reply["code"] == 0
    assert (reply["data"]["groupId"], reply["data"]["descrx"], reply["data"]["lowBits"]) == ("Access_2", "uplink", "10M")
    stored = inventory.ports_of("127.0.6.1")[0]
    assert (stored["group_id"], stored["descr_x"], stored["low_bits"], stored["descr"]) == (
        "Access_2", "uplink", "10M", port["descr"])

    # Every field is written: absent ones clear what was there.
    api.post("/port/update", id=port_id, groupId="Core_2")
    stored = inventory.ports_of("127.0.6.1")[0]
    assert (stored["group_id"], stored["descr_x"], stored["low_bits"]) == ("Core_2", "", "")

    assert api.post("/port/setMonitor", id=port_id, monitor="true")["data"]["monitor"] is True
    assert inventory.ports_of("127.0.6.1")[0]["monitor"] == 1
    assert api.post("/port/setMonitor", id=port_id, monitor="0")["data"]["monitor"] is False
    assert inventory.ports_of("127.0.6.1")[0]["monitor"] == 0

    # Unknown and empty IDs answer an empty port and never create one.
    before = inventory.count("ports")
    for path, form in [("/port/update", {"groupId": "Access_2", "descr": "x"}), ("/port/setMonitor", {"monitor": "1"})]:
        for port_form in ({"id": "127.0.6.1:999999"}, {"id": ""}, {}):
            reply = api.post(path, **port_form, **form)
            assert (reply["code"], reply["msg"], reply["data"]["id"], reply["data"]["monitor"]) == (
                0, "success", "", False), (path, port_form)
    assert inventory.count("ports") == before
    assert rows(inventory.home, "SELECT id FROM ports WHERE id = '127.0.6.1:999999' OR id = ''") == []
    all_ids = sorted(p["id"] for p in api.get("/port/all")["data"])
    assert all_ids == sorted(r["id"] for r in rows(inventory.home, "SELECT id FROM ports"))


# Malformed inputs: every route answers with its envelope and status 200, and the server lives.
HUGE = "9" * 40
BAD_UTF8 = b"\xff\xfe\xc3("
MALFORMED = [
    ("POST", "/device/add", {"ip": BAD_UTF8, "community": BAD_UTF8, "groupID": BAD_UTF8, "offline": HUGE}),
    ("POST", "/device/update", {"ip": "10.200.9.1", "name": BAD_UTF8, "detectType": BAD_UTF8}),
    ("POST", "/device/remove", {"ip": BAD_UTF8}),
    ("POST", "/device/setMonitor", {"id": "10.200.9.1", "monitor": BAD_UTF8}),
    ("POST", "/device/sync", {"ip": BAD_UTF8}),
    ("POST", "/device/snmpPing", {"ip": "not an address", "community": BAD_UTF8}),
    ("POST", "/device/statistic", {"junk": HUGE}),
    ("GET", "/device/search", {"ip": BAD_UTF8, "name": "%_%"}),
    ("GET", "/device/one", {"ip": BAD_UTF8}),
    ("GET", "/device/ipName", {"ip": BAD_UTF8}),
    ("POST", "/group/add", {"name": BAD_UTF8, "type": HUGE}),
    ("POST", "/group/add", {"name": "Neg", "type": "-1"}),
    ("POST", "/group/add", {"type": "1e3"}),
    ("POST", "/group/remove", {"id": BAD_UTF8}),
    ("POST", "/group/search", {"type": "two", "namePattern": BAD_UTF8}),
    ("POST", "/port/update", {"id": BAD_UTF8, "lowBits": HUGE}),
    ("POST", "/port/setMonitor", {"id": HUGE, "monitor": HUGE}),
    ("POST", "/port/statistic", {}),
]


def test_malformed_forms_get_their_replies(inventory):
    api = inventory.api
    inventory.add("10.200.9.1")
    for method, path, fields in MALFORMED:
        if method == "GET":
            reply = api.request("GET", "/api" + path, query=fields)
        else:
            reply = api.request("POST", "/api" + path, form=fields)
        envelope = reply.envelope()
        assert isinstance(envelope["code"], int), (path, envelope)

    # Texts that are not UTF-8 are stored as sent and replaced only in the JSON text.
    assert inventory.device("10.200.9.1")["monitor"] == 0
    names = [d["name"] for d in api.get("/device/all")["data"] if d["IP"] == "10.200.9.1"]
    assert names and "\ufffd" in names[0]
    assert rows(inventory.home, "SELECT hex(name) AS h FROM devices WHERE ip = '10.200.9.1'") == [
        {"h": BAD_UTF8.hex().upper()}]
    groups = {g["id"]: g for g in api.get("/group/all")["data"]}
    assert groups["Neg_-1"]["type"] == -1 and groups["_0"]["type"] == 0
    assert any(g["type"] == 0 and g["id"].endswith("_0") and "\ufffd" in g["name"] for g in groups.values())

    # A body that is not a form at all, and a form whose type does not match its body.
    for body, content_type in [(b"\x00\x01\x02", "application/octet-stream"),
                               (b"--x\r\nbroken", "multipart/form-data; boundary=x"),
                               (b"&&=&community=%&ip", "application/x-www-form-urlencoded")]:
        reply = api.request("POST", "/api/device/add", body=body, content_type=content_type)
        if reply.status == 200:
            assert reply.envelope()["code"] == 1
        else:
            assert reply.status == 400, (content_type, reply.status)
    assert rows(inventory.home, "SELECT ip FROM devices WHERE ip = ''") == []
    assert inventory.server.process.poll() is None, inventory.server.log()


ZERO_TIME = "0001-01-01T00:00:00Z"


def test_device_page_reads_speed_admin_state_and_the_last_success(inventory, agent):
    """Last in the module: the veth pairs it adds are ports of every device synchronised after it."""
    api, ns = inventory.api, inventory.ns
    # A veth reports the saturated 32-bit ifSpeed and 10000 Mbit/s in ifHighSpeed; vpd is switched
    # off (admin down) and takes vpc's link down with it (oper down only).
    ns.ip_batch(["link add vpa type veth peer name vpb", "link set vpa up", "link set vpb up",
                 "link add vpc type veth peer name vpd", "link set vpc up"])
    wait_until(lambda: "vpd" in ns.run(["snmpwalk", "-v2c", "-c", "public", "127.0.0.1", ".1.3.6.1.2.1.2.2.1.2"],
                                       capture_output=True, text=True, check=False).stdout,
               timeout=30, interval=0.5, what="the agent to list the veths")

    added = inventory.add("127.0.8.1", community="public")
    assert added["syncOkTime"] == ZERO_TIME and added["syncTime"] != ZERO_TIME
    assert api.get("/device/one", ip="127.0.8.1")["data"]["syncOkTime"] == ZERO_TIME
    assert api.post("/device/sync", ip="127.0.8.1")["code"] == 0
    synced = api.get("/device/one", ip="127.0.8.1")["data"]
    assert synced["syncOkTime"] == synced["syncTime"] != ZERO_TIME
    assert inventory.device("127.0.8.1")["sync_ok_time"] != "0001-01-01 00:00:00+00:00"

    reply = api.get("/port/ofDevice", ip="127.0.8.1")
    assert reply["code"] == 0
    ports = {p["name"]: p for p in reply["data"]}
    assert [p["index"] for p in reply["data"]] == sorted(p["index"] for p in reply["data"])
    assert {(p["speed"], p["highSpeed"], p["linkSpeed"]) for n, p in ports.items() if n.startswith("vp")} == {
        (4294967295, 10000, 10000000000)}
    assert (ports["lo"]["speed"], ports["lo"]["highSpeed"], ports["lo"]["linkSpeed"]) == (10000000, 10, 10000000)
    assert (ports["vpd"]["admin"], ports["vpd"]["oper"]) == (2, 2)
    assert (ports["vpc"]["admin"], ports["vpc"]["oper"]) == (1, 2)
    assert (ports["vpa"]["admin"], ports["vpa"]["oper"]) == (1, 1)
    # Nothing was polled: no rates. The stored port and the port list carry the new field too.
    assert not any("rateIn" in p for p in ports.values())
    assert set(ports["vpa"]) == set(api.get("/port/all")["data"][0]) | {"linkSpeed"}
    assert rows(inventory.home, f"SELECT high_speed FROM ports WHERE id = '{ports['vpa']['id']}'") == [
        {"high_speed": 10000}]

    # A failed attempt moves the time of the attempt only.
    api.post("/device/update", ip="127.0.8.1", community="wrong")
    assert api.post("/device/sync", ip="127.0.8.1")["code"] == 1
    failed = api.get("/device/one", ip="127.0.8.1")["data"]
    assert failed["syncOkTime"] == synced["syncOkTime"] and failed["syncTime"] != synced["syncTime"]
    assert failed["online"] is False

    assert api.get("/port/ofDevice", ip="127.0.8.99") == {"code": 0, "msg": "success", "data": []}
    assert api.get("/port/ofDevice")["code"] == 1
