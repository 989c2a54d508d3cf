"""The exceptions a failing library call, or a host that cannot be
looked up, raises."""

import errno as _errno
import os

from . import _header
from ._hints import hint

# libmodbus's errno values: MODBUS_ENOBASE + an exception code 1..11, then
# its own codes for bad replies.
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


def _with_hint(message, hint_line):
    return message + "\n  hint: " + hint_line if hint_line else message


class Error(Exception):
    """A library call returned a result code other than RC_OK.

    .code is the number (1006), .name the header's name ("RC_ERR_COMM_IO"),
    .text the header's text ("Modbus transaction failed"), .call what was
    being done ("read D100..D103") or None. .reason says why ("Illegal data
    address (exception 2)", "Connection timed out (no answer in 500 ms)").
    .errno is the system's error number of a failed open or transaction
    (errno.ETIMEDOUT, errno.ECONNREFUSED, ...), else None: also for a reply
    the controller sent, whose exception code (1..11) is .exception_code
    (None otherwise). .hint is one short line saying what to check, or
    None; the message carries it on a line of its own.

    A time-out is also a TimeoutError (tqplclink.NoAnswerError), a refused,
    reset or lost link also a ConnectionError (tqplclink.LinkError): see
    failure()."""

    def __init__(self, code, call=None, reason=None, errno=None, exception_code=None,
                 hint=None):
        self.code = code
        self.name = result_name(code)
        self.text = result_text(code)
        self.call = call
        self.reason = reason if reason is not None else self.text
        self.exception_code = exception_code
        self.hint = hint
        message = "%s (%d): %s" % (self.name or "result code", code, self.reason)
        if errno is not None:
            message += " [errno %d]" % errno
        message = "%s: %s" % (call, message) if call else message
        super().__init__(_with_hint(message, hint))
        self.errno = errno


class NoAnswerError(Error, TimeoutError):
    """A library call that failed because no answer came in time."""


class LinkError(Error, ConnectionError):
    """A library call that failed because the link was refused, reset or lost."""


class HostNotFoundError(ConnectionError):
    """open_tcp's host is neither an IPv4 address nor a name that resolves
    to one. .host is the host as given, .reason the resolver's reason,
    .hint what to check."""

    def __init__(self, host, reason):
        self.host = host
        self.reason = reason
        self.hint = "the host name's spelling, or the name service (/etc/hosts, DNS)"
        super().__init__(_with_hint(
            "host %r is neither an IPv4 address nor a host name with one (%s)" % (host, reason),
            self.hint))


for _public in (Error, NoAnswerError, LinkError, HostNotFoundError):
    _public.__module__ = "tqplclink"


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


def failure(code, call, err, strerror=os.strerror, timeout_ms=500, link="tcp"):
    """The Error for a failed call on a link of kind `link` ("tcp" or
    "rtu"): err is the errno read right after it; a TimeoutError or
    ConnectionError too when err says so."""
    if code not in _LEAVES_ERRNO or not err:
        return Error(code, call)
    kind = Error
    if err == _errno.ETIMEDOUT:
        kind = NoAnswerError
    elif err in _CONNECTION_ERRNOS:
        kind = LinkError
    own = err >= _MODBUS_ENOBASE
    exception_code = err - _MODBUS_ENOBASE if err - _MODBUS_ENOBASE in _EXCEPTIONS else None
    return kind(code, call, reason_of(code, err, strerror, timeout_ms), None if own else err,
                exception_code, hint(code, err, link))
