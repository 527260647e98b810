"""The notification routes against the real binary: notified users, the SMTP account and the
Work WeChat application kept with their secrets hidden, and the test senders, one of them against
an HTTPS stand-in for Work WeChat started by the test."""
import json
import os

import pytest

from harness import Home, Namespace, Server
from inventory_api_support import ApiClient, rows
from test_notify import Peer, certs  # noqa: F401  (the certificate fixture)

PASSWORD = "noti-test-password"
SECRET = "the-right-secret"
OK = {"code": 0, "msg": "success", "data": None}


def sends(wechat):
    return [e for e in wechat.of("request") if e["path"] == "/cgi-bin/message/send"]


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    with Namespace() as ns:
        # The SMTP peers of these tests offer login without TLS, which the server refuses unless
        # it is allowed.
        home = Home(conf_ini=f"[a]\nRootInitialPasswd = {PASSWORD}\nNMSServerIPs = 127.0.0.9\n"
                             "SmtpAllowPlainLogin = true\n")
        server = Server(home, ns)
        api = ApiClient(ns)
        try:
            api.login(PASSWORD)
            yield ns, home, server, api
        finally:
            api.close()
            server.stop()
            home.cleanup()


def test_notified_users(lab):
    _, home, _, api = lab
    stored = lambda: rows(home, "SELECT id, service FROM alarm_noti_users ORDER BY id, service")
    assert api.get("/alarm/noti/users") == {"code": 0, "msg": "success", "data": []}
    reply = api.post("/alarm/noti/addUser", id="ops@x.test", service="x")
    assert reply["code"] == 1 and reply["data"] is None and "x" in reply["msg"]
    assert rows(home, "SELECT * FROM alarm_noti_users") == []
    assert api.post("/alarm/noti/addUser", id="ops@x.test", service="1")["data"] == {"id": "ops@x.test", "service": 1}
    assert api.post("/alarm/noti/addUser", id="zhang|li", service="2")["code"] == 0
    assert [u["id"] for u in api.get("/alarm/noti/users")["data"]] == ["ops@x.test", "zhang|li"]

    # One address on both channels; a registration that is not stored is never a success.
    assert api.post("/alarm/noti/addUser", id="ops@x.test", service="2")["code"] == 0
    again = api.post("/alarm/noti/addUser", id="ops@x.test", service="1")
    assert again["code"] == 2 and "already registered" in again["msg"] and again["data"] is None
    empty = api.post("/alarm/noti/addUser", id="", service="1")
    assert empty["code"] == 1 and "empty" in empty["msg"] and empty["data"] is None
    assert stored() == [{"id": "ops@x.test", "service": 1}, {"id": "ops@x.test", "service": 2},
                        {"id": "zhang|li", "service": 2}]

    assert api.post("/alarm/noti/deleteUser", id="") == OK  # touches nobody
    assert api.post("/alarm/noti/deleteUser", id="ops@x.test", service="x")["code"] == 1
    assert api.post("/alarm/noti/deleteUser", id="ops@x.test", service="1") == OK
    assert stored() == [{"id": "ops@x.test", "service": 2}, {"id": "zhang|li", "service": 2}]
    assert api.post("/alarm/noti/addUser", id="ops@x.test", service="1")["code"] == 0
    assert api.post("/alarm/noti/deleteUser", id="ops@x.test") == OK  # every channel
    assert stored() == [{"id": "zhang|li", "service": 2}]


