"""Why a call failed, as the package says it: the Error's class, .reason and
.errno for each kind of failure, against controllers that fail for real;
the time-out and the transaction log given to open_tcp and open_rtu."""

import errno
import json
import logging
import os
import re
import traceback

import pytest

import tqplclink
from sim_harness import PtyPair, Request, closed_loopback_port

STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ")
DURATION = re.compile(r" \(\d+\.\d{3} ms\)$")


def untimed(lines):
    return [DURATION.sub("", STAMP.sub("", line)) for line in lines]


# An exception answer is the controller's reply, not a system error: its
# code in .exception_code, .errno None. Each kind names what to check.
@pytest.mark.parametrize("sim_args,call,kind,reason,err,exception,hint", [
    (("--exception", "100-103"), lambda plc: plc.read("D100", 4), None,
     "Illegal data address (exception 2)", None, 2,
     "the controller has no such element: check the element numbers"),
    (("--exception", "12000-12000:6"), lambda plc: plc.write("Y0", [1]), None,
     "Slave device or server is busy (exception 6)", None, 6,
     "the controller is busy: try again"),
    (("--hold-reply", "1:1000"), lambda plc: plc.read("R0"), TimeoutError,
     "Connection timed out (no answer in 500 ms)", errno.ETIMEDOUT, None,
     "no answer: check the unit id and that the port is the controller's Modbus port"),
    (("--close-after", "1"), lambda plc: (plc.read("D0"), plc.read("D0")), ConnectionError,
     "Connection reset by peer", errno.ECONNRESET, None,
     "the controller closed the link (a restart?): the next call connects again"),
], ids=["exception 2", "exception 6 on a write", "time-out", "lost link"])
def test_a_failed_transaction_says_why_and_what_to_check(start_sim, sim_args, call, kind, reason,
                                                         err, exception, hint):
    sim = start_sim(*sim_args)
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        with pytest.raises(tqplclink.Error) as raised:
            call(plc)
    error = raised.value
    assert (error.code, error.name) == (1006, "RC_ERR_COMM_IO")
    assert (error.reason, error.errno, error.exception_code) == (reason, err, exception)
    assert error.hint == hint
    assert str(error).endswith(reason + ("" if err is None else " [errno %d]" % err) +
                               "\n  hint: " + hint)
    for other in (TimeoutError, ConnectionError):
        assert isinstance(error, other) == (other is kind), other


def test_a_serial_unit_that_is_not_there_is_a_time_out_with_the_line_settings_to_check(
        start_sim):
    pair = PtyPair()
    try:
        start_sim("--unit", "2", rtu=pair.simulator_end)
        with tqplclink.open_rtu(pair.library_end, unit=1) as plc:
            with pytest.raises(TimeoutError) as raised:
                plc.read("D7")
    finally:
        pair.close()
    assert raised.value.hint == \
        "no answer: check the unit id, the baud rate and parity, and the wiring"


def test_the_classes_a_traceback_names_are_public():
    for kind in (tqplclink.Error, tqplclink.NoAnswerError, tqplclink.LinkError,
                 tqplclink.HostNotFoundError, tqplclink.AxisCommandError,
                 tqplclink.LibraryNotFoundError):
        assert kind.__module__ == "tqplclink", kind
        assert getattr(tqplclink, kind.__name__) is kind
    with pytest.raises(tqplclink.Error) as raised:
        tqplclink.open_tcp("127.0.0.1", closed_loopback_port())
    shown = traceback.format_exception_only(raised.type, raised.value)
    assert shown[0].startswith("tqplclink.LinkError: open 127.0.0.1:"), shown


def test_a_refused_connect_is_a_connection_error():
    port = closed_loopback_port()
    with pytest.raises(ConnectionError) as raised:
        tqplclink.open_tcp("127.0.0.1", port)
    error = raised.value
    assert isinstance(error, tqplclink.Error)
    assert (error.code, error.reason, error.errno) == (1001, "Connection refused",
                                                       errno.ECONNREFUSED)
    assert str(error).startswith("open 127.0.0.1:%d: RC_ERR_COMM_OPEN (1001): " % port)
    assert error.hint == ("nothing listens there: check the address and port, and that the "
                          "controller (or tq_sim) runs")


