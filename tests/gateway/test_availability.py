"""Statuses and what survives what: a controller restart costs its status
one offline and nothing else; a broker restart, reconnected with backoff,
gives a new subscriber the whole state again; SIGTERM publishes every status
offline and disconnects cleanly, a killed gateway leaves its last will; a
stalled controller delays no other; TLS with a client certificate; the
metrics."""

import signal
import urllib.request

from gateway_harness import (USERS, Broker, Certificates, Subscriber, broker_config,
                             closed_loopback_port, wait_until)
from sim_harness import RawModbus


def two_controllers(broker, password_file, first, second, extra=""):
    return broker_config(broker, password_file=password_file) + """controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    timeout: 200ms
    heartbeat: 1h
    poll:
      - {every: 50ms, elements: [D100:2]}
  - name: press2
    tcp: 127.0.0.1:%d
    heartbeat: 1h
    poll:
      - {every: 50ms, elements: [D100:2]}
%s""" % (first, second, extra)


def test_a_controller_restart_costs_one_offline_and_its_values_come_back(
        start_sim, broker, subscribe, start_gateway, password_file):
    first = start_sim("--set", "D100=5")
    other = start_sim()
    subscriber = subscribe()
    start_gateway(two_controllers(broker, password_file, first.port, other.port))
    online = subscriber.wait("tq/press1/status", lambda p: p["online"])
    assert online["gateway"] == "gw-test" and online["since"].endswith("Z")
    assert subscriber.wait("tq/press1/D100")["value"] == 5
    port = first.port
    first.stop()
    offline = subscriber.wait("tq/press1/status", lambda p: not p["online"])
    assert offline["gateway"] == "gw-test"
    assert offline["reason"] in ("Connection refused", "Connection reset by peer"), offline
    # Back on the same port, with other values.
    mark = subscriber.count()
    start_sim("--set", "D100=6", port=port)
    subscriber.wait("tq/press1/status", lambda p: p["online"], after=mark)
    assert subscriber.wait("tq/press1/D100", after=mark)["value"] == 6
    assert subscriber.wait("tq/press1/D101", after=mark)["value"] == 0  # unchanged, again
    statuses = subscriber.all("tq/press1/status")
    assert [s["online"] for s in statuses] == [True, False, True], statuses
    # The other controller never went offline.
    assert [s["online"] for s in subscriber.all("tq/press2/status")] == [True]


def test_after_a_broker_restart_a_new_subscriber_sees_the_whole_state(
        start_sim, broker, subscribe, start_gateway, password_file):
    first = start_sim("--set", "D100=11")
    stopped_port = closed_loopback_port()
    subscriber = subscribe()
    gateway = start_gateway(two_controllers(broker, password_file, first.port, stopped_port))
    subscriber.wait("tq/press2/status", lambda p: not p["online"])
    subscriber.wait("tq/press1/D101")
    subscriber.close()
    broker.restart()  # without persistence: nothing retained survives it
    fresh = Subscriber(broker)
    try:
        assert fresh.wait("tq/_gateways/gw-test/status") == "online"
        assert fresh.wait("tq/press1/status")["online"] is True
        assert fresh.wait("tq/press2/status")["reason"] == "Connection refused"
        assert fresh.wait("tq/press1/D100")["value"] == 11
        assert fresh.wait("tq/press1/D101")["value"] == 0
        # All of it retained: a subscriber after the republication gets it too.
        late = Subscriber(broker)
        try:
            for topic in ("tq/_gateways/gw-test/status", "tq/press1/status",
                          "tq/press2/status", "tq/press1/D100", "tq/press1/D101"):
                late.wait_message(topic)
            assert all(m[3] for m in late.messages)
        finally:
            late.close()
    finally:
        fresh.close()
    assert "connected to the broker" in gateway.stderr()


def test_a_broker_that_comes_after_the_gateway_gets_the_whole_state(
        folder, start_sim, start_gateway, password_file):
    sim = start_sim("--set", "D100=21")
    broker = Broker(folder, start=False)
    try:
        start_gateway(two_controllers(broker, password_file, sim.port, closed_loopback_port()))
        broker.start()
        subscriber = Subscriber(broker)
        try:
            assert subscriber.wait("tq/_gateways/gw-test/status") == "online"
            assert subscriber.wait("tq/press1/D100")["value"] == 21
            assert subscriber.wait("tq/press2/status")["online"] is False
        finally:
            subscriber.close()
    finally:
        broker.stop()


