"""The configuration: every fault reported as FILE:LINE:COLUMN at the node
it concerns, exit status 2, nothing started; --check lists the requests
each poll group makes (the ones the controller then receives) and never
the password."""

import os
import subprocess

import pytest

from gateway_harness import LIMIT, USERS, wait_until

GOOD = """broker: {host: 127.0.0.1, port: 1883, client_id: gw-x}
controllers:
  - name: press1
    tcp: 127.0.0.1:1502
    timeout: 500ms
    poll:
      - {every: 100ms, elements: [D100:8, X0:32]}
    writable: [D100:8]
"""

# (what is changed: old text -> new text, where the fault is: the first
# occurrence of this text in the new file, what the message says)
CASES = [
    ("broker:", "colour: red\nbroker:", "colour", "unknown key 'colour'"),
    ("    timeout: 500ms", "    timeout: 500ms\n    speed: 3", "speed", "unknown key 'speed'"),
    ("{every: 100ms,", "{evry: 100ms,", "evry", "unknown key 'evry'"),
    ("D100:8, X0", "Q100:8, X0", "Q100:8", "'Q100' is not an element name"),
    ("X0:32", "X1020:8", "X1020:8", "X0..X1023 (4 at most)"),
    ("X0:32", "D7990:20", "D7990:20", "D0..D7999 (10 at most)"),
    ("X0:32", "D8600", "D8600", "D has D0..D7999 and D8000..D8511"),
    ("X0:32", "D100:x", "D100:x", "the count after ':'"),
    ("every: 100ms", "every: 100", "100,", "is not a duration"),
    ("every: 100ms", "every: fast", "fast", "is not a duration"),
    ("timeout: 500ms", "timeout: 90s", "90s", "outside"),
    ("writable: [D100:8]", "writable: [X0:4]", "X0:4", "is read only"),
    ("writable: [D100:8]", "writable: [C200:2]", "C200:2", "is read only"),
    ("127.0.0.1:1502", "plc.local:1502", "plc.local", "IPv4 address"),
    ("127.0.0.1:1502", "127.0.0.1:70000", "127.0.0.1:70000", "port must be 1..65535"),
    ("    writable: [D100:8]\n",
     "    writable: [D100:8]\n  - name: press1\n    tcp: 127.0.0.1:1503\n"
     "    poll: [{every: 1s, elements: [D0]}]\n", "press1\n    tcp: 127.0.0.1:1503",
     "'press1' is used twice"),
    ("name: press1", "name: press/1", "press/1", "must be letters, digits"),
    ("client_id: gw-x", "client_id: gw-x, password_file: /nonexistent/pw, username: gw",
     "/nonexistent/pw", "cannot read the password file"),
    ("poll:\n      - {every: 100ms, elements: [D100:8, X0:32]}", "poll: [",
     None, ""),  # a YAML syntax error: where the parser stops
]

# Units sharing a serial line, each under a name of its own.
LINE = """broker: {host: 127.0.0.1, port: 1883, client_id: gw-x}
controllers:
  - rtu: {device: /dev/ttyLINE1}
    poll:
      - {every: 100ms, elements: [D100:8]}
    units:
      - {unit: 1, name: press1}
      - {unit: 2, name: press2, writable: [D100]}
  - name: press9
    tcp: 127.0.0.1:1502
    poll: [{every: 1s, elements: [D0]}]
"""

LINE_CASES = [
    ("{unit: 2, name: press2", "{unit: 1, name: press2", "1, name: press2",
     "unit 1 is listed twice on /dev/ttyLINE1"),
    ("name: press2", "name: press9", "press9\n", "'press9' is used twice"),
    ("{unit: 1, name: press1}", "{unit: 1}", "{unit: 1}", "a unit needs unit and name"),
    ("{unit: 1, name: press1}", "{unit: 1, name: press1, baud: 9600}", "baud",
     "unknown key 'baud' in a unit"),
    ("{unit: 2,", "{unit: 248,", "248", "'248' is not a whole number in 1..247"),
    ("  - rtu: {device: /dev/ttyLINE1}\n", "  - rtu: {device: /dev/ttyLINE1}\n    unit: 3\n",
     "3\n", "no name or unit of its own"),
    ("rtu: {device: /dev/ttyLINE1}", "tcp: 127.0.0.1:1503", "- {unit: 1,", "they need rtu"),
    ("    units:\n      - {unit: 1, name: press1}\n      - {unit: 2, name: press2, writable: [D100]}",
     "    units: {unit: 1}", "{unit: 1}", "units must be a list of units"),
    ("    poll:\n      - {every: 100ms, elements: [D100:8]}\n", "", "{unit: 1, name: press1}",
     "controller 'press1' needs poll"),
    ("    tcp: 127.0.0.1:1502", "    rtu: {device: /dev/ttyLINE1}", "/dev/ttyLINE1}\n    poll: [",
     "is already the line of controller 'press1'"),
]