def test_a_missing_device_says_so_and_is_no_connection_error():
    with pytest.raises(tqplclink.Error) as raised:
        tqplclink.open_rtu("/dev/ttyNOPE")
    error = raised.value
    assert (error.code, error.reason, error.errno) == (1001, "No such file or directory",
                                                       errno.ENOENT)
    assert error.hint == "no such device: check its name and that the serial adapter is plugged in"
    assert not isinstance(error, (ConnectionError, TimeoutError))


def test_a_refused_argument_leaves_no_errno(plc):
    with pytest.raises(tqplclink.Error) as raised:
        plc.axis_move_abs(0, 100, 0, 10, 10)
    error = raised.value
    assert (error.name, error.reason, error.errno) == ("RC_ERR_AXIS_SPEED", error.text, None)
    assert (error.exception_code, error.hint) == (None, None)
    assert "\n" not in str(error)


# ---- the time-out -----------------------------------------------------------

@pytest.mark.parametrize("rtu", [False, True], ids=["tcp", "rtu"])
@pytest.mark.parametrize("timeout,fails", [(None, True), (2.0, False)], ids=["default", "2 s"])
def test_a_reply_held_one_second_needs_the_longer_timeout(start_sim, rtu, timeout, fails):
    pair = PtyPair() if rtu else None
    try:
        if rtu:
            start_sim("--hold-reply", "1:1000", rtu=pair.simulator_end)
            plc = tqplclink.open_rtu(pair.library_end, timeout=timeout)
        else:
            sim = start_sim("--hold-reply", "1:1000")
            plc = tqplclink.open_tcp("127.0.0.1", sim.port, timeout=timeout)
        with plc:
            if fails:
                with pytest.raises(TimeoutError):
                    plc.read("D8507")
            else:
                assert plc.read("D8507") == [4]
    finally:
        if pair:
            pair.close()


def test_the_timeout_shows_in_the_reason_and_is_checked(start_sim):
    sim = start_sim("--hold-reply", "1:1000")
    with tqplclink.open_tcp("127.0.0.1", sim.port, timeout=0.2) as plc:
        with pytest.raises(TimeoutError, match=r"no answer in 200 ms"):
            plc.read("D0")
    for refused in (0.001, 61, -1):
        with pytest.raises(ValueError):
            tqplclink.open_tcp("127.0.0.1", sim.port, timeout=refused)


# ---- the log ------------------------------------------------------------------

def test_the_log_goes_to_a_file_for_that_connection_only(sim, tmp_path):
    path = tmp_path / "tq.log"
    before = dict(os.environ)
    with tqplclink.open_tcp("127.0.0.1", sim.port, log=str(path), timeout=1.5) as plc:
        assert dict(os.environ) == before, "the variables are set around the open only"
        plc.write("D10", [5, 6])
        with tqplclink.open_tcp("127.0.0.1", sim.port) as quiet:
            quiet.read("D10", 2)
    link = "conn=%d tcp 127.0.0.1:%d " % (plc.cid, sim.port)
    assert untimed(path.read_text().splitlines()) == [
        link + "open -> ok timeout=1500 ms",
        link + "set-slave unit=1 -> ok",
        link + "unit=1 fc=16 addr=10 qty=2 write=5,6 -> ok",
        link + "close",
    ]


