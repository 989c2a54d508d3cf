"""The simulator with its web side for the page and API tests: tq_sim
--port 0 --http 0 --trace on 127.0.0.1, started by the process kit
(sim_harness); plain HTTP to it with any headers; tqctl, the command-line
tool on the library, as the Modbus client."""

import http.client
import json
import subprocess

from sim_harness import Simulator, executable, wait_for  # noqa: F401  (wait_for for the tests)


class WebSimulator(Simulator):
    """A running tq_sim with --http; stop() ends it by its PID."""

    def __init__(self, *args):
        super().__init__(["--port", "0", "--http", "0"] + list(args))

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
            [executable("TQCTL"), "--tcp", "127.0.0.1:%d" % self.port, "--json"] +
            list(args), capture_output=True, text=True, timeout=20)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout) if result.stdout.strip() else None

