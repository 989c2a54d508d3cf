"""The HTTP API of tq_sim --http against the real simulator: a table of
calls with their status and body, and what the controller holds afterwards
as a Modbus client (tqctl, on the library) reads it."""

import socket
import subprocess

import pytest

from web_harness import executable, wait_for

# Presets the tests compare against: --set as a test script would use it.
PRESETS = ["--set", "D100=11,12,13", "--set", "C200=-9,70000", "--set", "X3=0",
           "--set", "M8511=1"]


@pytest.fixture
def preset_sim(start_sim):
    return start_sim(*PRESETS)


# Reads: each area at its first and last element, counts at their limits.
READS = [
    ("/api/elements/X0?count=1024", 200, {"element": "X0", "values": [0] * 1024}),
    ("/api/elements/X1023", 200, {"element": "X1023", "values": [0]}),
    ("/api/elements/x3", 200, {"element": "X3", "values": [0]}),
    ("/api/elements/Y1023", 200, {"element": "Y1023", "values": [0]}),
    ("/api/elements/M7679", 200, {"element": "M7679", "values": [0]}),
    ("/api/elements/M8510?count=2", 200, {"element": "M8510", "values": [0, 1]}),
    ("/api/elements/S4095", 200, {"element": "S4095", "values": [0]}),
    ("/api/elements/TS511", 200, {"element": "TS511", "values": [0]}),
    ("/api/elements/CS255", 200, {"element": "CS255", "values": [0]}),
    ("/api/elements/F7999", 200, {"element": "F7999", "values": [0]}),
    ("/api/elements/B16383", 200, {"element": "B16383", "values": [0]}),
    ("/api/elements/L0?count=16384", 200, {"element": "L0", "values": [0] * 16384}),
    ("/api/elements/D100?count=3", 200, {"element": "D100", "values": [11, 12, 13]}),
    ("/api/elements/D8507", 200, {"element": "D8507", "values": [4]}),
    ("/api/elements/R16383", 200, {"element": "R16383", "values": [0]}),
    ("/api/elements/VD0", 200, {"element": "VD0", "values": [0]}),
    ("/api/elements/RD16383", 200, {"element": "RD16383", "values": [0]}),
    ("/api/elements/T511", 200, {"element": "T511", "values": [0]}),
    ("/api/elements/C199", 200, {"element": "C199", "values": [0]}),
    ("/api/elements/C200?count=2", 200, {"element": "C200", "values": [-9, 70000]}),
    ("/api/elements/C255", 200, {"element": "C255", "values": [0]}),
    # Refused: names, ranges and counts.
    ("/api/elements/X1024", 400, None),
    ("/api/elements/X0?count=1025", 400, None),
    ("/api/elements/M7680", 400, None),
    ("/api/elements/M7679?count=2", 400, None),
    ("/api/elements/C255?count=2", 400, None),
    ("/api/elements/C256", 400, None),
    ("/api/elements/D100?count=0", 400, None),
    ("/api/elements/D100?count=-1", 400, None),
    ("/api/elements/D100?count=two", 400, None),
    ("/api/elements/Q5", 400, None),
    ("/api/elements/D", 400, None),
    ("/api/elements/100", 400, None),
    ("/api/elements/D1.5", 400, None),
]


@pytest.mark.parametrize("path,status,body", READS, ids=[r[0] for r in READS])
def test_read(preset_sim, path, status, body):
    got_status, got = preset_sim.get(path)
    assert got_status == status, got
    if body is not None:
        assert got == body
    else:
        assert isinstance(got, dict) and got.get("error"), got


# Writes: what the answer holds, and the Modbus read afterwards (tqctl
# names the elements as the API does).
WRITES = [
    ("D100", [1, 2, 3, 65535], ("D100", 4), [1, 2, 3, 65535]),
    ("X3", [1], ("X3", 1), [1]),
    ("X1020", [1, 0, 1, 1], ("X1020", 4), [1, 0, 1, 1]),
    ("Y0", [1], ("Y0", 1), [1]),
    ("M7679", [1], ("M7679", 1), [1]),
    ("R16383", [40000], ("R16383", 1), [40000]),
    ("C199", [65535], ("C199", 1), [65535]),
    ("C200", [-2147483648, 2147483647], ("C200", 2, "--signed"), [-2147483648, 2147483647]),
    ("C255", [-1], ("C255", 1, "--signed"), [-1]),
]


