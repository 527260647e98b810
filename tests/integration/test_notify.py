"""Alarm notification end to end: a linkDown trap to the real binary gives one e-mail at a real
SMTP server (aiosmtpd with STARTTLS and login, its certificate from a CA that the test made and
names in NotifyCAFile) and one Work WeChat message at an HTTPS stand-in named by WechatAPIBase.
Everything runs inside a network namespace of the test's own."""
import json
import os
import shutil
import subprocess
import tempfile
import threading

import pytest

from fault_support import alarms, cleared, snmptrap, wait_alarm, wait_trap_port, write_inventory
from harness import SOURCE_DIR, Home, Namespace, Server, stop, wait_until
from inventory_api_support import ApiClient

PEERS = os.path.join(SOURCE_DIR, "tests", "fault", "peers")
QUIET = "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\nPortStatusDetectServiceCron = 0 0 0 1 1 *\n"
SECRET = "wechat-s3cret&x"
MAIL_PASSWORD = "mail-pa55word"

SWITCH = {"ip": "127.0.0.1", "name": "sw1", "type": "Linux", "community": "public", "online": True}
ETH0 = {"id": "127.0.0.1:3", "index": 3, "name": "eth0", "descr": "eth0", "device_ip": "127.0.0.1",
        "admin_status": 1}


