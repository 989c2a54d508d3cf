"""Units sharing one serial line: one connection for all of them, polled in
turn, each published under its own controller name and written by its own
unit id; a unit nobody answers for goes offline alone. The simulator
measures the line's silence before each request that follows one of its
replies: never shorter than RTU framing's 1.75 ms at 115200 baud."""

from gateway_harness import broker_config, wait_until
from sim_harness import PtyPair, Simulator

MINIMUM_SILENCE_US = 1750  # above 19200 baud


def test_units_on_one_line_are_polled_in_turn_under_their_own_names(
        broker, subscribe, start_gateway, password_file):
    pair = PtyPair()
    try:
        sim = Simulator.rtu(pair.simulator_end, "--units", "1,2,3", "--trace-gaps",
                            "--set", "D100=5")
        try:
            subscriber = subscribe()
            start_gateway(broker_config(broker, password_file=password_file) + """controllers:
  - rtu: {device: %s, baud: 115200}
    timeout: 100ms
    poll:
      - {every: 20ms, elements: [D100]}
    writable: [D100]
    units:
      - {unit: 1, name: press1}
      - {unit: 2, name: press2}
      - {unit: 3, name: press3, poll: [{every: 20ms, elements: [D100, X0]}]}
      - {unit: 4, name: absent4}
""" % pair.library_end)
            for name in ("press1", "press2", "press3"):
                assert subscriber.wait("tq/%s/status" % name)["online"] is True
                assert subscriber.wait("tq/%s/D100" % name)["value"] == 5
            assert subscriber.wait("tq/press3/X0")["value"] == 0
            offline = subscriber.wait("tq/absent4/status")
            assert offline["online"] is False and "timed out" in offline["reason"], offline

            # Each unit's own value, written by its own unit id, comes back
            # under its own name only.
            for unit in (1, 2, 3):
                after = subscriber.request("tq/press%d/D100/set" % unit, str(100 * unit))
                assert subscriber.wait("tq/press%d/D100/set/result" % unit,
                                       after=after) == {"ok": True}
            for unit in (1, 2, 3):
                assert subscriber.wait("tq/press%d/D100" % unit,
                                       lambda p, u=unit: p["value"] == 100 * u)
            writes = [line.split()[1] + " " + line.split()[5] for line in sim.lines()
                      if " fc=16 " in line]
            assert writes == ["unit=1 values=100", "unit=2 values=200", "unit=3 values=300"]

            # Every request right after a reply came no sooner than the
            # framing's silence, across all four units' turns.
            def gaps():
                return [int(w[len("gap_us="):]) for l in sim.lines() for w in l.split()
                        if w.startswith("gap_us=")]
            wait_until(lambda: len(gaps()) >= 30, "30 requests right after a reply")
            requests = [l for l in sim.lines() if l.startswith("req ")]
            units = {l.split()[1] for l in requests}
            assert units == {"unit=1", "unit=2", "unit=3", "unit=4"}, units
            assert min(gaps()) >= MINIMUM_SILENCE_US, [l for l in requests if "gap_us=" in l]
        finally:
            sim.stop()
    finally:
        pair.close()
