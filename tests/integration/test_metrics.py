"""The health check and the metrics page of the real binary in a namespace of the test's own:
both answer without a session, the metrics text passes a strict exposition-format check, and the
counters move after real traps (snmptrap), an alarm raised and cleared, and HTTP requests."""
import pytest

import harness
import inventory_api_support
import prom_text
import trap_bytes
from fault_support import send_from, send_many_from, wait_trap_port, write_inventory

CONF = """[security]
WebSessionKey = metrics test key
RootInitialPasswd = metrics-root
[schedules]
DeviceOfflineDetectServiceCron = @every 1s
"""
COLD_START = ".1.3.6.1.6.3.1.1.5.1"
# The log's bound on unknown-trap lines of one device per minute.
UNKNOWN_TRAP_LINES = 10
SWITCH = {"ip": "127.0.0.1", "name": "sw1", "type": "Linux", "community": "public", "online": True,
          "monitor": False}


@pytest.fixture
def server(namespace, home):
    home.write_conf(CONF)
    write_inventory(home, [SWITCH])
    srv = harness.Server(home, namespace)
    srv.wait_for_log(r"Web server will start on port :8000")
    wait_trap_port(namespace)
    client = inventory_api_support.ApiClient(namespace)
    harness.wait_until(client.answers, what="the web server to answer")
    yield srv, client
    client.close()
    srv.stop()


def metrics(client):
    reply = client.request("GET", "/metrics")
    assert reply.status == 200, reply.status
    assert reply.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    return prom_text.parse(reply.body.decode())


def trap(namespace, *argv):
    namespace.run(["snmptrap", "-On", "-c", "public", *argv], capture_output=True)


def moved(client, name, at_least, **labels):
    """Waits until a sample reaches `at_least`; returns the last families read."""
    def reached():
        families = metrics(client)
        return families if prom_text.value(families, name, **labels) >= at_least else None
    return harness.wait_until(reached, timeout=15, what=f"{name}{labels} >= {at_least}")


def test_health_and_metrics_need_no_session(server):
    _, client = server
    healthy = client.request("GET", "/-/healthy")
    assert healthy.status == 200 and "Set-Cookie" not in healthy.headers
    assert client.request("HEAD", "/-/healthy").status == 200
    families = metrics(client)
    for name in ("xelb_traps_received_total", "xelb_traps_malformed_total", "xelb_traps_unknown_oid_total",
                 "xelb_traps_unknown_sender_total", "xelb_alarms_active", "xelb_alarms_raised_total",
                 "xelb_alarms_cleared_total", "xelb_snmp_requests_total", "xelb_snmp_timeouts_total",
                 "xelb_snmp_errors_total", "xelb_service_runs_total", "xelb_service_last_run_duration_seconds",
                 "xelb_notification_queue_length", "xelb_notifications_sent_total",
                 "xelb_notifications_failed_total", "xelb_http_responses_total", "xelb_remote_write_queue_length",
                 "xelb_remote_write_samples_sent_total", "xelb_remote_write_samples_dropped_total",
                 "xelb_remote_write_failed_attempts_total"):
        assert name in families, name
    # Specified routes are unchanged: /api stays behind the login.
    assert client.request("GET", "/api/device/all").status == 307


