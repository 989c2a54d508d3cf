"""What a web client can send the simulator and what it gets back at the
HTTP side's limits: bodies nested deep, long and chunked bodies, slow and
many clients, event streams, large watch lists. After each, and while the
slow clients and streams are still there, the Modbus side answers and the
web side answers a plain request. (What they cost the Modbus side in time is
measured by the bench's server_page_* rows, not here.)"""

import json
import socket

import pytest

# Limits as doc/simulator.md states them.
CONNECTIONS_PER_CLIENT = 64
HEADER_BYTES = 16384
BODY_BYTES = 1 << 20
STREAMS = 32
WATCHED_ENTRIES = 64
WATCHED_ELEMENTS = 16384

# Guards a read against a simulator that never answers: a failure, not a
# timing (the header and body time-outs are 5 and 10 s).
ANSWER_TIMEOUT = 30


def connect(sim):
    return socket.create_connection(("127.0.0.1", sim.http_port), timeout=ANSWER_TIMEOUT)


def request_head(sim, method, path, *headers):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % sim.http_port]
    lines += list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def write_head(sim, path, *headers):
    return request_head(sim, "PUT", path, "Content-Type: application/json", *headers)


def read_answer(sock):
    """(status, headers, body) of one answer; the body by its length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, "closed before an answer: %r" % data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        assert chunk, "closed in the body"
        body += chunk
    return status, headers, body[:length]


def closed_by_server(sock):
    """True once the server has closed (EOF or reset); reads what is left."""
    try:
        while sock.recv(65536):
            pass
    except ConnectionResetError:
        pass
    return True


def json_error(body):
    answer = json.loads(body)
    assert answer.get("error"), answer
    return answer["error"]


def modbus_answers(sim):
    # Register 8507, the axis count, is 4 in a simulator started alike.
    assert sim.tqctl("get", "D8507")["values"] == [4]
    assert sim.running()


def web_answers(sim):
    status, info = sim.get("/api/info")
    assert status == 200, info


# ---- bodies ---------------------------------------------------------------

def deep(depth):
    return '{"values": ' + "[" * depth + "]" * depth + "}"


BODIES = [
    # (what, body, status, error text contains)
    ("nested 100,000 deep", deep(100000), 400, "deeper than 16"),
    ("nested 17 deep", deep(16), 400, "deeper than 16"),
    ("nested 16 deep", deep(15), 400, "an array is not an integer"),
    ("objects nested deep", '{"values": [1], "x": ' + '{"a":' * 5000 + "1" + "}" * 5000 + "}",
     400, "deeper than 16"),
    ("brackets in a string", '{"values": [1], "note": "' + "[" * 5000 + '"}', 200, None),
]


@pytest.mark.parametrize("what,body,status,error", BODIES, ids=[b[0] for b in BODIES])
def test_nested_bodies(start_sim, what, body, status, error):
    sim = start_sim("--set", "D100=7")
    got, answer = sim.put("/api/elements/D100", body, headers={"Content-Type": "application/json"})
    assert got == status, answer
    if error:
        assert error in answer["error"], answer
        assert sim.get("/api/elements/D100")[1]["values"] == [7]
    modbus_answers(sim)
    web_answers(sim)


def chunked(data, size=65536):
    return b"".join(b"%x\r\n" % len(data[i:i + size]) + data[i:i + size] + b"\r\n"
                    for i in range(0, len(data), size))


PAST_LIMIT = b" " * (BODY_BYTES + 65536)

LONG_BODIES = [
    # (what, headers, bytes sent, then nothing more: the answer comes
    # without the rest of the body)
    ("chunked past 1 MiB", ["Transfer-Encoding: chunked"], chunked(PAST_LIMIT)),
    ("Content-Length of 100 MB", ["Content-Length: %d" % (100 << 20)], PAST_LIMIT),
    ("Content-Length past 1 MiB, no body sent", ["Content-Length: %d" % (BODY_BYTES + 1)], b""),
]


@pytest.mark.parametrize("what,headers,sent", LONG_BODIES, ids=[b[0] for b in LONG_BODIES])
def test_a_body_past_the_limit_is_answered_413_before_it_ends(start_sim, what, headers, sent):
    sim = start_sim("--set", "D100=7")
    with connect(sim) as sock:
        sock.sendall(write_head(sim, "/api/elements/D100", *headers))
        try:
            sock.sendall(sent)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server has stopped reading: its answer is there
        status, answer_headers, body = read_answer(sock)
        assert status == 413, body
        assert str(BODY_BYTES) in json_error(body)
        assert answer_headers.get("connection") == "close"
        assert closed_by_server(sock)
    assert sim.get("/api/elements/D100")[1]["values"] == [7]
    modbus_answers(sim)
    web_answers(sim)


def test_a_chunked_body_within_the_limit_is_taken(sim):
    body = b'{"values": [1, 2, 3]' + b" " * (BODY_BYTES - 100) + b"}"
    with connect(sim) as sock:
        sock.sendall(write_head(sim, "/api/elements/D100", "Transfer-Encoding: chunked") +
                     chunked(body) + b"0\r\n\r\n")
        status, _, answer = read_answer(sock)
    assert status == 200, answer
    assert json.loads(answer) == {"element": "D100", "values": [1, 2, 3]}
    assert sim.tqctl("get", "D100", "3")["values"] == [1, 2, 3]


# ---- slow and many clients -------------------------------------------------

def test_slow_headers_hold_no_thread_and_are_answered_408(sim):
    slow = []
    try:
        for _ in range(50):
            sock = connect(sim)
            sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % sim.http_port)
            slow.append(sock)
        # They wait for the rest of their headers; others are answered.
        for _ in range(5):
            web_answers(sim)
        modbus_answers(sim)
        for sock in slow:
            status, _, body = read_answer(sock)
            assert status == 408, body
            assert closed_by_server(sock)
    finally:
        for sock in slow:
            sock.close()
    web_answers(sim)


def test_a_slow_body_is_answered_408(sim):
    with connect(sim) as sock:
        sock.sendall(write_head(sim, "/api/elements/D100", "Content-Length: 20") + b'{"val')
        modbus_answers(sim)
        web_answers(sim)
        status, _, body = read_answer(sock)
        assert status == 408, body
        assert closed_by_server(sock)
    assert sim.get("/api/elements/D100")[1]["values"] == [0]


def test_headers_past_their_limit_are_answered_431(sim):
    with connect(sim) as sock:
        sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % sim.http_port +
                     b"X-Filler: " + b"x" * HEADER_BYTES + b"\r\n\r\n")
        status, _, body = read_answer(sock)
        assert status == 431, body
    web_answers(sim)


def taken_once_free(sim, path, read=read_answer):
    """A connection whose GET of `path` is answered once a place is free:
    the server sees a closed connection (or a stream's end, at its next
    write) after the client has closed it, and until then a new one may be
    refused with 503; it is asked again until it is taken. Returns the
    socket, open, and the answer's status and data."""
    while True:
        sock = connect(sim)
        sock.sendall(request_head(sim, "GET", path))
        answer = read(sock)
        if answer[0] != 503:
            return sock, answer
        sock.close()


