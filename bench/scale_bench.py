#!/usr/bin/python3
"""Benchmark: the real binary against many simulated devices of xelb_scale_agent in a network
namespace of its own (needs root and a build with -DXELB_BUILD_BENCH=ON). Each run starts a
server on a fresh home whose inventory is written with the sqlite3 tool, lets one scheduled run
of the service fire, and reads how long it took from the server's /metrics page
(xelb_service_last_run_duration_seconds), the CPU seconds it used, the peak resident memory
(VmHWM) and the most threads seen (sampled every 0.2 s).

    bench/scale_bench.py <build dir> sync|offline|polling|schedule|schedule-snmpd [--quick]

sync      10,000 devices x 48 interfaces: one synchronisation run, beside the floor (the same
          exchanges pre-encoded and sent by xelb_scale_floor_bench) and the floor of its database
          work (xelb_store_floor_bench); with the CPU seconds of the agent in both runs.
offline   10,000 devices, every tenth silent: one offline-detection run.
polling   10,000 devices x 10 monitored ports: the second of two traffic polling runs three
          minutes apart (the first only takes baselines), beside the floor (one pre-encoded
          GetRequest per device).
schedule  1,000 devices x 21 interfaces, DeviceSyncConfig every two minutes for ten minutes
          (three with --quick): peak RSS, most threads, runs and their durations, ports stored,
          devices skipped because their previous synchronisation was still going on.
schedule-snmpd
          the same with Debian's snmpd answering for all 1,000 addresses (lo and 10 veth pairs:
          21 interfaces), and the stored values checked against what snmpd answers.
"""
import json
import os
import re
import resource
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
if __name__ == "__main__" and len(sys.argv) > 1:  # the harness reads the binary's path when imported
    os.environ.setdefault("XELB_BINARY", os.path.join(os.path.abspath(sys.argv[1]), "xelb"))
import fault_support  # noqa: E402
from harness import Agent, Home, Namespace, ScaleAgent, Server, wait_until  # noqa: E402

NEVER = "0 0 0 1 1 *"
QUIET = {"DeviceSyncConfig": "", "DeviceOfflineDetectServiceCron": NEVER, "PortStatusDetectServiceCron": NEVER,
         "TrafficPollingServiceCron": NEVER, "RealTimePortMonitorHomePageCron": NEVER}
FIRST = "127.1.0.1"
FLOOR_THREADS = 4


def conf(**settings):
    values = {**QUIET, "WebSessionKey": os.urandom(24).hex(), "RootInitialPasswd": "bench-root-password",
              **settings}
    return "[Default]\n" + "".join(f"{key} = {value}\n" for key, value in values.items())


def address(index):
    base = (127 << 24) + (1 << 16) + 1 + index
    return ".".join(str((base >> shift) & 255) for shift in (24, 16, 8, 0))


def inventory(home, devices, monitored_per_device=0):
    """`devices` simulated devices (online, monitored, community public) and, when asked, their
    first ports as monitored ports, written in one transaction."""
    rows = [{"ip": address(i), "name": f"sim{i + 1}", "community": "public", "online": True, "monitor": True,
             "type": "Linux", "o_id": ".1.3.6.1.4.1.8072.3.2.10"} for i in range(devices)]
    ports = [{"id": f"{d['ip']}:{n}", "index": n, "name": f"eth{n}", "device_ip": d["ip"], "device_name": d["name"],
              "monitor": True, "admin_status": 1, "oper_status": 1}
             for d in rows for n in range(1, monitored_per_device + 1)]
    os.makedirs(os.path.join(home.path, "db"), exist_ok=True)
    statements = ["BEGIN;", fault_support._create("devices", fault_support.DEVICE_COLUMNS, "ip"),
                  fault_support._create("ports", fault_support.PORT_COLUMNS, "id")]
    statements += [fault_support._insert("devices", fault_support.DEVICE_COLUMNS, d) for d in rows]
    statements += [fault_support._insert("ports", fault_support.PORT_COLUMNS, p) for p in ports]
    subprocess.run(["sqlite3", home.db], input="\n".join(statements + ["COMMIT;"]), text=True, check=True)


