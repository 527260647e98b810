import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


@pytest.fixture(scope="module")
def namespace():
    """One network namespace for a test module; servers in it are started one after another."""
    with harness.Namespace() as ns:
        yield ns


@pytest.fixture
def home():
    h = harness.Home()
    yield h
    h.cleanup()
