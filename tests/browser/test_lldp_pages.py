"""The physical links in Chromium: the LLDP lab of the integration tests (two namespaces cabled by
a veth, lldpd and snmpd in each), the server in the first namespace. The topology shows the second
host first as a neighbour outside the inventory, which the page adds; then the cable between the
two devices, and the cable red once the far end is down."""
import pytest

from browser_support import run_script
from harness import Home, Server, wait_until
from inventory_api_support import ApiClient
from lldp_lab import ADDRESS, VETH, Lab

PASSWORD = "browser-lldp-test-password"


@pytest.fixture(scope="module")
def setup():
    home = Home("[Default]\n"
                f"RootInitialPasswd = {PASSWORD}\n"
                # The first host is the server's own device (found and synchronised at start-up),
                # so that no second node stands for it at 127.0.0.1.
                f"NMSServerIPs = {ADDRESS['a']}\n"
                "DeviceOfflineDetectServiceCron = 0 0 0 1 1 *\n"
                "PortStatusDetectServiceCron = 0 0 0 1 1 *\n"
                "TrafficPollingServiceCron = 0 0 0 1 1 *\n"
                "RealTimePortMonitorHomePageCron = 0 0 0 1 1 *\n")
    with Lab() as cabled:
        server = Server(home, cabled.ns_a)
        api = ApiClient(cabled.ns_a)
        try:
            api.login(PASSWORD)
            # Only the first host is in the inventory: the second is its neighbour outside it.
            wait_until(lambda: api.get("/topo/links", ip=ADDRESS["a"])["data"], timeout=60,
                       what="the link of the start-up synchronisation")
            yield cabled, api
        finally:
            api.close()
            server.stop()
            home.cleanup()


def test_topology_draws_the_cabling_and_the_downed_port(setup):
    cabled, api = setup
    env = {"XELB_LLDP_A": ADDRESS["a"], "XELB_LLDP_B": ADDRESS["b"]}
    run_script(cabled.ns_a, "lldp_topology.mjs", PASSWORD, env={**env, "XELB_LLDP_STAGE": "cabled"})

    # The far end down: the near end's port is down, its link stays and is drawn red.
    cabled.ns_b.run(["ip", "link", "set", VETH["b"], "down"])
    wait_until(lambda: cabled.hosts["a"].oper_status() == "2", timeout=30, interval=0.3,
               what="the first agent to report its port down")
    assert api.post("/device/sync", ip=ADDRESS["a"])["code"] == 0
    run_script(cabled.ns_a, "lldp_topology.mjs", PASSWORD, env={**env, "XELB_LLDP_STAGE": "down"})
