"""What keeps another web page, in the user's browser, away from the
simulator's values: a forged Host (DNS rebinding), a foreign Origin, a
write that is not JSON (a plain form) are refused with 403 and change
nothing; the page allows only itself."""

import pytest

ORIGINAL = [11, 12, 13]


@pytest.fixture
def guarded(start_sim):
    return start_sim("--set", "D100=11,12,13")


def held(sim):
    return sim.get("/api/elements/D100?count=3")[1]["values"]


def own_host(sim):
    return "127.0.0.1:%d" % sim.http_port


REFUSED = [
    ("forged Host on a read", "GET", lambda s: {"Host": "rebound.example:%d" % s.http_port}, None),
    ("forged Host on a write", "PUT", lambda s: {"Host": "rebound.example:%d" % s.http_port},
     {"values": [1, 2, 3]}),
    ("a name that starts with localhost", "GET",
     lambda s: {"Host": "localhost.rebound.example:%d" % s.http_port}, None),
    ("Host with another port", "GET", lambda s: {"Host": "127.0.0.1:%d" % (s.http_port ^ 1)},
     None),
    ("no Host", "GET", lambda s: {"Host": None}, None),
    ("foreign Origin", "PUT", lambda s: {"Origin": "http://elsewhere.example"},
     {"values": [1, 2, 3]}),
    ("Origin of another local port", "PUT",
     lambda s: {"Origin": "http://127.0.0.1:%d" % (s.http_port ^ 1)}, {"values": [1, 2, 3]}),
    ("opaque Origin", "PUT", lambda s: {"Origin": "null"}, {"values": [1, 2, 3]}),
    ("form-encoded write", "PUT",
     lambda s: {"Content-Type": "application/x-www-form-urlencoded"}, "values=1"),
    ("JSON sent as text/plain", "PUT", lambda s: {"Content-Type": "text/plain"},
     '{"values": [1, 2, 3]}'),
    ("write without a content type", "PUT", lambda s: {}, '{"values": [1, 2, 3]}'),
    ("form POST", "POST", lambda s: {"Content-Type": "multipart/form-data; boundary=x"},
     "--x--"),
]


@pytest.mark.parametrize("name,method,headers,body", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_with_403_and_nothing_changed(guarded, name, method, headers, body):
    status, answer = guarded.call(method, "/api/elements/D100", body=body,
                                  headers=headers(guarded))
    assert status == 403, answer
    assert answer.get("error"), answer
    assert held(guarded) == ORIGINAL


KNOBS = ["--delay-ms", "7"]


@pytest.mark.parametrize("name,method,headers,body",
                         [r for r in REFUSED if r[1] == "PUT"],
                         ids=[r[0] for r in REFUSED if r[1] == "PUT"])
def test_a_refused_faults_write_changes_no_knob(start_sim, name, method, headers, body):
    sim = start_sim(*KNOBS)
    if isinstance(body, dict):
        body = {"delay-ms": 0}
    status, answer = sim.call(method, "/api/faults", body=body, headers=headers(sim))
    assert status == 403, answer
    assert sim.get("/api/faults")[1]["delay_ms"] == 7


ALLOWED = [
    ("localhost", lambda s: {"Host": "localhost:%d" % s.http_port}),
    ("own Origin", lambda s: {"Origin": "http://" + own_host(s)}),
    ("JSON with a charset", lambda s: {"Content-Type": "application/json; charset=utf-8"}),
]


@pytest.mark.parametrize("name,headers", ALLOWED, ids=[a[0] for a in ALLOWED])
def test_the_page_itself_and_scripts_may_write(guarded, name, headers):
    sent = {"Content-Type": "application/json"}
    sent.update(headers(guarded))
    status, answer = guarded.call("PUT", "/api/elements/D100", body='{"values": [7, 8, 9]}',
                                  headers=sent)
    assert status == 200, answer
    assert held(guarded) == [7, 8, 9]


def test_the_page_allows_only_itself(guarded):
    status, _ = guarded.get("/")
    assert status == 200
    policy = guarded.last_headers["Content-Security-Policy"]
    directives = dict(d.strip().split(" ", 1) for d in policy.split(";"))
    assert directives["default-src"] == "'none'"
    for kind in ("script-src", "style-src", "img-src", "connect-src"):
        assert directives[kind] == "'self'", policy
    assert directives["frame-ancestors"] == "'none'"
