"""The simulator with its web side for the page and API tests: tq_sim
--port 0 --http 0 --trace on 127.0.0.1, its two addresses read from its
first lines; plain HTTP to it with any headers; tqctl, the command-line
tool on the library, as the Modbus client."""

import http.client
import json
import os
import re
import signal
import subprocess
import tempfile
import time

START_TIMEOUT = 10.0
STOP_TIMEOUT = 10.0
_HTTP_LINE = re.compile(r"^http on http://127\.0\.0\.1:(\d+)/$", re.M)
_MODBUS_LINE = re.compile(r"^listening on 127\.0\.0\.1:(\d+)$", re.M)


def executable(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("%s must name an executable (is %r)" % (variable, path))
    return path


class WebSimulator:
    """A running tq_sim with --http; stop() ends it by its PID."""

    def __init__(self, *args):
        self._stdout = self._stderr = None
        self.args = [executable("TQ_SIM"), "--port", "0", "--http", "0", "--trace"] + list(args)
        self._out = tempfile.NamedTemporaryFile(prefix="tq_sim_web_out_", delete=False)
        self._err = tempfile.NamedTemporaryFile(prefix="tq_sim_web_err_", delete=False)
        self.process = subprocess.Popen(self.args, stdin=subprocess.DEVNULL,
                                        stdout=self._out, stderr=self._err)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            text = self.output()
            http_line, modbus_line = _HTTP_LINE.search(text), _MODBUS_LINE.search(text)
            if http_line and modbus_line:
                self.http_port = int(http_line.group(1))
                self.modbus_port = int(modbus_line.group(1))
                self.url = "http://127.0.0.1:%d/" % self.http_port
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        errors = self.stop()
        raise RuntimeError("%s did not start; stderr:\n%s" % (" ".join(self.args), errors))

    def output(self):
        if self._stdout is not None:
            return self._stdout
        with open(self._out.name, "rb") as f:
            return f.read().decode(errors="replace")

    def errors(self):
        with open(self._err.name, "rb") as f:
            return f.read().decode(errors="replace")

    def request_lines(self):
        return [line for line in self.output().splitlines() if line.startswith("req ")]

    def running(self):
        return self.process.poll() is None

    def stop(self):
        """SIGTERM, wait; returns its stderr. Idempotent."""
        if self._stderr is not None:
            return self._stderr
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._stderr = self.errors()
        self._stdout = self.output()
        for f in (self._out, self._err):
            f.close()
            if os.path.exists(f.name):
                os.unlink(f.name)
        return self._stderr

    # ---- HTTP ----------------------------------------------------------

    def call(self, method, path, body=None, headers=None):
        """One request; returns (status, parsed JSON body or the text)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=10)
        try:
            sent = {"Host": "127.0.0.1:%d" % self.http_port}
            if body is not None and not isinstance(body, (bytes, str)):
                body = json.dumps(body)
                sent["Content-Type"] = "application/json"
            sent.update(headers or {})
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            data = body.encode() if isinstance(body, str) else body
            connection.putheader("Content-Length", str(len(data or b"")))
            connection.endheaders(data)
            response = connection.getresponse()
            text = response.read().decode()
            self.last_headers = dict(response.getheaders())
            try:
                return response.status, json.loads(text)
            except ValueError:
                return response.status, text
        finally:
            connection.close()

    def get(self, path, **kwargs):
        return self.call("GET", path, **kwargs)

    def put(self, path, body, **kwargs):
        return self.call("PUT", path, body=body, **kwargs)

    # ---- Modbus through the library -------------------------------------

    def tqctl(self, *args):
        """tqctl --json on this simulator; returns its parsed output."""
        result = subprocess.run(
            [executable("TQCTL"), "--tcp", "127.0.0.1:%d" % self.modbus_port, "--json"] +
            list(args), capture_output=True, text=True, timeout=20)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout) if result.stdout.strip() else None


def wait_for(condition, timeout, period=0.02):
    """Polls `condition` until it is true or `timeout` seconds pass; returns
    its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(period)
