#!/usr/bin/python3
"""A BGP4-MIB subtree for snmpd: the local AS and a table of two peers.

With `pass`, snmpd calls it with `-g OID` (get) or `-n OID` (get-next) and reads three lines
back: the OID, the type and the value; nothing printed means no such object. With
`pass_persist` (no arguments) it stays running and answers "PING" with "PONG" and "get" or
"getnext" followed by an OID line with the same three lines, or "NONE". The persistent form is
the one to use with GetBulk: a program started per object is too slow for 50 repetitions.
"""
import sys

BGP = ".1.3.6.1.2.1.15"
LOCAL_AS = 65001
PEERS = [  # remote address, remote AS, state, negotiated version
    ("10.20.0.2", 65002, 6, 4),
    ("10.20.0.3", 65003, 1, 4),
]
LOCAL_ADDRESS = "127.0.0.1"


def objects():
    rows = [((2, 0), "integer", LOCAL_AS)]
    for remote, remote_as, state, version in PEERS:
        index = tuple(int(part) for part in remote.split("."))
        rows.append(((3, 1, 2) + index, "integer", state))
        rows.append(((3, 1, 4) + index, "integer", version))
        rows.append(((3, 1, 5) + index, "ipaddress", LOCAL_ADDRESS))
        rows.append(((3, 1, 7) + index, "ipaddress", remote))
        rows.append(((3, 1, 9) + index, "integer", remote_as))
    return sorted(rows)


def suffix(oid):
    """The part of an OID below the BGP subtree as numbers; None when it lies elsewhere."""
    if oid == BGP:
        return ()
    if not oid.startswith(BGP + "."):
        return None
    try:
        return tuple(int(part) for part in oid[len(BGP) + 1:].split(".") if part)
    except ValueError:
        return None


def lookup(next_one, oid):
    """The three answer lines for a get (or get-next) of oid, or None."""
    asked = suffix(oid)
    if asked is None:
        return None
    for sub, kind, value in objects():
        if (not next_one and sub == asked) or (next_one and sub > asked):
            return [BGP + "." + ".".join(str(n) for n in sub), kind, str(value)]
    return None


def persist():
    while True:
        command = sys.stdin.readline()
        if not command:
            return
        command = command.strip()
        if command == "PING":
            print("PONG", flush=True)
        elif command in ("get", "getnext"):
            lines = lookup(command == "getnext", sys.stdin.readline().strip())
            print("\n".join(lines) if lines else "NONE", flush=True)
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            print("not-writable", flush=True)


def main(argv):
    if len(argv) == 1:
        persist()
    elif len(argv) == 3 and argv[1] in ("-g", "-n"):
        lines = lookup(argv[1] == "-n", argv[2])
        if lines:
            print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv)
