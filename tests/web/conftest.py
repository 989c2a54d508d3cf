import os
import sys

import pytest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(1, os.path.join(here, "..", "python"))

from sim_harness import stopped_after_the_test  # noqa: E402
from web_harness import WebSimulator  # noqa: E402
from page_driver import browser  # noqa: E402,F401  (the fixture)


@pytest.fixture
def start_sim():
    """Starts simulators with --http and stops them, by PID, at the end of
    the test; a sanitizer report on their stderr fails the test."""
    yield from stopped_after_the_test(WebSimulator)


@pytest.fixture
def sim(start_sim):
    return start_sim()
