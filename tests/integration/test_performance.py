"""Traffic polling against the real binary and a real snmpd in a namespace of the test's own:
veth interfaces that carry traffic are polled into the daily traffic file, and a device that
never answers among the monitored ports does not stop the others."""
import os
import time

import pytest

from harness import Namespace, Server, stop
from performance_support import blast, polled, prepare


@pytest.fixture
def ns():
    with Namespace() as namespace:
        yield namespace


def test_polling_writes_rates_of_every_reachable_port(ns):
    agent, home, tx, rx = prepare(ns)
    sender = blast(ns)
    server = Server(home, ns)
    try:
        server.wait_for_log(r"Start TrafficPollingService with config: \*/10 \* \* \* \* \*")
        server.wait_for_log(r"Start HomePort Realtime monitor with config: \*/2 \* \* \* \* \*")
        by_port = polled(home, [f"127.0.0.1:{tx}", f"127.0.0.1:{rx}"])
        for samples in by_port.values():
            assert all(abs(stamp / 1e9 - time.time()) < 120 for stamp, _, _ in samples)
        assert by_port[f"127.0.0.1:{tx}"][0][2] > 100000, by_port  # bit/s out of tx
        assert by_port[f"127.0.0.1:{rx}"][0][1] > 100000, by_port  # bit/s into rx
        assert "127.0.0.10:1" not in by_port
        server.wait_for_log(r"Error on execute traffic polling of port 127\.0\.0\.10:1 device: far")
        day_dir = os.path.join(home.path, "data", "traffic", time.strftime("%Y%m%d"))
        assert oct(os.stat(day_dir).st_mode & 0o777) == "0o755"
        # The home page has not been opened: the home-page port is never read.
        assert "update realtime port traffic of:" not in server.log()
    finally:
        stop(sender)
        server.stop()
        agent.stop()
        home.cleanup()