def test_counters_move_after_traps_alarms_and_requests(server, namespace):
    srv, client = server
    before = metrics(client)
    assert prom_text.value(before, "xelb_alarms_active", level="device") == 0

    # A coldStart from a device of the inventory raises an alarm.
    trap(namespace, "-v", "2c", "127.0.0.1:1162", "", COLD_START)
    after = moved(client, "xelb_alarms_raised_total", 1)
    assert prom_text.value(after, "xelb_traps_received_total") >= 1
    assert prom_text.value(after, "xelb_alarms_active", level="device") == 1

    # A trap OID the server does not handle, a trap from an address outside the inventory, and
    # a datagram that is no SNMP message.
    trap(namespace, "-v", "2c", "127.0.0.1:1162", "", ".1.3.6.1.4.1.99999.0.1")
    moved(client, "xelb_traps_unknown_oid_total", 1)
    send_from(namespace, "127.0.0.2", trap_bytes.link_down(3))
    moved(client, "xelb_traps_unknown_sender_total", 1)
    send_from(namespace, "127.0.0.1", b"not snmp")
    families = moved(client, "xelb_traps_malformed_total", 1)
    assert prom_text.value(families, "xelb_traps_received_total") == 4

    # Clearing the alarm through the API (behind the login) counts as cleared.
    client.login("metrics-root")
    alarm_ids = list(client.get("/alarm/getAllAlarm")["data"])
    assert len(alarm_ids) == 1
    client.request("POST", "/api/alarm/delete", form={"ids[]": alarm_ids[0]})
    families = moved(client, "xelb_alarms_cleared_total", 1)
    assert prom_text.value(families, "xelb_alarms_active", level="device") == 0

    # An SNMP test of an address where no agent answers: one request, timed out.
    requests = prom_text.value(metrics(client), "xelb_snmp_requests_total")
    assert client.post("/device/snmpPing", ip="127.0.0.3", community="public")["code"] == 1
    families = metrics(client)
    assert prom_text.value(families, "xelb_snmp_requests_total") == requests + 1
    assert prom_text.value(families, "xelb_snmp_timeouts_total") >= 1

    # Offline detection runs every second and its runs are timed.
    families = moved(client, "xelb_service_runs_total", 2, service="offline_detection")
    assert prom_text.value(families, "xelb_service_last_run_duration_seconds", service="offline_detection") > 0

    # Replies by status class, the 307 of the login filter among them.
    assert prom_text.value(families, "xelb_http_responses_total", code="2xx") >= 5
    assert prom_text.value(families, "xelb_http_responses_total", code="3xx") == 0
    client.cookie = None
    assert client.request("GET", "/api/device/all").status == 307
    moved(client, "xelb_http_responses_total", 1, code="3xx")
    text = client.request("GET", "/metrics").body.decode()
    # Counts only: nothing of the traps' senders or the accounts.
    for secret in ("127.0.0", "metrics-root", "root", "public"):
        assert secret not in text, secret


@pytest.mark.parametrize("text", [
    "# HELP a_total x\n# TYPE a_total counter\na_total 1",                          # no final line feed
    "# TYPE a_total counter\na_total 1\n",                                            # no HELP
    "# HELP a x\n# TYPE a counter\na 1\n",                                            # counter without _total
    "# HELP a x\n# TYPE a gauge\na{l=\"1\",l=\"2\"} 1\n",                             # label twice
    "# HELP a x\n# TYPE a gauge\na{l=\"\\x\"} 1\n",                                   # bad escape
    "# HELP a x\n# TYPE a gauge\na one\n",                                            # value no float
    "# HELP a x\na 1\n# TYPE a gauge\n",                                              # TYPE after samples
    "# HELP a x\n# TYPE a gauge\na{l=\"1\"} 1\n# HELP b x\n# TYPE b gauge\nb 1\na{l=\"2\"} 1\n",  # split
    "# HELP a x\n# TYPE a gauge\na 1\na 2\n",                                         # repeated series
])
def test_the_format_checker_refuses(text):
    with pytest.raises(prom_text.FormatError):
        prom_text.parse(text)


def test_a_trap_flood_is_counted_whole_and_logged_within_bounds(server, namespace):
    srv, client = server
    enterprise = ".1.3.6.1.4.1.99999.0.1"
    # One datagram with a binding map far longer than a log line may show, then many small ones.
    big = trap_bytes.v2_trap(enterprise, [(f".1.3.6.1.4.1.99999.1.{i}", trap_bytes.tlv(0x04, b"v" * 40))
                                          for i in range(60)])
    assert len(big) < 4096  # one datagram the receiver reads whole
    send_from(namespace, "127.0.0.1", big)
    moved(client, "xelb_traps_unknown_oid_total", 1)
    sent = 1
    for _ in range(3):
        send_many_from(namespace, "127.0.0.1", [trap_bytes.v2_trap(enterprise, request_id=sent + i) for i in range(100)])
        sent += 100
        families = moved(client, "xelb_traps_unknown_oid_total", sent)
    assert prom_text.value(families, "xelb_traps_unknown_oid_total") == sent
    assert prom_text.value(families, "xelb_traps_received_total") == sent

    log = srv.log()
    lines = [line for line in log.splitlines() if "Unkonw TrapOID: " + enterprise in line]
    # Each minute that passed (none, on any sane machine) opens a window of its own with its count line.
    windows = 1 + log.count(" unknown traps from 127.0.0.1 not logged in the last minute")
    assert UNKNOWN_TRAP_LINES <= len(lines) <= UNKNOWN_TRAP_LINES * windows, len(lines)
    first = lines[0]
    assert "... [cut at " in first and ", 62 bindings in all]" in first, first[-200:]
    assert len(first) < 1200, len(first)
    # The server still answers.
    assert client.request("GET", "/-/healthy").status == 200
