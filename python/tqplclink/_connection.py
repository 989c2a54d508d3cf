"""Connections to a controller: element reads and writes by name, axis
queries and commands. Each method is one or more library calls made with
the interpreter lock released."""

import ctypes
import enum
import operator
import socket
import time
from typing import Iterable, List, NamedTuple, Optional, Union

from . import _axis_wait, _elements, _header, _library
from ._axis_wait import AxisCommandError
from ._diagnostics import OpenSettings
from ._errors import Error, HostNotFoundError, failure
from ._records import (COMM_DEVICE_SIZE, COMM_IP_SIZE, COMM_TYPE_RTU, COMM_TYPE_TCP, PARITY_EVEN,
                       PARITY_NONE, PARITY_ODD, AxisInfoRecord, CommConfig)

AxisState = enum.IntEnum("AxisState", _header.AXIS_STATES)
AxisState.__doc__ = "An axis's state, decoded by the library from its request bits."
HomeMode = enum.IntEnum("HomeMode", _header.HOME_MODES)
HomeMode.__doc__ = "The homing modes the panels offer; axis_home passes any mode on."

_PARITIES = {"none": PARITY_NONE, "n": PARITY_NONE, "odd": PARITY_ODD, "o": PARITY_ODD,
             "even": PARITY_EVEN, "e": PARITY_EVEN}
_INT32 = (-2 ** 31, 2 ** 31 - 1)
# tqctl's ramp times, ms.
DEFAULT_ACC = DEFAULT_DEC = 100
POLL_INTERVAL = 0.02  # seconds between the polls of a wait


class AxisInfo(NamedTuple):
    """One axis: its state, its six flags, its position and velocity."""
    state: AxisState
    enable: bool
    busy: bool
    limit_pos: bool
    limit_neg: bool
    home_switch: bool
    cmd_done: bool
    position: int
    velocity: int


def _integer(value, what):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None


def _int32(value, what):
    value = _integer(value, what)
    if not _INT32[0] <= value <= _INT32[1]:
        raise ValueError("%s %d does not fit a signed 32-bit value" % (what, value))
    return value


def _text_field(value, size, what):
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if not data or len(data) >= size or b"\0" in data:
        raise ValueError("%s %r must be 1..%d bytes without NUL" % (what, value, size - 1))
    return data


def _ipv4_address(host):
    """The host's IPv4 address in dotted decimal, as tqctl takes it: the
    host itself when it is one, else the first IPv4 address its name
    resolves to. The library takes dotted decimal only."""
    try:
        socket.inet_pton(socket.AF_INET, host)
        return host
    except OSError:
        pass
    try:
        found = socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_STREAM)
    except (socket.gaierror, UnicodeError) as error:
        raise HostNotFoundError(host, getattr(error, "strerror", None) or str(error)) from None
    return found[0][4][0]


def _bit_values(values):
    out = []
    for value in values:
        number = _integer(value, "a bit value")
        if number not in (0, 1):
            raise ValueError("a bit value is 0 or 1 (False or True), not %d" % number)
        out.append(number)
    return out


def _word_values(values):
    out = []
    for value in values:
        number = _integer(value, "a word value")
        if not -32768 <= number <= 65535:
            raise ValueError("a word value is -32768..65535, not %d" % number)
        out.append(number & 0xFFFF)
    return out


def _double_word_values(values, unsigned):
    """Two words per value, low word first."""
    low, high = (0, 2 ** 32 - 1) if unsigned else _INT32
    out = []
    for value in values:
        number = _integer(value, "a 32-bit value")
        if not low <= number <= high:
            raise ValueError("a%s 32-bit value is %d..%d, not %d"
                             % ("n unsigned" if unsigned else " signed", low, high, number))
        number &= 0xFFFFFFFF
        out += [number & 0xFFFF, number >> 16]
    return out


def _signed(value, bits):
    return value - (1 << bits) if value >> (bits - 1) else value


