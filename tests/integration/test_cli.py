"""The command line of the real binary: help, errors and exit codes, the home directory rule,
the debug flag and the user configuration file."""
import os
import shutil
import tempfile

import pytest

from harness import BINARY, Home, Server, run_xelb

HOME_LINE = "XELBHome with : "


@pytest.mark.parametrize("args", [[], ["-t"], ["-d"], ["--help"], ["-h"], ["help"], ["help", "start"], ["start", "--help"]])
def test_help_exits_zero_after_the_home_line(args):
    result = run_xelb(args)
    assert result.returncode == 0
    assert HOME_LINE in result.stderr
    assert "Usage" in result.stdout + result.stderr
    assert "Server will start" not in result.stderr


# --config and -d/--debug belong to every command, `help` included; there they change nothing.
@pytest.mark.parametrize("args, same_as", [
    (["help", "-d"], ["help"]),
    (["help", "--debug"], ["help"]),
    (["help", "--config", "x"], ["help"]),
    (["help", "--config=x", "-d"], ["help"]),
    (["help", "--config", "x", "start"], ["help", "start"]),
    (["help", "start", "--debug"], ["help", "start"]),
    (["-d", "help", "start"], ["help", "start"]),
])
def test_help_accepts_the_flags_of_every_command(args, same_as):
    result = run_xelb(args)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == run_xelb(same_as).stdout


def test_help_of_start_names_its_flags_but_not_toggle():
    result = run_xelb(["help", "start"])
    assert "--debug" in result.stdout and "--config" in result.stdout
    assert "--toggle" not in result.stdout


@pytest.mark.parametrize("args, message", [
    (["start", "--toggle"], "--toggle"),
    (["start", "-t"], "-t"),
    (["--toggle", "start"], "start excludes --toggle"),
    (["--unknown-flag"], "--unknown-flag"),
    (["stop"], "stop"),
    (["start", "--config"], "--config"),
    (["help", "-t"], "-t"),  # --toggle is the root's alone
    (["help", "--config"], "--config"),
])
def test_command_line_errors_exit_one_with_the_error_on_stdout(args, message):
    result = run_xelb(args)
    assert result.returncode == 1
    assert message in result.stdout  # the error text once more on standard output
    assert message in result.stderr  # the parser's own error and usage
    assert HOME_LINE in result.stderr


def test_home_is_the_working_directory_for_a_bare_program_name():
    workdir = tempfile.mkdtemp(prefix="xelb-cwd-")
    try:
        env = {"PATH": os.path.dirname(BINARY) + ":" + os.environ["PATH"], "XELBHome": None}
        result = run_xelb([], env=env, cwd=workdir, program="xelb")
        assert f"{HOME_LINE}{os.path.realpath(workdir)}\n" in result.stderr
    finally:
        shutil.rmtree(workdir)


def test_home_is_the_program_directory_made_absolute():
    build_dir = os.path.dirname(BINARY)
    parent = os.path.dirname(build_dir)
    program = os.path.join(".", os.path.basename(build_dir), "..", os.path.basename(build_dir), "xelb")
    result = run_xelb([], env={"XELBHome": None}, cwd=parent, program=program)
    assert f"{HOME_LINE}{build_dir}\n" in result.stderr


def test_xelbhome_is_used_unchanged():
    result = run_xelb([], env={"XELBHome": "some/relative/../home"})
    assert f"{HOME_LINE}some/relative/../home\n" in result.stderr


def test_relative_home_is_used_unchanged(namespace):
    home = Home()
    try:
        parent, name = os.path.split(home.path)
        server = Server(home, namespace, env={"XELBHome": name}, cwd=parent)
        try:
            server.wait_for_log(f"{HOME_LINE}{name}\n")
            # The configuration is read relative to the working directory.
            server.wait_for_log(f"Load config from file: {name}/config/conf.ini")
        finally:
            server.stop()
    finally:
        home.cleanup()


@pytest.mark.parametrize("argv", [["start", "-d"], ["-d", "start"], ["start", "--debug"]])
def test_debug_flag_before_or_after_start(namespace, home, argv):
    server = Server(home, namespace, argv=argv)
    try:
        server.wait_for_log("Server will start with DEBUG model")
    finally:
        server.stop()


def test_without_debug_flag_no_debug_line(namespace, home):
    server = Server(home, namespace)
    try:
        server.wait_for_log("User ServerIPs: ")
        assert "DEBUG model" not in server.log()
    finally:
        server.stop()


def test_missing_config_file_writes_nothing(namespace, home):
    server = Server(home, namespace, args=["--config", "/nonexistent.yaml"])
    try:
        server.wait_for_log("User ServerIPs: ")
        assert "Using config file:" not in server.stdout()
    finally:
        server.stop()


@pytest.mark.parametrize("name, text, used", [
    (".xelb.yaml", "listen: 8000\nitems: [1, 2]\n", True),
    (".xelb.json", "{\"a\": 1}", True),
    (".xelb.toml", "a = 1\n[b]\nc = \"d\"\n", True),
    (".xelb.env", "A=1\nexport B=\"two\"\n", True),
    (".xelb.ini", "[s]\na = 1\n", True),
    (".xelb.yaml", "a: [unclosed\n", False),
    (".xelb.json", "{not json", False),
])
def test_user_config_file_in_the_user_home(namespace, home, name, text, used):
    with open(os.path.join(home.path, name), "w") as f:  # the test sets HOME to the home
        f.write(text)
    server = Server(home, namespace)
    try:
        server.wait_for_log("User ServerIPs: ")
        expected = f"Using config file: {os.path.join(home.path, name)}\n"
        assert (expected in server.stdout()) == used
    finally:
        server.stop()


def test_json_is_found_before_yaml(namespace, home):
    for name in (".xelb.yaml", ".xelb.json"):
        with open(os.path.join(home.path, name), "w") as f:
            f.write("{}")
    server = Server(home, namespace)
    try:
        server.wait_for_log("User ServerIPs: ")
        assert server.stdout() == f"Using config file: {os.path.join(home.path, '.xelb.json')}\n"
    finally:
        server.stop()
