"""Values on the broker: retained with their stamp, published when they
change by more than the group's deadband, and again at every heartbeat,
never in between; each change at the first poll that reads it."""

from gateway_harness import broker_config
from sim_harness import PtyPair, RawModbus, Simulator


def write_and_wait_for_polls(sim, raw, value, polls):
    """Writes D100 beside the gateway and waits for `polls` of the
    gateway's reads of it after that write."""
    raw.write_registers(100, [value])
    at, _ = sim.wait_line(lambda l: " fc=16 addr=100 " in l and "values=%d " % value in l)
    for _ in range(polls):
        at, _ = sim.wait_line(lambda l: " fc=3 addr=100 " in l, after=at + 1)
    return at


def test_a_change_is_published_at_the_first_poll_and_a_small_one_not_at_all(
        start_sim, broker, subscribe, start_gateway, password_file):
    sim = start_sim("--set", "D100=7", "--set", "C200=-5", "--set", "X3=1")
    subscriber = subscribe()
    start_gateway(broker_config(broker, password_file=password_file) + """controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    heartbeat: 1h
    poll:
      - {every: 50ms, elements: [D100:2, C200], deadband: 5}
      - {every: 50ms, elements: [X0:4]}
""" % sim.port)
    first = subscriber.wait("tq/press1/D100")
    assert first["value"] == 7 and first["ts"].endswith("Z") and "T" in first["ts"]
    assert subscriber.wait("tq/press1/C200")["value"] == -5  # 32-bit counters signed
    assert [subscriber.wait("tq/press1/X%d" % i)["value"] for i in range(4)] == [0, 0, 0, 1]
    raw = RawModbus(sim.port)
    try:
        # 12 is within the deadband of 7: polled twice, not published.
        write_and_wait_for_polls(sim, raw, 12, polls=2)
        # 13 is beyond it; 20 is written as soon as the first poll after 13
        # has read it. Had that poll not published 13, it would never be.
        write_and_wait_for_polls(sim, raw, 13, polls=1)
        raw.write_registers(100, [20])
        assert subscriber.wait("tq/press1/D100", lambda p: p["value"] == 20)
        assert [p["value"] for p in subscriber.all("tq/press1/D100")] == [7, 13, 20]
        raw.write_coils(10003, [0])
        assert subscriber.wait("tq/press1/X3", lambda p: p["value"] == 0)
    finally:
        raw.close()
    # Nothing else was published for the unchanged elements.
    assert len(subscriber.all("tq/press1/D101")) == 1
    assert len(subscriber.all("tq/press1/C200")) == 1


def test_unchanged_values_are_published_at_every_heartbeat_only(
        start_sim, broker, subscribe, start_gateway, password_file):
    sim = start_sim()
    subscriber = subscribe()
    start_gateway(broker_config(broker, password_file=password_file) + """controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    heartbeat: 1s
    poll:
      - {every: 50ms, elements: [D100]}
""" % sim.port)
    first = subscriber.wait("tq/press1/D100")
    mark = len(sim.lines())
    second = subscriber.wait("tq/press1/D100", lambda p: p != first)
    polls = len([l for l in sim.lines()[mark:] if " fc=3 addr=100 " in l])
    assert second["value"] == first["value"] == 0
    # A second at 50 ms: about twenty polls between the two messages, every
    # one of them without a publication.
    assert polls >= 10, polls
    assert subscriber.all("tq/press1/D100") == [first, second]
    assert second["ts"] > first["ts"]


def test_a_controller_on_modbus_rtu(start_sim, broker, subscribe, start_gateway, password_file):
    pair = PtyPair()
    try:
        sim = Simulator.rtu(pair.simulator_end, "--unit", "7", "--set", "D100=77")
        try:
            subscriber = subscribe()
            start_gateway(broker_config(broker, password_file=password_file) + """controllers:
  - name: line1
    rtu: {device: %s, baud: 115200, parity: none, data_bits: 8, stop_bits: 1}
    unit: 7
    poll:
      - {every: 100ms, elements: [D100]}
""" % pair.library_end)
            assert subscriber.wait("tq/line1/D100")["value"] == 77
            assert subscriber.wait("tq/line1/status")["online"] is True
            _, line = sim.wait_line(lambda l: " fc=3 addr=100 qty=1" in l)
            assert line.startswith("req unit=7 ")
        finally:
            sim.stop()
    finally:
        pair.close()
