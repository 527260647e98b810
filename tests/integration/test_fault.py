"""Fault management against the real binary: traps from net-snmp's snmptrap/snmpinform and the
alarm registry across a restart, inside network namespaces that the tests make."""
import hashlib
import re

import pytest

import trap_bytes
from fault_support import (alarms, cleared, send_from, snmptrap, wait_alarm, wait_trap_port,
                           write_inventory)
from harness import Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient, rows
import prom_text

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


# ---- SNMPv3 traps and informs from trap users ----

ROOT_PASSWORD = "v3-trap-root-password"
SHA_USER = dict(user="trapsha", authProto="SHA", authPass="sha-auth-phrase", privProto="AES",
                privPass="aes-priv-phrase", engineId="")
MD5_ENGINE = "8000000001020304"
MD5_USER = dict(user="trapmd5", authProto="MD5", authPass="md5-auth-phrase", privProto="", privPass="",
                engineId="0x" + MD5_ENGINE)
PHRASES = ("sha-auth-phrase", "aes-priv-phrase", "md5-auth-phrase", "new-auth-phrase")


def password_key(algorithm, phrase):
    """The key of a pass phrase as the USM makes it: the hash of a megabyte of it repeated."""
    data = (phrase.encode() * (1048576 // len(phrase) + 1))[:1048576]
    return hashlib.new(algorithm, data).hexdigest()


def v3_args(user, auth, auth_pass, priv=None, priv_pass=None, engine=None):
    args = ["-v", "3", "-u", user, "-a", auth, "-A", auth_pass, "-l", "authPriv" if priv else "authNoPriv"]
    if priv:
        args += ["-x", priv, "-X", priv_pass]
    return args + (["-e", "0x" + engine] if engine else [])


def snmptrap_v3(namespace, args, *trap):
    namespace.run(["snmptrap", *args, "127.0.0.1:1162", "", *trap], capture_output=True)


def dropped(api, reason):
    reply = api.request("GET", "/metrics")
    return prom_text.value(prom_text.parse(reply.body.decode()), "xelb_traps_v3_dropped_total", reason=reason)


@pytest.fixture(scope="module")
def v3lab():
    with Namespace() as namespace:
        home = Home()
        write_inventory(home, [SWITCH], [ETH0])
        server = start(home, namespace, QUIET + f"RootInitialPasswd = {ROOT_PASSWORD}\n")
        api = ApiClient(namespace)
        try:
            api.login(ROOT_PASSWORD)
            yield namespace, home, server, api
        finally:
            api.close()
            server.stop()
            home.cleanup()


def test_trap_user_routes_keep_keys_and_need_an_admin(v3lab):
    ns, home, server, api = v3lab
    table = lambda: rows(home, "SELECT * FROM trap_users ORDER BY user")  # noqa: E731
    added = api.post("/trapUser/add", **MD5_USER)
    assert added["code"] == 0, added
    assert added["data"] == {**MD5_USER, "authPass": "", "engineId": MD5_ENGINE}
    [row] = table()
    assert (row["auth_key"], row["priv_key"], row["engine_id"]) == (
        password_key("md5", "md5-auth-phrase"), "", MD5_ENGINE)

    # Refusals leave the table as it is.
    for form in (dict(MD5_USER), {**MD5_USER, "user": "other", "authPass": ""},
                 {**MD5_USER, "user": "other", "authProto": ""}, {**MD5_USER, "user": "other", "authProto": "SHA-999"},
                 {**MD5_USER, "user": "other", "engineId": "abcd"}, {**MD5_USER, "user": "other", "authPass": "short"},
                 {**MD5_USER, "user": "other", "privProto": "DES", "privPass": ""}, {**MD5_USER, "user": ""}):
        assert api.post("/trapUser/add", **form)["code"] == 1, form
    assert api.post("/trapUser/update", user="nobody", authPass="whatever-phrase")["code"] == 1
    assert table() == [row]

    # An empty pass phrase keeps the key; a new one replaces it; a new protocol needs a new one.
    assert api.post("/trapUser/update", user="trapmd5", authPass="", engineId="")["code"] == 0
    assert table() == [{**row, "engine_id": ""}]
    assert api.post("/trapUser/update", user="trapmd5", authProto="SHA", authPass="")["code"] == 1
    changed = api.post("/trapUser/update", user="trapmd5", authPass="new-auth-phrase")
    assert changed["code"] == 0 and changed["data"]["authPass"] == ""
    assert table()[0]["auth_key"] == password_key("md5", "new-auth-phrase")

    # Only an Admin changes trap users; everybody logged in reads them, without keys.
    assert api.post("/user/add", name="trap-oper", passwd="oper-pw")["code"] == 0
    assert api.post("/user/edit", name="trap-oper", role="Oper")["code"] == 0
    oper = ApiClient(ns)
    try:
        assert oper.get("/user/login", name="trap-oper", passwd="oper-pw")["code"] == 0
        before = table()
        for path, form in (("/trapUser/add", {**SHA_USER, "user": "evil"}),
                           ("/trapUser/update", dict(user="trapmd5", authPass="evil-auth-phrase")),
                           ("/trapUser/remove", dict(user="trapmd5"))):
            reply = oper.post(path, **form)
            assert reply["code"] == 3 and reply["data"] is None, (path, reply)
        assert table() == before
        assert [u["authPass"] for u in oper.get("/trapUser/all")["data"]] == [""]
    finally:
        oper.close()

    assert api.post("/trapUser/remove", user="trapmd5")["code"] == 0
    assert table() == [] and api.get("/trapUser/all")["data"] == []
    logs = server.log() + server.stdout()
    for secret in PHRASES + (password_key("md5", "md5-auth-phrase"), password_key("md5", "new-auth-phrase")):
        assert secret not in logs


def test_v3_traps_and_informs_raise_the_alarms_of_v2c(v3lab):
    ns, home, server, api = v3lab
    # Users added while the server runs count at once.
    for user in (SHA_USER, MD5_USER):
        assert api.post("/trapUser/add", **user)["code"] == 0
    sha = v3_args("trapsha", "SHA", "sha-auth-phrase", "AES", "aes-priv-phrase")
    md5 = v3_args("trapmd5", "MD5", "md5-auth-phrase", engine=MD5_ENGINE)
    link_down = (".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")

    snmptrap_v3(ns, sha + ["-e", "0x80000000aabbccddeeff"], *link_down)
    row = wait_alarm(home, "LinkDown_127.0.0.1:3")
    assert (row["name"], row["aom"], row["reporter"], row["create_by"]) == ("LinkDown", "eth0", "127.0.0.1", "Trap")
    snmptrap_v3(ns, md5, ".1.3.6.1.6.3.1.1.5.1")
    assert wait_alarm(home, "CordStart_127.0.0.1")["device_name"] == "sw1"

    # Wrong key, wrong privacy key, wrong engine, unknown user, no authentication: nothing raised.
    auth_failure = (".1.3.6.1.6.3.1.1.5.5",)
    bad = {"wrong_digest": v3_args("trapsha", "SHA", "not-the-auth-phrase", "AES", "aes-priv-phrase", "8000000005"),
           "decryption_error": v3_args("trapsha", "SHA", "sha-auth-phrase", "AES", "not-the-priv-phrase",
                                       "8000000005"),
           "unknown_engine": v3_args("trapmd5", "MD5", "md5-auth-phrase", engine="8000000009090909"),
           "unknown_user": v3_args("nobody", "MD5", "md5-auth-phrase", engine=MD5_ENGINE),
           "unauthenticated": ["-v", "3", "-u", "trapmd5", "-l", "noAuthNoPriv", "-e", "0x" + MD5_ENGINE]}
    before = {reason: dropped(api, reason) for reason in bad}
    for args in bad.values():
        snmptrap_v3(ns, args, *auth_failure)

    # An inform is acknowledged under keys localised to the server's engine, and raises its alarm.
    inform = ns.run(["snmpinform", *sha, "-t", "3", "-r", "1", "127.0.0.1:1162", "", ".1.3.6.1.6.3.1.1.5.2"],
                    check=False, capture_output=True, text=True)
    assert inform.returncode == 0, inform.stderr
    assert wait_alarm(home, "WarmStart_127.0.0.1")["aom"] == "sw1"
    md5_inform = ns.run(["snmpinform", *v3_args("trapmd5", "MD5", "md5-auth-phrase"), "-t", "3", "-r", "1",
                         "127.0.0.1:1162", "", *link_down], check=False, capture_output=True, text=True)
    assert md5_inform.returncode == 0, md5_inform.stderr
    wait_alarm(home, "LinkDown_127.0.0.1:3", lambda r: r["counter"] == 2)

    # The datagrams are handled in order: the bad ones have all been seen.
    assert "AuthFailure_127.0.0.1" not in alarms(home)
    for reason, count in before.items():
        assert dropped(api, reason) == count + 1, reason
    server.wait_for_log(r'SNMPv3 trap from 127\.0\.0\.1 dropped: wrong_digest \(user "trapsha"\)')
    logs = server.log() + server.stdout()
    for secret in PHRASES:
        assert secret not in logs
