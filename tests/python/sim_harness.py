"""The process kit of the Python, page and gateway tests: the controller
simulator tq_sim started with --trace on 127.0.0.1, its Modbus port (and,
with --http, its HTTP port) read from the lines it starts with, its trace
read line by line; socat pty pairs; every process stopped by its PID; dead
loopback endpoints; a plain Modbus TCP client that writes the controller's
memory without the library. Every wait is for an event (a line, a file, a
process's end), bounded by a generous limit that only a fault reaches."""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
from typing import List, NamedTuple

START_TIMEOUT = 10.0
STOP_TIMEOUT = 10.0
LIMIT = 30.0  # seconds; reached only when what a test waits for never comes
# Whole lines only: a line still being written has no end yet.
_LISTENING_LINE = re.compile(r"^listening on (.+)\n", re.M)
_HTTP_LINE = re.compile(r"^http on http://[^/]+:(\d+)/\n", re.M)


def executable(variable):
    """The executable the environment variable names."""
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("%s must name an executable (is %r)" % (variable, path))
    return path


def wait_for(condition, timeout, period=0.01):
    """Polls `condition` (a cheap check of state that events change) until
    it returns something true or `timeout` seconds pass; returns its last
    value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(period)


def wait_until(condition, what, limit=LIMIT):
    """wait_for() that fails the test, naming `what`, when the condition
    never holds."""
    value = wait_for(condition, limit)
    if not value:
        raise AssertionError("waited %.0f s for %s" % (limit, what))
    return value


def terminate(process, signal_number=signal.SIGTERM, limit=STOP_TIMEOUT):
    """Sends the signal to the process, by its PID, unless it has ended,
    and waits for it (SIGKILL after `limit` seconds); its exit status."""
    if process.poll() is None:
        process.send_signal(signal_number)
        try:
            process.wait(limit)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class Request(NamedTuple):
    """One line of the simulator's request trace."""
    unit: int
    function: int
    address: int
    quantity: int
    values: tuple = ()
    exception: int = 0
    ignored: bool = False


# The trailing pending=N, conn=K and elements=NAMES keys (requests still
# unanswered on the connection, the TCP connection, the element names) are
# accepted and not kept.
_LINE = re.compile(r"req unit=(\d+) fc=(\d+) addr=(\d+) qty=(\d+)"
                   r"(?: values=([0-9,]+))?(?: exception=(\d+))?( ignored)?"
                   r"(?: pending=\d+)?(?: conn=\d+)?(?: elements=\S+)?$")


def parse_request(line):
    match = _LINE.fullmatch(line)
    if match is None:
        return None
    unit, fc, addr, qty, values, exception, ignored = match.groups()
    return Request(int(unit), int(fc), int(addr), int(qty),
                   tuple(int(v) for v in values.split(",")) if values else (),
                   int(exception or 0), bool(ignored))


def stopped_after_the_test(start):
    """The body of a fixture: yields a function that starts a process with
    `start` (anything with a stop() that returns its stderr) and, after the
    test, stops every one it started, by PID; a sanitizer report on their
    stderr fails the test."""
    started = []

    def start_one(*args, **kwargs):
        process = start(*args, **kwargs)
        started.append(process)
        return process

    yield start_one
    for process in started:
        errors = process.stop()
        assert "Sanitizer" not in errors and "runtime error:" not in errors, errors