def test_connections_past_the_limit_per_client_are_answered_503(sim):
    held = [connect(sim) for _ in range(CONNECTIONS_PER_CLIENT)]
    try:
        # Each has been taken: its first request is answered, and it is kept.
        for sock in held:
            sock.sendall(request_head(sim, "GET", "/api/info"))
            assert read_answer(sock)[0] == 200
        with connect(sim) as extra:
            extra.sendall(request_head(sim, "GET", "/api/info"))
            status, _, body = read_answer(extra)
            assert status == 503, body
            assert str(CONNECTIONS_PER_CLIENT) in json_error(body)
        modbus_answers(sim)
    finally:
        for sock in held:
            sock.close()
    # Once they are closed, their places are free again, all of them.
    again = [taken_once_free(sim, "/api/info") for _ in range(CONNECTIONS_PER_CLIENT)]
    for sock, answer in again:
        assert answer[0] == 200, answer
        sock.close()


def read_stream_answer(sock):
    """The status of a stream's answer; for 200, reads up to the end of its
    first state (the stream comes in HTTP chunks)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, "closed before an answer"
        data += chunk
    status = int(data.split(b" ", 2)[1])
    if status == 200:
        while b"\n\n" not in data.partition(b"event: state\ndata: ")[2]:
            chunk = sock.recv(65536)
            assert chunk, "stream closed before its first state"
            data += chunk
    return status, data


def test_streams_past_their_limit_are_answered_503_and_the_rest_still_served(sim):
    socks = []
    try:
        for _ in range(200):
            sock = connect(sim)
            sock.sendall(request_head(sim, "GET", "/api/events?watch=D100:4"))
            socks.append(sock)
        streams = []
        for sock in socks:
            status, data = read_stream_answer(sock)
            assert status in (200, 503), data
            if status == 200:
                streams.append(sock)
            else:
                sock.close()  # refused: either beyond the streams or beyond the connections
        assert len(streams) == STREAMS
        # The refused ones free their places once the server has seen them
        # closed; until then a new connection may be refused too.
        sock, answer = taken_once_free(sim, "/api/info")
        sock.close()
        assert answer[0] == 200, answer
        modbus_answers(sim)
        # The streams still run: each sends its next state.
        for sock in streams:
            assert next_state(sock)
    finally:
        for sock in socks:
            sock.close()
    sock, (status, _) = taken_once_free(sim, "/api/events", read_stream_answer)
    sock.close()
    assert status == 200


def next_state(sock):
    data = b""
    while b"event: state\ndata: " not in data:
        chunk = sock.recv(65536)
        assert chunk, "stream closed"
        data += chunk
    return True


# ---- the stream's watch list ----------------------------------------------

WATCH_LISTS = [
    # (what, query, status)
    ("one area whole", "watch=L0:%d" % WATCHED_ELEMENTS, 200),
    ("64 entries", "watch=" + ",".join("D%d" % i for i in range(WATCHED_ENTRIES)), 200),
    ("65 entries", "watch=" + ",".join("D%d" % i for i in range(WATCHED_ENTRIES + 1)), 400),
    ("one element past the elements' limit", "watch=L0:%d,D0" % WATCHED_ELEMENTS, 400),
    ("64 entries of 16384 elements", "watch=" + ",".join(["L0:16384"] * 64), 400),
    ("lamps 0", "lamps=0", 400),
    ("lamps -1", "lamps=-1", 400),
    ("lamps 1024", "lamps=1024", 200),
]


@pytest.mark.parametrize("what,query,status", WATCH_LISTS, ids=[w[0] for w in WATCH_LISTS])
def test_watch_lists(start_sim, what, query, status):
    sim = start_sim("--set", "L0=1", "--set", "D63=63")
    with connect(sim) as sock:
        sock.sendall(request_head(sim, "GET", "/api/events?" + query))
        got, data = read_stream_answer(sock)
        assert got == status, data[:300]
        if status == 200:
            state = json.loads(data.split(b"event: state\ndata: ", 1)[1].split(b"\n", 1)[0])
            watched = sum(len(w["values"]) for w in state["watch"])
            assert watched <= WATCHED_ELEMENTS
            if what == "one area whole":
                assert state["watch"][0]["values"][:2] == [1, 0]
            if what == "64 entries":
                assert state["watch"][63] == {"element": "D63", "values": [63]}
            if what == "lamps 1024":
                assert len(state["x"]) == len(state["y"]) == 1024
    modbus_answers(sim)
    web_answers(sim)
