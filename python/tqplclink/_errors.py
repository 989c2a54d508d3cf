"""The exception a failing library call raises."""

import errno as _errno
import os

from . import _header

# libmodbus's errno values: MODBUS_ENOBASE + an exception code 1..11.
_MODBUS_ENOBASE = 112345678
_EXCEPTIONS = range(1, 12)
# The failures whose reason the library leaves in errno.
_LEAVES_ERRNO = (_header.RC_ERR_COMM_IO, _header.RC_ERR_COMM_OPEN)
_CONNECTION_ERRNOS = {_errno.ECONNREFUSED, _errno.ECONNRESET, _errno.ECONNABORTED, _errno.EPIPE,
                      _errno.ENOTCONN}


def result_name(code):
    """The header's name of a result code ("RC_ERR_COMM_IO"); None for a
    code the header does not list."""
    entry = _header.RESULTS.get(code)
    return entry[0] if entry else None


def result_text(code):
    """The header's text of a result code, as TQ_ResultText gives it."""
    entry = _header.RESULTS.get(code)
    return entry[1] if entry else _header.UNKNOWN_RESULT_TEXT


class Error(Exception):
    """A library call returned a result code other than RC_OK.

    .code is the number (1006), .name the header's name ("RC_ERR_COMM_IO"),
    .text the header's text ("Modbus transaction failed"), .call what was
    being done ("read D100..D103") or None. .reason says why ("Illegal data
    address (exception 2)", "Connection timed out (no answer in 500 ms)");
    .errno is the errno the library left (a number) for a failed open or
    transaction, else None (then .reason is .text).

    A time-out is also a TimeoutError, a refused, reset or lost link also a
    ConnectionError: see failure()."""

    def __init__(self, code, call=None, reason=None, errno=None):
        self.code = code
        self.name = result_name(code)
        self.text = result_text(code)
        self.call = call
        self.reason = reason if reason is not None else self.text
        message = "%s (%d): %s" % (self.name or "result code", code, self.reason)
        if errno is not None:
            message += " [errno %d]" % errno
        super().__init__("%s: %s" % (call, message) if call else message)
        self.errno = errno


class _TimeoutFailure(Error, TimeoutError):
    """A library call that failed because no answer came in time."""


class _ConnectionFailure(Error, ConnectionError):
    """A library call that failed because the link was refused, reset or lost."""


def reason_of(code, err, strerror, timeout_ms):
    """The reason of a failure: strerror's text of err (libmodbus's for its
    own codes), with the exception code or the time-out waited."""
    if code not in _LEAVES_ERRNO or not err:
        return result_text(code)
    reason = strerror(err)
    if err - _MODBUS_ENOBASE in _EXCEPTIONS:
        reason += " (exception %d)" % (err - _MODBUS_ENOBASE)
    elif err == _errno.ETIMEDOUT and code == _header.RC_ERR_COMM_IO:
        reason += " (no answer in %d ms)" % timeout_ms
    return reason


def failure(code, call, err, strerror=os.strerror, timeout_ms=500):
    """The Error for a failed call: err is the errno read right after it;
    a TimeoutError or ConnectionError too when err says so."""
    if code not in _LEAVES_ERRNO or not err:
        return Error(code, call)
    kind = Error
    if err == _errno.ETIMEDOUT:
        kind = _TimeoutFailure
    elif err in _CONNECTION_ERRNOS:
        kind = _ConnectionFailure
    return kind(code, call, reason_of(code, err, strerror, timeout_ms), err)
