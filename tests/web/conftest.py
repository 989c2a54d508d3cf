import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from web_harness import WebSimulator  # noqa: E402


@pytest.fixture
def start_sim():
    """Starts simulators with --http and stops them, by PID, at the end of
    the test; a sanitizer report on their stderr fails the test."""
    started = []

    def start(*args):
        sim = WebSimulator(*args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        errors = sim.stop()
        assert "Sanitizer" not in errors and "runtime error:" not in errors, errors


@pytest.fixture
def sim(start_sim):
    return start_sim()
