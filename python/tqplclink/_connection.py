"""Connections to a controller: element reads and writes by name, axis
queries and commands. Each method is one or more library calls made with
the interpreter lock released."""

import ctypes
import enum
import operator
from typing import NamedTuple

from . import _elements, _header, _library
from ._diagnostics import OpenSettings
from ._errors import failure
from ._records import (COMM_DEVICE_SIZE, COMM_IP_SIZE, COMM_TYPE_RTU, COMM_TYPE_TCP, PARITY_EVEN,
                       PARITY_NONE, PARITY_ODD, AxisInfoRecord, CommConfig)

AxisState = enum.IntEnum("AxisState", _header.AXIS_STATES)
AxisState.__doc__ = "An axis's state, decoded by the library from its request bits."
HomeMode = enum.IntEnum("HomeMode", _header.HOME_MODES)
HomeMode.__doc__ = "The homing modes the panels offer; axis_home passes any mode on."

_PARITIES = {"none": PARITY_NONE, "n": PARITY_NONE, "odd": PARITY_ODD, "o": PARITY_ODD,
             "even": PARITY_EVEN, "e": PARITY_EVEN}
_INT32 = (-2 ** 31, 2 ** 31 - 1)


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


def _signed(value, bits):
    return value - (1 << bits) if value >> (bits - 1) else value


class Connection:
    """An open link to one controller (one library connection id).

    Threads: the library serialises the calls of one connection, so element
    and motion calls may be made on one Connection from several threads;
    calls on different connections run in parallel (ctypes releases the
    interpreter lock during each library call). Opening and closing
    connections and set_unit() must not overlap any other call into the
    library, in any thread. A run split into several requests and an axis
    command (several requests) are not atomic.

    Close it (or use it in a with block): it is not closed when it is
    garbage collected, since that could happen while another thread uses
    the library."""

    def __init__(self, config, unit, description, settings=None):
        self._lib, self.library_path = _library.load()
        self.description = description
        settings = settings or OpenSettings()
        self.timeout_ms = settings.timeout_ms
        self._log = settings.forwarder
        cid = ctypes.c_int(-1)
        try:
            with settings:
                self._call("open " + description, "TQ_OpenComm", config, ctypes.byref(cid))
        except BaseException:
            self._join_log()
            raise
        self.cid = cid.value
        self._closed = False
        try:
            self.set_unit(unit)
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

    def close(self):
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
        return failure(rc, what, ctypes.get_errno(), _library.strerror, self.timeout_ms)

    def _call(self, what, function, *args):
        rc = getattr(self._lib, function)(*args)
        if rc != _header.RC_OK:
            raise self._failure(rc, what)

    def _open_cid(self):
        if self._closed:
            raise ValueError("the connection to %s is closed" % self.description)
        return self.cid

    def set_unit(self, unit):
        """Sets the Modbus unit id (1..255) of later requests."""
        cid = self._open_cid()
        self._call("set unit %r" % (unit,), "TQ_CommSetSlave", cid, _int32(unit, "unit"))

    # ---- elements ---------------------------------------------------------

    def read(self, name, count=1, signed=False):
        """Reads count elements from name on: a list of bools for bit areas,
        of ints for word areas (0..65535, or -32768..32767 when signed).
        C200..C255 are 32-bit counters: one int per counter, made of its
        two registers low word first (unsigned, or signed when signed).
        A run longer than one request carries is read in several requests,
        in order, not atomically."""
        cid = self._open_cid()
        run = _elements.resolve(name, _integer(count, "count"))
        rng = run.range
        per_call = _elements.PER_CALL[(rng.kind, "read")]
        function = getattr(self._lib, rng.read)
        values = []
        for start, n in _elements.chunks(run.start, run.count, per_call):
            if rng.kind == _elements.BIT:
                buffer = (ctypes.c_uint8 * n)()
            else:
                buffer = (ctypes.c_uint16 * (2 * n if rng.kind == _elements.WORD32 else n))()
            rc = function(cid, start, n, buffer)
            if rc != _header.RC_OK:
                raise self._failure(rc, "read " + _elements.Run(run.area, start, n, rng).describe())
            if rng.kind == _elements.BIT:
                values.extend(bool(b) for b in buffer)
            elif rng.kind == _elements.WORD:
                values.extend(_signed(w, 16) if signed else w for w in buffer)
            else:
                for i in range(n):
                    value = buffer[2 * i] | buffer[2 * i + 1] << 16
                    values.append(_signed(value, 32) if signed else value)
        return values

    def write(self, name, values):
        """Writes values from name on: bools (or 0/1) to a bit area, ints
        -32768..65535 to a word area (negatives as two's complement). Every
        value is checked before anything is sent. A run longer than one
        request carries is written in several requests, in order, not
        atomically: when one fails, the earlier ones have been applied."""
        cid = self._open_cid()
        if isinstance(values, int):
            values = [values]
        values = list(values)
        if not values:
            raise ValueError("nothing to write")
        run = _elements.resolve(name, len(values))
        rng = run.range
        if rng.write is None:
            raise ValueError("%s is read-only" % run.describe())
        if rng.kind == _elements.BIT:
            words, item = _bit_values(values), ctypes.c_uint8
        else:
            words, item = _word_values(values), ctypes.c_uint16
        function = getattr(self._lib, rng.write)
        per_call = _elements.PER_CALL[(rng.kind, "write")]
        for start, n in _elements.chunks(run.start, run.count, per_call):
            offset = start - run.start
            buffer = (item * n)(*words[offset:offset + n])
            rc = function(cid, start, n, buffer)
            if rc != _header.RC_OK:
                raise self._failure(rc,
                                    "write " + _elements.Run(run.area, start, n, rng).describe())

    # ---- axes -------------------------------------------------------------

    def axis_count(self):
        """Reads the controller's axis count. The library then accepts axis
        numbers below min(count, 12) on every connection of the process."""
        cid = self._open_cid()
        count = ctypes.c_uint16()
        self._call("read the axis count", "TQ_MotionGetAxisCount", cid, ctypes.byref(count))
        return count.value

    def axis(self, axis):
        """The axis's state, its six flags, its position and velocity
        (AxisInfo), from three reads."""
        cid = self._open_cid()
        record = AxisInfoRecord()
        self._call("read axis %r" % (axis,), "TQ_MotionGetAxisInfo", cid,
                   _int32(axis, "axis"), ctypes.byref(record))
        return AxisInfo(AxisState(record.state), bool(record.enable), bool(record.busy),
                        bool(record.limit_pos), bool(record.limit_neg),
                        bool(record.home_switch), bool(record.cmd_done),
                        record.position, record.velocity)

    def _axis_command(self, what, function, axis, *params):
        cid = self._open_cid()
        args = [_int32(axis, "axis")] + [_int32(value, name) for name, value in params]
        self._call("%s axis %d" % (what, args[0]), function, cid, *args)

    def axis_enable(self, axis, enable):
        """Switches the axis on (True) or off (False)."""
        cid = self._open_cid()
        self._call("enable axis %r" % (axis,), "TQ_MotionSetAxisEnable", cid,
                   _int32(axis, "axis"), 1 if enable else 0)

    def axis_reverse(self, axis, reverse):
        """Sets (True) or clears (False) the axis's direction reverse."""
        cid = self._open_cid()
        self._call("reverse axis %r" % (axis,), "TQ_MotionSetAxisDirReverse", cid,
                   _int32(axis, "axis"), 1 if reverse else 0)

    def axis_preset(self, axis, position):
        """Makes position the axis's current position."""
        self._axis_command("preset", "TQ_MotionSetAxisPosition", axis, ("position", position))

    def axis_move_abs(self, axis, position, speed, acc, dec):
        """Moves to position at speed (> 0); acc and dec are the
        acceleration and deceleration times (> 0). Returns once the command
        is given; poll axis() for its end."""
        self._axis_command("move", "TQ_MotionSetAxisMoveAbs", axis, ("position", position),
                           ("speed", speed), ("acc", acc), ("dec", dec))

    def axis_move_inc(self, axis, distance, speed, acc, dec):
        """Moves by distance at speed (> 0)."""
        self._axis_command("move", "TQ_MotionSetAxisMoveInc", axis, ("distance", distance),
                           ("speed", speed), ("acc", acc), ("dec", dec))

    def axis_move_vel(self, axis, speed, acc, dec):
        """Moves at speed until stopped; its sign gives the direction (0 is
        refused)."""
        self._axis_command("move", "TQ_MotionSetAxisMoveVel", axis, ("speed", speed),
                           ("acc", acc), ("dec", dec))

    def axis_jog(self, axis, speed, acc, dec):
        """Jogs at |speed|, positive or negative by its sign (0 is refused),
        until axis_stop()."""
        self._axis_command("jog", "TQ_MotionSetAxisJogging", axis, ("speed", speed),
                           ("acc", acc), ("dec", dec))

    def axis_home(self, axis, mode, home_speed, creep_speed, acc, dec, offset=0):
        """Homes the axis in mode (HomeMode or any number the controller
        knows) at home_speed then creep_speed (both > 0); the position
        there becomes offset."""
        self._axis_command("home", "TQ_MotionSetAxisHome", axis, ("mode", mode),
                           ("home_speed", home_speed), ("creep_speed", creep_speed),
                           ("acc", acc), ("dec", dec), ("offset", offset))

    def axis_stop(self, axis):
        """Stops whatever command the axis runs."""
        self._axis_command("stop", "TQ_MotionSetAxisStop", axis)


