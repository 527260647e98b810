"""The real binary while its database is locked by another connection for longer than the busy
wait, or while the database directory is read-only: during a device synchronisation, a traffic
polling run and an API write the process stays up, the failure is logged, and the next run
succeeds once the fault is gone.

Tests run as root, and root ignores permission bits; the server therefore runs without
CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so that a directory and files of mode r-x / r-- are
read-only for it as they would be for any other user. The test itself (root) can still read and
write the database with the sqlite3 tool."""
import os
import re
import stat
import subprocess
import time

import pytest

from harness import Agent, Home, Namespace, Server, wait_until
from inventory_api_support import ApiClient
from performance_support import prepare, traffic_lines

PASSWORD = "fault-test-password"
# Longer than the store's busy wait of 5 s.
LOCK_SECONDS = 7
WITHOUT_DAC = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]
FAILURE = re.compile(r"Store statement failed: (.*) \[")
QUIET = {"DeviceOfflineDetectServiceCron": "0 0 0 1 1 *", "PortStatusDetectServiceCron": "0 0 0 1 1 *",
         "RealTimePortMonitorHomePageCron": "0 0 0 1 1 *", "TrafficPollingServiceCron": "0 0 0 1 1 *"}


def conf(**settings):
    values = {**QUIET, "RootInitialPasswd": PASSWORD, **settings}
    return "[Default]\n" + "".join(f"{key} = {value}\n" for key, value in values.items())


def sql(home, statement, check=True):
    """Rows of a statement run with the sqlite3 tool; with check=False, [] when it fails (a table
    that the server has not made yet)."""
    out = subprocess.run(["sqlite3", "-cmd", ".timeout 20000", home.db, statement], check=check,
                         capture_output=True, text=True)
    return [line.split("|") for line in out.stdout.splitlines()] if out.returncode == 0 else []


