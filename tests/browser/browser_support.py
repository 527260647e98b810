"""Runs the node scripts of the browser tests inside a test's network namespace.

A script is a file of tests/browser/ that imports support.mjs; it exits non-zero on a failure
and prints what went wrong. Screenshots go to $XELB_SCREENSHOT_DIR, else to a directory under
the system's temp dir, never into the repository."""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCREENSHOT_DIR = os.environ.get("XELB_SCREENSHOT_DIR") or os.path.join(tempfile.gettempdir(), "xelb-screenshots")


def run_script(namespace, script, password, env=None, timeout=300):
    """Runs `node <script>` in the namespace against the server on 127.0.0.1:8000 there; fails the
    test with the script's output when it fails."""
    full_env = dict(os.environ)
    full_env.update({
        "XELB_URL": "http://127.0.0.1:8000",
        "XELB_PASSWORD": password,
        "XELB_SCREENSHOT_DIR": SCREENSHOT_DIR,
    })
    full_env.update(env or {})
    result = subprocess.run(namespace.command(["node", os.path.join(HERE, script)]), env=full_env, cwd=HERE,
                            capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, f"{script} failed:\n{result.stdout}\n{result.stderr}"
    return result.stdout
