"""Waiting for axis commands (wait=True, wait_axis) on the simulator's axis
program: done, refused with a stale done flag, ended at a limit switch, a
time-out that stops nothing, Ctrl-C that stops the axis; the ramp defaults
and the axis number checked against the controller's count."""

import _thread
import ctypes
import os
import threading
import time

import pytest

import tqplclink
from sim_harness import Request

RECORD_AXIS0 = [Request(1, 1, 6000, 16), Request(1, 3, 10022, 2), Request(1, 3, 10026, 2)]
STOP_AXIS0 = Request(1, 15, 6010, 6, (0, 0, 0, 0, 0, 0))


def move_abs_axis0(target, speed, acc=10, dec=10):
    def pair(value):
        return (value & 0xFFFF, (value >> 16) & 0xFFFF)
    return [Request(1, 1, 6000, 16), Request(1, 16, 10406, 2, pair(target)),
            Request(1, 16, 10404, 2, pair(speed)), Request(1, 16, 10112, 2, pair(acc)),
            Request(1, 16, 10128, 2, pair(dec)), Request(1, 15, 6010, 1, (1,))]


@pytest.fixture
def axis0(plc, sim):
    """Axis 0 switched on; the trace starts empty."""
    plc.axis_enable(0, True)
    sim.take_requests()
    return plc


def test_a_move_with_wait_returns_its_last_record_once_done(axis0, sim):
    info = axis0.axis_move_abs(0, 2000, speed=50000, acc=10, dec=10, wait=True)
    assert (info.position, info.velocity, info.busy, info.cmd_done) == (2000, 0, False, True)
    sent = sim.take_requests()
    # The record before the request, the command, then the record polled.
    head = RECORD_AXIS0 + move_abs_axis0(2000, 50000)
    assert sent[:len(head)] == head
    polls = sent[len(head):]
    assert polls and polls == RECORD_AXIS0 * (len(polls) // 3)


def test_a_refused_command_raises_whatever_the_done_flag_says(axis0, sim):
    axis0.axis_move_abs(0, 2000, speed=50000, acc=10, dec=10, wait=True)
    assert axis0.axis(0).cmd_done
    with pytest.raises(tqplclink.AxisCommandError) as error:
        axis0.axis_home(0, 3, 1000, 100, offset=5, wait=True)  # mode 3: refused
    assert isinstance(error.value, tqplclink.Error)
    assert error.value.outcome == "refused by the controller"
    assert "without starting" in error.value.reason
    assert error.value.info.cmd_done  # still the move's
    # A home that sets the reference at once (mode 135) is done.
    info = axis0.axis_home(0, tqplclink.HomeMode.HERE, 1, 1, offset=777, wait=True)
    assert info.position == 777


@pytest.mark.parametrize("target,reason,position", [
    (200000, "positive limit switch", 100000),
    (-200000, "negative limit switch", -100000),
])
def test_a_move_into_a_limit_switch_raises_with_the_switch(axis0, target, reason, position):
    with pytest.raises(tqplclink.AxisCommandError) as error:
        axis0.axis_move_abs(0, target, speed=500000, acc=1, dec=1, wait=True)
    assert (error.value.outcome, error.value.reason) == ("not done", reason)
    assert error.value.info.position == position


def test_a_time_out_raises_and_stops_nothing(axis0, sim):
    with pytest.raises(TimeoutError) as error:
        axis0.axis_move_abs(0, 90000, speed=1000, wait=True, timeout=0.2)
    assert "not stopped" in str(error.value)
    assert axis0.axis(0).busy
    assert STOP_AXIS0 not in sim.take_requests()
    axis0.axis_stop(0, wait=True)
    assert not axis0.axis(0).busy


def test_ctrl_c_while_waiting_stops_the_axis_and_is_raised_again(axis0, sim):
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            axis0.axis_move_abs(0, 90000, speed=1000, wait=True)
    finally:
        timer.cancel()
    assert STOP_AXIS0 in sim.take_requests()
    deadline = time.monotonic() + 5
    while axis0.axis(0).busy and time.monotonic() < deadline:
        time.sleep(0.01)
    assert axis0.axis(0).position < 90000


def test_wait_axis_after_a_command_and_on_an_idle_axis(axis0):
    axis0.axis_move_inc(0, 500, speed=50000, acc=10, dec=10)
    assert axis0.wait_axis(0, timeout=10).position == 500
    with pytest.raises(tqplclink.AxisCommandError) as error:
        axis0.wait_axis(0)
    assert error.value.reason == "no command runs on the axis"


def test_ramp_times_default_to_100_ms(axis0, sim):
    axis0.axis_move_abs(0, 100, speed=5)
    axis0.axis_jog(0, -5)
    axis0.axis_home(0, 1, 5, 5)
    sent = sim.take_requests()
    for register in (10112, 10128):
        writes = [r for r in sent if r.address == register]
        assert writes == [Request(1, 16, register, 2, (100, 0))] * 3


def test_the_axis_number_is_checked_against_the_count_from_the_first_axis_call(sim):
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:  # four axes
        sim.take_requests()
        with pytest.raises(tqplclink.Error) as error:
            plc.axis(9)
        assert error.value.code == tqplclink.RC_ERR_AXIS_NO
        assert sim.take_requests() == [Request(1, 3, 8507, 1)]
        with pytest.raises(tqplclink.Error):
            plc.axis_enable(4, True)
        plc.axis(3)
        assert sim.take_requests() == [Request(1, 1, 6300, 16), Request(1, 3, 13022, 2),
                                       Request(1, 3, 13026, 2)]


def test_reconnect_closes_the_old_connection_first(plc, sim):
    old = plc.cid
    plc.reconnect()
    # The controller sees the old link closed, and the library knows its id
    # no more.
    assert sim.wait_for_line("close conn=1")
    library = ctypes.CDLL(os.environ["TQ_PLCLINK_LIBRARY"])
    assert library.TQ_CloseComm(old) == tqplclink.RC_ERR_CID
    assert plc.read("D0") == [0]


def test_reconnect_opens_the_link_again_with_its_unit(plc, sim):
    plc.set_unit(7)
    old = plc.cid
    plc.reconnect()
    assert plc.cid != old and not plc.closed
    assert plc.read("D0") == [0]
    plc.close()
    plc.reconnect()
    assert plc.read("D1") == [0]
    assert sim.take_requests() == [Request(7, 3, 0, 1), Request(7, 3, 1, 1)]