@pytest.fixture
def certs():
    d = tempfile.mkdtemp(prefix="xelb-notify-ca-")
    script = (
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=xelb-test-ca -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf")
    subprocess.run(script, shell=True, cwd=d, check=True, capture_output=True)
    yield {"ca": os.path.join(d, "ca.pem"), "cert": os.path.join(d, "server.pem"), "key": os.path.join(d, "server.key")}
    shutil.rmtree(d, ignore_errors=True)


class Peer:
    """A peer script from tests/fault/peers inside the namespace; its JSON event lines are
    collected by a reader thread."""

    def __init__(self, ns, script, args):
        self.events = []
        self.process = ns.popen(["/usr/bin/python3", os.path.join(PEERS, script), *args],
                                stdout=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port = wait_until(lambda: next((e["port"] for e in self.events if e["event"] == "ready"), None),
                               timeout=20, what=f"{script} to listen")

    def _read(self):
        for line in self.process.stdout:
            self.events.append(json.loads(line))

    def of(self, kind):
        return [e for e in list(self.events) if e["event"] == kind]

    def stop(self):
        stop(self.process)


def write_notification_settings(home, smtp_port):
    home.sql("\n".join([
        'CREATE TABLE "mail_servers" ("id" integer primary key autoincrement, "smtp" varchar(255), '
        '"port" integer, "email" varchar(255), "password" varchar(255));',
        f"INSERT INTO mail_servers VALUES (1, '127.0.0.1', {smtp_port}, 'alarm@xelb.test', '{MAIL_PASSWORD}');",
        'CREATE TABLE "wechat_servers" ("id" integer primary key autoincrement, "corp_id" varchar(255), '
        '"corp_secret" varchar(255), "agent_id" integer);',
        f"INSERT INTO wechat_servers VALUES (1, 'corp-1', '{SECRET}', 1000002);",
        'CREATE TABLE "alarm_noti_users" ("id" varchar(255), "service" integer, PRIMARY KEY ("id"));',
        "INSERT INTO alarm_noti_users VALUES ('ops1@x.test', 1), ('zhang', 2), ('ops2@x.test', 1);",
    ]))


def test_a_new_alarm_is_mailed_and_sent_to_work_wechat(certs):
    with Namespace() as ns:
        smtp = Peer(ns, "smtp_peer.py", ["--cert", certs["cert"], "--key", certs["key"],
                                         "--user", "alarm@xelb.test", "--password", MAIL_PASSWORD])
        wechat = Peer(ns, "wechat_peer.py", ["--cert", certs["cert"], "--key", certs["key"],
                                             "--corpid", "corp-1", "--secret", SECRET])
        home = Home()
        server = None
        try:
            write_inventory(home, [SWITCH], [ETH0])
            write_notification_settings(home, smtp.port)
            home.write_conf("[Default]\n" + QUIET + f"NotifyCAFile = {certs['ca']}\n"
                            f"WechatAPIBase = https://127.0.0.1:{wechat.port}\n")
            server = Server(home, ns)
            server.wait_for_log(r"Alarm email notify users:\[ops1@x.test ops2@x.test\] ,err:<nil>")
            wait_trap_port(ns)

            snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
            display = wait_alarm(home, "LinkDown_127.0.0.1:3")["display_name"]

            [mail] = wait_until(lambda: smtp.of("message"), timeout=20, what="the alarm e-mail")
            assert mail["rcpt_tos"] == ["ops1@x.test", "ops2@x.test"]
            assert mail["tls"] and mail["auth"] == "alarm@xelb.test"
            assert mail["subject"] == display
            assert mail["body"] == f"{display}<br>eth0<br>"
            assert 'From: "Reporter" <alarm@xelb.test>' in mail["data"]

            sends = wait_until(lambda: [e for e in wechat.of("request") if e["method"] == "POST"], timeout=20,
                               what="the Work WeChat message")
            gets = [e for e in wechat.of("request") if e["method"] == "GET"]
            assert len(gets) == 1 and gets[0]["query"]["corpsecret"] == SECRET
            body = json.loads(sends[0]["body"])
            assert body == {"touser": "zhang", "msgtype": "text", "agentid": 1000002,
                            "text": {"content": f"{display}<Br><Br>eth0"}, "safe": 0}
            assert SECRET not in server.log() and MAIL_PASSWORD not in server.log()
        finally:
            if server:
                server.stop()
            smtp.stop()
            wechat.stop()
            home.cleanup()


def test_an_acknowledged_alarm_is_not_notified_again_and_a_new_raise_is(certs):
    """An acknowledged alarm stays active, so its repeated traps send nothing; once it has ended,
    the next raise of the same ID is a new alarm, unacknowledged and notified. The mails arrive in
    the order the alarms were queued: when the second one is there, a mail for the repeat would
    have come before it."""
    link_down = (".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
    with Namespace() as ns:
        smtp = Peer(ns, "smtp_peer.py", ["--cert", certs["cert"], "--key", certs["key"],
                                         "--user", "alarm@xelb.test", "--password", MAIL_PASSWORD])
        home = Home()
        server = api = None
        try:
            write_inventory(home, [SWITCH], [ETH0])
            write_notification_settings(home, smtp.port)
            home.write_conf("[Default]\n" + QUIET + f"NotifyCAFile = {certs['ca']}\n"
                            "RootInitialPasswd = notify-ack-password\n")
            server = Server(home, ns)
            wait_trap_port(ns)
            api = ApiClient(ns).login("notify-ack-password")

            snmptrap(ns, "", *link_down)
            wait_alarm(home, "LinkDown_127.0.0.1:3")
            wait_until(lambda: smtp.of("message"), timeout=20, what="the first alarm e-mail")
            reply = api.post("/alarm/ack", id="LinkDown_127.0.0.1:3", note="cable work")
            assert reply["code"] == 0 and reply["data"]["acked"] is True
            for counter in (2, 3):
                snmptrap(ns, "", *link_down)
                wait_alarm(home, "LinkDown_127.0.0.1:3", lambda row, n=counter: row["counter"] == n)
            assert alarms(home)["LinkDown_127.0.0.1:3"]["acked"] == 1

            snmptrap(ns, "", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3")
            wait_until(lambda: cleared(home), what="the clear")
            assert cleared(home)[0]["acked"] == 1, "the archive keeps the acknowledgement"
            snmptrap(ns, "", *link_down)
            row = wait_alarm(home, "LinkDown_127.0.0.1:3")
            assert (row["acked"], row["ack_user"], row["counter"]) == (0, "", 1)
            mails = wait_until(lambda: len(smtp.of("message")) >= 2 and smtp.of("message"), timeout=20,
                               what="the e-mail of the new raise")
            assert len(mails) == 2
        finally:
            if api:
                api.close()
            if server:
                server.stop()
            smtp.stop()
            home.cleanup()
