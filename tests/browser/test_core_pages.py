"""The home, device, port and alarm pages and the login page in Chromium, against the real binary
and a real snmpd in a namespace of the test's own: logging in and out, adding and synchronising a
device, switching a port to monitored and setting its threshold, a trap's alarm cleared from the
alarm list, every page drawn without errors or requests to another host; root's initial password
prompted for and changed, another user's set by root, and forms of a page on another port that
change nothing; a port's traffic history over the ranges of the traffic dialog; the page of a
device and the links that reach it."""
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from browser_support import run_script
from fault_support import wait_trap_port
from harness import Agent, Home, Namespace, Server, stop, wait_until
from inventory_api_support import ApiClient, rows

PASSWORD = "browser-core-test-password"


@pytest.fixture(scope="module")
def setup():
    with Namespace() as ns:
        # Interfaces of the agent besides lo: uplink0 up (its peer is up), spare0 down (its peer is).
        ns.ip_batch(["link add uplink0 type veth peer name uplink1", "link set uplink0 up", "link set uplink1 up",
                     "link add spare0 type veth peer name spare1", "link set spare0 up"])
        agent = Agent(ns, address="udp:0.0.0.0:161")
        home = Home("[Default]\n"
                    f"RootInitialPasswd = {PASSWORD}\n"
                    "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                    "PortStatusDetectServiceCron = 0 0 0 1 1 *\n"
                    # Polled often, so that a monitored port has today's samples within seconds.
                    "TrafficPollingServiceCron = */3 * * * * *\n")
        server = Server(home, ns)
        try:
            server.wait_for_log("Web server will start")
            wait_trap_port(ns)
            api = ApiClient(ns)
            try:
                wait_until(api.answers, timeout=20, what="the web server")
            finally:
                api.close()
            ns.xelb_home = home  # for tests that write files of the server
            yield ns
        finally:
            server.stop()
            agent.stop()
            home.cleanup()


def test_login_and_logout(setup):
    run_script(setup, "login_flow.mjs", PASSWORD)


def test_device_synchronised_and_port_monitored(setup):
    run_script(setup, "inventory_flow.mjs", PASSWORD)


def test_trap_alarm_cleared_from_the_list(setup):
    run_script(setup, "alarm_flow.mjs", PASSWORD)


def test_every_page_draws_its_data(setup):
    run_script(setup, "core_pages.mjs", PASSWORD)


def test_device_page_and_the_links_to_it(setup):
    run_script(setup, "device_page.mjs", PASSWORD)


ATTACKER_PORT = 8001
# Pages of another origin on the same host: each submits its form to the server when it loads.
ATTACKER_PAGES = {
    "add-group.html": ("/api/group/add", '<input name="name" value="csrf-attack"><input name="type" value="1">'),
    "logout.html": ("/api/user/logout", ""),
}


def _attacker_site():
    directory = tempfile.mkdtemp(prefix="xelb-attacker-")
    for file, (path, inputs) in ATTACKER_PAGES.items():
        with open(os.path.join(directory, file), "w") as page:
            page.write('<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">'
                       f'<title>{file}</title></head><body onload="document.forms[0].submit()">'
                       f'<form method="POST" action="http://127.0.0.1:8000{path}">{inputs}</form></body></html>')
    return directory


def test_password_prompt_dialogs_and_cross_site_forms(setup):
    new_password, operator, operator_password = "browser-changed-password", "operator1", "set-by-root-1"
    site = _attacker_site()
    attacker = setup.popen(["/usr/bin/python3", "-m", "http.server", str(ATTACKER_PORT), "--bind", "127.0.0.1",
                            "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    api = ApiClient(setup)
    try:
        probe = ApiClient(setup, port=ATTACKER_PORT)
        try:
            wait_until(lambda: _serves(probe), what="the attacker's page server")
        finally:
            probe.close()
        run_script(setup, "password_csrf.mjs", PASSWORD, env={
            "XELB_ATTACKER_URL": f"http://127.0.0.1:{ATTACKER_PORT}", "XELB_NEW_PASSWORD": new_password,
            "XELB_OPERATOR": operator, "XELB_OPERATOR_PASSWORD": operator_password})
        # The passwords the pages set are the ones that log in.
        assert api.get("/user/login", name=operator, passwd=operator_password)["code"] == 0
        api.cookie = None
        api.login(new_password)
    finally:
        # The other tests of this module log in with the initial password.
        if api.cookie:
            api.post("/user/passwd", old=new_password, new=PASSWORD)
            api.post("/user/delete", name=operator)
        api.close()
        stop(attacker)
        shutil.rmtree(site, ignore_errors=True)


def _serves(client):
    try:
        return client.request("GET", "/add-group.html", timeout=2).status == 200
    except OSError:
        return False


def fill_history(home, port):
    """Eight days of 5-minute points up to now, written with the server's own store: in 1 Mbit/s
    with peaks of 5 Mbit/s 6 hours ago and 9 Mbit/s 3 days ago, out 2 Mbit/s."""
    step = 300
    now = int(time.time()) // step * step
    lines = []
    for at in range(now - 8 * 86400, now + 1, step):
        rate_in = {now - 6 * 3600: 5000000, now - 3 * 86400: 9000000}.get(at, 1000000)
        lines.append(f"{at} {rate_in} 2000000")
    tool = os.path.join(os.path.dirname(os.environ["XELB_BINARY"]), "tests", "xelb_history_fill")
    subprocess.run([tool, home.path, port, str(step)], input="\n".join(lines), text=True, check=True,
                   capture_output=True)


def test_port_history_over_the_ranges_of_the_traffic_dialog(setup):
    home = setup.xelb_home
    # A port of the server's own address (read at start-up) that is down and not polled.
    found = wait_until(lambda: rows(home, "SELECT id, monitor FROM ports WHERE id LIKE '127.0.0.1:%' AND name = 'spare0'"),
                       timeout=60, what="the ports of the server's own address")
    port = found[0]["id"]
    assert not found[0]["monitor"], found
    fill_history(home, port)
    run_script(setup, "history_page.mjs", PASSWORD, env={"XELB_HISTORY_PORT": port})