class Connection:
    """An open link to one controller (one library connection id).

    Threads: the library serialises the calls of one connection, so element
    and motion calls may be made on one Connection from several threads;
    calls on different connections run in parallel (ctypes releases the
    interpreter lock during each library call). Connections may be opened
    and closed from any thread; a close while another thread calls on the
    connection ends that call with Error (RC_ERR_CID) once the transaction
    on the wire has finished. set_unit() must not overlap another thread's
    call on the connection. A run split into several requests and an axis
    command (several requests) are not atomic.

    Close it (or use it in a with block): it is not closed when it is
    garbage collected, since that could happen while another thread uses
    the library."""

    def __init__(self, config, unit, description, settings=None):
        self._lib, self.library_path = _library.load()
        self.description = description
        self._config = config
        self._unit = unit
        self._settings = settings or OpenSettings()
        self.timeout_ms = self._settings.timeout_ms
        self._log = None
        self._closed = True
        self._open()

    def _open(self):
        cid = ctypes.c_int(-1)
        try:
            with self._settings as settings:
                self._log = settings.forwarder
                self._call("open " + self.description, "TQ_OpenComm", self._config,
                           ctypes.byref(cid))
        except BaseException:
            self._join_log()
            raise
        self.cid = cid.value
        self._closed = False
        self._axis_count = None  # read on the first axis call
        try:
            self.set_unit(self._unit)
        except BaseException:
            self.close()
            raise

    def __repr__(self):
        return "<tqplclink.Connection %s id %d%s>" % (
            self.description, self.cid, " closed" if self._closed else "")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_closed", True) is False:
            import warnings
            warnings.warn("%r was never closed" % self, ResourceWarning, source=self)

    @property
    def closed(self):
        return self._closed

    def close(self) -> None:
        """Closes the link; closing again does nothing."""
        if self._closed:
            return
        self._closed = True
        try:
            self._call("close " + self.description, "TQ_CloseComm", self.cid)
        finally:
            self._join_log()

    def _join_log(self):
        if self._log is not None:
            self._log.join()
            self._log = None

    def _failure(self, rc, what):
        """The Error of the call just made, with the errno it left."""
        return failure(rc, what, ctypes.get_errno(), _library.strerror, self.timeout_ms,
                       "rtu" if self._config.type == COMM_TYPE_RTU else "tcp")

    def reconnect(self) -> None:
        """Closes the link and opens it again with the same settings and
        unit id (it then has a new id, .cid). The library reconnects a lost
        link by itself on the next call; this is for a link that must be
        opened afresh now, and for one that was closed. Raises Error when the
        open fails; the connection is then closed."""
        if not self._closed:
            self.close()
        self._open()

    def _call(self, what, function, *args):
        rc = getattr(self._lib, function)(*args)
        if rc != _header.RC_OK:
            raise self._failure(rc, what)

    def _open_cid(self):
        if self._closed:
            raise ValueError("the connection to %s is closed" % self.description)
        return self.cid

    def set_unit(self, unit: int) -> None:
        """Sets the Modbus unit id (1..255) of later requests."""
        cid = self._open_cid()
        self._call("set unit %r" % (unit,), "TQ_CommSetSlave", cid, _int32(unit, "unit"))
        self._unit = unit

    # ---- elements ---------------------------------------------------------

    def read(self, name: str, count: int = 1, signed: bool = False, int32: bool = False,
             unsigned: bool = False) -> List[Union[bool, int]]:
        """Reads count values from name on: a list of bools for bit areas,
        of ints for word areas (0..65535, or -32768..32767 when signed).
        32-bit values are signed unless unsigned: C200..C255, the 32-bit
        counters, one int per counter; and with int32 the word areas, each
        value two elements low word first (count values from 2 * count
        elements, "D100" then "D102", ...). A run longer than one request
        carries is read in several requests, in order, not atomically (the
        two words of a value always in the same request)."""
        cid = self._open_cid()
        count = _integer(count, "count")
        if signed and unsigned:
            raise ValueError("signed and unsigned exclude each other")
        run = self._run(name, count, int32)
        rng = run.range
        per_call = _elements.PER_CALL[(rng.kind, "read")]
        if int32:
            per_call -= per_call % 2
        function = getattr(self._lib, rng.read)
        words = []
        values = []
        for start, n in _elements.chunks(run.start, run.count, per_call):
            if rng.kind == _elements.BIT:
                buffer = (ctypes.c_uint8 * n)()
            else:
                buffer = (ctypes.c_uint16 * (2 * n if rng.kind == _elements.WORD32 else n))()
            rc = function(cid, start, n, buffer)
            if rc != _header.RC_OK:
                raise self._failure(rc,
                                    "read " + _elements.Run(run.area, start, n, rng).describe())
            if rng.kind == _elements.BIT:
                values.extend(bool(b) for b in buffer)
            elif rng.kind == _elements.WORD and not int32:
                values.extend(_signed(w, 16) if signed else w for w in buffer)
            else:
                words.extend(buffer)
        for i in range(0, len(words), 2):
            value = words[i] | words[i + 1] << 16
            values.append(value if unsigned else _signed(value, 32))
        return values

    def _run(self, name, count, int32):
        """The run of count values (of two elements each with int32)."""
        if not int32:
            return _elements.resolve(name, count)
        area, _ = _elements.parse_name(name)
        if _elements.AREAS[area][0].kind != _elements.WORD or area in ("T", "C"):
            raise ValueError("int32 is for the word areas D, R, VD and RD, not %s" % area)
        return _elements.resolve(name, 2 * count)

    def write(self, name: str, values: Union[int, Iterable[int]], int32: bool = False,
              unsigned: bool = False) -> None:
        """Writes values from name on: bools (or 0/1) to a bit area, ints
        -32768..65535 to a word area (negatives as two's complement). With
        int32 each value is 32-bit, written to two word elements low word
        first: -2147483648..2147483647, or 0..4294967295 when unsigned.
        Every value is checked before anything is sent. A run longer than
        one request carries is written in several requests, in order, not
        atomically: when one fails, the earlier ones have been applied."""
        cid = self._open_cid()
        if isinstance(values, int):
            values = [values]
        values = list(values)
        if not values:
            raise ValueError("nothing to write")
        if unsigned and not int32:
            raise ValueError("unsigned is for 32-bit values (int32=True)")
        run = self._run(name, len(values), int32)
        rng = run.range
        if rng.write is None:
            raise ValueError("%s is read-only" % run.describe())
        if rng.kind == _elements.BIT:
            words, item = _bit_values(values), ctypes.c_uint8
        elif int32:
            words, item = _double_word_values(values, unsigned), ctypes.c_uint16
        else:
            words, item = _word_values(values), ctypes.c_uint16
        function = getattr(self._lib, rng.write)
        per_call = _elements.PER_CALL[(rng.kind, "write")]
        if int32:
            per_call -= per_call % 2
        for start, n in _elements.chunks(run.start, run.count, per_call):
            offset = start - run.start
            buffer = (item * n)(*words[offset:offset + n])
            rc = function(cid, start, n, buffer)
            if rc != _header.RC_OK:
                raise self._failure(rc,
                                    "write " + _elements.Run(run.area, start, n, rng).describe())

    # ---- axes -------------------------------------------------------------

    def axis_count(self) -> int:
        """Reads the controller's axis count. From then on this connection
        accepts axis numbers below min(count, 12), and so does the library
        on every connection of the process. The first axis call reads it
        when it has not been read."""
        cid = self._open_cid()
        count = ctypes.c_uint16()
        self._call("read the axis count", "TQ_MotionGetAxisCount", cid, ctypes.byref(count))
        self._axis_count = count.value
        return count.value

    def _axis(self, axis):
        """The axis number, checked against the controller's count (read
        first when it has not been); Error RC_ERR_AXIS_NO, nothing sent,
        for an axis the controller lacks."""
        axis = _int32(axis, "axis")
        self._open_cid()
        if self._axis_count is None:
            self.axis_count()
        # The library refuses 12 and up whatever the count says.
        if not 0 <= axis < self._axis_count:
            raise Error(_header.RC_ERR_AXIS_NO, "axis %d (the controller has %d)"
                        % (axis, self._axis_count))
        return axis

    def axis(self, axis: int) -> AxisInfo:
        """The axis's state, its six flags, its position and velocity
        (AxisInfo), from three reads."""
        axis = self._axis(axis)
        record = AxisInfoRecord()
        self._call("read axis %d" % axis, "TQ_MotionGetAxisInfo", self.cid, axis,
                   ctypes.byref(record))
        return AxisInfo(AxisState(record.state), bool(record.enable), bool(record.busy),
                        bool(record.limit_pos), bool(record.limit_neg),
                        bool(record.home_switch), bool(record.cmd_done),
                        record.position, record.velocity)

    def wait_axis(self, axis: int, timeout: Optional[float] = None, *,
                  since: Optional[AxisInfo] = None,
                  interval: float = POLL_INTERVAL) -> AxisInfo:
        """Polls the axis until the command sent to it has run and ended;
        returns the last record when it ended done.

        since is the record read just before the command was sent (wait=True
        on a command passes it); without it the first record read here
        stands in, and an axis on which no command runs then raises
        AxisCommandError at once. Counts only what follows the request: the
        command must start (busy set, or the done flag cleared), then end.

        Raises AxisCommandError when the controller took the request back
        without starting it (refused), did not start it within 2 s, or the
        command ended not done (.reason: a limit switch, the axis disabled,
        stopped). Raises TimeoutError after timeout seconds, and stops
        nothing: the command goes on. A KeyboardInterrupt while waiting
        stops the axis (axis_stop) and is raised again."""
        axis = _int32(axis, "axis")
        return self._stopped_if_interrupted(
            axis, lambda: self._wait(axis, timeout, since, interval, stop=False))

    def _stopped_if_interrupted(self, axis, run):
        """run(); a KeyboardInterrupt on the way stops the axis (axis_stop)
        and is raised again."""
        try:
            return run()
        except KeyboardInterrupt:
            self.axis_stop(axis)
            raise

    def _wait(self, axis, timeout, since, interval, stop):
        start = time.monotonic()
        if since is None:
            since = self.axis(axis)
            if not stop and since.state == AxisState.IDLE and not since.busy:
                raise AxisCommandError(axis, "no command", "no command runs on the axis",
                                       since, "wait for axis %d" % axis)
        rule = _axis_wait.AxisWait(since, stop)
        while True:
            info = self.axis(axis)
            elapsed = time.monotonic() - start
            outcome = rule.observe(info, elapsed)
            if outcome == _axis_wait.DONE:
                return info
            if outcome != _axis_wait.WAITING:
                raise AxisCommandError(axis, outcome, _axis_wait.outcome_reason(outcome, info),
                                       info, "wait for axis %d" % axis)
            if timeout is not None and elapsed >= timeout:
                raise TimeoutError("axis %d: the command did not end within %g s; it was not "
                                   "stopped" % (axis, timeout))
            time.sleep(interval)

    def _axis_command(self, what, function, axis, *params, wait=False, timeout=None,
                      stop=False):
        """The command's call; with wait, the record before it and the wait
        for it (the last record is returned). With wait, the command's call
        stands inside the interrupt guard too: a Ctrl-C that arrives as the
        call returns, before the wait has begun, still stops the axis."""
        axis = self._axis(axis)
        args = [_int32(value, name) for name, value in params]

        def command():
            self._call("%s axis %d" % (what, axis), function, self.cid, axis, *args)

        if not wait:
            command()
            return None

        def command_and_wait():
            since = self.axis(axis)
            command()
            return self._wait(axis, timeout, since, POLL_INTERVAL, stop)

        return self._stopped_if_interrupted(axis, command_and_wait)

    def axis_enable(self, axis: int, enable: bool) -> None:
        """Switches the axis on (True) or off (False)."""
        self._axis_command("enable", "TQ_MotionSetAxisEnable", axis, ("enable", 1 if enable else 0))

    def axis_reverse(self, axis: int, reverse: bool) -> None:
        """Sets (True) or clears (False) the axis's direction reverse."""
        self._axis_command("reverse", "TQ_MotionSetAxisDirReverse", axis,
                           ("reverse", 1 if reverse else 0))

    def axis_preset(self, axis: int, position: int) -> None:
        """Makes position the axis's current position."""
        self._axis_command("preset", "TQ_MotionSetAxisPosition", axis, ("position", position))

    # The motion commands return once the command is given (None), or with
    # wait=True once it has run and ended done (its last AxisInfo); see
    # wait_axis for what a wait raises. With wait=True a KeyboardInterrupt
    # from the record read before the command on, the command's own call
    # included, stops the axis and is raised again. acc and dec are the
    # acceleration and deceleration times, ms (> 0).

    def axis_move_abs(self, axis: int, position: int, speed: int, acc: int = DEFAULT_ACC,
                      dec: int = DEFAULT_DEC, *, wait: bool = False,
                      timeout: Optional[float] = None) -> Optional[AxisInfo]:
        """Moves to position at speed (> 0)."""
        return self._axis_command("move", "TQ_MotionSetAxisMoveAbs", axis,
                                  ("position", position), ("speed", speed), ("acc", acc),
                                  ("dec", dec), wait=wait, timeout=timeout)

    def axis_move_inc(self, axis: int, distance: int, speed: int, acc: int = DEFAULT_ACC,
                      dec: int = DEFAULT_DEC, *, wait: bool = False,
                      timeout: Optional[float] = None) -> Optional[AxisInfo]:
        """Moves by distance at speed (> 0)."""
        return self._axis_command("move", "TQ_MotionSetAxisMoveInc", axis,
                                  ("distance", distance), ("speed", speed), ("acc", acc),
                                  ("dec", dec), wait=wait, timeout=timeout)

    def axis_move_vel(self, axis: int, speed: int, acc: int = DEFAULT_ACC,
                      dec: int = DEFAULT_DEC, *, wait: bool = False,
                      timeout: Optional[float] = None) -> Optional[AxisInfo]:
        """Moves at speed until stopped; its sign gives the direction (0 is
        refused)."""
        return self._axis_command("move", "TQ_MotionSetAxisMoveVel", axis, ("speed", speed),
                                  ("acc", acc), ("dec", dec), wait=wait, timeout=timeout)

    def axis_jog(self, axis: int, speed: int, acc: int = DEFAULT_ACC, dec: int = DEFAULT_DEC,
                 *, wait: bool = False, timeout: Optional[float] = None) -> Optional[AxisInfo]:
        """Jogs at |speed|, positive or negative by its sign (0 is refused),
        until axis_stop()."""
        return self._axis_command("jog", "TQ_MotionSetAxisJogging", axis, ("speed", speed),
                                  ("acc", acc), ("dec", dec), wait=wait, timeout=timeout)

    def axis_home(self, axis: int, mode: int, home_speed: int, creep_speed: int,
                  acc: int = DEFAULT_ACC, dec: int = DEFAULT_DEC, offset: int = 0, *,
                  wait: bool = False, timeout: Optional[float] = None) -> Optional[AxisInfo]:
        """Homes the axis in mode (HomeMode or any number the controller
        knows) at home_speed then creep_speed (both > 0); the position
        there becomes offset."""
        return self._axis_command("home", "TQ_MotionSetAxisHome", axis, ("mode", mode),
                                  ("home_speed", home_speed), ("creep_speed", creep_speed),
                                  ("acc", acc), ("dec", dec), ("offset", offset), wait=wait,
                                  timeout=timeout)

    def axis_stop(self, axis: int, *, wait: bool = False,
                  timeout: Optional[float] = None) -> Optional[AxisInfo]:
        """Stops whatever command the axis runs; with wait, returns once the
        axis is no longer busy."""
        return self._axis_command("stop", "TQ_MotionSetAxisStop", axis, wait=wait,
                                  timeout=timeout, stop=True)


