"""Writes on /set and axis commands on /cmd: checked before anything is
sent (nothing reaches the controller when refused), one request when
allowed, the result on .../result and, for an MQTT 5 request with a
response topic, there with its correlation data; axis outcomes as the
controller's own events say."""

import pytest

from gateway_harness import broker_config, is_write


def gateway_text(broker, password_file, sim, extra=""):
    return broker_config(broker, password_file=password_file) + """controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    poll:
      - {every: 100ms, elements: [D100:8, Y0:4]}
    axes: {numbers: [0, 1], every: 20ms}
    writable: [D100:8, Y0:16, M8000:4]
%s""" % (sim.port, extra)


@pytest.fixture
def plant(start_sim, broker, subscribe, start_gateway, password_file):
    sim = start_sim("--limit-pos", "5000")
    subscriber = subscribe(("tq/#", "replies/#"))
    start_gateway(gateway_text(broker, password_file, sim))
    subscriber.wait("tq/press1/status", lambda p: p["online"])
    return sim, subscriber


# topic level before /set, payload, error (None: written), the request the
# controller receives: function, address, values
WRITES = [
    ("D100", "123", None, (16, 100, "123")),
    ("D102", "[1, 2, 3]", None, (16, 102, "1,2,3")),
    ("d105", '{"value": [65535, -1, "0x10"]}', None, (16, 105, "65535,65535,16")),
    ("Y2", "1", None, (15, 12002, "1")),
    ("Y0", '{"value": [true, false]}', None, (15, 12000, "1,0")),
    ("M8001", "[1, 1]", None, (15, 8001, "1,1")),
    ("D106", "[1, 2, 3]", "D106..D108 is not writable here (writable: D100:8, Y0:16, M8000:4)",
     None),
    ("D99", "1", "D99 is not writable here", None),
    ("X0", "1", "X0: X (inputs) is read only", None),
    ("C200", "1", "C200: C (counter values) is read only", None),
    ("D100", "70000", "value '70000' does not fit D100 (-32768..65535)", None),
    ("Y1", "2", "value '2' does not fit Y1 (0 or 1)", None),
    ("D100", "1.5", "the payload is not a value", None),
    ("D100", "[]", "the payload is not a value", None),
    ("D100", "hello", "the payload is not a value", None),
    ("D100", '{"val": 1}', "the payload is not a value", None),
    ("Q7", "1", "'Q7' is not an element name", None),
    ("D9000", "1", "D9000 is not an element: D has D0..D7999 and D8000..D8511", None),
]


def test_writes_are_checked_before_anything_is_sent(plant):
    sim, subscriber = plant
    for element, payload, error, request in WRITES:
        topic = "tq/press1/%s/set" % element
        mark = len(sim.lines())
        after = subscriber.request(topic, payload)
        result = subscriber.wait(topic + "/result", after=after)
        if error is None:
            assert result == {"ok": True}, (element, payload, result)
            function, address, values = request
            _, line = sim.wait_line(is_write, after=mark)
            assert " fc=%d addr=%d " % (function, address) in line, line
            assert " values=%s " % values in line, line
        else:
            assert result["ok"] is False, (element, payload, result)
            assert error in result["error"], (element, payload, result)
    # The refused ones sent nothing: the controller saw exactly the writes
    # that were allowed, each in one request.
    writes = [l.split()[2:6] for l in sim.lines() if is_write(l)]
    assert [(w[0], w[1], w[3]) for w in writes] == [
        ("fc=%d" % f, "addr=%d" % a, "values=" + v)
        for _, _, e, (f, a, v) in ((w[0], w[1], w[2], w[3]) for w in WRITES if w[2] is None)]


def test_the_result_goes_to_the_response_topic_with_the_correlation_data(plant):
    sim, subscriber = plant
    after = subscriber.request("tq/press1/D101/set", "42", response_topic="replies/abc",
                               correlation=b"\x00req-1")
    topic, text, properties, retained = subscriber.wait_message("replies/abc", after=after)
    assert text == '{"ok":true}' and not retained
    assert properties.CorrelationData == b"\x00req-1"
    assert subscriber.wait("tq/press1/D101/set/result", after=after) == {"ok": True}
    # A refused one too, without correlation data.
    after = subscriber.request("tq/press1/X1/set", "1", response_topic="replies/abc")
    _, text, properties, _ = subscriber.wait_message("replies/abc", after=after)
    assert '"ok":false' in text and not hasattr(properties, "CorrelationData")


