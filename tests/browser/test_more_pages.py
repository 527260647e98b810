"""The group, user, help, topology, BGP, map and notification pages in Chromium, against the real
binary and a real snmpd in a namespace of the test's own. The agent answers for the server's own
address (127.0.0.1) with a BGP peer table and a Location of coordinates, so the start-up
synchronisation gives the pages a device, its peers and a place on the map; a second agent
(127.0.0.2) stands in the same place; a third (127.0.0.3) has an SNMPv3 user. The notification
page's test buttons reach a real SMTP server (aiosmtpd, STARTTLS and login) and a Work WeChat
stand-in, both with certificates of a CA that the test made."""
import json
import os
import shutil
import subprocess
import tempfile

import pytest

from browser_support import run_script
from harness import Agent, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient, rows
from test_notify import Peer

PASSWORD = "browser-more-test-password"
HERE = os.path.dirname(os.path.abspath(__file__))
BGP_AGENT = os.path.join(HERE, "..", "integration", "bgp_pass_agent.py")
SMTP_USER = "alarms@example.test"
SMTP_SECRET = "smtp-secret-never-shown"
CORP_ID = "corp-77"
V3_AGENT = "127.0.0.3"
V3_USER, V3_AUTH_PASS, V3_PRIV_PASS = "pagesha", "browser-auth-phrase", "browser-priv-phrase"
WECHAT_SECRET = "wechat-secret-never-shown"


def make_certs(directory):
    """A CA and a server certificate for 127.0.0.1 signed by it; returns their paths."""
    script = (
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=xelb-browser-test-ca -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf")
    subprocess.run(script, shell=True, cwd=directory, check=True, capture_output=True)
    return {name: os.path.join(directory, file)
            for name, file in [("ca", "ca.pem"), ("cert", "server.pem"), ("key", "server.key")]}


@pytest.fixture(scope="module")
def setup():
    cert_dir = tempfile.mkdtemp(prefix="xelb-browser-ca-")
    certs = make_certs(cert_dir)
    with Namespace() as ns:
        agent = Agent(ns, extra=[f"pass .1.3.6.1.2.1.15 {BGP_AGENT}", "sysLocation 31.2304,121.4737"])
        neighbour = Agent(ns, address="udp:127.0.0.2:161",
                          extra=["sysName xelb-test-neighbour", "sysLocation 31.2304,121.4737"])
        v3_agent = Agent(ns, address=f"udp:{V3_AGENT}:161", extra=[
            "sysName xelb-test-v3", f"createUser {V3_USER} SHA {V3_AUTH_PASS} AES {V3_PRIV_PASS}",
            f"rouser {V3_USER} priv"])
        smtp = Peer(ns, "smtp_peer.py", ["--cert", certs["cert"], "--key", certs["key"],
                                         "--user", SMTP_USER, "--password", SMTP_SECRET])
        wechat = Peer(ns, "wechat_peer.py", ["--cert", certs["cert"], "--key", certs["key"],
                                             "--corpid", CORP_ID, "--secret", WECHAT_SECRET])
        home = Home("[Default]\n"
                    f"RootInitialPasswd = {PASSWORD}\n"
                    f"NotifyCAFile = {certs['ca']}\n"
                    f"WechatAPIBase = https://127.0.0.1:{wechat.port}\n"
                    "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                    "PortStatusDetectServiceCron = 0 0 0 1 1 *\n"
                    "TrafficPollingServiceCron = 0 0 0 1 1 *\n"
                    "RealTimePortMonitorHomePageCron = 0 0 0 1 1 *\n")
        server = Server(home, ns)
        api = ApiClient(ns)
        try:
            api.login(PASSWORD)
            wait_until(lambda: len(rows(home, "SELECT id FROM bgp_peers")) == 2, timeout=60,
                       what="the peers of the start-up synchronisation")
            yield ns, home, server, smtp, wechat
        finally:
            api.close()
            server.stop()
            wechat.stop()
            smtp.stop()
            v3_agent.stop()
            neighbour.stop()
            agent.stop()
            home.cleanup()
            shutil.rmtree(cert_dir, ignore_errors=True)


def test_groups_and_users(setup):
    ns, home, *_ = setup
    run_script(ns, "groups_users.mjs", PASSWORD)
    # The accounts the pages made and removed, as the database holds them.
    users = {row["name"]: row for row in rows(home, "SELECT name, role, email, passwd FROM users")}
    assert set(users) == {"root", "oper1"}
    assert users["oper1"]["role"] == "Oper" and users["oper1"]["passwd"].startswith("$argon2id$")
    assert rows(home, "SELECT id FROM groups WHERE name = 'Core switches'") == []


def test_topologies_and_map(setup):
    ns, home, *_ = setup
    run_script(ns, "topologies.mjs", PASSWORD)
    assert rows(home, "SELECT positions FROM topos WHERE id = 'default'")[0]["positions"].startswith("{")


def test_device_topology_layout_of_a_thousand_devices(setup):
    ns, home, *_ = setup
    # A thousand more devices, written straight into the inventory (no agent answers for them).
    home.sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
             "INSERT INTO devices (ip, name, community, online, monitor) "
             "SELECT '10.77.' || (i / 200) || '.' || (i % 200 + 1), 'lab-' || i, 'public', 1, 0 FROM n")
    try:
        count = int(home.sql("SELECT count(*) FROM devices")[0][0])
        run_script(ns, "topology_layout.mjs", PASSWORD, env={"XELB_DEVICE_COUNT": str(count)})
        [stored] = rows(home, "SELECT positions FROM topos WHERE id = 'default'")
        layout = json.loads(stored["positions"])
        assert len(layout) == count and len(stored["positions"]) > 8192
    finally:
        home.sql("DELETE FROM devices WHERE ip LIKE '10.77.%'")


