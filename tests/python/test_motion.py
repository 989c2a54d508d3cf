"""Axis queries and commands: the library's wire sequences, its refusals
(with their result codes and nothing sent), state decoding and one move
driven to its end by the simulator's axis program."""

import time

import pytest

import tqplclink
from sim_harness import Request

ENABLE_READ_AXIS0 = Request(1, 1, 6000, 16)


def write(address, *values):
    return Request(1, 16, address, len(values), tuple(values))


def coils(address, *values):
    return Request(1, 15, address, len(values), tuple(values))


@pytest.mark.parametrize("axes", [4, 0, 12, 200])
def test_axis_count_reads_register_8507(start_sim, axes):
    sim = start_sim("--axes", str(axes))
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        sim.take_requests()
        assert plc.axis_count() == axes
        assert sim.take_requests() == [Request(1, 3, 8507, 1)]


@pytest.fixture
def counted(plc):
    """plc after reading the simulator's axis count (4): the library keeps
    the last count it read for the whole process."""
    assert plc.axis_count() == 4
    return plc


@pytest.fixture
def axis0(counted, sim, raw):
    """Axis 0 enabled directly in the controller; the trace starts empty."""
    raw.write_coils(6000, [1])
    sim.take_requests()
    return counted


# method, arguments -> the requests after the enable check (one read of
# coils 6000..6015 for the five motion commands).
COMMANDS = [
    ("axis_move_abs", dict(axis=0, position=20000, speed=5000, acc=200, dec=200), True,
     [write(10406, 20000, 0), write(10404, 5000, 0), write(10112, 200, 0),
      write(10128, 200, 0), coils(6010, 1)]),
    ("axis_move_inc", dict(axis=0, distance=-3, speed=70000, acc=1, dec=2), True,
     [write(10406, 65533, 65535), write(10404, 4464, 1), write(10112, 1, 0),
      write(10128, 2, 0), coils(6011, 1)]),
    ("axis_move_vel", dict(axis=0, speed=-500, acc=10, dec=20), True,
     [write(10404, 65036, 65535), write(10112, 10, 0), write(10128, 20, 0), coils(6012, 1)]),
    ("axis_jog", dict(axis=0, speed=300, acc=10, dec=20), True,
     [write(10176, 300, 0), write(10112, 10, 0), write(10128, 20, 0), coils(6014, 1)]),
    ("axis_jog", dict(axis=0, speed=-300, acc=10, dec=20), True,
     [write(10176, 300, 0), write(10112, 10, 0), write(10128, 20, 0), coils(6015, 1)]),
    ("axis_home", dict(axis=0, mode=11, home_speed=800, creep_speed=50, acc=10, dec=20,
                       offset=-7), True,
     [write(10300, 11), write(10304, 800, 0), write(10306, 50, 0), write(10112, 10, 0),
      write(10128, 20, 0), write(10302, 65529, 65535), coils(6013, 1)]),
    ("axis_home", dict(axis=0, mode=tqplclink.HomeMode.HERE, home_speed=1, creep_speed=1,
                       acc=1, dec=1), True,
     [write(10300, 135), write(10304, 1, 0), write(10306, 1, 0), write(10112, 1, 0),
      write(10128, 1, 0), write(10302, 0, 0), coils(6013, 1)]),
    ("axis_stop", dict(axis=0), False, [coils(6010, 0, 0, 0, 0, 0, 0)]),
    ("axis_preset", dict(axis=0, position=-2), False, [write(10020, 65534, 65535)]),
    ("axis_preset", dict(axis=3, position=2 ** 31 - 1), False, [write(13020, 65535, 32767)]),
    ("axis_reverse", dict(axis=1, reverse=True), False, [coils(8291, 1)]),
    ("axis_reverse", dict(axis=0, reverse=False), False, [coils(8290, 0)]),
    ("axis_enable", dict(axis=2, enable=True), False, [coils(6200, 1)]),
    ("axis_enable", dict(axis=0, enable=False), False, [coils(6000, 0)]),
]


