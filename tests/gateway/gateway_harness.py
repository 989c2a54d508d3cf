"""Test harness of tq_gateway: Debian's mosquitto on a free loopback port
with a configuration, password file (mosquitto_passwd) and ACL of its own,
optionally TLS with a CA and certificates made by openssl; MQTT 5
subscribers (paho); the gateway itself. The simulators, the waits and the
stopping of every process by its PID are the process kit's (sim_harness).
Every wait is for an event (a message, a trace line, a process's end),
bounded by a generous limit that only a fault reaches."""

import getpass
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from sim_harness import LIMIT, closed_loopback_port, terminate, wait_until  # noqa: E402,F401

MOSQUITTO = "/usr/sbin/mosquitto"

# The broker's users: the gateway, which may also answer on the clients'
# response topics, and the clients of a plant, which may read everything and
# write only requests.
USERS = {"gw": "gw-secret-7781", "client": "client-pw"}
ACL = """user gw
topic readwrite tq/#
topic write replies/#

user client
topic read tq/#
topic write tq/+/+/set
topic write tq/+/axis/+/cmd
topic readwrite replies/#
"""


class Certificates:
    """A CA, a server certificate for 127.0.0.1 and a client certificate,
    made by openssl in `folder`."""

    def __init__(self, folder):
        self.ca = os.path.join(folder, "ca.crt")
        ca_key = os.path.join(folder, "ca.key")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                      "-subj", "/CN=test CA", "-keyout", ca_key, "-out", self.ca)
        self.server_cert, self.server_key = self._signed(folder, "server", ca_key,
                                                         "subjectAltName=IP:127.0.0.1")
        self.client_cert, self.client_key = self._signed(folder, "client", ca_key, None)

    def _signed(self, folder, name, ca_key, extension):
        key, request, cert = (os.path.join(folder, name + s) for s in (".key", ".csr", ".crt"))
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                      "-keyout", key, "-out", request)
        extra = []
        if extension:
            extfile = os.path.join(folder, name + ".ext")
            with open(extfile, "w") as f:
                f.write(extension + "\n")
            extra = ["-extfile", extfile]
        self._openssl("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key,
                      "-CAcreateserial", "-days", "2", "-out", cert, *extra)
        return cert, key

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


class Broker:
    """mosquitto on 127.0.0.1:port with its own files; restart() stops it
    and starts it again on the same port, with no retained message kept."""

    def __init__(self, folder, tls=None, start=True):
        self.folder = folder
        self.tls = tls
        self.port = closed_loopback_port()
        self.passwords = os.path.join(folder, "passwords")
        for i, (user, password) in enumerate(USERS.items()):
            subprocess.run(["mosquitto_passwd", *(["-c"] if i == 0 else []), "-b",
                            self.passwords, user, password], check=True)
        acl = os.path.join(folder, "acl")
        with open(acl, "w") as f:
            f.write(ACL)
        self.config = os.path.join(folder, "mosquitto.conf")
        lines = ["user " + getpass.getuser(), "per_listener_settings false",
                 "allow_anonymous false", "password_file " + self.passwords, "acl_file " + acl,
                 "persistence false", "log_dest stderr", "log_type all",
                 "listener %d 127.0.0.1" % self.port]
        if tls:
            lines += ["cafile " + tls.ca, "certfile " + tls.server_cert,
                      "keyfile " + tls.server_key, "require_certificate true"]
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None
        self.log = None
        if start:
            self.start()

    def start(self):
        self.log = tempfile.NamedTemporaryFile(prefix="mosquitto_", dir=self.folder, delete=False)
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        wait_until(lambda: self.process.poll() is not None or
                   ("listen socket on port %d" % self.port) in self.text(),
                   "mosquitto to listen")
        assert self.process.poll() is None, self.text()

    def text(self):
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process:
            terminate(self.process)
        self.process = None

    def restart(self):
        self.stop()
        self.start()


