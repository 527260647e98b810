"""Start-up of the store with the real binary: seeding a fresh database without failures logged
for the tables not created yet, and exit status 2 when the database cannot be opened."""
import os
import subprocess

from fault_support import snmptrap, wait_trap_port, write_inventory
from harness import BINARY, Home, Server, wait_until


def test_a_db_that_is_a_file_ends_start_with_status_2(home):
    with open(os.path.join(home.path, "db"), "w") as f:
        f.write("not a directory")
    env = dict(os.environ, XELBHome=home.path, HOME=home.path)
    result = subprocess.run([BINARY, "start"], env=env, cwd=home.path, capture_output=True, text=True, timeout=30)
    assert result.returncode == 2, result.stderr
    assert "unable to open database file" in result.stderr


def test_a_file_that_is_not_a_database_ends_start_with_status_2(home):
    os.makedirs(os.path.join(home.path, "db"))
    with open(home.db, "wb") as f:
        f.write(b"x" * 4096)
    env = dict(os.environ, XELBHome=home.path, HOME=home.path)
    result = subprocess.run([BINARY, "start"], env=env, cwd=home.path, capture_output=True, text=True, timeout=30)
    assert result.returncode == 2, result.stderr
    assert "file is not a database" in result.stderr


def _seeded(home):
    if not os.path.exists(home.db):
        return None
    try:
        topos = home.sql('SELECT id, name FROM "topos"')
        groups = home.sql('SELECT id, name, type FROM "groups" ORDER BY id')
    except subprocess.CalledProcessError:
        return None  # tables not created yet
    return (groups, topos) if topos and len(groups) == 2 else None


def test_start_seeds_a_fresh_database(namespace):
    home = Home()
    server = None
    try:
        server = Server(home, namespace)
        groups, topos = wait_until(lambda: _seeded(home), timeout=20, what="the seeded database")
        assert groups == [["NMS 服务器_1", "NMS 服务器", "1"], ["NMS 服务器_2", "NMS 服务器", "2"]]
        assert topos == [["default", "全拓扑"]]
        assert server.process.poll() is None, server.log()

        # A fresh store reads many tables that nothing has written yet (devices, users, alarms,
        # the notification settings): they are empty, and no failure is logged for them.
        for line in ("Web server will start on port", "Alarm email notify will start",
                     "Alarm wechat notify will start", "Trap Receiver 0.0.0.0:1162 running"):
            server.wait_for_log(line)
        # Nor for the recipients, read at every new alarm. The second trap is handled after the
        # first one's notification has read them.
        write_inventory(home, [{"ip": "127.0.0.1", "name": "sw1"}])
        wait_trap_port(namespace)
        snmptrap(namespace, "", ".1.3.6.1.6.3.1.1.5.1")
        server.wait_for_log("Notify alarm: ")
        snmptrap(namespace, "", ".1.3.6.1.6.3.1.1.5.1")
        server.wait_for_log("Update Alarm: CordStart_127.0.0.1")
        assert "Store statement failed" not in server.log()
    finally:
        if server:
            server.stop()
        home.cleanup()
