"""Several gateways on one broker, each with its own controllers and client
id: one killed leaves its last will, and the statuses of the controllers it
served name it; a gateway configured with a controller another one already
serves says so and leaves it alone."""

import signal

from gateway_harness import Subscriber, broker_config


def gateway_text(broker, password_file, client_id, controllers):
    text = broker_config(broker, client_id=client_id, password_file=password_file)
    text += "controllers:\n"
    for name, port in controllers:
        text += """  - name: %s
    tcp: 127.0.0.1:%d
    heartbeat: 1h
    poll:
      - {every: 50ms, elements: [D100]}
""" % (name, port)
    return text


def test_three_gateways_one_killed_and_a_controller_served_twice(
        start_sim, broker, subscribe, start_gateway, password_file):
    plants = {"gw-a": ["a1"], "gw-b": ["b1", "b2"], "gw-c": ["c1"]}
    sims = {name: start_sim("--set", "D100=%d" % i)
            for i, name in enumerate(sorted(n for names in plants.values() for n in names))}
    subscriber = subscribe()
    gateways = {}
    for gateway_id, names in plants.items():
        gateways[gateway_id] = start_gateway(
            gateway_text(broker, password_file, gateway_id, [(n, sims[n].port) for n in names]),
            name=gateway_id)
    for gateway_id, names in plants.items():
        assert subscriber.wait("tq/_gateways/%s/status" % gateway_id) == "online"
        for name in names:
            status = subscriber.wait("tq/%s/status" % name, lambda p: p["online"])
            assert status["gateway"] == gateway_id

    # gw-d names a1, which gw-a serves, beside a controller of its own.
    d_sim = start_sim()
    a1_twin = start_sim()
    served_twice = start_gateway(
        gateway_text(broker, password_file, "gw-d", [("a1", a1_twin.port), ("d1", d_sim.port)]),
        name="gw-d")
    assert subscriber.wait("tq/d1/status", lambda p: p["online"])["gateway"] == "gw-d"
    assert "controller a1 is already served by gateway gw-a" in served_twice.stderr()
    assert [l for l in a1_twin.lines() if l.startswith("req ")] == []
    assert served_twice.stop() == 0
    assert subscriber.wait("tq/d1/status", lambda p: not p["online"])["gateway"] == "gw-d"
    assert all(s["gateway"] == "gw-a" and s["online"] for s in subscriber.all("tq/a1/status"))

    # gw-b killed: the broker publishes its will; the controllers it served
    # are the ones whose status names it.
    mark = subscriber.count()
    assert gateways["gw-b"].stop(signal.SIGKILL) == -signal.SIGKILL
    assert subscriber.wait("tq/_gateways/gw-b/status", after=mark) == "offline"
    late = Subscriber(broker, topics=("tq/+/status", "tq/_gateways/+/status"))
    try:
        offline = {g for g in plants if late.wait("tq/_gateways/%s/status" % g) == "offline"}
        assert offline == {"gw-b"}
        served = {name for names in plants.values() for name in names
                  if late.wait("tq/%s/status" % name)["gateway"] in offline}
        assert served == {"b1", "b2"}
    finally:
        late.close()
