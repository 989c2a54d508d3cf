"""The library's two diagnostics, set in the environment around an open
only: the response time-out (TQ_PLCLINK_TIMEOUT_MS) and the transaction log
(TQ_PLCLINK_LOG), which a logging.Logger may receive line by line."""

import logging
import os
import threading

from . import _header

TIMEOUT_VARIABLE = _header.TQ_ENV_TIMEOUT_MS
LOG_VARIABLE = _header.TQ_ENV_LOG
DEFAULT_TIMEOUT_MS = _header.TQ_TIMEOUT_MS_DEFAULT
TIMEOUT_RANGE_MS = (_header.TQ_TIMEOUT_MS_MIN, _header.TQ_TIMEOUT_MS_MAX)


def _library_timeout_ms():
    """The time-out the library takes from the environment as it stands."""
    # As TQ_TimeoutFromText: ASCII digits only, leading zeros allowed.
    text = os.environ.get(TIMEOUT_VARIABLE, "")
    digits = text.lstrip("0")
    if text.isascii() and text.isdigit() and len(digits) <= len(str(TIMEOUT_RANGE_MS[1])):
        ms = int(digits or "0")
        if TIMEOUT_RANGE_MS[0] <= ms <= TIMEOUT_RANGE_MS[1]:
            return ms
    return DEFAULT_TIMEOUT_MS


class _LogForwarder:
    """Reads the library's log lines from a pipe and hands each to a Logger
    (at INFO), until the library closes its end with the connection."""

    def __init__(self, logger):
        self._read, self.write_fd = os.pipe()
        self._logger = logger
        self._thread = threading.Thread(target=self._run, name="tqplclink log", daemon=True)
        self._thread.start()

    def target(self):
        return "/dev/fd/%d" % self.write_fd

    def release_write_end(self):
        """After the open: the library holds its own end now (or none)."""
        os.close(self.write_fd)

    def _run(self):
        with os.fdopen(self._read, "r", encoding="utf-8", errors="replace") as lines:
            for line in lines:
                self._logger.info("%s", line.rstrip("\n"))

    def join(self, timeout=5):
        """Waits for the last lines, once the connection is closed."""
        self._thread.join(timeout)


class OpenSettings:
    """`with OpenSettings(timeout, log):` around TQ_OpenComm.

    timeout: seconds (0.01..60), or None for the library's own (0.5 s unless
    TQ_PLCLINK_TIMEOUT_MS says otherwise). log: None (as the environment
    says), "stderr", a file path (appended to), or a logging.Logger. One
    OpenSettings serves every open of a connection (reconnect() too)."""

    def __init__(self, timeout=None, log=None):
        self.forwarder = None
        self._values = {}
        if timeout is None:
            self.timeout_ms = _library_timeout_ms()
        else:
            ms = round(float(timeout) * 1000)
            if not TIMEOUT_RANGE_MS[0] <= ms <= TIMEOUT_RANGE_MS[1]:
                raise ValueError("timeout must be 0.01..60 s, not %r" % (timeout,))
            self.timeout_ms = ms
            self._values[TIMEOUT_VARIABLE] = str(ms)
        self._logger = None
        if isinstance(log, logging.Logger):
            if os.name != "posix":
                raise ValueError("a Logger as log needs a POSIX system; give a file path")
            self._logger = log
        elif log is not None:
            if not isinstance(log, (str, os.PathLike)) or not str(log):
                raise ValueError("log must be 'stderr', a path or a logging.Logger, not %r"
                                 % (log,))
            self._values[LOG_VARIABLE] = os.fspath(log)
        self._saved = {}

    def __enter__(self):
        """Sets the variables for one open; a Logger gets a fresh pipe each
        time (.forwarder), which the connection joins when it is closed."""
        self.forwarder = None
        self._saved = {}
        if self._logger is not None:
            self.forwarder = _LogForwarder(self._logger)
            self._values[LOG_VARIABLE] = self.forwarder.target()
        for name, value in self._values.items():
            self._saved[name] = os.environ.get(name)
            os.environ[name] = value
        return self

    def __exit__(self, *exc):
        for name, value in self._saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        if self.forwarder is not None:
            self.forwarder.release_write_end()