@pytest.mark.parametrize("name,values,read,expected", WRITES, ids=[w[0] for w in WRITES])
def test_write_then_read_over_modbus(preset_sim, name, values, read, expected):
    status, body = preset_sim.put("/api/elements/" + name, {"values": values})
    assert status == 200, body
    assert body == {"element": name, "values": values}
    assert preset_sim.tqctl("get", *map(str, read))["values"] == expected


# Refused writes: status 400 with the reason, and the elements unchanged.
BAD_WRITES = [
    ("D100", {"values": [65536]}),
    ("D100", {"values": [-1]}),
    ("D100", {"values": [1, 2, 3.5]}),
    ("D100", {"values": ["1"]}),
    ("D100", {"values": [True]}),
    ("D100", {"values": []}),
    ("D100", {"value": [1]}),
    ("D100", {"values": 1}),
    ("D100", "not json"),
    ("D100", "[1, 2]"),
    ("X3", {"values": [2]}),
    ("C200", {"values": [2147483648]}),
    ("C200", {"values": [-2147483649]}),
    ("C255", {"values": [1, 2]}),
    ("D8511", {"values": [1, 2]}),
    ("Q100", {"values": [1]}),
]


@pytest.mark.parametrize("name,body", BAD_WRITES, ids=[str(b) for b in BAD_WRITES])
def test_bad_write_changes_nothing(preset_sim, name, body):
    before = {e: preset_sim.get("/api/elements/%s?count=%d" % (e, n))[1]
              for e, n in (("D100", 3), ("X3", 1), ("C200", 2), ("C255", 1), ("D8510", 2))}
    if isinstance(body, str):
        status, answer = preset_sim.put("/api/elements/" + name, body,
                                        headers={"Content-Type": "application/json"})
    else:
        status, answer = preset_sim.put("/api/elements/" + name, body)
    assert status == 400, answer
    assert answer.get("error"), answer
    for element, held in before.items():
        count = len(held["values"])
        assert preset_sim.get("/api/elements/%s?count=%d" % (element, count))[1] == held


def test_presets_are_held_from_the_first_request(preset_sim):
    assert preset_sim.tqctl("get", "D100", "3")["values"] == [11, 12, 13]
    assert preset_sim.tqctl("get", "C200", "2", "--signed")["values"] == [-9, 70000]
    assert preset_sim.tqctl("get", "M8511")["values"] == [1]


@pytest.mark.parametrize("preset", ["D100=65536", "X3=2", "Q1=1", "D8511=1,2", "D100=", "D100"])
def test_bad_preset_is_a_bad_option(start_sim, preset):
    with pytest.raises(RuntimeError, match="--set"):
        start_sim("--set", preset)


AXIS_FIELDS = {"axis", "state", "command", "enable", "busy", "done", "limit_pos",
               "limit_neg", "home", "position", "velocity"}


def test_axes_one_record_per_served_axis(start_sim):
    sim = start_sim("--axes", "2", "--time-scale", "20")
    status, axes = sim.get("/api/axes")
    assert status == 200
    assert [a["axis"] for a in axes] == [0, 1]
    assert all(set(a) == AXIS_FIELDS for a in axes), axes
    assert axes[1]["state"] == "idle" and not axes[1]["enable"] and axes[1]["home"]

    sim.tqctl("axis", "1", "enable", "on")
    sim.tqctl("axis", "1", "move-abs", "-3000", "--speed", "20000", "--acc", "50",
              "--dec", "50", "--wait")
    axis = sim.get("/api/axes")[1][1]
    assert axis["enable"] and axis["done"] and not axis["busy"], axis
    assert axis["position"] == -3000 and axis["velocity"] == 0, axis
    # The API's write reaches the axis program as a host's write does: the
    # request coil M6110 starts an absolute move to R1406 at the speed R1404.
    assert sim.put("/api/elements/R1404", {"values": [20000, 0, 0, 0]})[0] == 200
    assert sim.put("/api/elements/R1406", {"values": [1000, 0]})[0] == 200
    assert sim.put("/api/elements/M6110", {"values": [1]})[0] == 200
    assert "axis 1 start move-abs target=1000 speed=20000" in sim.output()