@pytest.mark.parametrize("method,kwargs,checks_enable,requests", COMMANDS)
def test_axis_command_sends_the_library_sequence(axis0, sim, method, kwargs, checks_enable,
                                                 requests):
    getattr(axis0, method)(**kwargs)
    expected = ([ENABLE_READ_AXIS0] if checks_enable else []) + requests
    assert sim.take_requests() == expected


def test_positional_arguments_in_the_library_order(axis0, sim):
    axis0.axis_move_abs(0, 20000, 5000, 200, 300)
    assert sim.take_requests() == [ENABLE_READ_AXIS0, write(10406, 20000, 0),
                                   write(10404, 5000, 0), write(10112, 200, 0),
                                   write(10128, 300, 0), coils(6010, 1)]


# Refused by the library with its code before anything is sent.
LIBRARY_REFUSALS = [
    ("axis_move_abs", (12, 1, 1, 1, 1), 1101),
    ("axis_move_abs", (-1, 1, 1, 1, 1), 1101),
    ("axis_stop", (12,), 1101),
    ("axis_preset", (-1, 0), 1101),
    ("axis_enable", (12, True), 1101),
    ("axis_reverse", (12, True), 1101),
    ("axis", (12,), 1101),
    ("axis_move_abs", (0, 1, 0, 1, 1), 1102),
    ("axis_move_inc", (0, 1, -5, 1, 1), 1102),
    ("axis_move_vel", (0, 0, 1, 1), 1102),
    ("axis_jog", (0, 0, 1, 1), 1102),
    ("axis_home", (0, 1, 0, 1, 1, 1), 1102),
    ("axis_home", (0, 1, 1, 0, 1, 1), 1102),
    ("axis_move_abs", (0, 1, 1, 0, 1), 1103),
    ("axis_move_abs", (0, 1, 1, 1, -1), 1103),
    ("axis_move_vel", (0, -1, 1, 0), 1103),
    ("axis_jog", (0, 1, 0, 1), 1103),
    ("axis_home", (0, 1, 1, 1, 1, 0), 1103),
]


@pytest.mark.parametrize("method,args,code", LIBRARY_REFUSALS)
def test_library_refusal_raises_its_code_and_sends_nothing(axis0, sim, method, args, code):
    with pytest.raises(tqplclink.Error) as error:
        getattr(axis0, method)(*args)
    assert error.value.code == code
    assert sim.take_requests() == []


# Refused by the package: values that do not fit the library's arguments.
PACKAGE_REFUSALS = [
    ("axis_move_abs", (0, 2 ** 31, 1, 1, 1), ValueError),
    ("axis_move_abs", (0, 1, 1, 1, -2 ** 31 - 1), ValueError),
    ("axis_move_vel", (2 ** 32, 1, 1, 1), ValueError),
    ("axis_stop", (2 ** 32,), ValueError),
    ("axis", (2 ** 32,), ValueError),
    ("axis_enable", (2 ** 32, True), ValueError),
    ("axis_preset", (0, 1.5), TypeError),
    ("axis_jog", ("0", 1, 1, 1), TypeError),
]


@pytest.mark.parametrize("method,args,exception", PACKAGE_REFUSALS)
def test_value_that_does_not_fit_is_refused_before_sending(axis0, sim, method, args, exception):
    with pytest.raises(exception):
        getattr(axis0, method)(*args)
    assert sim.take_requests() == []


def test_disabled_axis_refuses_a_command_after_the_enable_read(counted, sim):
    sim.take_requests()
    plc = counted
    with pytest.raises(tqplclink.Error) as error:
        plc.axis_move_vel(1, 100, acc=1, dec=1)
    assert (error.value.code, error.value.name) == (1100, "RC_ERR_AXIS_DISABLED")
    assert sim.take_requests() == [Request(1, 1, 6100, 16)]