def test_sigterm_publishes_every_status_offline_and_a_kill_leaves_the_last_will(
        start_sim, broker, subscribe, start_gateway, password_file):
    sim = start_sim()
    subscriber = subscribe()
    text = two_controllers(broker, password_file, sim.port, closed_loopback_port())
    gateway = start_gateway(text)
    subscriber.wait("tq/press1/status", lambda p: p["online"])
    subscriber.wait("tq/press2/status", lambda p: not p["online"])
    mark = subscriber.count()
    assert gateway.stop(signal.SIGTERM) == 0
    for name in ("press1", "press2"):
        status = subscriber.wait("tq/%s/status" % name, after=mark)
        assert status["online"] is False and status["reason"] == "gateway stopped", status
        assert status["gateway"] == "gw-test"
    assert subscriber.wait("tq/_gateways/gw-test/status", after=mark) == "offline"
    assert "Client gw-test disconnected." in broker.text()  # a clean disconnect: no will
    assert USERS["gw"] not in gateway.stderr()

    # Killed: the broker publishes the will.
    gateway = start_gateway(text)
    mark = subscriber.count()
    subscriber.wait("tq/_gateways/gw-test/status", lambda p: p == "online", after=mark)
    mark = subscriber.count()
    assert gateway.stop(signal.SIGKILL) == -signal.SIGKILL
    assert subscriber.wait("tq/_gateways/gw-test/status", after=mark) == "offline"


def test_a_stalled_controller_delays_no_other(start_sim, broker, subscribe, start_gateway,
                                               password_file):
    # press1's fifth request is answered only after 20 s; its time-out is
    # longer, so its thread waits that long.
    stalled = start_sim("--hold-reply", "5:20000")
    other = start_sim()
    subscriber = subscribe()
    start_gateway(two_controllers(broker, password_file, stalled.port, other.port)
                  .replace("timeout: 200ms", "timeout: 30s"))
    requests = wait_until(lambda: [i for i, l in enumerate(stalled.lines())
                                   if l.startswith("req ")][4:], "press1's fifth request")
    held_line = requests[0]
    raw = RawModbus(other.port)
    try:
        for value in (1, 2, 3):
            raw.write_registers(100, [value])
            subscriber.wait("tq/press2/D100", lambda p, v=value: p["value"] == v)
    finally:
        raw.close()
    # Three changes of press2 published while press1's request is still
    # unanswered: its thread has sent nothing since.
    assert [l for l in stalled.lines()[held_line + 1:] if l.startswith("req ")] == []
    assert [s["online"] for s in subscriber.all("tq/press1/status")] == [True]
    stalled.stop()  # ends the held call at once, so that the gateway stops promptly


def test_tls_with_a_client_certificate(folder, start_sim, start_gateway, password_file):
    certificates = Certificates(folder)
    broker = Broker(folder, tls=certificates)
    try:
        sim = start_sim("--set", "D100=3")
        subscriber = Subscriber(broker)
        try:
            gateway = start_gateway(
                broker_config(broker, password_file=password_file, tls=certificates) + """
controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    poll:
      - {every: 100ms, elements: [D100]}
""" % sim.port)
            assert subscriber.wait("tq/_gateways/gw-test/status") == "online"
            assert subscriber.wait("tq/press1/D100")["value"] == 3
        finally:
            subscriber.close()
        assert gateway.stop() == 0
        assert USERS["gw"] not in gateway.stderr()
    finally:
        broker.stop()


def metric(text, name):
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    raise AssertionError("no %s in\n%s" % (name, text))


def test_metrics_on_loopback(start_sim, broker, subscribe, start_gateway, password_file):
    sim = start_sim()
    subscriber = subscribe()
    gateway = start_gateway(two_controllers(broker, password_file, sim.port,
                                            closed_loopback_port(),
                                            "    writable: [D100]\n"), "--metrics", "0")
    subscriber.wait("tq/press2/status", lambda p: not p["online"])
    subscriber.wait("tq/press1/D101")
    after = subscriber.request("tq/press2/D101/set", "1")
    subscriber.wait("tq/press2/D101/set/result", after=after)
    after = subscriber.request("tq/press2/D100/set", "1")
    subscriber.wait("tq/press2/D100/set/result", after=after)
    first_line = gateway.stdout().splitlines()[0]
    assert first_line.startswith("metrics on http://127.0.0.1:")
    text = urllib.request.urlopen(first_line.split()[-1], timeout=30).read().decode()
    assert metric(text, 'tq_gateway_up{controller="press1"}') == 1
    assert metric(text, 'tq_gateway_up{controller="press2"}') == 0
    assert metric(text, 'tq_gateway_polls_total{controller="press1"}') >= 1
    assert metric(text, 'tq_gateway_failed_polls_total{controller="press1"}') == 0
    assert metric(text, 'tq_gateway_failed_polls_total{controller="press2"}') >= 1
    assert metric(text, 'tq_gateway_last_good_poll_age_seconds{controller="press1"}') >= 0
    assert metric(text, 'tq_gateway_last_good_poll_age_seconds{controller="press2"}') == -1
    assert metric(text, 'tq_gateway_poll_seconds_total{controller="press1"}') > 0
    assert metric(text, 'tq_gateway_writes_total{controller="press2",outcome="refused"}') == 1
    assert metric(text, 'tq_gateway_writes_total{controller="press2",outcome="failed"}') == 1
    assert metric(text, "tq_gateway_publishes_total") >= 4
