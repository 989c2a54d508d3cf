"""Ctrl-C (SIGINT to the process) at random moments of
axis_move_abs(..., wait=True): from the record read before the command,
through the command's own requests and the moment its call returns, into
the wait's polls. Every time, the axis is stopped and KeyboardInterrupt is
raised again. The moment is chosen by the requests the simulator has
traced, not by time: each trial picks the request after which it sends the
signal, and a random pause of up to 3 ms after it. Every answer comes 3 ms
late, so the signal lands inside the library call that request belongs to."""

import os
import random
import signal
import threading
import time

import pytest

from sim_harness import Request

STOP_AXIS0 = Request(1, 15, 6010, 6, (0, 0, 0, 0, 0, 0))
START_MOVE_ABS_AXIS0 = Request(1, 15, 6010, 1, (1,))
# The record before the command (3), the command (6: the enable read, four
# register writes, the request bit) and the first polls of the wait.
REQUESTS_TO_PICK_FROM = 3 + 6 + 6
TRIALS = 40


class Trace:
    """The simulator's requests, gathered by whichever thread looks."""

    def __init__(self, sim):
        self._sim = sim
        self._lock = threading.Lock()
        self.requests = []

    def take(self):
        with self._lock:
            self.requests += self._sim.take_requests()
            return list(self.requests)


def interrupt_after(trace, count, pause):
    """Once `count` requests are traced, and `pause` seconds later, SIGINT
    to this process (Python raises KeyboardInterrupt in the main thread)."""
    while len(trace.take()) < count:
        time.sleep(0.0005)
    time.sleep(pause)
    os.kill(os.getpid(), signal.SIGINT)


@pytest.fixture
def slow_axis0(start_sim):
    import tqplclink
    sim = start_sim("--delay-ms", "3")
    plc = tqplclink.open_tcp("127.0.0.1", sim.port, unit=1)
    plc.axis_enable(0, True)
    sim.take_requests()
    yield plc, sim
    plc.close()


def test_ctrl_c_at_any_moment_of_a_move_with_wait_stops_the_axis(slow_axis0):
    plc, sim = slow_axis0
    rng = random.Random(os.environ.get("TQ_TEST_SEED", "27"))
    for trial in range(TRIALS):
        trace = Trace(sim)
        after = rng.randint(1, REQUESTS_TO_PICK_FROM)
        pause = rng.uniform(0, 0.003)
        sender = threading.Thread(target=interrupt_after, args=(trace, after, pause))
        sender.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                # 90 s at this speed: it ends only by the interrupt.
                plc.axis_move_abs(0, 90000, speed=1000, acc=10, dec=10, wait=True)
        finally:
            sender.join()
        sent = trace.take()
        where = "trial %d: SIGINT %.2f ms after request %d of %s" % (
            trial, pause * 1000, after, sent)
        assert STOP_AXIS0 in sent, where
        if START_MOVE_ABS_AXIS0 in sent:
            assert sent.index(STOP_AXIS0) > sent.index(START_MOVE_ABS_AXIS0), where
        # At rest again before the next trial.
        plc.axis_stop(0, wait=True)
        sim.take_requests()
