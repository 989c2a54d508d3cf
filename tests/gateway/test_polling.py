"""How the polls reach the controller: the elements of one area that lie
within max_gap of each other in one request, up to the area's per-request
limit, as --check lists them; each element published from its place in the
answer; a poll that outlasts its period counted and the periods it covered
skipped."""

import os
import subprocess

from gateway_harness import broker_config, metric, wait_until

# A group's elements and max_gap, and the requests the controller receives
# for them, by its own addresses (registers for D and C200.. in 62200.. two
# each, coils for M).
MERGES = [
    ("[D100:2, D110:2]", None, ["fc=3 addr=100 qty=12"]),
    ("[D100:2, D110:2]", 7, ["fc=3 addr=100 qty=2", "fc=3 addr=110 qty=2"]),
    ("[D110:2, D100:2]", 8, ["fc=3 addr=100 qty=12"]),
    ("[D100, D100:3, D102]", 0, ["fc=3 addr=100 qty=3"]),
    ("[D400:100, D510:20]", None, ["fc=3 addr=400 qty=100", "fc=3 addr=510 qty=20"]),
    ("[D1000:300]", 16,
     ["fc=3 addr=1000 qty=125", "fc=3 addr=1125 qty=125", "fc=3 addr=1250 qty=50"]),
    ("[M100:4, D300, M110:2]", None, ["fc=1 addr=100 qty=12", "fc=3 addr=300 qty=1"]),
    ("[C200, C203]", None, ["fc=3 addr=62200 qty=8"]),
]


def group(elements, max_gap):
    extra = "" if max_gap is None else ", max_gap: %d" % max_gap
    return "      - {every: 1h, elements: %s%s}\n" % (elements, extra)


def test_merged_reads_as_check_lists_them_and_the_controller_receives_them(
        gateway_path, folder, password_file, start_sim, broker, subscribe, start_gateway):
    sim = start_sim("--set", "D100=5", "--set", "D111=7", "--set", "D105=9", "--set", "M111=1",
                    "--set", "C203=-3")
    subscriber = subscribe()
    text = broker_config(broker, password_file=password_file) + """controllers:
  - name: press1
    tcp: 127.0.0.1:%d
    heartbeat: 1h
    poll:
""" % sim.port + "".join(group(elements, gap) for elements, gap, _ in MERGES)
    path = os.path.join(folder, "merged.yaml")
    with open(path, "w") as f:
        f.write(text)
    check = subprocess.run([gateway_path, "--config", path, "--check"], capture_output=True,
                           text=True, timeout=30)
    assert check.returncode == 0, check.stderr
    listed = [" ".join(line.split()[:3]) for line in check.stdout.splitlines()
              if line.strip().startswith("fc=")]
    expected = [request for _, _, requests in MERGES for request in requests]
    assert listed == expected
    start_gateway(text)
    # Every group polled once (every: 1h): the last one's value ends it.
    assert subscriber.wait("tq/press1/C203")["value"] == -3
    traced = [" ".join(line.split()[2:5]) for line in sim.lines() if line.startswith("req ")]
    assert traced == expected
    # Each element from its place in the merged answer; the gap in between
    # read but not published.
    assert subscriber.wait("tq/press1/D100")["value"] == 5
    assert subscriber.wait("tq/press1/D101")["value"] == 0
    assert subscriber.wait("tq/press1/D111")["value"] == 7
    assert subscriber.wait("tq/press1/M111")["value"] == 1
    assert subscriber.wait("tq/press1/M103")["value"] == 0
    assert subscriber.all("tq/press1/D105") == []
    assert subscriber.all("tq/press1/M105") == []


def test_a_poll_that_outlasts_its_period_is_counted_and_not_made_up_for(
        start_sim, broker, subscribe, start_gateway, password_file):
    # Every answer 150 ms late for a group every 50 ms: each poll overruns.
    slow = start_sim("--delay-ms", "150")
    subscriber = subscribe()
    gateway = start_gateway(broker_config(broker, password_file=password_file) + """controllers:
  - name: slow1
    tcp: 127.0.0.1:%d
    timeout: 2s
    poll:
      - {every: 50ms, elements: [D100]}
""" % slow.port, "--metrics", "0")
    subscriber.wait("tq/slow1/D100")  # the metrics line is printed before
    overruns = 'tq_gateway_poll_overruns_total{controller="slow1"}'
    wait_until(lambda: metric(gateway, overruns) >= 3, "three overruns")
    # Never queued up: no request of the gateway's waits behind another on
    # its connection, whatever the count of periods missed.
    requests = [l for l in slow.lines() if l.startswith("req ")]
    assert requests and not [l for l in requests if " pending=" in l], requests
    polls = metric(gateway, 'tq_gateway_polls_total{controller="slow1"}')
    assert polls <= len([l for l in slow.lines() if l.startswith("req ")])
    # Said once: a line at most once a minute.
    assert gateway.stderr().count("outlasted its period") == 1, gateway.stderr()