_OPEN_SETTINGS_DOC = """
    timeout: the response time-out in seconds (0.01..60), how long a call
    waits for an answer; None keeps the library's own (0.5 s unless
    TQ_PLCLINK_TIMEOUT_MS says otherwise). log: the connection's transaction
    log, one line per request and event: "stderr", a file path (appended
    to), or a logging.Logger that receives each line at INFO (POSIX); None
    leaves it to TQ_PLCLINK_LOG. Both are set in the environment around the
    open only (and around each reconnect())."""


def open_tcp(host: str, port: int = 502, unit: int = 1, timeout: Optional[float] = None,
             log=None) -> Connection:
    """Opens Modbus TCP to host and port, with unit id unit. host is an
    IPv4 address in dotted decimal or a host name, looked up as tqctl does
    (its first IPv4 address). Raises HostNotFoundError (a ConnectionError)
    when the name has no IPv4 address, Error when the connection cannot be
    made (a ConnectionError too when it is refused, a TimeoutError when the
    connect is not answered)."""
    port = _integer(port, "port")
    if not 1 <= port <= 65535:
        raise ValueError("port must be 1..65535, not %d" % port)
    if isinstance(host, bytes):
        host = host.decode("utf-8")
    if not isinstance(host, str) or not host or "\0" in host:
        raise ValueError("host %r must be a non-empty text without NUL" % (host,))
    config = CommConfig()
    config.type = COMM_TYPE_TCP
    config.ip = _text_field(_ipv4_address(host), COMM_IP_SIZE, "host")
    config.port = port
    return Connection(config, unit, "%s:%d" % (host, port), OpenSettings(timeout, log))


