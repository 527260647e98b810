"""The Debian package: built with scripts/package from the test's build tree, installed with
dpkg, the installed program run as the service user the way xelb.service runs it (no systemd),
a login with the root password that the first install wrote, an upgrade that keeps the database
and the secrets, and a purge that leaves the machine as it was.

Needs root (dpkg, a network namespace); skipped otherwise, and skipped when the machine already
has an xelb package or user, which the test must not touch."""
import glob
import grp
import os
import pwd
import re
import stat
import subprocess

import pytest

import harness
import inventory_api_support
import prom_text

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="installing a package needs root")

OPT = "/opt/xelb"
CONF = "/etc/xelb/conf.ini"
STATE = "/var/lib/xelb"


def _installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "xelb"], capture_output=True, text=True)
    return "installed" in result.stdout or "config-files" in result.stdout


def _user_exists():
    try:
        pwd.getpwnam("xelb")
        return True
    except KeyError:
        return False


def _sanitized(build_dir):
    """True for a build tree made with sanitizers, which is no tree to ship."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            return re.search(r"^XELB_SANITIZE:STRING=\S", f.read(), re.M) is not None
    except OSError:
        return False


@pytest.fixture(scope="module")
def deb():
    if _installed() or _user_exists():
        pytest.skip("this machine already has an xelb package or user")
    build_dir = os.path.dirname(harness.BINARY)
    if _sanitized(build_dir):
        pytest.skip("packages are built from trees without sanitizers")
    # scripts/test packages the build before the tests run; otherwise the package is made here.
    made = glob.glob(os.path.join(build_dir, "package", "xelb_*.deb"))
    if len(made) == 1 and os.path.getmtime(made[0]) >= os.path.getmtime(harness.BINARY):
        return made[0]
    env = dict(os.environ, XELB_BUILD_DIR=build_dir)
    result = subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "package")], env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    path = result.stdout.strip().splitlines()[-1]
    assert path.endswith(".deb") and os.path.isfile(path), result.stdout
    return path


def dpkg(*argv):
    result = subprocess.run(["dpkg", *argv], capture_output=True, text=True,
                            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


@pytest.fixture
def installed(deb):
    out = dpkg("-i", deb)
    try:
        yield out
    finally:
        subprocess.run(["dpkg", "--purge", "xelb"], capture_output=True)


def conf_value(key):
    with open(CONF) as f:
        match = re.search(rf"^{key} = (.+)$", f.read(), re.M)
    assert match, f"{key} missing from {CONF}"
    return match.group(1)


class ServiceProcess:
    """The installed program as xelb.service runs it: user and group xelb, no capabilities,
    working directory /var/lib/xelb, HOME of the user, no XELBHome."""

    def __init__(self, namespace):
        self.log_path = os.path.join(STATE, "test-stderr.log")
        self._log = open(self.log_path, "wb")
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": STATE, "USER": "xelb", "LANG": "C.UTF-8"}
        self.process = namespace.popen(
            ["setpriv", "--reuid=xelb", "--regid=xelb", "--init-groups", "--inh-caps=-all", "--bounding-set=-all",
             f"{OPT}/xelb", "start"],
            stdout=subprocess.DEVNULL, stderr=self._log, env=env, cwd=STATE)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        harness.stop(self.process)
        self._log.close()


def test_package_metadata(deb):
    fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True, check=True).stdout
    depends = re.search(r"^Depends: (.+)$", fields, re.M).group(1)
    # The runtime libraries the program links, as dpkg-shlibdeps found them.
    for library in ("libc6", "libsqlite3-0", "libcurl4", "libsodium23", "libfmt9", "libcpp-httplib0.11", "librrd8"):
        assert library in depends, depends
    conffiles = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True, check=True).stdout
    assert b"/etc/xelb/conf.ini" in conffiles and b"/etc/xelb/alarm.conf" in conffiles
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    assert re.search(r"^-rwxr-xr-x root/root .* \./opt/xelb/xelb$", listing, re.M), listing
    assert re.search(r"^lrwxrwxrwx .* \./opt/xelb/config -> /etc/xelb$", listing, re.M), listing
    assert re.search(r"^lrwxrwxrwx .* \./opt/xelb/db -> /var/lib/xelb/db$", listing, re.M), listing
    assert re.search(r"\./lib/systemd/system/xelb\.service$", listing, re.M), listing
    assert "./var/lib/xelb" not in listing  # state belongs to no package file: upgrades keep it


def test_install_run_as_service_user_upgrade_and_purge(deb, installed):
    # First install: the user, the state directory, the secrets readable by root and xelb only.
    assert "RootInitialPasswd line of /etc/xelb/conf.ini" in installed
    user = pwd.getpwnam("xelb")
    group = grp.getgrnam("xelb")
    assert user.pw_uid < 1000 and user.pw_shell == "/usr/sbin/nologin"
    info = os.stat(CONF)
    assert stat.S_IMODE(info.st_mode) == 0o640 and info.st_uid == 0 and info.st_gid == group.gr_gid
    for path in (STATE, f"{STATE}/db", f"{STATE}/data"):
        assert os.stat(path).st_uid == user.pw_uid, path
    password = conf_value("RootInitialPasswd")
    session_key = conf_value("WebSessionKey")
    assert len(password) >= 16 and len(session_key) >= 40

    with harness.Namespace() as namespace:
        service = ServiceProcess(namespace)
        client = inventory_api_support.ApiClient(namespace)
        try:
            harness.wait_until(client.answers, timeout=60, what="the installed server")
            assert client.request("GET", "/-/healthy").status == 200
            prom_text.parse(client.request("GET", "/metrics").body.decode())
            client.login(password)
            users = client.get("/user/all")
            assert users["code"] == 0 and "root" in str(users["data"]), users
            # The home rule found the pages beside the program and the database behind db/.
            with open(f"{OPT}/web/login.html", "rb") as page:
                assert client.request("GET", "/").body == page.read()
            assert os.stat(f"{STATE}/db/xelb.db").st_uid == user.pw_uid
            assert os.path.isfile(f"{STATE}/xelb-requests.log")
        finally:
            client.close()
            service.stop()
        assert "XELBHome with : /opt/xelb" in service.log(), service.log()

    rows = subprocess.run(["sqlite3", f"{STATE}/db/xelb.db", "SELECT count(*) FROM users"],
                          capture_output=True, text=True, check=True).stdout
    assert int(rows) >= 1

    # An upgrade (the same package again) keeps the database and the secrets.
    with open(CONF, "a") as f:
        f.write("; kept by the upgrade\n")
    dpkg("-i", deb)
    assert conf_value("RootInitialPasswd") == password and conf_value("WebSessionKey") == session_key
    with open(CONF) as f:
        assert "; kept by the upgrade" in f.read()
    assert subprocess.run(["sqlite3", f"{STATE}/db/xelb.db", "SELECT count(*) FROM users"],
                          capture_output=True, text=True, check=True).stdout == rows

    # Purge leaves nothing behind.
    dpkg("--purge", "xelb")
    for path in (OPT, "/etc/xelb", STATE, "/lib/systemd/system/xelb.service"):
        assert not os.path.lexists(path), path
    assert not _user_exists()
    with pytest.raises(KeyError):
        grp.getgrnam("xelb")
