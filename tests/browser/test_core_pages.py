"""The home, device, port and alarm pages and the login page in Chromium, against the real binary
and a real snmpd in a namespace of the test's own: logging in and out, adding and synchronising a
device, switching a port to monitored and setting its threshold, a trap's alarm cleared from the
alarm list, and every page drawn without errors or requests to another host."""
import pytest

from browser_support import run_script
from fault_support import wait_trap_port
from harness import Agent, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient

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