def test_info_lists_the_fault_knobs_it_was_started_with(start_sim):
    sim = start_sim("--delay-ms", "5", "--exception", "100-199:4", "--close-after", "9",
                    "--hold-reply", "3:700", "--garble-reply", "7950-7957",
                    "--garble-reply", "20-20", "--split-reply", "4:250")
    status, info = sim.get("/api/info")
    assert status == 200
    assert info["modbus"] == "127.0.0.1:%d" % sim.port
    assert info["faults"] == {
        "delay_ms": 5,
        "exceptions": [{"first": 100, "last": 199, "code": 4}],
        "close_after": 9,
        "hold_reply": [{"request": 3, "ms": 700}],
        "garble_reply": [{"first": 7950, "last": 7957}, {"first": 20, "last": 20}],
        "split_reply": [{"request": 4, "ms": 250}],
    }


STARTED_KNOBS = ["--delay-ms", "5", "--exception", "100-199:4", "--garble-reply", "20-20"]
STARTED_FAULTS = {"delay_ms": 5, "exceptions": [{"first": 100, "last": 199, "code": 4}],
                  "close_after": 0, "hold_reply": [], "garble_reply": [{"first": 20, "last": 20}],
                  "split_reply": []}


def test_fault_knobs_are_replaced_at_once(start_sim):
    sim = start_sim(*STARTED_KNOBS)
    assert sim.get("/api/faults") == (200, STARTED_FAULTS)
    status, faults = sim.put("/api/faults", {"delay-ms": 0, "exception": ["7-7:3", "9-12"],
                                             "close-after": "2", "hold-reply": ["4:100"],
                                             "garble-reply": [], "split-reply": ["5:300"]})
    assert status == 200, faults
    assert faults == {"delay_ms": 0, "exceptions": [{"first": 7, "last": 7, "code": 3},
                                                    {"first": 9, "last": 12, "code": 2}],
                      "close_after": 2, "hold_reply": [{"request": 4, "ms": 100}],
                      "garble_reply": [], "split_reply": [{"request": 5, "ms": 300}]}
    assert sim.get("/api/info")[1]["faults"] == faults
    # Answered as the option would: D9 with exception 2, D8 not.
    assert sim.tqctl("get", "D8")["values"] == [0]
    assert "exception 2" in tqctl_error(sim, "get", "D9")
    assert sim.put("/api/faults", {}) == (200, {"delay_ms": 0, "exceptions": [],
                                                "close_after": 0, "hold_reply": [],
                                                "garble_reply": [], "split_reply": []})
    assert sim.tqctl("get", "D9")["values"] == [0]


def tqctl_error(sim, *args):
    result = subprocess.run([executable("TQCTL"), "--tcp", "127.0.0.1:%d" % sim.port] +
                            list(args), capture_output=True, text=True, timeout=20)
    assert result.returncode != 0
    return result.stderr


# Knob values as an option and as the API take them: the API refuses what
# the option refuses, with the option's own reason, and takes what it takes.
KNOB_VALUES = [
    ("delay-ms", "abc"), ("delay-ms", "600001"), ("delay-ms", "-1"), ("delay-ms", "600000"),
    ("exception", "5-3"), ("exception", "1-2:12"), ("exception", "1-2:0"),
    ("exception", "0-65536"), ("exception", "x"), ("exception", "0-65535:11"),
    ("close-after", "0"), ("close-after", "2147483648"), ("close-after", "1"),
    ("hold-reply", "0:5"), ("hold-reply", "1:600001"), ("hold-reply", "1"),
    ("hold-reply", "1:0"), ("garble-reply", "70000-70001"), ("garble-reply", "3"),
    ("split-reply", "0:5"), ("split-reply", "1:600001"), ("split-reply", "1:0"),
]


@pytest.mark.parametrize("knob,value", KNOB_VALUES, ids=["%s %s" % k for k in KNOB_VALUES])
def test_a_knob_from_the_api_is_checked_as_its_option(start_sim, knob, value):
    option = subprocess.run([executable("TQ_SIM"), "--port", "0", "--" + knob, value, "--help"],
                            capture_output=True, text=True, timeout=20)
    sim = start_sim(*STARTED_KNOBS)
    repeatable = knob in ("exception", "hold-reply", "garble-reply", "split-reply")
    status, answer = sim.put("/api/faults", {knob: [value] if repeatable else value})
    if option.returncode == 2:
        assert status == 400, answer
        assert "tq_sim: " + answer["error"] in option.stderr
        assert sim.get("/api/faults")[1] == STARTED_FAULTS
    else:
        assert option.returncode == 0, option.stderr
        assert status == 200, answer