def test_a_table_of_an_older_store_keeps_its_rows_and_takes_the_new_key():
    """A table keyed on the address alone, as older stores made it, with an empty address that
    they took in: its rows are listed and kept when the key changes, and the empty address can be
    deleted."""
    with Namespace() as ns:
        home = Home(conf_ini=f"[a]\nRootInitialPasswd = {PASSWORD}\nNMSServerIPs = 127.0.0.9\n")
        os.makedirs(os.path.dirname(home.db), exist_ok=True)
        home.sql('CREATE TABLE "alarm_noti_users" ("id" varchar(255), "service" integer, PRIMARY KEY ("id"));'
                 "INSERT INTO alarm_noti_users VALUES ('ops@x.test', 1), ('zhang', 2), ('', 1);")
        server = Server(home, ns)
        api = ApiClient(ns)
        try:
            api.login(PASSWORD)
            stored = lambda: rows(home, "SELECT id, service FROM alarm_noti_users ORDER BY id, service")
            legacy = [{"id": "", "service": 1}, {"id": "ops@x.test", "service": 1}, {"id": "zhang", "service": 2}]
            assert sorted(api.get("/alarm/noti/users")["data"], key=lambda u: u["id"]) == legacy
            assert api.post("/alarm/noti/addUser", id="ops@x.test", service="2")["code"] == 0
            assert rows(home, "SELECT name, pk FROM pragma_table_info('alarm_noti_users') ORDER BY cid") == [
                {"name": "id", "pk": 1}, {"name": "service", "pk": 2}]
            assert stored() == sorted(legacy + [{"id": "ops@x.test", "service": 2}],
                                      key=lambda u: (u["id"], u["service"]))
            assert api.post("/alarm/noti/deleteUser", id="") == OK
            assert [u["id"] for u in stored()] == ["ops@x.test", "ops@x.test", "zhang"]
        finally:
            api.close()
            server.stop()
            home.cleanup()


def test_email_account_password_hidden_and_kept(lab):
    _, home, server, api = lab
    assert api.get("/alarm/noti/emailServer")["data"] == {"id": 0, "smtp": "", "port": 0, "email": "",
                                                         "password": ""}
    assert api.post("/alarm/noti/setEmail", smtp="mail.x.test", port="abc", email="alarm@x.test",
                    password="pw-1") == OK
    assert api.get("/alarm/noti/emailServer")["data"] == {"id": 1, "smtp": "mail.x.test", "port": 0,
                                                         "email": "alarm@x.test", "password": ""}
    assert api.post("/alarm/noti/setEmail", smtp="127.0.0.1", port="25", email="alarm@x.test", password="") == OK
    assert rows(home, "SELECT id, smtp, port, password FROM mail_servers") == [
        {"id": 1, "smtp": "127.0.0.1", "port": 25, "password": "pw-1"}]
    # Nothing listens on port 1 in the namespace: the failure text comes back as msg.
    reply = api.post("/alarm/noti/sendTestEmail", smtp="127.0.0.1", port="1", email="alarm@x.test", password="",
                     to="ops@x.test")
    assert reply["code"] == 1 and reply["msg"] and reply["data"] is None
    assert "pw-1" not in server.log()


def test_settings_and_tests_are_for_admins_only(lab):
    ns, home, _, api = lab
    assert api.post("/user/add", name="noti-oper", passwd="oper-pw")["code"] == 0
    assert api.post("/user/edit", name="noti-oper", role="Oper")["code"] == 0
    smtp = Peer(ns, "smtp_peer.py", [])
    oper = ApiClient(ns)
    try:
        assert oper.get("/user/login", name="noti-oper", passwd="oper-pw")["code"] == 0
        connects = len(smtp.of("connect"))  # the peer's own check that it listens is one
        before = [rows(home, f"SELECT * FROM {table}") for table in ("mail_servers", "wechat_servers",
                                                                    "alarm_noti_users")]
        for path, form in (("/alarm/noti/setEmail", dict(smtp="evil.test", port="25", email="a@evil.test",
                                                           password="")),
                           ("/alarm/noti/setWechatServer", dict(corpid="evil", corpsecret="", agentid="1")),
                           ("/alarm/noti/sendTestEmail", dict(smtp="127.0.0.1", port=str(smtp.port),
                                                              email="alarm@x.test", password="", to="o@x.test")),
                           ("/alarm/noti/sendTestWechat", dict(corpid="corp-1", corpsecret="", agentid="1",
                                                               to="zhang")),
                           ("/alarm/noti/addUser", dict(id="evil@x.test", service="1")),
                           ("/alarm/noti/deleteUser", dict(id="zhang|li"))):
            reply = oper.post(path, **form)
            assert reply["code"] == 3 and reply["data"] is None, (path, reply)
        assert [rows(home, f"SELECT * FROM {table}") for table in ("mail_servers", "wechat_servers",
                                                                   "alarm_noti_users")] == before
        assert len(smtp.of("connect")) == connects and smtp.of("message") == []
        # Reading the settings, with their secrets hidden, stays open to every logged-in user.
        assert oper.get("/alarm/noti/emailServer")["code"] == 0
    finally:
        oper.close()
        smtp.stop()


