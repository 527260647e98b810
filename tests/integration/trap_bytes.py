"""Hand-built SNMPv1/v2c notification datagrams for tests and the trap benchmark: cases that
net-snmp's tools will not send (a v2c trap without snmpTrapOID.0), senders bound to chosen
addresses, and pre-encoded blasts."""


def _length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + _length(len(body)) + body


def integer(value, tag=0x02):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True)
    return tlv(tag, body)


def unsigned(value, tag):
    body = value.to_bytes((value.bit_length() + 8) // 8 or 1, "big")
    return tlv(tag, body)


def oid(text):
    arcs = [int(a) for a in text.strip(".").split(".")]
    body = bytes([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"
SNMP_TRAP_OID = ".1.3.6.1.6.3.1.1.4.1.0"
LINK_DOWN = ".1.3.6.1.6.3.1.1.5.3"
LINK_UP = ".1.3.6.1.6.3.1.1.5.4"
COLD_START = ".1.3.6.1.6.3.1.1.5.1"
WARM_START = ".1.3.6.1.6.3.1.1.5.2"
IF_INDEX = ".1.3.6.1.2.1.2.2.1.1"


def v2_notification(bindings, pdu=0xA7, community="public", request_id=1):
    """bindings: list of (oid text, encoded value)."""
    varbinds = tlv(0x30, b"".join(tlv(0x30, oid(name) + value) for name, value in bindings))
    body = integer(request_id) + integer(0) + integer(0) + varbinds
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + tlv(pdu, body))


def v2_trap(trap_oid=None, extra=(), uptime=1234, request_id=1):
    bindings = [(SYS_UPTIME, unsigned(uptime, 0x43))]
    if trap_oid is not None:
        bindings.append((SNMP_TRAP_OID, oid(trap_oid)))
    return v2_notification(bindings + list(extra), request_id=request_id)


def link_down(if_index, request_id=1):
    return v2_trap(LINK_DOWN, [(f"{IF_INDEX}.{if_index}", integer(if_index))], request_id=request_id)


def odd_bindings(prefix=".1.3.6.1.4.1.2021.99"):
    """Bindings of types that no reader of the server takes, as some agents send them: an
    NsapAddress, an INTEGER of nine bytes (2^64), an OID value with an arc over 32 bits, and
    net-snmp's float (an Opaque)."""
    return [(prefix + ".1", tlv(0x45, bytes.fromhex("470005800005"))),
            (prefix + ".2", tlv(0x02, (1 << 64).to_bytes(9, "big"))),
            (prefix + ".3", oid(".1.3.6.1.4.1.4294967296")),
            (prefix + ".4", bytes.fromhex("44079f78043fc00000"))]
