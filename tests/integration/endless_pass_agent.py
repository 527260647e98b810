#!/usr/bin/python3
"""A hostile BGP4-MIB subtree for snmpd's pass_persist: bgpLocalAs.0 is 65001, and the peer
table's column bgpPeerLocalAddr never ends: every get-next inside it answers the next row, so a
walk of it gets ever new rows, as from an agent that keeps answering.

Protocol as in bgp_pass_agent.py: "PING" is answered "PONG"; "get" or "getnext" followed by an
OID line is answered with the OID, type and value lines, or "NONE".
"""
import sys

BGP = ".1.3.6.1.2.1.15"
LOCAL_AS = (2, 0)
COLUMN = (3, 1, 5)  # bgpPeerLocalAddr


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


def answer(sub, kind, value):
    return [BGP + "." + ".".join(str(n) for n in sub), kind, str(value)]


def lookup(next_one, oid):
    asked = suffix(oid)
    if asked is None:
        return None
    if not next_one:
        return answer(LOCAL_AS, "integer", 65001) if asked == LOCAL_AS else None
    if asked < LOCAL_AS:
        return answer(LOCAL_AS, "integer", 65001)
    if asked < COLUMN + (1,):
        return answer(COLUMN + (1,), "ipaddress", "127.0.0.1")
    if asked[:len(COLUMN)] == COLUMN:
        row = asked[len(COLUMN)] if len(asked) > len(COLUMN) else 0
        return answer(COLUMN + (row + 1,), "ipaddress", "127.0.0.1")
    return None


def main():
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


if __name__ == "__main__":
    main()