def test_notification_settings_and_help(setup):
    ns, home, server, smtp, wechat = setup
    run_script(ns, "noti_help.mjs", PASSWORD, env={
        "XELB_SMTP_PORT": str(smtp.port), "XELB_SMTP_USER": SMTP_USER, "XELB_SMTP_SECRET": SMTP_SECRET,
        "XELB_CORP_ID": CORP_ID, "XELB_WECHAT_SECRET": WECHAT_SECRET})
    # The stored secrets are the ones typed once, kept through the saves with empty fields.
    assert rows(home, "SELECT smtp, port, email, password FROM mail_servers") == [
        {"smtp": "127.0.0.1", "port": smtp.port, "email": SMTP_USER, "password": SMTP_SECRET}]
    assert rows(home, "SELECT corp_id, corp_secret, agent_id FROM wechat_servers") == [
        {"corp_id": CORP_ID, "corp_secret": WECHAT_SECRET, "agent_id": 1000002}]
    # The test buttons' messages as the peers received them: one e-mail, one Work WeChat message.
    [mail] = smtp.of("message")
    assert mail["rcpt_tos"] == ["ops@example.test"] and mail["tls"] and mail["auth"] == SMTP_USER
    [message] = [e for e in wechat.of("request") if e["method"] == "POST"]
    assert "zhangsan|lisi" in message["body"]
    for secret in (SMTP_SECRET, WECHAT_SECRET):
        assert secret not in server.log()


FILLED_PORTS = 10000
CLUSTER_LOCATION = "31.2304,121.4737"  # where the two agents of this module stand
CLUSTER_COUNT = 50


def fill_lists(home):
    """A hundred devices that never answered with a hundred ports each (a third of them down,
    speeds of 10 Mbit/s to 70 Gbit/s, many alike), and devices beside the two agents up to CLUSTER_COUNT in
    one place, written straight into the store."""
    home.sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
             "INSERT INTO devices (ip, name, community, online, monitor, type, group_id) "
             "SELECT '10.88.' || i || '.1', 'fill-' || i, 'public', 0, 0, '', '' FROM n")
    home.sql(f"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {FILLED_PORTS - 1}) "
             "INSERT INTO ports (id, \"index\", name, descr, speed, admin_status, oper_status, device_ip, device_name, "
             "monitor, low_bits) "
             "SELECT '10.88.' || (i / 100) || '.1:' || (i % 100 + 1), i % 100 + 1, 'eth' || (i % 100), "
             "'port ' || i, (10000000 * (1 + i % 7)) * (CASE i % 4 WHEN 0 THEN 1000 WHEN 1 THEN 100 ELSE 1 END), "
             "1, CASE WHEN i % 3 = 0 THEN 2 ELSE 1 END, '10.88.' || (i / 100) || '.1', 'fill-' || (i / 100), "
             "i % 5 = 0, CASE WHEN i % 10 = 0 THEN '10M' ELSE '' END FROM n")
    others = CLUSTER_COUNT - int(home.sql(f"SELECT count(*) FROM devices WHERE location = '{CLUSTER_LOCATION}'")[0][0])
    home.sql(f"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {others - 1}) "
             "INSERT INTO devices (ip, name, community, online, monitor, location, type, group_id) "
             f"SELECT '10.89.0.' || (i + 1), 'rack-' || i, 'public', 0, 0, '{CLUSTER_LOCATION}', '', '' FROM n")


def test_lists_of_ten_thousand_ports_and_a_crowded_map(setup):
    ns, home, *_ = setup
    fill_lists(home)
    try:
        out = run_script(ns, "lists_scale.mjs", PASSWORD, env={
            "XELB_FILLED_PORTS": str(FILLED_PORTS), "XELB_CLUSTER_COUNT": str(CLUSTER_COUNT),
            "XELB_CLUSTER_LOCATION": CLUSTER_LOCATION, "XELB_SHOTS": os.environ.get("XELB_LIST_SHOTS", "0")})
        # The figures of drawing and filtering, printed for the record (never a pass condition).
        print("\n".join(line for line in out.splitlines() if line.startswith("LIST_FIGURE")))
    finally:
        home.sql("DELETE FROM ports WHERE device_ip LIKE '10.88.%'")
        home.sql("DELETE FROM devices WHERE ip LIKE '10.88.%' OR ip LIKE '10.89.%'")


def test_snmp_v3_device_dialogs_and_trap_users(setup):
    ns, home, server, *_ = setup
    # The map test leaves the v3 agent's address in the inventory as a device without coordinates;
    # the dialogs add it anew.
    home.sql(f"DELETE FROM ports WHERE device_ip = '{V3_AGENT}'")
    home.sql(f"DELETE FROM devices WHERE ip = '{V3_AGENT}'")
    run_script(ns, "snmp_v3_pages.mjs", PASSWORD, env={
        "XELB_V3_AGENT": V3_AGENT, "XELB_V3_USER": V3_USER, "XELB_V3_AUTH_PASS": V3_AUTH_PASS,
        "XELB_V3_PRIV_PASS": V3_PRIV_PASS})
    stored = rows(home, "SELECT user, auth_proto, priv_proto, engine_id FROM trap_users ORDER BY user")
    assert [row["user"] for row in stored] == ["pagetrapnarrow", "pagetrapnarrowzh", "pagetrapwide", "pagetrapwidezh"]
    assert {(row["auth_proto"], row["priv_proto"], row["engine_id"]) for row in stored} == {
        ("SHA-256", "AES", "8000000001020304")}
    for secret in (V3_AUTH_PASS, V3_PRIV_PASS, "page-auth-phrase", "page-priv-phrase"):
        assert secret not in server.log() + server.stdout()