class Subscriber:
    """An MQTT 5 client as user `client` that subscribes to `topics` and
    keeps every message (topic, payload text, properties) in order."""

    def __init__(self, broker, topics=("tq/#",), user="client"):
        self.messages = []
        self._lock = threading.Lock()
        self._subscribed = threading.Event()
        self.client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
        self.client.username_pw_set(user, USERS[user])
        if broker.tls:
            self.client.tls_set(ca_certs=broker.tls.ca, certfile=broker.tls.client_cert,
                                keyfile=broker.tls.client_key)
        self.client.on_message = self._on_message
        self.client.on_subscribe = lambda *args: self._subscribed.set()
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()
        self.client.subscribe([(t, 1) for t in topics])
        assert self._subscribed.wait(LIMIT), "no SUBACK"

    def _on_message(self, client, userdata, message):
        with self._lock:
            self.messages.append((message.topic, message.payload.decode(), message.properties,
                                  bool(message.retain)))

    def all(self, topic):
        """Payloads received on `topic`, in order (JSON decoded where it is)."""
        with self._lock:
            found = [m for m in self.messages if m[0] == topic]
        return [_decoded(m[1]) for m in found]

    def count(self):
        with self._lock:
            return len(self.messages)

    def wait(self, topic, predicate=lambda payload: True, after=0):
        """The first payload on `topic`, from message number `after` on,
        that `predicate` accepts."""
        def found():
            with self._lock:
                fresh = self.messages[after:]
            for m in fresh:
                if m[0] == topic and predicate(_decoded(m[1])):
                    return [_decoded(m[1])]
            return None
        return wait_until(found, "a message on %s" % topic)[0]

    def wait_message(self, topic, after=0):
        """The whole message (topic, text, properties, retained)."""
        def found():
            with self._lock:
                return next((m for m in self.messages[after:] if m[0] == topic), None)
        return wait_until(found, "a message on %s" % topic)

    def request(self, topic, payload, response_topic=None, correlation=None):
        """Publishes a request (QoS 1), with MQTT 5 response properties when
        given; returns the message count before it, for wait(after=)."""
        before = self.count()
        properties = None
        if response_topic:
            properties = Properties(PacketTypes.PUBLISH)
            properties.ResponseTopic = response_topic
            if correlation is not None:
                properties.CorrelationData = correlation
        text = payload if isinstance(payload, str) else json.dumps(payload)
        self.client.publish(topic, text, qos=1, properties=properties).wait_for_publish(LIMIT)
        return before

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def _decoded(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def is_write(line):
    return line.startswith("req ") and any(" fc=%d " % f in line for f in (5, 6, 15, 16))


class Gateway:
    """tq_gateway with a configuration written from `text`."""

    def __init__(self, executable, folder, text, *args):
        self.config = os.path.join(folder, "gateway.yaml")
        with open(self.config, "w") as f:
            f.write(text)
        self._err = open(os.path.join(folder, "gateway.err"), "wb+")
        self._out = open(os.path.join(folder, "gateway.out"), "wb+")
        self.process = subprocess.Popen([executable, "--config", self.config, *args],
                                        stdin=subprocess.DEVNULL, stdout=self._out,
                                        stderr=self._err)

    def stdout(self):
        self._out.seek(0)
        return self._out.read().decode(errors="replace")

    def stderr(self):
        self._err.seek(0)
        return self._err.read().decode(errors="replace")

    def stop(self, signal_number=signal.SIGTERM):
        """Sends the signal, by its PID, and returns the exit status."""
        return terminate(self.process, signal_number, LIMIT)


def broker_config(broker, client_id="gw-test", password_file=None, tls=None):
    """The broker: section of a gateway configuration."""
    lines = ["broker:", "  host: 127.0.0.1", "  port: %d" % broker.port,
             "  client_id: " + client_id, "  username: gw"]
    if password_file:
        lines.append("  password_file: " + password_file)
    if tls:
        lines += ["  tls:", "    ca_file: " + tls.ca, "    cert_file: " + tls.client_cert,
                  "    key_file: " + tls.client_key]
    return "\n".join(lines) + "\ntopic_prefix: tq\n"