def fire_at(seconds_ahead, minutes_apart=None):
    """A daily schedule (with seconds) that fires `seconds_ahead` from now, local time, and once
    more `minutes_apart` minutes later when given."""
    times = [time.localtime(time.time() + seconds_ahead)]
    if minutes_apart:
        times.append(time.localtime(time.time() + seconds_ahead + 60 * minutes_apart))
    field = lambda name: ",".join(sorted({str(getattr(t, name)) for t in times}))  # noqa: E731
    return f"{times[0].tm_sec} {field('tm_min')} {field('tm_hour')} * * *"


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Sampler:
    """The most threads and the highest RSS of a process, sampled every 0.2 s on a thread."""

    def __init__(self, pid):
        self.pid, self.threads, self.rss_kib, self._stop = pid, 0, 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                fields = status(self.pid)
                self.threads = max(self.threads, int(fields["Threads"][0]))
                self.rss_kib = max(self.rss_kib, int(fields["VmRSS"][0]))
            except (OSError, KeyError):
                return
            self._stop.wait(0.2)

    def stop(self):
        self._stop.set()
        self._thread.join()


def metrics(ns):
    out = ns.run(["curl", "-s", "-m", "10", "http://127.0.0.1:8000/metrics"], capture_output=True, text=True,
                 check=False).stdout
    runs = {m[0]: int(float(m[1])) for m in re.findall(r'xelb_service_runs_total\{service="(\w+)"\} (\S+)', out)}
    took = {m[0]: float(m[1]) for m in
            re.findall(r'xelb_service_last_run_duration_seconds\{service="(\w+)"\} (\S+)', out)}
    return runs, took


def count(home, query):
    out = subprocess.run(["sqlite3", "-cmd", ".timeout 20000", home.db, query], capture_output=True, text=True)
    return int(out.stdout.split()[0]) if out.returncode == 0 and out.stdout.strip() else None


def one_run(build, service, setting, devices, interfaces, monitored=0, agent_args=(), timeout=900,
            second_run_after=None):
    """Starts agent and server, fires the service once, or twice `second_run_after` minutes apart
    (the second run is measured: a polling run after the one that only takes baselines); the
    figures of the measured run."""
    with Namespace(prefix="xelbscale") as ns:
        agent = ScaleAgent(ns, first=FIRST, count=devices, args=["--interfaces", str(interfaces), *agent_args])
        home = Home(conf(**{setting: fire_at(25 if devices > 2000 else 12, second_run_after)}))
        server = None
        try:
            inventory(home, devices, monitored)
            server = Server(home, ns)
            wait_until(lambda: metrics(ns)[0].get(service) is not None, timeout=60, interval=0.5,
                       what="the metrics page")
            idle = status(server.process.pid)
            wait_until(lambda: metrics(ns)[0].get(service, 0) >= 1, timeout=60, interval=0.2, what="the run to start")
            sampler = Sampler(server.process.pid)
            earlier = None
            if second_run_after:
                earlier = wait_until(lambda: metrics(ns)[1].get(service), timeout=timeout, interval=0.5,
                                     what=f"the first {service} run to end")
                wait_until(lambda: metrics(ns)[0].get(service, 0) >= 2, timeout=60 * second_run_after + 60,
                           interval=0.2, what="the second run to start")
            cpu_before = cpu_seconds(server.process.pid)
            agent_cpu_before = cpu_seconds(agent.process.pid)
            took = wait_until(lambda: (lambda t: t if t is not None and t != earlier else None)(
                metrics(ns)[1].get(service)), timeout=timeout, interval=0.5, what=f"the {service} run to end")
            cpu = cpu_seconds(server.process.pid) - cpu_before
            agent_cpu = cpu_seconds(agent.process.pid) - agent_cpu_before
            sampler.stop()
            fields = status(server.process.pid)
            return {"seconds": took, "cpu_seconds": cpu, "agent_cpu_seconds": agent_cpu, "first_run_seconds": earlier,
                    "peak_rss_mib": int(fields["VmHWM"][0]) / 1024, "rss_after_mib": int(fields["VmRSS"][0]) / 1024,
                    "idle_rss_mib": int(idle["VmRSS"][0]) / 1024, "max_threads": sampler.threads,
                    "ports": count(home, "SELECT count(*) FROM ports"),
                    "offline": count(home, "SELECT count(*) FROM devices WHERE online = 0"),
                    "traffic_files": traffic_files(home), "log": log_counts(server.log())}
        finally:
            if server:
                server.stop()
            agent.stop()
            home.cleanup()


