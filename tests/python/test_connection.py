"""Opening and closing connections, the unit id, links that fail, one
RTU read over a pty pair, two threads on two connections, and finding
the library."""

import os
import shutil
import subprocess
import sys
import threading

import pytest

import tqplclink
from sim_harness import Request

# The project version of the top CMakeLists.txt, as the test run gives it.
PROJECT_VERSION = os.environ["TQ_PROJECT_VERSION"]


def test_library_in_use_is_the_one_named_by_the_environment():
    assert tqplclink.library_path() == os.environ["TQ_PLCLINK_LIBRARY"]
    assert tqplclink.library_version() == tuple(int(n) for n in PROJECT_VERSION.split("."))


def _load_in_subprocess(env, path_entry=None):
    code = "import tqplclink; print(tqplclink.library_path())"
    env = dict(env)
    if path_entry:
        env["PYTHONPATH"] = path_entry
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_missing_library_names_every_path_tried(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["TQ_PLCLINK_LIBRARY"] = str(tmp_path / "nowhere" / "libTQ_PlcLink.so")
    # A copy of the package with no library beside it.
    package = os.path.dirname(tqplclink.__file__)
    shutil.copytree(package, tmp_path / "tqplclink")
    result = _load_in_subprocess(env, str(tmp_path))
    assert result.returncode != 0
    message = result.stderr
    assert "LibraryNotFoundError" in message
    assert str(tmp_path / "nowhere" / "libTQ_PlcLink.so") + " (TQ_PLCLINK_LIBRARY)" in message
    assert str(tmp_path / "tqplclink" / "libTQ_PlcLink.so") + " (beside the package)" in message
    assert "libTQ_PlcLink.so (system search path)" in message


def test_library_beside_the_package_is_found_without_the_environment(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "TQ_PLCLINK_LIBRARY"}
    package = os.path.dirname(tqplclink.__file__)
    shutil.copytree(package, tmp_path / "tqplclink")
    beside = tmp_path / "tqplclink" / "libTQ_PlcLink.so"
    shutil.copy(os.environ["TQ_PLCLINK_LIBRARY"], beside)
    result = _load_in_subprocess(env, str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(beside)


def test_with_block_closes_and_closing_twice_is_harmless(sim):
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        assert not plc.closed
    assert plc.closed
    plc.close()
    plc.close()


# Every call of a closed connection, refused with nothing sent.
CLOSED_CALLS = [
    ("read", ("D0", 1)),
    ("write", ("D0", [1])),
    ("set_unit", (2,)),
    ("axis_count", ()),
    ("axis", (0,)),
    ("axis_enable", (0, True)),
    ("axis_reverse", (0, True)),
    ("axis_preset", (0, 0)),
    ("axis_move_abs", (0, 1, 1, 1, 1)),
    ("axis_move_inc", (0, 1, 1, 1, 1)),
    ("axis_move_vel", (0, 1, 1, 1)),
    ("axis_jog", (0, 1, 1, 1)),
    ("axis_home", (0, 1, 1, 1, 1, 1, 0)),
    ("axis_stop", (0,)),
]


@pytest.mark.parametrize("method,args", CLOSED_CALLS)
def test_closed_connection_refuses_every_call(plc, sim, method, args):
    plc.close()
    with pytest.raises(ValueError, match="closed"):
        getattr(plc, method)(*args)
    assert sim.take_requests() == []


def test_unit_id_goes_on_the_wire(sim):
    with tqplclink.open_tcp("127.0.0.1", sim.port, unit=7) as plc:
        plc.read("D0", 1)
        plc.set_unit(200)
        plc.read("Y0", 1)
    assert sim.take_requests() == [Request(7, 3, 0, 1), Request(200, 1, 12000, 1)]


@pytest.mark.parametrize("unit", [0, 256, -1])
def test_unit_outside_1_to_255_is_refused_by_the_library(sim, unit):
    with pytest.raises(tqplclink.Error) as error:
        tqplclink.open_tcp("127.0.0.1", sim.port, unit=unit)
    assert (error.value.code, error.value.name) == (1005, "RC_ERR_PARAM")
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        with pytest.raises(tqplclink.Error):
            plc.set_unit(unit)
        plc.read("D0", 1)
    assert sim.take_requests() == [Request(1, 3, 0, 1)]


@pytest.mark.parametrize("call", [
    lambda: tqplclink.open_tcp("127.0.0.1", 0),
    lambda: tqplclink.open_tcp("127.0.0.1", 65536),
    lambda: tqplclink.open_tcp("", 502),
    lambda: tqplclink.open_tcp("127.0.0.1\0", 502),
    lambda: tqplclink.open_rtu("/dev/" + "x" * 40),
    lambda: tqplclink.open_rtu("/dev/ttyS0", parity="mark"),
    lambda: tqplclink.open_rtu("/dev/ttyS0", baud=2 ** 31),
    lambda: tqplclink.open_rtu("/dev/ttyS0", data_bits=65536),
])
def test_open_arguments_that_do_not_fit_the_record_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("settings", [dict(data_bits=6), dict(stop_bits=3)])
def test_invalid_line_settings_are_refused_by_the_library(settings):
    with pytest.raises(tqplclink.Error) as error:
        tqplclink.open_rtu("/dev/null", **settings)
    assert (error.value.code, error.value.name) == (1000, "RC_ERR_COMM_CONFIG")


# The library takes IPv4 dotted decimal only; the package looks a host name
# up as tqctl does and hands the library the first IPv4 address.
@pytest.mark.parametrize("host", ["localhost", "127.000.000.0001"],
                         ids=["a name from /etc/hosts", "longer than the record's field"])
def test_a_host_name_is_looked_up_and_its_address_opened(sim, tmp_path, host):
    log = tmp_path / "link.log"
    with tqplclink.open_tcp(host, sim.port, log=str(log)) as plc:
        assert plc.read("D8507") == [4]
        assert plc.description == "%s:%d" % (host, sim.port)
    assert [r.address for r in sim.take_requests()] == [8507]
    assert " tcp 127.0.0.1:%d open -> ok " % sim.port in log.read_text()


LOOKUP = """
import sys, tqplclink
try:
    tqplclink.open_tcp(sys.argv[1], 1502)
except ConnectionError as error:
    print(type(error).__module__, type(error).__name__, error.host, error.reason, sep="|")
    print(error)
"""


@pytest.mark.parametrize("host", ["127.0.0.l", "plc-hall-a.lan1", "no-such-host.invalid"])
def test_a_host_name_that_cannot_be_looked_up_is_a_connection_error(host):
    # In a network namespace of its own with nothing but a loopback link,
    # so that the lookup asks no name server.
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        pytest.skip("no user and network namespaces here (unshare -rn)")
    result = subprocess.run(["unshare", "-rn", sys.executable, "-c", LOOKUP, host],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    first, message = result.stdout.split("\n", 1)
    module, name, named, reason = first.split("|")
    assert (module, name, named) == ("tqplclink", "HostNotFoundError", host)
    assert reason in ("Temporary failure in name resolution", "Name or service not known")
    assert message.startswith("host %r is neither an IPv4 address nor a host name with one (%s)"
                              % (host, reason))
    assert "\n  hint: " in message


def test_closed_port_fails_to_open():
    from sim_harness import closed_loopback_port
    with pytest.raises(tqplclink.Error) as error:
        tqplclink.open_tcp("127.0.0.1", closed_loopback_port())
    assert (error.value.code, error.value.name, error.value.text) == \
        (1001, "RC_ERR_COMM_OPEN", "connection could not be opened")


def test_controller_that_does_not_answer_raises_comm_io(silent_listener):
    with tqplclink.open_tcp("127.0.0.1", silent_listener.port) as plc:
        with pytest.raises(tqplclink.Error) as error:
            plc.read("D0", 1)
    assert error.value.code == 1006
    assert silent_listener.received.is_set()


@pytest.mark.parametrize("parity,sim_parity", [("none", "N"), ("even", "E"), ("O", "O")])
def test_rtu_read_over_a_pty_pair(start_sim, pty_pair, parity, sim_parity):
    sim = start_sim("--unit", "3", "--baud", "19200", "--parity", sim_parity,
                    rtu=pty_pair.simulator_end)
    with tqplclink.open_rtu(pty_pair.library_end, baud=19200, parity=parity, data_bits=8,
                            stop_bits=1, unit=3) as plc:
        assert plc.read("D100", 2) == [0, 0]
    assert sim.take_requests() == [Request(3, 3, 100, 2)]


def test_two_threads_on_two_connections_run_in_parallel(sim, silent_listener):
    """One thread waits inside a read that a silent controller never
    answers while the other completes its calls on the simulator: the
    interpreter lock is released during the library call."""
    slow = tqplclink.open_tcp("127.0.0.1", silent_listener.port)
    fast = tqplclink.open_tcp("127.0.0.1", sim.port)
    sim.take_requests()
    slow_result, fast_result = [], []

    def slow_read():
        try:
            slow.read("D0", 1)
        except tqplclink.Error as error:
            slow_result.append(error.code)

    def fast_calls():
        silent_listener.received.wait(5)
        fast.write("D10", [1, 2])
        values = fast.read("D10", 2)
        fast_result.append((values, list(slow_result)))

    threads = [threading.Thread(target=slow_read), threading.Thread(target=fast_calls)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    slow.close()
    fast.close()
    assert fast_result == [([1, 2], [])]   # done while the slow read still waited
    assert slow_result == [1006]
    assert sim.take_requests() == [Request(1, 16, 10, 2, (1, 2)), Request(1, 3, 10, 2)]


def test_one_connection_shared_by_threads(plc, sim):
    def work(first):
        for i in range(20):
            plc.write("D%d" % first, [first + i])
            assert plc.read("D%d" % first, 1) == [first + i]

    threads = [threading.Thread(target=work, args=(n * 100,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert plc.read("D0", 301)[::100] == [19, 119, 219, 319]
    assert len(sim.take_requests()) == 4 * 40 + 3


def test_the_environment_variable_wins_over_the_library_beside_the_package(tmp_path):
    package = os.path.dirname(tqplclink.__file__)
    shutil.copytree(package, tmp_path / "tqplclink")
    shutil.copy(os.environ["TQ_PLCLINK_LIBRARY"], tmp_path / "tqplclink" / "libTQ_PlcLink.so")
    named = tmp_path / "elsewhere" / "libTQ_PlcLink.so"
    named.parent.mkdir()
    shutil.copy(os.environ["TQ_PLCLINK_LIBRARY"], named)
    env = dict(os.environ, TQ_PLCLINK_LIBRARY=str(named))
    result = _load_in_subprocess(env, str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(named)


def test_importing_from_the_source_tree_says_to_install_the_package():
    source = os.path.join(os.path.dirname(os.path.dirname(os.environ["TQ_PLCLINK_HEADER"])),
                          "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = subprocess.run([sys.executable, "-c", "import tqplclink"], cwd=source, env=env,
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert "source tree" in result.stderr and "pip install" in result.stderr
    assert "circular import" not in result.stderr


def test_the_package_names_its_version_and_carries_its_type_hints():
    assert tqplclink.__version__ == PROJECT_VERSION == "%d.%d" % tqplclink.library_version()
    assert os.path.isfile(os.path.join(os.path.dirname(tqplclink.__file__), "py.typed"))
    hints = tqplclink.Connection.axis_move_abs.__annotations__
    assert hints["position"] is int and "wait" in hints


def test_the_example_in_the_package_help_runs(sim):
    lines = [line[4:] for line in tqplclink.__doc__.splitlines() if line.startswith("    ")]
    example = "\n".join(lines).replace("1502", str(sim.port))
    assert "open_tcp" in example and "wait=True" in example
    exec(compile(example, "tqplclink help", "exec"), {})
    requests = sim.take_requests()
    assert Request(1, 15, 6010, 1, (1,)) in requests  # the move was sent


def test_the_readme_pip_shows_is_the_manual_and_its_example_runs(sim):
    from importlib.metadata import metadata
    readme = metadata("tqplclink").get_payload() or metadata("tqplclink")["Description"]
    for section in ("## Installing", "## Connections", "## Elements", "## Axes", "## Failures",
                    "## Threads"):
        assert section in readme, section
    example = readme.split("```python\n", 1)[1].split("```", 1)[0]
    exec(compile(example.replace("1502", str(sim.port)), "tqplclink readme", "exec"), {})
    requests = sim.take_requests()
    assert Request(1, 16, 100, 3, (1, 2, 3)) in requests  # D100 = 1, 2, 3
    assert Request(1, 15, 6010, 1, (1,)) in requests  # the move was sent