BAD_FAULT_BODIES = [
    "[]", "5", "not json", '{"delay": 5}', '{"exception": "1-2"}', '{"delay-ms": [5]}',
    '{"delay-ms": {"ms": 5}}', '{"delay-ms": 1.5}', '{"exception": [["1-2"]]}',
    '{"garble-reply": [%s]}' % ", ".join(['"1-2"'] * 65),
]


@pytest.mark.parametrize("body", BAD_FAULT_BODIES, ids=[b[:30] for b in BAD_FAULT_BODIES])
def test_a_bad_faults_body_changes_nothing(start_sim, body):
    sim = start_sim(*STARTED_KNOBS)
    status, answer = sim.put("/api/faults", body, headers={"Content-Type": "application/json"})
    assert status == 400 and answer["error"], answer
    assert sim.get("/api/faults")[1] == STARTED_FAULTS


def test_the_log_tells_each_request_its_answer_and_time(start_sim):
    sim = start_sim("--exception", "600-600:2")
    sim.tqctl("set", "D500", "7", "8")
    sim.tqctl("get", "D500", "2")
    tqctl_error(sim, "get", "D600")
    status, log = sim.get("/api/log")
    assert status == 200 and log["run"] == sim.get("/api/info")[1]["run"]
    requests = [e for e in log["entries"] if e["kind"] == "request"]
    assert [(e["fc"], e["elements"], e.get("values"), e.get("returned"), e["exception"],
             e["answered"]) for e in requests] == [
        (16, "D500..D501", [7, 8], None, 0, True),
        (3, "D500..D501", None, [7, 8], 0, True),
        (3, "D600", None, None, 2, True)]
    times = [e["ms"] for e in log["entries"]]
    assert times == sorted(times) and all(e["answered_ms"] >= e["ms"] for e in requests)
    assert [e["n"] for e in log["entries"]] == list(range(1, log["last"] + 1))
    traced = [line.split(" conn=")[1].split()[0] for line in sim.request_lines()]
    assert [str(e["connection"]) for e in requests] == traced


def test_the_log_keeps_the_first_125_values_of_a_long_request(start_sim):
    sim = start_sim("--set", "M0=" + ",".join(["1"] * 300))
    sim.tqctl("get", "M0", "300")
    sim.tqctl("set", "M1000", *(["1", "0"] * 100))
    read, write = [e for e in sim.get("/api/log")[1]["entries"] if e["kind"] == "request"]
    assert read["returned"] == [1] * 125 and read["returned_left_out"] == 175
    assert write["values"] == [1, 0] * 62 + [1] and write["values_left_out"] == 75


def test_a_held_reply_shows_unanswered_until_it_goes_out(start_sim):
    sim = start_sim("--hold-reply", "1:600000")
    connection = socket.create_connection(("127.0.0.1", sim.port), timeout=10)
    try:
        connection.sendall(bytes([0, 1, 0, 0, 0, 6, 1, 3, 0, 100, 0, 1]))
        assert wait_for(lambda: sim.request_lines(), 10)
        requests = [e for e in sim.get("/api/log")[1]["entries"] if e["kind"] == "request"]
        assert [(e["elements"], e["answered"]) for e in requests] == [("D100", False)]
    finally:
        connection.close()


def test_api_calls_are_not_modbus_requests(preset_sim):
    preset_sim.get("/api/elements/D100?count=3")
    preset_sim.put("/api/elements/D100", {"values": [5]})
    preset_sim.get("/api/axes")
    assert preset_sim.request_lines() == []


def test_every_page_file_is_served_from_the_binary(sim):
    for path, kind in (("/", "text/html"), ("/page.css", "text/css"),
                       ("/page.js", "text/javascript"), ("/values.js", "text/javascript"),
                       ("/trend.js", "text/javascript"), ("/requests.js", "text/javascript"),
                       ("/favicon.svg", "image/svg+xml"),
                       ("/favicon.ico", "image/svg+xml")):
        status, text = sim.get(path)
        assert status == 200, path
        assert sim.last_headers["Content-Type"].startswith(kind), path
        # Nothing from elsewhere: the machine may have no network.
        assert "http://" not in text.replace('xmlns="http://www.w3.org/2000/svg"', "")
        assert "https://" not in text and "//cdn" not in text, path
    assert sim.get("/nothing.js")[0] == 404