def location(text, marker):
    at = text.index(marker)
    line = text.count("\n", 0, at) + 1
    return line, at - (text.rfind("\n", 0, at) + 1) + 1


def run(gateway_path, *args):
    return subprocess.run([gateway_path, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=LIMIT)


def refused_at_its_line_and_column(gateway_path, folder, good, old, new, marker, message):
    assert old in good
    text = good.replace(old, new, 1)
    path = os.path.join(folder, "bad.yaml")
    with open(path, "w") as f:
        f.write(text)
    for args in ([], ["--check"]):
        result = run(gateway_path, "--config", path, *args)
        assert result.returncode == 2, result
        assert result.stdout == ""
        first = result.stderr.splitlines()[0]
        if marker:
            line, column = location(text, marker)
            assert first.startswith("%s:%d:%d: " % (path, line, column)), first
        else:
            assert first.startswith(path + ":"), first
        assert message in first, first


@pytest.mark.parametrize("old,new,marker,message", CASES,
                         ids=[c[2] or "syntax" for c in CASES])
def test_bad_configuration_is_refused_at_its_line_and_column(gateway_path, folder, old, new,
                                                             marker, message):
    refused_at_its_line_and_column(gateway_path, folder, GOOD, old, new, marker, message)


@pytest.mark.parametrize("old,new,marker,message", LINE_CASES,
                         ids=[c[3] for c in LINE_CASES])
def test_bad_units_of_a_line_are_refused_at_their_line_and_column(gateway_path, folder, old,
                                                                  new, marker, message):
    refused_at_its_line_and_column(gateway_path, folder, LINE, old, new, marker, message)


@pytest.mark.parametrize("good", [GOOD, LINE], ids=["one controller", "units of a line"])
def test_the_good_configuration_passes(gateway_path, folder, good):
    path = os.path.join(folder, "good.yaml")
    with open(path, "w") as f:
        f.write(good)
    result = run(gateway_path, "--config", path, "--check")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(path + ": good\n")


def test_check_lists_the_requests_the_controller_then_receives(gateway_path, folder,
                                                                password_file, start_sim,
                                                                broker, start_gateway,
                                                                subscribe):
    sim = start_sim()
    subscriber = subscribe()
    text = """broker: {host: 127.0.0.1, port: %d, client_id: gw-check, username: gw,
         password_file: %s}
controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    poll:
      - {every: 1h, elements: [D0:200, X10:3, C199, C200, M7678:2, C254:2, R1000]}
""" % (broker.port, password_file, sim.port)
    path = os.path.join(folder, "check.yaml")
    with open(path, "w") as f:
        f.write(text)
    result = run(gateway_path, "--config", path, "--check")
    assert result.returncode == 0, result.stderr
    assert USERS["gw"] not in result.stdout + result.stderr
    assert "password from " + password_file in result.stdout
    listed = [" ".join(line.split()[:3]) for line in result.stdout.splitlines()
              if line.strip().startswith("fc=")]
    # What the controller's side makes of the same elements (its own
    # addresses: registers 0.., coils 10000.., 62000.., 62200..).
    assert listed == ["fc=3 addr=0 qty=125", "fc=3 addr=125 qty=75", "fc=1 addr=10010 qty=3",
                      "fc=3 addr=62199 qty=1", "fc=3 addr=62200 qty=2", "fc=1 addr=7678 qty=2",
                      "fc=3 addr=62308 qty=4", "fc=3 addr=11000 qty=1"]
    gateway = start_gateway(text)
    subscriber.wait("tq/press1/R1000")
    traced = [" ".join(line.split()[2:5]) for line in sim.lines()
              if line.startswith("req ")]
    assert traced == listed
    assert gateway.stop() == 0
    assert USERS["gw"] not in gateway.stderr()