def log_counts(log):
    """How many log lines tell of failures, by kind: the figures are only worth as much as the
    work that succeeded."""
    kinds = {"request timeouts": "Request timeout", "store statements failed": "Store statement failed",
             "database locked": "database is locked", "threads not started": "failed to start a thread",
             "polling errors": "Error on execute traffic polling"}
    return {kind: log.count(text) for kind, text in kinds.items()}


def traffic_files(home):
    day = os.path.join(home.path, "data", "traffic", time.strftime("%Y%m%d"))
    return sum(len(files) for _, _, files in os.walk(day)) if os.path.isdir(day) else 0


def floor(build, mode, devices, interfaces, monitored):
    """The floor program's wall time, its own CPU seconds and the agent's CPU seconds meanwhile: the
    agent's share of the 2 cores is taken from the server's run as much as from the floor's."""
    program = os.path.join(build, "bench", "xelb_scale_floor_bench")
    with Namespace(prefix="xelbscale") as ns:
        agent = ScaleAgent(ns, first=FIRST, count=devices, args=["--interfaces", str(interfaces)])
        try:
            # The agent still runs (it is not waited for), so the children's usage is the floor's.
            children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
            agent_before = cpu_seconds(agent.process.pid)
            out = ns.run([program, mode, FIRST, str(devices), str(interfaces), str(monitored), str(FLOOR_THREADS)],
                         capture_output=True, text=True, check=True).stdout
            agent_cpu = cpu_seconds(agent.process.pid) - agent_before
            children = resource.getrusage(resource.RUSAGE_CHILDREN)
        finally:
            agent.stop()
    own_cpu = (children.ru_utime - children_before.ru_utime) + (children.ru_stime - children_before.ru_stime)
    return {"seconds": float(re.search(r"seconds ([\d.]+)", out).group(1)), "cpu_seconds": own_cpu,
            "agent_cpu_seconds": agent_cpu}


# As many as the server's synchronisation workers. One thread is slower: it waits alone for the
# fsyncs of each checkpoint of the write-ahead log, which other threads' work overlaps.
STORE_FLOOR_THREADS = 8


def store_floor(build, devices, interfaces):
    """The floor of the run's database work (xelb_store_floor_bench): {"insert"|"update": {"seconds",
    "cpu_seconds"}}."""
    out = subprocess.run([os.path.join(build, "bench", "xelb_store_floor_bench"), str(devices), str(interfaces),
                          str(STORE_FLOOR_THREADS)], capture_output=True, text=True, check=True).stdout
    values = dict(line.split() for line in out.splitlines() if line.strip())
    if values["insert_failed"] != "0" or values["update_failed"] != "0":
        raise AssertionError(f"the store floor's statements failed: {out}")
    return {p: {"seconds": float(values[f"{p}_seconds"]), "cpu_seconds": float(values[f"{p}_cpu_seconds"])}
            for p in ("insert", "update")}