_OPEN_SETTINGS_DOC = """
    timeout: the response time-out in seconds (0.01..60), how long a call
    waits for an answer; None keeps the library's own (0.5 s unless
    TQ_PLCLINK_TIMEOUT_MS says otherwise). log: the connection's transaction
    log, one line per request and event: "stderr", a file path (appended
    to), or a logging.Logger that receives each line at INFO (POSIX); None
    leaves it to TQ_PLCLINK_LOG. Both are set in the environment around the
    open only."""


def open_tcp(host, port=502, unit=1, timeout=None, log=None):
    """Opens Modbus TCP to host (IPv4 dotted decimal) and port, with unit
    id unit. Raises Error when the connection cannot be made (a
    ConnectionError too when it is refused, a TimeoutError when the connect
    is not answered)."""
    port = _integer(port, "port")
    if not 1 <= port <= 65535:
        raise ValueError("port must be 1..65535, not %d" % port)
    config = CommConfig()
    config.type = COMM_TYPE_TCP
    config.ip = _text_field(host, COMM_IP_SIZE, "host")
    config.port = port
    return Connection(config, unit, "%s:%d" % (host, port), OpenSettings(timeout, log))


def open_rtu(device, baud=115200, parity="none", data_bits=8, stop_bits=1, unit=1, timeout=None,
             log=None):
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


def library_path():
    """The path of the library in use; loads it on the first call."""
    return _library.load()[1]


def library_version():
    """The library's version as (major, minor)."""
    library, _ = _library.load()
    version = library.VER_GetVersion()
    return version >> 16, version & 0xFFFF