def test_a_logger_receives_every_line(sim):
    lines = []

    class Keep(logging.Handler):
        def emit(self, record):
            lines.append((record.levelno, record.getMessage()))

    logger = logging.getLogger("tqplclink.test")
    logger.addHandler(Keep())
    logger.setLevel(logging.INFO)
    logger.propagate = False
    with tqplclink.open_tcp("127.0.0.1", sim.port, log=logger) as plc:
        plc.read("Y0", 3)
    link = "conn=%d tcp 127.0.0.1:%d " % (plc.cid, sim.port)
    assert [level for level, _ in lines] == [logging.INFO] * 4
    assert untimed([text for _, text in lines]) == [
        link + "open -> ok timeout=500 ms",
        link + "set-slave unit=1 -> ok",
        link + "unit=1 fc=01 addr=12000 qty=3 -> ok read=0,0,0",
        link + "close",
    ]
    assert sim.take_requests() == [Request(1, 1, 12000, 3)]


def test_a_failed_open_with_a_logger_logs_it_and_leaves_no_thread():
    import threading
    lines = []
    logger = logging.getLogger("tqplclink.test.refused")
    logger.addHandler(logging.Handler())
    logger.handlers[-1].emit = lambda record: lines.append(record.getMessage())
    logger.setLevel(logging.INFO)
    logger.propagate = False
    port = closed_loopback_port()
    with pytest.raises(ConnectionError):
        tqplclink.open_tcp("127.0.0.1", port, log=logger)
    assert len(lines) == 1, lines
    assert re.sub(r"^conn=\d+ ", "", untimed(lines)[0]) == \
        "tcp 127.0.0.1:%d open -> failed: Connection refused [ECONNREFUSED]" % port
    assert not [t for t in threading.enumerate() if t.name == "tqplclink log"]


def test_the_log_on_stderr(sim, capfd):
    with tqplclink.open_tcp("127.0.0.1", sim.port, log="stderr") as plc:
        plc.read("D0")
    err = capfd.readouterr().err.splitlines()
    assert len(err) == 4 and all(STAMP.match(line) for line in err), err


def test_reconnect_opens_with_the_same_timeout_and_log(sim, tmp_path):
    lines = []

    class Keep(logging.Handler):
        def emit(self, record):
            lines.append(record.getMessage())

    logger = logging.getLogger("tqplclink.test.reconnect")
    logger.addHandler(Keep())
    logger.setLevel(logging.INFO)
    logger.propagate = False
    with tqplclink.open_tcp("127.0.0.1", sim.port, timeout=1.5, log=logger) as plc:
        first = plc.cid
        plc.reconnect()
        plc.read("D0")
    opened = [line for line in untimed(lines) if " open -> " in line]
    assert [re.sub(r"^conn=\d+ ", "", line) for line in opened] == \
        ["tcp 127.0.0.1:%d open -> ok timeout=1500 ms" % sim.port] * 2
    assert opened[1].startswith("conn=%d " % plc.cid) and plc.cid != first
    assert untimed(lines)[-1] == "conn=%d tcp 127.0.0.1:%d close" % (plc.cid, sim.port)


# The time-out from TQ_PLCLINK_TIMEOUT_MS as the package expects it and as
# the library's log shows it, against the table of cases that the library,
# tqctl and the .NET binding read alike.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "timeout",
                       "timeout_cases.json"), encoding="utf-8") as _cases:
    TIMEOUT_CASES = [(c["value"], c["ms"]) for c in json.load(_cases)["cases"]]


@pytest.mark.parametrize("value,ms", TIMEOUT_CASES,
                         ids=["unset" if v is None else repr(v) for v, _ in TIMEOUT_CASES])
def test_the_time_out_from_the_environment_is_the_librarys(start_sim, tmp_path, monkeypatch,
                                                           value, ms):
    if value is None:
        monkeypatch.delenv("TQ_PLCLINK_TIMEOUT_MS", raising=False)
    else:
        monkeypatch.setenv("TQ_PLCLINK_TIMEOUT_MS", value)
    sim = start_sim()
    log = tmp_path / "log"
    with tqplclink.open_tcp("127.0.0.1", sim.port, log=str(log)) as plc:
        assert plc.timeout_ms == ms
    opened = [line for line in log.read_text().splitlines() if "open -> ok" in line]
    assert len(opened) == 1 and (" timeout=%d ms" % ms) in opened[0], opened
