"""Nothing lost while the broker is away: every change the gateway reads
meanwhile is queued and published once the broker is back, in order and
with the time it was read; beyond the queue's bound the oldest are dropped,
counted and logged; a queue on disk outlives the gateway itself."""

import os
import signal

from gateway_harness import Broker, Subscriber, broker_config, metric, wait_until
from sim_harness import RawModbus


def change_and_wait_for_the_poll(sim, raw, value):
    """Writes D100 and waits for the gateway's next read of it."""
    raw.write_registers(100, [value])
    at, _ = sim.wait_line(lambda l: " fc=16 addr=100 " in l and "values=%d " % value in l)
    sim.wait_line(lambda l: " fc=3 addr=100 " in l, after=at + 1)


def configuration(broker, password_file, port, queue=""):
    return broker_config(broker, password_file=password_file) + queue + """controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    heartbeat: 1h
    poll:
      - {every: 20ms, elements: [D100]}
""" % port


def come_back(broker, subscriber):
    """Starts the broker again (without retained messages) and lets the
    gateway in only once the subscriber has subscribed again, so that the
    subscriber is there for everything the gateway then publishes."""
    subscribed = subscriber.subscriptions()
    broker.refuse("gw")
    broker.start()
    wait_until(lambda: subscriber.subscriptions() > subscribed, "the subscriber back")
    broker.admit("gw")


def distinct(values):
    """The values in the order they first came, and how many came again."""
    seen, order = set(), []
    for v in values:
        if v not in seen:
            seen.add(v)
            order.append(v)
    return order, len(values) - len(order)


def test_a_broker_restart_in_the_middle_of_a_burst_loses_no_change(
        folder, start_sim, start_gateway, password_file):
    sim = start_sim()
    broker = Broker(folder)
    subscriber = Subscriber(broker, topics=("tq/press1/D100",), again=True)
    raw = RawModbus(sim.port)
    try:
        start_gateway(configuration(broker, password_file, sim.port,
                                    "queue: {max_messages: 1000}\n"))
        subscriber.wait("tq/press1/D100", lambda p: p["value"] == 0)
        changes = 90
        for value in range(1, changes + 1):
            if value == 31:
                broker.stop()
            if value == 61:
                come_back(broker, subscriber)
            change_and_wait_for_the_poll(sim, raw, value)
        subscriber.wait("tq/press1/D100", lambda p: p["value"] == changes)
        received = subscriber.all("tq/press1/D100")
        order, again = distinct([p["value"] for p in received])
        print("\nbroker restart: %d changes at the controller, %d messages at the subscriber "
              "(%d distinct values, %d again after the restart)"
              % (changes, len(received) - 1, len(order) - 1, again))
        assert order == list(range(changes + 1))
        # Each with the time it was read, not the time it went out.
        first = {}
        for p in received:
            first.setdefault(p["value"], p["ts"])
        stamps = [first[v] for v in order]
        assert stamps == sorted(stamps) and len(set(stamps)) == len(stamps)
    finally:
        raw.close()
        subscriber.close()
        broker.stop()


def test_beyond_the_bound_the_oldest_are_dropped_and_a_queue_on_disk_outlives_the_gateway(
        folder, start_sim, start_gateway, password_file):
    sim = start_sim()
    broker = Broker(folder)
    subscriber = Subscriber(broker, topics=("tq/press1/D100",), again=True)
    queue_dir = os.path.join(folder, "queue")
    os.mkdir(queue_dir)
    raw = RawModbus(sim.port)
    try:
        text = configuration(broker, password_file, sim.port,
                             "queue: {max_messages: 5, dir: %s}\n" % queue_dir)
        gateway = start_gateway(text, "--metrics", "0", name="first")
        subscriber.wait("tq/press1/D100", lambda p: p["value"] == 0)
        broker.stop()
        wait_until(lambda: "lost the broker" in gateway.stderr(), "the gateway to see it")
        for value in range(1, 13):
            change_and_wait_for_the_poll(sim, raw, value)
        # Twelve changes for five places: the seven oldest dropped.
        wait_until(lambda: metric(gateway, "tq_gateway_dropped_messages_total") == 7,
                   "seven drops counted")
        assert metric(gateway, "tq_gateway_queued_messages") == 5
        assert gateway.stderr().count("dropping the oldest") == 1, gateway.stderr()
        # Killed while the broker is away: the next start takes the file. It
        # has room for more than the file holds, since what it publishes
        # itself before the broker is back (its statuses, its first reads)
        # joins the queue too, how much depending on when the broker's
        # refusal comes.
        assert gateway.stop(signal.SIGKILL) == -signal.SIGKILL
        second = start_gateway(configuration(broker, password_file, sim.port,
                                             "queue: {max_messages: 50, dir: %s}\n" % queue_dir),
                               name="second")
        wait_until(lambda: "5 message(s) left in" in second.stderr(), "the queue file taken")
        come_back(broker, subscriber)
        subscriber.wait("tq/press1/D100", lambda p: p["value"] == 12)
        values = [p["value"] for p in subscriber.all("tq/press1/D100")]
        order, _ = distinct(values)
        assert order == [0, 8, 9, 10, 11, 12], (values, second.stderr())
    finally:
        raw.close()
        subscriber.close()
        broker.stop()