def test_test_email_lends_the_stored_password_only_to_the_stored_server(lab):
    ns, _, server, api = lab
    smtp = Peer(ns, "smtp_peer.py", ["--host", "0.0.0.0", "--user", "alarm@x.test", "--password", "stored-pw",
                                     "--auth-without-tls"])
    try:
        port = str(smtp.port)
        assert api.post("/alarm/noti/setEmail", smtp="127.0.0.1", port=port, email="alarm@x.test",
                        password="stored-pw") == OK
        # Another host (the same peer under another address) gets no stored password.
        other = api.post("/alarm/noti/sendTestEmail", smtp="127.0.0.2", port=port, email="alarm@x.test",
                         password="", to="ops@x.test")
        assert other["code"] == 1 and other["data"] is None
        assert smtp.of("connect") and all(e["password"] != "stored-pw" for e in smtp.of("auth"))
        assert smtp.of("message") == []
        # The stored server itself: the empty password stands for the stored one.
        assert api.post("/alarm/noti/sendTestEmail", smtp="127.0.0.1", port=port, email="alarm@x.test",
                        password="", to="ops@x.test") == OK
        assert [e["password"] for e in smtp.of("auth") if e["ok"]] == ["stored-pw"]
        assert len(smtp.of("message")) == 1
        assert "stored-pw" not in server.log()
    finally:
        smtp.stop()


def test_wechat_application_secret_hidden_kept_and_tested(lab, certs):  # noqa: F811
    ns, home, server, api = lab
    assert api.post("/alarm/noti/setWechatServer", corpid="corp-1", corpsecret=SECRET, agentid="7x") == OK
    assert api.get("/alarm/noti/wechatServer")["data"] == {"id": 1, "corpid": "corp-1", "corpsecret": "",
                                                          "agentid": 0}
    assert api.post("/alarm/noti/setWechatServer", corpid="corp-1", corpsecret="", agentid="1000002") == OK
    assert rows(home, "SELECT corp_secret, agent_id FROM wechat_servers") == [
        {"corp_secret": SECRET, "agent_id": 1000002}]
    # The stand-in and a server that trusts its CA and knows its address.
    wechat = Peer(ns, "wechat_peer.py", ["--cert", certs["cert"], "--key", certs["key"], "--corpid", "corp-1",
                                         "--secret", SECRET])
    try:
        server.stop()
        home.write_conf(f"[a]\nRootInitialPasswd = {PASSWORD}\nNMSServerIPs = 127.0.0.9\n"
                        f"NotifyCAFile = {certs['ca']}\nWechatAPIBase = https://127.0.0.1:{wechat.port}\n")
        again = Server(home, ns)
        client = ApiClient(ns)
        try:
            client.login(PASSWORD)
            wrong = client.post("/alarm/noti/sendTestWechat", corpid="corp-1", corpsecret="wrong", agentid="1",
                                to="zhang")
            assert wrong == {"code": 1, "msg": "invalid credential, hint: [wrong secret]", "data": None}
            assert sends(wechat) == []
            # An empty secret stands for the stored one.
            assert client.post("/alarm/noti/sendTestWechat", corpid="corp-1", corpsecret="", agentid="1",
                               to="zhang|li") == OK
            assert [json.loads(e["body"])["touser"] for e in sends(wechat)] == ["zhang|li"]
            assert SECRET not in again.log()
        finally:
            client.close()
            again.stop()
    finally:
        wechat.stop()

