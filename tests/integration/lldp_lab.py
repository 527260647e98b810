"""An LLDP lab of the test's own: two namespaces cabled by a veth pair, Debian's lldpd in each
exporting LLDP-MIB to its namespace's snmpd over AgentX (a socket of the test's own, so nothing
talks to an lldpd of the host). The first device is reached on an address of its loopback, so that
it stays reachable when the veth goes; the second on its veth address. Used by the integration and
the browser tests of the links."""
import contextlib
import os
import shutil
import subprocess
import tempfile

from harness import Agent, Namespace, stop, wait_until

# The device of each namespace and its end of the cable.
ADDRESS = {"a": "10.77.9.1", "b": "10.77.0.2"}
VETH = {"a": "lla", "b": "llb"}
SYS_NAME = {"a": "host-a", "b": "host-b"}

LLDP_REM_SYS_NAME = ".1.0.8802.1.1.2.1.4.1.1.9"
IF_DESCR = ".1.3.6.1.2.1.2.2.1.2"
IF_ADMIN_STATUS = ".1.3.6.1.2.1.2.2.1.7"
IF_OPER_STATUS = ".1.3.6.1.2.1.2.2.1.8"


def walk(ns, column, address):
    """The values of one column as the namespace's agent serves them: {index: value text}."""
    out = ns.run(["snmpwalk", "-v2c", "-c", "public", "-On", "-Oq", "-t", "1", "-r", "1", address, column],
                 check=False, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        oid, _, value = line.partition(" ")
        if oid.startswith(column + "."):
            values[oid[len(column) + 1:]] = value.strip().strip('"')
    return values


class LldpHost:
    """snmpd as AgentX master and lldpd as its subagent in one namespace, ended by their pids."""

    def __init__(self, ns, name):
        self.ns, self.name = ns, name
        self.dir = tempfile.mkdtemp(prefix="xelb-lldpd-")
        os.chmod(self.dir, 0o755)  # lldpd's unprivileged side reaches its control socket here
        self.agentx = os.path.join(self.dir, "agentx")
        self.control = os.path.join(self.dir, "lldpd.socket")
        # The second namespace's agent leaves room for a plain agent on another of its addresses.
        self.agent = Agent(ns, address="udp:0.0.0.0:161" if name == "a" else f"udp:{ADDRESS[name]}:161",
                           extra=["master agentx", f"agentXSocket {self.agentx}", f"sysName {SYS_NAME[name]}"])
        # lldpd applies its configuration file before it resumes (sends or receives anything), so
        # the name is in its first frame. It sends at its start and then every tx-interval (30 s
        # by default), and `lldpcli update` sends nothing when nothing changed: a first frame that
        # reaches the peer before the peer's lldpd listens is lost, and the neighbour would be
        # learnt only 30 s later. So: a frame every second, what is learnt kept for 100 s.
        config = os.path.join(self.dir, "lldpd.conf")
        with open(config, "w") as f:
            f.write(f"configure system hostname {SYS_NAME[name]}\n"
                    "configure lldp tx-hold 100\n"
                    "configure lldp tx-interval 1\n")
        self.lldpd = ns.popen(["lldpd", "-d", "-x", "-X", self.agentx, "-u", self.control, "-O", config,
                               "-m", ADDRESS[name], "-p", os.path.join(self.dir, "lldpd.pid"), "-I", VETH[name]],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def cli(self, *args):
        return self.ns.run(["lldpcli", "-u", self.control, *args], check=False, capture_output=True, text=True)

    def served_neighbours(self):
        """The system names of the neighbours that the agent serves in lldpRemTable (lldpd has
        learnt them and registered with snmpd)."""
        return sorted(walk(self.ns, LLDP_REM_SYS_NAME, self.agent.host).values())

    def port_state(self):
        """(ifAdminStatus, ifOperStatus) of the cabled port as the agent reports it (its interface
        cache included; net-snmp shows an interface that is gone switched off for a while), or
        None when it reports no such port."""
        descr = walk(self.ns, IF_DESCR, self.agent.host)
        index = next((i for i, name in descr.items() if name == VETH[self.name]), None)
        if index is None:
            return None
        return (walk(self.ns, IF_ADMIN_STATUS, self.agent.host).get(index),
                walk(self.ns, IF_OPER_STATUS, self.agent.host).get(index))

    def oper_status(self):
        state = self.port_state()
        return state and state[1]

    def stop(self):
        stop(self.lldpd)
        self.agent.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Lab:
    """The two namespaces and their hosts; `with Lab() as lab:` waits until each agent reports its
    end of the cable up and serves the other end as its neighbour."""

    def __enter__(self):
        self._stack = contextlib.ExitStack()
        try:
            self.ns_a = self._stack.enter_context(Namespace())
            self.ns_b = self._stack.enter_context(Namespace())
            subprocess.run(["ip", "link", "add", VETH["a"], "netns", self.ns_a.name, "type", "veth",
                            "peer", "name", VETH["b"], "netns", self.ns_b.name], check=True)
            self.ns_a.run(["ip", "addr", "add", ADDRESS["a"] + "/32", "dev", "lo"])
            self.ns_a.run(["ip", "addr", "add", "10.77.0.1/24", "dev", VETH["a"]])
            self.ns_b.run(["ip", "addr", "add", ADDRESS["b"] + "/24", "dev", VETH["b"]])
            for name, ns in (("a", self.ns_a), ("b", self.ns_b)):
                ns.run(["ip", "link", "set", VETH[name], "up"])
            self.hosts = {}
            for name, ns in (("a", self.ns_a), ("b", self.ns_b)):
                self.hosts[name] = LldpHost(ns, name)
                self._stack.callback(self.hosts[name].stop)
            # The agents' view, which is what a synchronisation reads, not the kernel's or lldpcli's:
            # a veth is oper up about a second after `ip link set up` (the kernel's link watch
            # defers the change) and snmpd answers from an interface cache of its own, so a
            # synchronisation right away stores the port down; and lldpd's AgentX session with
            # snmpd may come up after lldpd has learnt its neighbour.
            for name, peer in (("a", "b"), ("b", "a")):
                host = self.hosts[name]
                wait_until(lambda: host.oper_status() == "1", timeout=30, interval=0.3,
                           what=f"the agent of {SYS_NAME[name]} to report its port up")
                wait_until(lambda: host.served_neighbours() == [SYS_NAME[peer]], timeout=30,
                           interval=0.3, what=f"the agent of {SYS_NAME[name]} to serve its neighbour")
        except BaseException:
            self._stack.close()
            raise
        return self

    def __exit__(self, *exc):
        self._stack.close()