def axis_command(subscriber, axis, command):
    topic = "tq/press1/axis/%d/cmd" % axis
    after = subscriber.request(topic, command)
    return subscriber.wait(topic + "/result", after=after)


def test_axis_commands_report_what_the_controller_did(plant):
    sim, subscriber = plant
    record = subscriber.wait("tq/press1/axis/0")
    assert record["enable"] is False and record["position"] == 0 and "ts" in record
    assert axis_command(subscriber, 0, {"command": "enable", "setting": "on"}) == {
        "ok": True, "command": "enable", "result": "sent"}
    sim.wait_line(lambda l: " fc=15 addr=6000 " in l and "values=1 " in l)

    result = axis_command(subscriber, 0, {"command": "move-abs", "position": 1000,
                                          "speed": 20000, "wait": True})
    assert result["ok"] is True and result["result"] == "done", result
    assert result["info"]["position"] == 1000
    lines = sim.lines()
    assert "axis 0 start move-abs target=1000 speed=20000" in lines
    assert "axis 0 done at 1000" in lines
    subscriber.wait("tq/press1/axis/0", lambda r: r["position"] == 1000 and r["cmd_done"])

    # Beyond the positive limit (5000): the controller stops it there.
    result = axis_command(subscriber, 0, {"command": "move-abs", "position": 9000,
                                          "speed": 50000, "wait": True})
    assert result["ok"] is False, result
    assert result["result"] == "not done (positive limit switch)", result
    assert "axis 0 stopped on the positive limit" in sim.lines()

    # A homing mode the controller does not have: it takes the request back.
    result = axis_command(subscriber, 0, {"command": "home", "mode": 5, "speed": 100,
                                          "creep": 10, "wait": True})
    assert result["ok"] is False and result["result"] == "refused", result
    assert "axis 0 refused home: mode 5" in sim.lines()

    # Axis 1 is disabled: the library refuses before the request is sent.
    mark = len(sim.lines())
    result = axis_command(subscriber, 1, {"command": "move-inc", "position": 10,
                                          "speed": 100, "wait": True})
    assert result["ok"] is False and "axis is not enabled" in result["error"], result
    assert not [l for l in sim.lines()[mark:] if is_write(l)]

    # Without wait: sent, and nothing waited for.
    result = axis_command(subscriber, 0, {"command": "move-abs", "position": 0, "speed": 50000})
    assert result == {"ok": True, "command": "move-abs", "result": "sent"}


# payload, axis, what the reason says; nothing reaches the controller
REFUSED_COMMANDS = [
    ({"command": "move-abs", "position": 10, "speed": 0}, 0, "--speed 0 is refused"),
    ({"command": "move-vel", "speed": 0}, 0, "must be nonzero"),
    ({"command": "move-abs", "position": 10, "speed": 5, "acc": 0}, 0, "--acc 0 is refused"),
    ({"command": "home", "mode": 1, "speed": 5, "creep": 0}, 0, "--creep 0 is refused"),
    ({"command": "jog", "speed": 5}, 0, "jog: 'setting' must be \"+\" or \"-\""),
    ({"command": "enable", "setting": "yes"}, 0, "'setting' must be \"on\" or \"off\""),
    ({"command": "fly", "speed": 5}, 0, "'fly' is not an axis command"),
    ({"command": "move-abs", "position": 1.5, "speed": 5}, 0, "'position' must be a whole"),
    ({"command": "move-abs", "position": 1, "speed": 5, "colour": 1}, 0, "unknown key 'colour'"),
    ({"command": "stop"}, 2, "axis '2' is not one of this controller's axes"),
    ("stop", 0, "the payload is not {\"command\""),
]


def test_axis_commands_are_checked_as_tqctl_checks_them(plant):
    sim, subscriber = plant
    mark = len(sim.lines())
    for payload, axis, reason in REFUSED_COMMANDS:
        result = axis_command(subscriber, axis, payload)
        assert result["ok"] is False and reason in result["error"], (payload, result)
    # Then one that is sent: the only write the controller receives.
    assert axis_command(subscriber, 1, {"command": "stop"})["result"] == "sent"
    _, line = sim.wait_line(is_write, after=mark)
    assert " fc=15 addr=6110 " in line, line
    assert [l for l in sim.lines()[mark:] if is_write(l)] == [line]