class Lock:
    """Debian's sqlite3 holding BEGIN EXCLUSIVE on the database (after running `statements` in
    that transaction) until end(), which commits."""

    def __init__(self, home, statements=""):
        self.home = home
        self.process = subprocess.Popen(["sqlite3", "-cmd", ".timeout 20000", home.db], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.process.stdin.write(f"BEGIN EXCLUSIVE;\n{statements}\n")
        self.process.stdin.flush()
        wait_until(self._held, timeout=30, interval=0.1, what="the exclusive lock")

    def _held(self):
        probe = subprocess.run(["sqlite3", self.home.db, "BEGIN IMMEDIATE; ROLLBACK;"], capture_output=True,
                               text=True)
        return probe.returncode != 0 and "locked" in probe.stderr

    def end(self):
        self.process.stdin.write("COMMIT;\n.quit\n")
        self.process.stdin.close()
        assert self.process.wait(timeout=30) == 0, self.process.stderr.read()


class ReadOnly:
    """The database directory and the files in it made read-only (for a process without
    CAP_DAC_OVERRIDE), until end()."""

    def __init__(self, home):
        self.dir = os.path.dirname(home.db)
        self.modes = {}
        for path in [self.dir, *[os.path.join(self.dir, name) for name in os.listdir(self.dir)]]:
            mode = stat.S_IMODE(os.stat(path).st_mode)
            self.modes[path] = mode
            os.chmod(path, mode & ~0o222)

    def end(self):
        for path, mode in self.modes.items():
            os.chmod(path, mode)


class Unreadable:
    """The database directory closed to a process without CAP_DAC_READ_SEARCH: the database
    cannot be opened at all, until end()."""

    def __init__(self, home):
        self.dir = os.path.dirname(home.db)
        os.chmod(self.dir, 0o000)

    def end(self):
        os.chmod(self.dir, 0o755)


FAULTS = {"locked": Lock, "read-only": ReadOnly, "unreadable": Unreadable}


def failures(server):
    return FAILURE.findall(server.log())


def wait_for_new_failure(server, before, kind, timeout=30):
    """Waits for a store failure logged after the first `before` ones whose text contains `kind`."""
    wait_until(lambda: any(kind in text for text in failures(server)[before:]), timeout=timeout, interval=0.2,
               what=f"a logged store failure ({kind})")


def alive(server):
    assert server.process.poll() is None, server.log()


@pytest.fixture
def lab():
    started = []
    with Namespace() as ns:
        class Lab:
            namespace = ns
            home = None

            def agent(self, **kwargs):
                agent = Agent(ns, **kwargs)
                started.append(agent)
                return agent

            def server(self, home):
                self.home = home
                server = Server(home, namespace=ns, wrapper=WITHOUT_DAC)
                started.append(server)
                return server

        lab = Lab()
        try:
            yield lab
        finally:
            for thing in reversed(started):
                thing.stop()
            if lab.home is not None:
                lab.home.cleanup()


@pytest.mark.parametrize("fault", ["locked", "read-only"])
def test_synchronisation_survives_the_fault_and_the_next_one_writes(lab, fault):
    lab.agent()
    home = Home(conf(DeviceSyncConfig="*/2 * * * * *"))
    server = lab.server(home)
    name = lambda: sql(home, "SELECT name FROM devices WHERE ip = '127.0.0.1'", check=False)
    wait_until(lambda: name() == [["xelb-test-agent"]], timeout=30, interval=0.2, what="the first synchronisation")

    before = len(failures(server))
    # A name that only a successful synchronisation puts right again.
    stale = "UPDATE devices SET name = 'stale' WHERE ip = '127.0.0.1';"
    if fault == "locked":
        lock = Lock(home, stale)
        wait_for_new_failure(server, before, "locked")
        time.sleep(max(0.0, LOCK_SECONDS - 5))
        lock.end()
    else:
        # The stale name goes in only once the store is read-only for the server (root, the
        # test, still writes): a synchronisation that wrote between the two would otherwise
        # put the right name back before the fault began.
        read_only = ReadOnly(home)
        wait_for_new_failure(server, before, "readonly")
        sql(home, stale)
        before = len(failures(server))
        wait_for_new_failure(server, before, "readonly")
        assert name() == [["stale"]], "a synchronisation wrote to a read-only database"
        read_only.end()

    alive(server)
    wait_until(lambda: name() == [["xelb-test-agent"]], timeout=30, interval=0.2,
               what="a synchronisation after the fault")
    alive(server)


@pytest.mark.parametrize("fault", ["locked", "read-only", "unreadable"])
def test_traffic_polling_goes_on_after_the_fault(fault):
    with Namespace() as ns:
        agent, home, tx, rx = prepare(ns)
        home.write_conf(conf(TrafficPollingServiceCron="*/2 * * * * *"))
        server = Server(home, namespace=ns, wrapper=WITHOUT_DAC)
        try:
            port = f"127.0.0.1:{tx}"
            lines = lambda: [line for line in traffic_lines(home) if line.startswith(port + ",")]
            wait_until(lambda: len(lines()) >= 1, timeout=30, interval=0.2, what="a first polled sample")

            # Polling only reads the store. Runs overlap (each waits for the silent device), so
            # runs that began before the fault may still write samples during it.
            held = FAULTS[fault](home)
            try:
                if fault == "unreadable":
                    server.wait_for_log(r"Execute traffic polling error: unable to open database file", timeout=20)
                else:
                    time.sleep(LOCK_SECONDS)
            finally:
                held.end()
            alive(server)
            restored = len(server.log())
            wait_until(lambda: "Will execute traffic polling for 3 ports" in server.log()[restored:], timeout=20,
                       interval=0.2, what="a run that reads its ports after the fault")
            after = len(lines())
            wait_until(lambda: len(lines()) > after, timeout=30, interval=0.2, what="a sample after the fault")
            alive(server)
        finally:
            server.stop()
            agent.stop()
            home.cleanup()


@pytest.mark.parametrize("fault, text", [("locked", "database is locked"),
                                         ("read-only", "attempt to write a readonly database")])
def test_api_write_during_the_fault_reports_it_and_the_next_write_lands(lab, fault, text):
    home = Home(conf())
    server = lab.server(home)
    api = ApiClient(lab.namespace)
    try:
        api.login(PASSWORD)
        groups = lambda: sql(home, "SELECT id FROM groups WHERE name = 'core'", check=False)

        held = FAULTS[fault](home)
        try:
            reply = api.post("/group/add", name="core", type="1")
        finally:
            held.end()
        assert reply["code"] != 0, "a write that did not land was reported as done"
        assert text in reply["msg"]
        assert text in server.log()
        assert groups() == []
        alive(server)

        reply = api.post("/group/add", name="core", type="1")
        assert reply["code"] == 0, reply
        assert groups() == [["core_1"]]
    finally:
        api.close()


def test_device_list_fails_like_every_read_while_the_database_cannot_be_opened(lab):
    """The device list is kept between requests while the database is unchanged; the kept
    connection behind that still reads the old file when the database cannot be opened, and the
    list must then fail with the 500 of every other read, not answer from before the fault."""
    home = Home(conf())
    server = lab.server(home)
    api = ApiClient(lab.namespace)
    try:
        api.login(PASSWORD)
        assert api.post("/device/add", ip="127.0.0.5", community="public")["code"] == 0
        listed = lambda: {device["IP"] for device in api.get("/device/all")["data"]}
        assert "127.0.0.5" in listed()
        assert "127.0.0.5" in listed()  # from what was kept

        held = Unreadable(home)
        try:
            during = [api.request("GET", "/api/device/all").status for _ in range(2)]
            search = api.request("GET", "/api/device/search").status
        finally:
            held.end()
        assert search == 500
        assert during == [500, 500]
        alive(server)

        sql(home, "DELETE FROM devices WHERE ip = '127.0.0.5'")
        assert "127.0.0.5" not in listed()
    finally:
        api.close()
