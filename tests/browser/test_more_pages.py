"""The group, user, help, topology, BGP, map and notification pages in Chromium, against the real
binary and a real snmpd in a namespace of the test's own. The agent answers for the server's own
address (127.0.0.1) with a BGP peer table and a Location of coordinates, so the start-up
synchronisation gives the pages a device, its peers and a place on the map."""
import os

import pytest

from browser_support import run_script
from harness import Agent, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient, rows

PASSWORD = "browser-more-test-password"
HERE = os.path.dirname(os.path.abspath(__file__))
BGP_AGENT = os.path.join(HERE, "..", "integration", "bgp_pass_agent.py")
SECRET = "smtp-secret-never-shown"


@pytest.fixture(scope="module")
def setup():
    with Namespace() as ns:
        agent = Agent(ns, extra=[f"pass .1.3.6.1.2.1.15 {BGP_AGENT}", "sysLocation 31.2304,121.4737"])
        home = Home("[Default]\n"
                    f"RootInitialPasswd = {PASSWORD}\n"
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
            yield ns, home, server
        finally:
            api.close()
            server.stop()
            agent.stop()
            home.cleanup()


def test_groups_and_users(setup):
    ns, home, _ = setup
    run_script(ns, "groups_users.mjs", PASSWORD)
    # The accounts the pages made and removed, as the database holds them.
    users = {row["name"]: row for row in rows(home, "SELECT name, role, email, passwd FROM users")}
    assert set(users) == {"root", "oper1"}
    assert users["oper1"]["role"] == "Oper" and users["oper1"]["passwd"].startswith("$argon2id$")
    assert rows(home, "SELECT id FROM groups WHERE name = 'Core switches'") == []


def test_topologies_and_map(setup):
    ns, home, _ = setup
    run_script(ns, "topologies.mjs", PASSWORD)
    assert rows(home, "SELECT positions FROM topos WHERE id = 'default'")[0]["positions"].startswith("{")


def test_notification_settings_and_help(setup):
    ns, home, server = setup
    run_script(ns, "noti_help.mjs", PASSWORD, env={"XELB_SMTP_SECRET": SECRET})
    assert rows(home, "SELECT smtp, port, email, password FROM mail_servers") == [
        {"smtp": "127.0.0.1", "port": 2525, "email": "alarms@example.test", "password": SECRET}]
    assert rows(home, "SELECT corp_id, agent_id FROM wechat_servers") == [{"corp_id": "corp-77", "agent_id": 1000002}]
    assert SECRET not in server.log()
