"""Helpers for integration tests: network namespaces made by the test, a prepared home, the real
xelb binary and a real snmpd agent started inside the namespace.

Everything a test starts is ended by its process id. Fixed ports (8000, 1162, 161) are safe
because every server runs inside a namespace that the test created and removes.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

BINARY = os.environ.get("XELB_BINARY", "")
SOURCE_DIR = os.environ.get("XELB_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; returns it, or raises on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Namespace:
    """A network namespace of the test's own, with lo up. Use as a context manager."""

    def __init__(self, prefix="xelbt"):
        self.name = f"{prefix}-{uuid.uuid4().hex[:8]}"

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.run(["ip", "link", "set", "lo", "up"])
        return self

    def __exit__(self, *exc):
        subprocess.run(["ip", "netns", "delete", self.name], check=False)

    def command(self, argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def run(self, argv, check=True, **kwargs):
        return subprocess.run(self.command(argv), check=check, **kwargs)

    def popen(self, argv, **kwargs):
        # `ip netns exec` execs the command, so the Popen pid is the command's pid.
        return subprocess.Popen(self.command(argv), **kwargs)

    def ip_batch(self, lines):
        """Runs `ip -batch -` inside the namespace with the given lines."""
        self.run(["ip", "-batch", "-"], input="\n".join(lines) + "\n", text=True)


def stop(process, timeout=5.0):
    """Ends a process this test started, by its id, and reaps it."""
    if process is None or process.poll() is not None:
        return
    try:
        os.kill(process.pid, signal.SIGTERM)
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass


class Home:
    """A fresh home directory: config samples of the repository, the pages, an empty db/."""

    def __init__(self, conf_ini="", alarm_conf=None):
        self.path = tempfile.mkdtemp(prefix="xelb-home-")
        config = os.path.join(self.path, "config")
        os.makedirs(config)
        sample_alarm = os.path.join(SOURCE_DIR, "config", "alarm.conf")
        if alarm_conf is None:
            shutil.copy(sample_alarm, os.path.join(config, "alarm.conf"))
        else:
            with open(os.path.join(config, "alarm.conf"), "w") as f:
                f.write(alarm_conf)
        self.write_conf(conf_ini)
        web = os.path.join(SOURCE_DIR, "web")
        if os.path.isdir(web):
            shutil.copytree(web, os.path.join(self.path, "web"))

    def write_conf(self, text):
        with open(os.path.join(self.path, "config", "conf.ini"), "w") as f:
            f.write(text)

    @property
    def db(self):
        return os.path.join(self.path, "db", "xelb.db")

    def sql(self, statement):
        """Runs a statement with the sqlite3 command-line tool; returns its rows split on '|'."""
        out = subprocess.run(["sqlite3", self.db, statement], check=True, capture_output=True, text=True).stdout
        return [line.split("|") for line in out.splitlines()]

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Server:
    """The real xelb binary, started with `start` in a home (inside a namespace when given).

    Standard error and output are collected in files; `wait_for_log` polls them. `wrapper` is a
    command that runs the binary (e.g. setpriv with fewer capabilities); it must exec it, so that
    the process id stays the server's."""

    def __init__(self, home, namespace=None, args=(), env=None, cwd=None, argv=None, wrapper=()):
        self.home = home
        self.namespace = namespace
        self.cwd = cwd or home.path
        self.stderr_path = os.path.join(home.path, "stderr.log")
        self.stdout_path = os.path.join(home.path, "stdout.log")
        full_env = dict(os.environ)
        full_env["XELBHome"] = home.path
        full_env["HOME"] = home.path  # no user configuration file of the machine's user
        full_env.update(env or {})
        argv = [*wrapper, BINARY, *(argv if argv is not None else ["start", *args])]
        self._err = open(self.stderr_path, "wb")
        self._out = open(self.stdout_path, "wb")
        popen = namespace.popen if namespace else subprocess.Popen
        self.process = popen(argv, stdout=self._out, stderr=self._err, env=full_env, cwd=self.cwd)

    def log(self):
        with open(self.stderr_path, "r", errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, "r", errors="replace") as f:
            return f.read()

    def wait_for_log(self, pattern, timeout=20.0):
        """Waits until a stderr line matches the regular expression; returns the match."""
        regex = re.compile(pattern)

        def found():
            match = regex.search(self.log())
            if match is None and self.process.poll() is not None:
                raise AssertionError(f"xelb exited ({self.process.returncode}) before {pattern!r}:\n{self.log()}")
            return match

        return wait_until(found, timeout=timeout, what=f"log line {pattern!r}")

    def wait_exit(self, timeout=20.0):
        return self.process.wait(timeout=timeout)

    def stop(self):
        stop(self.process)
        self._err.close()
        self._out.close()


class Agent:
    """Debian's snmpd with a configuration of the test's own, inside a namespace.

    `extra` lines are appended to the configuration (sysName, pass programs, ...)."""

    def __init__(self, namespace, address="udp:127.0.0.1:161", community="public", extra=()):
        self.dir = tempfile.mkdtemp(prefix="xelb-snmpd-")
        self.config = os.path.join(self.dir, "snmpd.conf")
        lines = [
            f"agentAddress {address}",
            f"rocommunity {community} default",
            "sysName xelb-test-agent",
            "sysLocation test-lab",
            "sysContact ops@example.test",
            "sysServices 72",
            *extra,
            "[snmp] persistentDir " + self.dir,
            "[snmp] mibs :",
        ]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = namespace.popen(
            ["snmpd", "-f", "-Lo", "-C", "-c", self.config, "-p", os.path.join(self.dir, "snmpd.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.namespace = namespace
        host_port = address.split(":", 1)[1]
        self.host = host_port.rsplit(":", 1)[0]
        if self.host == "0.0.0.0":
            self.host = "127.0.0.1"
        self.port = host_port.rsplit(":", 1)[1]
        wait_until(self._answers, timeout=15, interval=0.2, what="snmpd to answer")

    def _answers(self):
        result = self.namespace.run(
            ["snmpget", "-v2c", "-c", "public", "-On", "-t", "0.5", "-r", "0",
             f"{self.host}:{self.port}", ".1.3.6.1.2.1.1.5.0"],
            check=False, capture_output=True, text=True)
        return result.returncode == 0

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)


class ScaleAgent:
    """The simulated agent of many devices (tests/tools/scale_agent.cc) inside a namespace: one
    socket on port 161 answering for `count` addresses from `first`. `args` go to the program
    (--interfaces N, --silent ADDRESSES, --silent-every N, --no-hc)."""

    def __init__(self, namespace, first="127.1.0.1", count=10, args=()):
        program = os.environ.get("XELB_SCALE_AGENT") or os.path.join(os.path.dirname(BINARY), "xelb_scale_agent")
        self.process = namespace.popen([program, "--first", first, "--count", str(count), *args],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = self.process.stdout.readline()
        if ready.strip() != "ready":
            stop(self.process)
            raise AssertionError(f"the scale agent did not start: {ready!r}")

    def stop(self):
        stop(self.process)
        self.process.stdout.close()


def run_xelb(args, env=None, cwd=None, timeout=20, program=None):
    """Runs the binary to completion (help, errors); returns the CompletedProcess.
    `program` replaces the binary's path as argument zero (a bare name or a relative path)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    full_env = {k: v for k, v in full_env.items() if v is not None}
    return subprocess.run([program or BINARY, *args], env=full_env, cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)