def test_axis_numbers_from_the_count_on_are_refused(plc, sim):
    assert plc.axis_count() == 4
    sim.take_requests()
    with pytest.raises(tqplclink.Error) as error:
        plc.axis(4)
    assert error.value.code == 1101
    assert sim.take_requests() == []
    plc.axis(3)
    assert sim.take_requests() == [Request(1, 1, 6300, 16), Request(1, 3, 13022, 2),
                                   Request(1, 3, 13026, 2)]


@pytest.fixture
def memory_axis(start_sim):
    """Axis 11 as plain memory (no axis program), accepted by the library:
    the count reads 12, then the controller's count drops to 11."""
    sim = start_sim("--axes", "12")
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        assert plc.axis_count() == 12
        from sim_harness import RawModbus
        raw = RawModbus(sim.port)
        raw.write_registers(8507, [11])
        sim.take_requests()
        yield plc, raw, sim
        raw.close()


# Request coils (offsets 10..15) set -> state, first match wins.
STATES = [
    ((), tqplclink.AxisState.IDLE),
    ((10,), tqplclink.AxisState.MOVING),
    ((11,), tqplclink.AxisState.MOVING),
    ((12,), tqplclink.AxisState.MOVING),
    ((13,), tqplclink.AxisState.HOMING),
    ((14,), tqplclink.AxisState.JOGGING),
    ((15,), tqplclink.AxisState.JOGGING),
    ((10, 13), tqplclink.AxisState.MOVING),
    ((13, 15), tqplclink.AxisState.HOMING),
]


@pytest.mark.parametrize("request_bits,state", STATES)
def test_axis_state_follows_the_request_coils(memory_axis, request_bits, state):
    plc, raw, _ = memory_axis
    raw.write_coils(7110, [1 if 10 + k in request_bits else 0 for k in range(6)])
    info = plc.axis(11)
    assert info.state is state
    assert info.state.name == {0: "IDLE", 1: "MOVING", 2: "HOMING", 3: "JOGGING"}[int(state)]


FLAGS = ["enable", "busy", "limit_pos", "limit_neg", "home_switch", "cmd_done"]


@pytest.mark.parametrize("offset,flag", list(enumerate(FLAGS)))
def test_axis_flag_comes_from_its_coil(memory_axis, offset, flag):
    plc, raw, sim = memory_axis
    raw.write_coils(7100, [1 if k == offset else 0 for k in range(16)])
    sim.take_requests()
    info = plc.axis(11)
    assert {f: getattr(info, f) for f in FLAGS} == {f: f == flag for f in FLAGS}
    assert sim.take_requests() == [Request(1, 1, 7100, 16), Request(1, 3, 21022, 2),
                                   Request(1, 3, 21026, 2)]


@pytest.mark.parametrize("position_words,velocity_words,position,velocity", [
    ([0x5678, 0x1234], [0, 0], 0x12345678, 0),
    ([0xFFFF, 0xFFFF], [0, 0x8000], -1, -2 ** 31),
    ([0xFFFF, 0x7FFF], [0xFFFE, 0xFFFF], 2 ** 31 - 1, -2),
])
def test_axis_position_and_velocity_are_signed_32_bit_low_word_first(
        memory_axis, position_words, velocity_words, position, velocity):
    plc, raw, _ = memory_axis
    raw.write_registers(21022, position_words)
    raw.write_registers(21026, velocity_words)
    info = plc.axis(11)
    assert (info.position, info.velocity) == (position, velocity)


def test_move_runs_to_its_target_on_the_axis_program(start_sim):
    sim = start_sim("--time-scale", "20")
    with tqplclink.open_tcp("127.0.0.1", sim.port, unit=1) as plc:
        assert plc.axis_count() == 4
        plc.axis_enable(0, True)
        plc.axis_move_abs(0, 2000, speed=5000, acc=20, dec=20)
        deadline = time.monotonic() + 30
        info = plc.axis(0)
        while info.state != tqplclink.AxisState.IDLE and time.monotonic() < deadline:
            time.sleep(0.01)
            info = plc.axis(0)
        assert info.state == tqplclink.AxisState.IDLE
        assert (info.position, info.velocity, info.busy, info.cmd_done) == (2000, 0, False, True)