class Simulator:
    """A running tq_sim --trace; stop() ends it by its PID."""

    def __init__(self, args):
        self.args = [executable("TQ_SIM"), "--trace"] + list(args)
        self._out = tempfile.NamedTemporaryFile(prefix="tq_sim_out_", delete=False)
        self._err = tempfile.NamedTemporaryFile(prefix="tq_sim_err_", delete=False)
        self._stdout = self._stderr = None
        self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL,
                                        stdout=self._out, stderr=self._err)
        self.port = self.http_port = 0
        self.url = None
        http = "--http" in args
        wait_for(lambda: self._announced(http) or self.process.poll() is not None, START_TIMEOUT)
        if not self._announced(http):
            errors = self.stop()
            raise RuntimeError("%s did not start listening; stderr:\n%s" %
                               (" ".join(self.args), errors))
        self._first_line = self._offset

    def _announced(self, http):
        """Whether it has printed its listening line (and, with --http, its
        http line); if so, reads its ports from them."""
        text = self.output()
        listening = _LISTENING_LINE.search(text)
        http_line = _HTTP_LINE.search(text) if http else None
        if listening is None or (http and http_line is None):
            return False
        where = listening.group(1)
        if " unit " not in where:
            self.port = int(where.rsplit(":", 1)[1])
        ends = [listening.end()]
        if http_line:
            self.http_port = int(http_line.group(1))
            self.url = "http://127.0.0.1:%d/" % self.http_port
            ends.append(http_line.end())
        self._offset = len(text[:max(ends)].encode())
        return True

    @classmethod
    def tcp(cls, *args, port=0):
        return cls(["--port", str(port)] + list(args))

    @classmethod
    def rtu(cls, device, *args):
        return cls(["--rtu", device] + list(args))

    def output(self, offset=0):
        """What it printed on stdout, from byte `offset` on."""
        if self._stdout is not None:
            return self._stdout[offset:].decode(errors="replace")
        with open(self._out.name, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")

    def errors(self):
        if self._stderr is not None:
            return self._stderr
        with open(self._err.name, "rb") as f:
            return f.read().decode(errors="replace")

    def running(self):
        return self.process.poll() is None

    def take_requests(self) -> List[Request]:
        """The requests traced since the last call."""
        fresh = self.output(self._offset)
        complete = fresh[:fresh.rfind("\n") + 1]
        self._offset += len(complete.encode())
        return [r for r in map(parse_request, complete.splitlines()) if r is not None]

    def lines(self):
        """Every whole trace line since the lines it started with."""
        text = self.output(self._first_line)
        return text[:text.rfind("\n") + 1].splitlines()

    def request_lines(self):
        return [line for line in self.lines() if line.startswith("req ")]

    def wait_for_line(self, line, timeout=START_TIMEOUT) -> bool:
        """Waits up to timeout seconds for `line` among its trace lines
        ("close conn=1", "axis 0 stopping"); True when it came."""
        return wait_for(lambda: line in self.lines(), timeout)

    def wait_line(self, predicate, after=0):
        """The index and text of the first trace line from number `after`
        on that `predicate` accepts."""
        def found():
            for i, line in enumerate(self.lines()[after:], after):
                if predicate(line):
                    return (i, line)
            return None
        return wait_until(found, "a trace line of the simulator")

    def stop(self):
        """Ends it by its PID and returns its stderr; idempotent."""
        if self._stderr is not None:
            return self._stderr
        terminate(self.process)
        for f in (self._out, self._err):
            f.close()
        with open(self._out.name, "rb") as f:
            self._stdout = f.read()
        self._stderr = self.errors()
        for f in (self._out, self._err):
            os.unlink(f.name)
        return self._stderr


class PtyPair:
    """Two connected pseudo-terminals made by socat in a temp dir."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tq_pty_")
        self.library_end = os.path.join(self.dir, "A")
        self.simulator_end = os.path.join(self.dir, "B")
        self.process = subprocess.Popen(
            ["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.library_end,
             "pty,raw,echo=0,link=" + self.simulator_end],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        def linked():
            return os.path.lexists(self.library_end) and os.path.lexists(self.simulator_end)

        wait_for(lambda: linked() or self.process.poll() is not None, START_TIMEOUT)
        if not linked() or self.process.poll() is not None:
            self.close()
            raise RuntimeError("socat did not create the pty links")

    def close(self):
        terminate(self.process)
        self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# The sockets that keep each closed_loopback_port() closed, for the rest of
# the process.
_held_ports = []


def closed_loopback_port():
    """A 127.0.0.1 port that refuses connections: a socket bound to it that
    never listens, held until the process ends. A server of the test's own
    listens on it beside the hold, whichever of SO_REUSEADDR (the broker,
    the simulator's Modbus side) or SO_REUSEPORT (its web side) it sets;
    while none does, a connect is refused, and no other program's listener
    or outgoing connection can take the port: a port that was only bound
    and released could be given to another test's simulator, or to a
    connect as its own local port, and a connect to it then succeed."""
    held = socket.socket()
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    held.bind(("127.0.0.1", 0))
    _held_ports.append(held)
    return held.getsockname()[1]


class SilentListener:
    """A 127.0.0.1 listener that accepts and reads but never answers;
    .received is set once a request has arrived."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self._socket.settimeout(0.02)
        self.port = self._socket.getsockname()[1]
        self.received = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        connections = []
        while not self._stop.is_set():
            try:
                connection, _ = self._socket.accept()
                connection.settimeout(0.02)
                connections.append(connection)
            except socket.timeout:
                pass
            for connection in connections:
                try:
                    if connection.recv(512):
                        self.received.set()
                except (socket.timeout, OSError):
                    pass
        for connection in connections:
            connection.close()

    def close(self):
        self._stop.set()
        self._thread.join()
        self._socket.close()


class RawModbus:
    """Plain Modbus TCP requests to the simulator, beside the library, for
    setting up and checking the controller's memory."""

    def __init__(self, port, unit=1):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=5)
        self._unit = unit
        self._transaction = 0

    def close(self):
        self._socket.close()

    def _request(self, pdu):
        self._transaction = (self._transaction + 1) & 0xFFFF
        self._socket.sendall(struct.pack(">HHHB", self._transaction, 0, len(pdu) + 1, self._unit)
                             + pdu)
        header = self._receive(7)
        _, _, length, _ = struct.unpack(">HHHB", header)
        reply = self._receive(length - 1)
        if reply[0] & 0x80:
            raise RuntimeError("exception %d to function %d" % (reply[1], pdu[0]))
        return reply

    def _receive(self, n):
        data = b""
        while len(data) < n:
            chunk = self._socket.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the simulator closed the connection")
            data += chunk
        return data

    def write_registers(self, address, values):
        words = [v & 0xFFFF for v in values]
        self._request(struct.pack(">BHHB", 16, address, len(words), 2 * len(words))
                      + struct.pack(">%dH" % len(words), *words))

    def write_coils(self, address, bits):
        packed = bytearray((len(bits) + 7) // 8)
        for i, bit in enumerate(bits):
            if bit:
                packed[i // 8] |= 1 << (i % 8)
        self._request(struct.pack(">BHHB", 15, address, len(bits), len(packed)) + bytes(packed))

    def read_registers(self, address, count):
        reply = self._request(struct.pack(">BHH", 3, address, count))
        return list(struct.unpack(">%dH" % count, reply[2:2 + 2 * count]))

    def read_coils(self, address, count):
        reply = self._request(struct.pack(">BHH", 1, address, count))
        return [(reply[2 + i // 8] >> (i % 8)) & 1 for i in range(count)]