def open_rtu(device: str, baud: int = 115200, parity: str = "none", data_bits: int = 8,
             stop_bits: int = 1, unit: int = 1, timeout: Optional[float] = None,
             log=None) -> Connection:
    """Opens Modbus RTU on the serial device with the given line settings
    (parity "none", "odd" or "even"), with unit id unit."""
    try:
        parity_value = _PARITIES[str(parity).lower()]
    except KeyError:
        raise ValueError("parity must be 'none', 'odd' or 'even', not %r" % (parity,)) from None
    config = CommConfig()
    config.type = COMM_TYPE_RTU
    config.device = _text_field(device, COMM_DEVICE_SIZE, "device")
    config.baud = _int32(baud, "baud")
    for field, value in (("data_bits", data_bits), ("stop_bits", stop_bits)):
        value = _integer(value, field)
        if not 0 <= value <= 65535:
            raise ValueError("%s %d does not fit the record" % (field, value))
        setattr(config, field, value)
    config.parity = parity_value
    return Connection(config, unit, str(device), OpenSettings(timeout, log))


open_tcp.__doc__ += _OPEN_SETTINGS_DOC
open_rtu.__doc__ += _OPEN_SETTINGS_DOC


def library_path() -> str:
    """The path of the library in use; loads it on the first call."""
    return _library.load()[1]


def library_version() -> tuple:
    """The library's version as (major, minor)."""
    library, _ = _library.load()
    version = library.VER_GetVersion()
    return version >> 16, version & 0xFFFF
