"""A strict reader of the Prometheus text exposition format 0.0.4, for checking what /metrics
serves. It refuses what Prometheus would refuse and what promtool's checks flag: bad names,
label syntax or escapes, values that are no float, a TYPE after its samples, a family split in
two, repeated HELP/TYPE lines or series, counters without the _total suffix or below zero, and
families without HELP."""
import math
import re

NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL_NAME = r"[a-zA-Z_][a-zA-Z0-9_]*"
TYPES = {"counter", "gauge", "histogram", "summary", "untyped"}
SAMPLE = re.compile(rf"^({NAME})(\{{.*\}})? (\S+)( -?[0-9]+)?$")
LABEL = re.compile(rf'({LABEL_NAME})="((?:[^"\\\n]|\\[\\"n])*)"')


class FormatError(AssertionError):
    pass


def _float(text, line):
    if text in ("NaN", "+Inf", "-Inf", "Inf"):
        return float(text.replace("Inf", "inf"))
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text):
        raise FormatError(f"value is no float: {line!r}")
    return float(text)


def _labels(text, line):
    if not text:
        return ()
    inner = text[1:-1]
    labels, pos = [], 0
    while pos < len(inner):
        match = LABEL.match(inner, pos)
        if not match:
            raise FormatError(f"bad label set: {line!r}")
        labels.append((match.group(1), match.group(2)))
        pos = match.end()
        if pos < len(inner):
            if inner[pos] != ",":
                raise FormatError(f"bad label separator: {line!r}")
            pos += 1
    names = [name for name, _ in labels]
    if len(set(names)) != len(names):
        raise FormatError(f"repeated label name: {line!r}")
    return tuple(sorted(labels))


def _family_of(name, families):
    """The family a sample belongs to (histogram and summary samples carry suffixes)."""
    if name in families:
        return name
    for suffix in ("_bucket", "_count", "_sum"):
        base = name[: -len(suffix)] if name.endswith(suffix) else None
        if base and families.get(base, {}).get("type") in ("histogram", "summary"):
            return base
    return name


def parse(text):
    """Checks the text; returns {family: {"type", "help", "samples": {labels: value}}}."""
    if not text.endswith("\n"):
        raise FormatError("the text does not end with a line feed")
    families, finished, current = {}, set(), None
    for line in text[:-1].split("\n"):
        if line.startswith("#"):
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                kind, name = parts[1], parts[2]
                if not re.fullmatch(NAME, name):
                    raise FormatError(f"bad metric name: {line!r}")
                family = families.setdefault(name, {"type": None, "help": None, "samples": {}})
                if name in finished or (current not in (None, name) and family["samples"]):
                    raise FormatError(f"{kind} of a family that has ended: {line!r}")
                key = kind.lower()
                if family[key] is not None:
                    raise FormatError(f"second {kind} line: {line!r}")
                if kind == "TYPE":
                    if len(parts) != 4 or parts[3] not in TYPES:
                        raise FormatError(f"bad type: {line!r}")
                    if family["samples"]:
                        raise FormatError(f"TYPE after samples: {line!r}")
                family[key] = parts[3] if len(parts) == 4 else ""
                if current != name and current is not None:
                    finished.add(current)
                current = name
            continue  # other comments are allowed
        if not line.strip():
            raise FormatError("empty line")
        match = SAMPLE.match(line)
        if not match:
            raise FormatError(f"bad sample line: {line!r}")
        name = _family_of(match.group(1), families)
        if name in finished:
            raise FormatError(f"family {name} continues after another one: {line!r}")
        if current not in (None, name):
            finished.add(current)
        current = name
        family = families.setdefault(name, {"type": None, "help": None, "samples": {}})
        series = (match.group(1), _labels(match.group(2), line))
        if series in family["samples"]:
            raise FormatError(f"repeated series: {line!r}")
        family["samples"][series] = _float(match.group(3), line)
    for name, family in families.items():
        if family["help"] is None or family["type"] is None:
            raise FormatError(f"family {name} lacks HELP or TYPE")
        if family["type"] == "counter":
            if not name.endswith("_total"):
                raise FormatError(f"counter {name} is not named ..._total")
            if any(v < 0 or math.isnan(v) for v in family["samples"].values()):
                raise FormatError(f"counter {name} has a negative value")
    return families


def value(families, name, **labels):
    """One sample's value; 0 when the series is absent."""
    family = families.get(name)
    if family is None:
        raise KeyError(name)
    return family["samples"].get((name, tuple(sorted(labels.items()))), 0.0)
