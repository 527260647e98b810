"""Helpers of the fault management tests: the inventory written with the sqlite3 tool before
the server starts, traps sent with net-snmp's tools or from a chosen loopback address, and
waits on the alarm tables."""
import hashlib
import subprocess

from harness import wait_until

ZERO_TIME = "0001-01-01 00:00:00+00:00"

# The columns of the two inventory tables, as the store declares them.
DEVICE_COLUMNS = [
    ("ip", "varchar(255)"), ("type", "varchar(255)"), ("vendor", "varchar(255)"), ("o_id", "varchar(255)"),
    ("desc", "varchar(255)"), ("status", "varchar(255)"), ("create_time", "datetime"), ("sync_time", "datetime"),
    ("up_time", "varchar(255)"), ("location", "varchar(255)"), ("contract", "varchar(255)"),
    ("services", "varchar(255)"), ("name", "varchar(255)"), ("community", "varchar(255)"),
    ("snmp_port", "varchar(255)"), ("group_id", "varchar(255)"), ("online", "bool"), ("image", "varchar(255)"),
    ("label", "varchar(255)"), ("monitor", "bool"), ("detect_type", "varchar(255)"), ("bgp_local_as", "integer"),
]
# The SNMPv3 credentials of a device, written only for an inventory that has a v3 device (the
# server adds them to an older table at start).
V3_DEVICE_COLUMNS = [
    ("snmp_version", "varchar(255)"), ("snmp_user", "varchar(255)"), ("auth_proto", "varchar(255)"),
    ("auth_key", "varchar(255)"), ("priv_proto", "varchar(255)"), ("priv_key", "varchar(255)"),
    ("snmp_context", "varchar(255)"),
]
PORT_COLUMNS = [
    ("index", "integer"), ("id", "varchar(255)"), ("ip", "varchar(255)"), ("mac", "varchar(255)"),
    ("name", "varchar(255)"), ("descr", "varchar(255)"), ("descr_x", "varchar(255)"), ("usefull_speed", "bigint"),
    ("speed", "bigint"), ("low_bits", "varchar(255)"), ("mtu", "integer"), ("admin_status", "integer"),
    ("oper_status", "integer"), ("create_time", "datetime"), ("sync_time", "datetime"),
    ("device_ip", "varchar(255)"), ("device_name", "varchar(255)"), ("removed", "bool"),
    ("removed_time", "datetime"), ("monitor", "bool"), ("group_id", "varchar(255)"),
]


def _zero(sql_type):
    return ZERO_TIME if sql_type == "datetime" else ("" if sql_type.startswith("varchar") else 0)


def _quote(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    return "'" + str(value).replace("'", "''") + "'"


def _insert(table, columns, values):
    names = ",".join(f'"{name}"' for name, _ in columns)
    row = ",".join(_quote(values.get(name, _zero(kind))) for name, kind in columns)
    return f'INSERT INTO "{table}" ({names}) VALUES ({row});'


def _create(table, columns, key):
    cols = ",".join(f'"{name}" {kind}' for name, kind in columns)
    return f'CREATE TABLE IF NOT EXISTS "{table}" ({cols}, PRIMARY KEY ("{key}"));'


def write_inventory(home, devices=(), ports=()):
    """Creates the devices and ports tables and inserts the given rows (dicts of column values;
    the other columns get their zero values)."""
    import os
    os.makedirs(os.path.join(home.path, "db"), exist_ok=True)
    device_columns = DEVICE_COLUMNS + (V3_DEVICE_COLUMNS if any("snmp_version" in d for d in devices) else [])
    statements = [_create("devices", device_columns, "ip"), _create("ports", PORT_COLUMNS, "id")]
    statements += [_insert("devices", device_columns, d) for d in devices]
    statements += [_insert("ports", PORT_COLUMNS, p) for p in ports]
    subprocess.run(["sqlite3", home.db], input="\n".join(statements), text=True, check=True)


def password_key(algorithm, phrase):
    """The key of a pass phrase as the USM makes it (hex): the hash of a megabyte of it repeated,
    what the server stores of a v3 device or trap user."""
    data = (phrase.encode() * (1048576 // len(phrase) + 1))[:1048576]
    return hashlib.new(algorithm, data).hexdigest()


def alarms(home):
    """Active alarms by ID: dict of column dicts (empty when the table does not exist yet)."""
    return _rows(home, "alarms")


def cleared(home):
    return list(_rows(home, "cleared_alarms").values())


def _rows(home, table):
    out = subprocess.run(["sqlite3", "-json", "-cmd", ".timeout 5000", home.db, f'SELECT * FROM "{table}"'], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        return {}
    import json
    return {row["id"]: row for row in json.loads(out.stdout)}


def wait_alarm(home, alarm_id, predicate=lambda row: True, timeout=20.0):
    def found():
        row = alarms(home).get(alarm_id)
        return row if row is not None and predicate(row) else None
    return wait_until(found, timeout=timeout, what=f"alarm {alarm_id}")


def wait_trap_port(namespace, timeout=20.0):
    """Waits until the server's trap receiver has bound UDP port 1162 in the namespace."""
    def bound():
        out = namespace.run(["ss", "-Hlun", "sport = :1162"], capture_output=True, text=True, check=False).stdout
        return ":1162" in out
    wait_until(bound, timeout=timeout, what="the trap port")


def snmptrap(namespace, *args, version="2c", source=None):
    """Sends a trap with net-snmp's snmptrap, from `source` (a local address) when given."""
    options = [f"--clientaddr={source}"] if source else []
    namespace.run(["snmptrap", "-v", version, "-c", "public", *options, "127.0.0.1:1162", *args],
                  capture_output=True)


def send_from(namespace, source_ip, datagram):
    """Sends one datagram to the trap port from `source_ip` (inside the namespace)."""
    code = ("import socket,sys\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            f"s.bind(({source_ip!r},0))\n"
            f"s.sendto(bytes.fromhex({datagram.hex()!r}),('127.0.0.1',1162))\n")
    namespace.run(["/usr/bin/python3", "-c", code])


def send_many_from(namespace, source_ip, datagrams):
    """Sends the datagrams to the trap port from `source_ip`, as fast as one socket can."""
    code = ("import socket,sys\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            f"s.bind(({source_ip!r},0))\n"
            "for line in sys.stdin:\n"
            "    s.sendto(bytes.fromhex(line.strip()),('127.0.0.1',1162))\n")
    namespace.run(["/usr/bin/python3", "-c", code], input="\n".join(d.hex() for d in datagrams), text=True)


def if_index(namespace, name):
    out = namespace.run(["ip", "-o", "link", "show", "dev", name], capture_output=True, text=True).stdout
    return int(out.split(":", 1)[0])
