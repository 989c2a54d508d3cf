import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gateway_harness import Broker, Gateway, Subscriber, USERS  # noqa: E402
from sim_harness import Simulator  # noqa: E402


def _clean(errors):
    assert "Sanitizer" not in errors and "runtime error:" not in errors, errors


@pytest.fixture
def gateway_path():
    path = os.environ.get("TQ_GATEWAY")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("TQ_GATEWAY must name the tq_gateway executable (is %r)" % path)
    return path


@pytest.fixture
def folder(tmp_path):
    return str(tmp_path)


@pytest.fixture
def password_file(folder):
    path = os.path.join(folder, "gw.password")
    with open(path, "w") as f:
        f.write(USERS["gw"] + "\n")
    os.chmod(path, 0o600)
    return path


@pytest.fixture
def start_sim():
    """Starts traced simulators and stops them, by PID, after the test."""
    started = []

    def start(*args, port=0):
        sim = Simulator.tcp(*args, port=port)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        _clean(sim.stop())


@pytest.fixture
def broker(folder):
    b = Broker(folder)
    yield b
    b.stop()


@pytest.fixture
def subscribe(broker):
    """Subscribers on `broker`, disconnected after the test."""
    made = []

    def make(*args, **kwargs):
        s = Subscriber(broker, *args, **kwargs)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


@pytest.fixture
def start_gateway(gateway_path, folder):
    """Starts tq_gateway with a configuration text; stops it after the test
    (SIGTERM) and fails the test on a sanitizer report."""
    started = []

    def start(text, *args):
        g = Gateway(gateway_path, folder, text, *args)
        started.append(g)
        return g

    yield start
    for g in started:
        g.stop()
        _clean(g.stderr())
