import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tqplclink  # noqa: E402
from sim_harness import (PtyPair, RawModbus, SilentListener, Simulator,  # noqa: E402
                         stopped_after_the_test)


@pytest.fixture
def start_sim():
    """Starts simulators (TCP by default) and stops them, by PID, at the
    end of the test; a sanitizer report on their stderr fails the test."""
    yield from stopped_after_the_test(
        lambda *args, rtu=None: Simulator.rtu(rtu, *args) if rtu else Simulator.tcp(*args))


@pytest.fixture
def sim(start_sim):
    return start_sim()


@pytest.fixture
def plc(sim):
    """A connection to `sim` with unit id 1; the trace starts empty."""
    connection = tqplclink.open_tcp("127.0.0.1", sim.port, unit=1)
    sim.take_requests()
    yield connection
    connection.close()


@pytest.fixture
def raw(sim):
    """Plain Modbus TCP to `sim`, beside the library."""
    client = RawModbus(sim.port)
    yield client
    client.close()


@pytest.fixture
def pty_pair():
    pair = PtyPair()
    yield pair
    pair.close()


@pytest.fixture
def silent_listener():
    listener = SilentListener()
    yield listener
    listener.close()