def sync(build, quick=False):
    devices = 2000 if quick else 10000
    figures = one_run(build, "device_sync", "DeviceSyncConfig", devices, 48)
    exchanges = floor(build, "sync", devices, 48, 0)
    store = store_floor(build, devices, 48)
    # The measured run is the inventory's first synchronisation: its ports are inserted, so the
    # store floor's insert pass is its peer; the update pass is every later scheduled run's.
    figures.update(devices=devices, interfaces=48, floor_seconds=exchanges["seconds"],
                   floor_cpu_seconds=exchanges["cpu_seconds"], floor_agent_cpu_seconds=exchanges["agent_cpu_seconds"],
                   store_floor_seconds=store["update"]["seconds"], store_floor_cpu_seconds=store["update"]["cpu_seconds"],
                   store_floor_insert_seconds=store["insert"]["seconds"],
                   store_floor_insert_cpu_seconds=store["insert"]["cpu_seconds"],
                   store_floor_threads=STORE_FLOOR_THREADS)
    return figures


def offline(build, quick=False):
    devices = 2000 if quick else 10000
    figures = one_run(build, "offline_detection", "DeviceOfflineDetectServiceCron", devices, 48,
                      agent_args=["--silent-every", "10"])
    figures.update(devices=devices, silent=devices // 10)
    return figures


def polling(build, quick=False):
    devices = 2000 if quick else 10000
    figures = one_run(build, "traffic_polling", "TrafficPollingServiceCron", devices, 48, monitored=10,
                      second_run_after=2 if quick else 3)
    figures.update(devices=devices, monitored=devices * 10,
                   floor_seconds=floor(build, "poll", devices, 48, 10)["seconds"])
    return figures


class RunWatcher:
    """Runs of one service as the metrics page tells them, read every second on a thread: how
    many started, and the duration of each that finished (a finished run changes the last
    duration)."""

    def __init__(self, ns, service):
        self.ns, self.service, self.started, self.durations = ns, service, 0, []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        last = None
        while not self._stop.is_set():
            runs, took = metrics(self.ns)
            self.started = max(self.started, runs.get(self.service, 0))
            duration = took.get(self.service)
            if duration is not None and duration != last:
                self.durations.append(duration)
                last = duration
            self._stop.wait(1)

    def stop(self):
        self._stop.set()
        self._thread.join()


SKIPPED_SYNC = "skipped: its previous synchronisation is still in progress"
INTERFACES = 21


def scheduled_syncs(start_agent, quick, check=None):
    """1,000 devices synchronised every two minutes for ten minutes (three with `quick`) from
    the agent that `start_agent(ns)` starts: RSS, threads, runs, what was stored and the log's
    failures. The run that started last is waited for, so every run counted has ended; `check(ns,
    home)` then adds figures of its own while agent and server still run."""
    devices, minutes = 1000, (3 if quick else 10)
    with Namespace(prefix="xelbscale") as ns:
        agent = start_agent(ns)
        home = Home(conf(DeviceSyncConfig="0 */2 * * * *"))
        server = None
        try:
            inventory(home, devices)
            server = Server(home, ns)
            sampler = Sampler(server.process.pid)
            watcher = RunWatcher(ns, "device_sync")
            load_before = os.getloadavg()[0]
            time.sleep(minutes * 60)
            wait_until(lambda: len(watcher.durations) >= watcher.started, timeout=600, interval=1,
                       what="the last synchronisation run to end")
            watcher.stop()
            sampler.stop()
            fields = status(server.process.pid)
            log = server.log()
            figures = {
                "devices": devices, "interfaces": INTERFACES, "minutes": minutes, "max_threads": sampler.threads,
                "peak_rss_mib": int(fields["VmHWM"][0]) / 1024, "rss_end_mib": int(fields["VmRSS"][0]) / 1024,
                "runs": watcher.started, "run_seconds": watcher.durations,
                "last_run_seconds": watcher.durations[-1] if watcher.durations else None,
                "ports": count(home, "SELECT count(*) FROM ports"),
                "distinct_ports": count(home, "SELECT count(DISTINCT id) FROM ports"),
                # The server also synchronises its own addresses (NMSServerIPs, 127.0.0.1), which
                # an agent on every address answers too: the inventory's devices are counted apart.
                "devices_stored": count(home, "SELECT count(*) FROM devices"),
                "inventory_ports": count(home, "SELECT count(*) FROM ports WHERE device_ip IN "
                                               f"({','.join(repr(address(i)) for i in range(devices))})"),
                "devices_wrong_port_count": count(home, "SELECT count(*) FROM (SELECT d.ip FROM devices d LEFT JOIN "
                                                  "ports p ON p.device_ip = d.ip GROUP BY d.ip HAVING count(p.id) != "
                                                  f"{INTERFACES})"),
                "devices_offline": count(home, "SELECT count(*) FROM devices WHERE online = 0"),
                "overlaps_skipped": log.count(SKIPPED_SYNC), "log": log_counts(log),
                "load_average": [load_before, os.getloadavg()[0]]}
            if check:
                figures.update(check(ns, home))
            return figures
        finally:
            if server:
                server.stop()
            agent.stop()
            home.cleanup()


def schedule(build, quick=False):
    """1,000 devices x 21 interfaces of the simulated agent synchronised every two minutes."""
    return scheduled_syncs(lambda ns: ScaleAgent(ns, first=FIRST, count=1000, args=["--interfaces", str(INTERFACES)]),
                           quick)


# The ifTable columns a synchronisation stores, by the ports table's column.
IF_COLUMNS = {"name": 2, "mtu": 4, "speed": 5, "mac": 6, "admin_status": 7, "oper_status": 8}
IF_HIGH_SPEED = ".1.3.6.1.2.1.31.1.1.1.15"
IP_AD_ENT_IF_INDEX = ".1.3.6.1.2.1.4.20.1.2"


def snmp_walk(ns, ip, oid, *options):
    """{index suffix: value} of a walk with net-snmp's snmpwalk at `ip`."""
    out = ns.run(["snmpwalk", "-v2c", "-c", "public", "-On", "-Oq", *options, ip, oid], capture_output=True,
                 text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        name, _, value = line.partition(" ")
        if name.startswith(oid + "."):
            rows[name[len(oid) + 1:]] = value.strip().strip('"')
    return rows


def agent_ports(ns, ip):
    """The ports a synchronisation of `ip` should store, as snmpd tells them: {ifIndex: {column: text}}."""
    ports = {}
    for column, number in IF_COLUMNS.items():
        # ifPhysAddress in hex: bytes that happen to be printable would otherwise come as text.
        options = ("-Ox",) if column == "mac" else ()
        for index, value in snmp_walk(ns, ip, f".1.3.6.1.2.1.2.2.1.{number}", *options).items():
            if column == "mac":
                value = ":".join(f"{int(byte, 16):x}" for byte in value.split())
            ports.setdefault(int(index), {})[column] = value
    for index, value in snmp_walk(ns, ip, IF_HIGH_SPEED).items():
        ports[int(index)]["high_speed"] = value
    for index in ports:
        ports[index]["descr"] = ports[index]["name"]
        ports[index]["ip"] = ""
    for address, index in snmp_walk(ns, ip, IP_AD_ENT_IF_INDEX).items():
        ports[int(index)]["ip"] = address
    return ports


def stored_ports(home, ip):
    columns = ["index", "id", "device_name", "descr", "ip", "high_speed", *IF_COLUMNS]
    quoted = ", ".join(f'"{c}"' for c in columns)
    rows = home.sql(f"SELECT {quoted} FROM ports WHERE device_ip = '{ip}'")
    return {int(row[0]): dict(zip(columns, row)) for row in rows}


def snmpd_values(ns, home, sample=(0, 499, 999)):
    """The stored values beside what snmpd answers: for a sample of devices every port column a
    synchronisation takes from ifTable, ifXTable and ipAddrTable, and sysName; for every device
    its name and, for every port, the ifDescr, MTU and status of its ifIndex. The mismatches, as
    text."""
    wrong = []
    sys_name = None
    expected = None
    for i in sample:
        ip = address(i)
        sys_name = ns.run(["snmpget", "-v2c", "-c", "public", "-On", "-Oqv", ip, ".1.3.6.1.2.1.1.5.0"],
                          capture_output=True, text=True, check=True).stdout.strip().strip('"')
        expected = agent_ports(ns, ip)
        stored = stored_ports(home, ip)
        if sorted(stored) != sorted(expected):
            wrong.append(f"{ip}: ifIndex {sorted(stored)} stored, {sorted(expected)} on the agent")
        for index in sorted(set(stored) & set(expected)):
            row = stored[index]
            want = {**expected[index], "id": f"{ip}:{index}", "device_name": sys_name}
            for column, value in want.items():
                if row[column] != value:
                    wrong.append(f"{ip} ifIndex {index} {column}: {row[column]!r} stored, {value!r} on the agent")
        name = home.sql(f"SELECT name FROM devices WHERE ip = '{ip}'")
        if name != [[sys_name]]:
            wrong.append(f"{ip}: device name {name} stored, sysName {sys_name!r} on the agent")
    # Every device is the same agent: its interfaces are the sample's.
    values = ", ".join(f"({index}, '{port['name']}', {port['mtu']}, {port['admin_status']}, {port['oper_status']})"
                       for index, port in expected.items())
    ports_differing = count(home, f"WITH agent(i, name, mtu, admin, oper) AS (VALUES {values}) "
                                  'SELECT count(*) FROM ports p LEFT JOIN agent a ON a.i = p."index" '
                                  "WHERE a.i IS NULL OR p.name != a.name OR p.mtu != a.mtu OR "
                                  "p.admin_status != a.admin OR p.oper_status != a.oper OR p.id != p.device_ip || ':' || p.\"index\"")
    devices_misnamed = count(home, f"SELECT count(*) FROM devices WHERE name != '{sys_name}'")
    return {"checked_devices": [address(i) for i in sample], "sample_mismatches": wrong,
            "ports_differing_from_agent": ports_differing, "devices_not_named_sysName": devices_misnamed,
            "sys_name": sys_name}


def snmpd_agent(ns):
    """Debian's snmpd on every address of the namespace, with lo and 10 veth pairs: 21 interfaces,
    of the last pair one end up and its link down, the other down."""
    pairs = (INTERFACES - 1) // 2
    ns.ip_batch([f"link add v{i}a type veth peer name v{i}b" for i in range(1, pairs + 1)] +
                [f"link set v{i}{end} up" for i in range(1, pairs + 1) for end in "ab" if (i, end) != (pairs, "b")])
    agent = Agent(ns, address="udp:0.0.0.0:161", extra=["sysName xelb-bench-snmpd"])
    # snmpd reads its interfaces a few seconds after it starts.
    wait_until(lambda: len(snmp_walk(ns, FIRST, ".1.3.6.1.2.1.2.2.1.1")) == INTERFACES, timeout=30, interval=0.5,
               what=f"snmpd to report {INTERFACES} interfaces")
    return agent


def schedule_snmpd(build, quick=False):
    """1,000 devices x 21 interfaces, all of them one Debian snmpd answering on every address,
    synchronised every two minutes; then the stored values beside what snmpd answers."""
    figures = scheduled_syncs(snmpd_agent, quick, check=snmpd_values)
    figures["agent"] = "snmpd"
    return figures


RUNS = {"sync": sync, "offline": offline, "polling": polling, "schedule": schedule,
        "schedule-snmpd": schedule_snmpd}


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in RUNS:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    figures = RUNS[sys.argv[2]](build, "--quick" in sys.argv)
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
