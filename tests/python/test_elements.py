"""Element reads and writes by name: the requests on the simulator's
trace, the values as the controller holds them, long runs split into
requests, and the refusals that send nothing."""

import json
import os
import subprocess

import pytest

import tqplclink
from sim_harness import Request

# name, count -> function, first coil or register, quantity on the wire.
READS = [
    ("X0", 16, 1, 10000, 16),
    ("X1023", 1, 1, 11023, 1),
    ("Y5", 3, 1, 12005, 3),
    ("M0", 8, 1, 0, 8),
    ("M7679", 1, 1, 7679, 1),
    ("M8000", 4, 1, 8000, 4),
    ("S4095", 1, 1, 18095, 1),
    ("TS3", 2, 1, 19003, 2),
    ("CS255", 1, 1, 20255, 1),
    ("F10", 2, 1, 21010, 2),
    ("B16383", 1, 1, 49151, 1),
    ("L0", 1, 1, 49152, 1),
    ("D100", 4, 3, 100, 4),
    ("D8511", 1, 3, 8511, 1),
    ("R7", 2, 3, 10007, 2),
    ("VD16383", 1, 3, 43383, 1),
    ("RD1", 3, 3, 44001, 3),
    ("T511", 1, 3, 61511, 1),
    ("C0", 2, 3, 62000, 2),
    ("C199", 1, 3, 62199, 1),
    ("C200", 2, 3, 62200, 4),
    ("C255", 1, 3, 62310, 2),
    ("vd7", 1, 3, 27007, 1),
    ("ts0", 1, 1, 19000, 1),
    ("cs2", 1, 1, 20002, 1),
    ("rd0", 1, 3, 44000, 1),
    ("c16", 1, 3, 62016, 1),
]


@pytest.mark.parametrize("name,count,function,address,quantity", READS)
def test_read_sends_one_request_for_the_named_elements(plc, sim, name, count, function,
                                                       address, quantity):
    values = plc.read(name, count)
    assert len(values) == count
    assert sim.take_requests() == [Request(1, function, address, quantity)]


def test_read_returns_what_the_controller_holds(plc, sim, raw):
    raw.write_coils(10000, [1, 0, 1, 1])
    raw.write_registers(100, [1, 65535, 0x8000, 7])
    raw.write_registers(62000, [42])
    raw.write_registers(62200, [0x5678, 0x1234, 0xFFFF, 0xFFFF, 0x0000, 0x8000])
    assert plc.read("X0", 5) == [True, False, True, True, False]
    assert plc.read("D100", 4) == [1, 65535, 32768, 7]
    assert plc.read("D100", 4, signed=True) == [1, -1, -32768, 7]
    assert plc.read("C0") == [42]
    # 32-bit counters are signed unless unsigned; signed is for 16-bit words.
    assert plc.read("C200", 3) == [0x12345678, -1, -2 ** 31]
    assert plc.read("C200", 3, signed=True) == [0x12345678, -1, -2 ** 31]
    assert plc.read("C200", 3, unsigned=True) == [0x12345678, 0xFFFFFFFF, 0x80000000]


# name, values -> function, first coil or register, values on the wire.
WRITES = [
    ("Y0", [True, False, True], 15, 12000, (1, 0, 1)),
    ("y1023", [1], 15, 13023, (1,)),
    ("M7679", [False], 15, 7679, (0,)),
    ("M8511", [True], 15, 8511, (1,)),
    ("S1", [1, 1], 15, 14001, (1, 1)),
    ("F7999", [True], 15, 28999, (1,)),
    ("B0", [True], 15, 32768, (1,)),
    ("L16383", [True], 15, 65535, (1,)),
    ("D100", [1, 2, 3], 16, 100, (1, 2, 3)),
    ("D8000", [-1, -32768, 65535, 0x1234], 16, 8000, (65535, 32768, 65535, 4660)),
    ("R16383", [5], 16, 26383, (5,)),
    ("VD0", [7, 8], 16, 27000, (7, 8)),
    ("RD16383", [9], 16, 60383, (9,)),
    ("D5", 77, 16, 5, (77,)),
]


@pytest.mark.parametrize("name,values,function,address,wire", WRITES)
def test_write_sends_the_values_to_the_named_elements(plc, sim, name, values, function,
                                                      address, wire):
    plc.write(name, values)
    assert sim.take_requests() == [Request(1, function, address, len(wire), wire)]


# name, count -> (first address, quantity) of each request, in order.
SPLIT_READS = [
    ("D0", 300, 3, [(0, 125), (125, 125), (250, 50)]),
    ("D0", 250, 3, [(0, 125), (125, 125)]),
    ("R16000", 384, 3, [(26000, 125), (26125, 125), (26250, 125), (26375, 9)]),
    ("M0", 4500, 1, [(0, 2000), (2000, 2000), (4000, 500)]),
    ("B0", 2001, 1, [(32768, 2000), (34768, 1)]),
    ("C200", 56, 3, [(62200, 112)]),
]


@pytest.mark.parametrize("name,count,function,requests", SPLIT_READS)
def test_long_read_is_split_into_requests_in_order(plc, sim, name, count, function, requests):
    assert len(plc.read(name, count)) == count
    assert sim.take_requests() == [Request(1, function, a, q) for a, q in requests]


def test_split_read_joins_the_parts_in_order(plc, sim, raw):
    raw.write_registers(123, [1, 2, 3, 4])   # D123..D126 across the first boundary
    raw.write_coils(1999, [1, 0, 1])         # M1999..M2001
    words = plc.read("D0", 300)
    bits = plc.read("M0", 2100)
    assert words[122:128] == [0, 1, 2, 3, 4, 0]
    assert bits[1998:2003] == [False, True, False, True, False]


SPLIT_WRITES = [
    ("D0", 300, 16, [(0, 123), (123, 123), (246, 54)]),
    ("M0", 2000, 15, [(0, 1968), (1968, 32)]),
]


@pytest.mark.parametrize("name,count,function,requests", SPLIT_WRITES)
def test_long_write_is_split_into_requests_in_order(plc, sim, raw, name, count, function,
                                                    requests):
    values = [(i % 2) for i in range(count)] if function == 15 else list(range(count))
    plc.write(name, values)
    sent = sim.take_requests()
    assert [(r.function, r.address, r.quantity) for r in sent] == \
        [(function, a, q) for a, q in requests]
    assert [v for r in sent for v in r.values] == values
    read_back = raw.read_registers(0, 125) if function == 16 else raw.read_coils(1960, 10)
    expected = values[:125] if function == 16 else values[1960:1970]
    assert read_back == expected


def test_failing_part_stops_the_split_write(start_sim):
    sim = start_sim("--exception", "200-200")
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        with pytest.raises(tqplclink.Error) as error:
            plc.write("D0", list(range(300)))
        sent = sim.take_requests()
    assert error.value.code == 1006
    assert "D123..D245" in str(error.value)
    assert [(r.address, r.quantity, r.exception) for r in sent] == [(0, 123, 0), (123, 123, 2)]


def test_exception_answer_raises_error_with_code_name_and_text(start_sim):
    sim = start_sim("--exception", "100-100:4")
    with tqplclink.open_tcp("127.0.0.1", sim.port) as plc:
        with pytest.raises(tqplclink.Error) as error:
            plc.read("D99", 2)
    assert (error.value.code, error.value.name, error.value.text) == \
        (1006, "RC_ERR_COMM_IO", "Modbus transaction failed")
    assert sim.take_requests() == [Request(1, 3, 99, 2, exception=4)]


# Refused before anything is sent: the call, the exception it raises.
REFUSED = [
    ("read", ("Q1", 1), ValueError),
    ("read", ("D", 1), ValueError),
    ("read", ("D-1", 1), ValueError),
    ("read", ("D+1", 1), ValueError),
    ("read", ("D1.5", 1), ValueError),
    ("read", (" D1", 1), ValueError),
    ("read", ("D 1", 1), ValueError),
    ("read", ("D0x10", 1), ValueError),
    ("read", ("D010", 1), ValueError),
    ("read", ("C16x", 1), ValueError),
    ("read", ("X١", 1), ValueError),
    ("read", (100, 1), TypeError),
    ("read", ("D1", 0), ValueError),
    ("read", ("D1", -1), ValueError),
    ("read", ("D1", 1.0), TypeError),
    ("read", ("X1024", 1), ValueError),
    ("read", ("X1020", 5), ValueError),
    ("read", ("M7680", 1), ValueError),
    ("read", ("M7679", 2), ValueError),
    ("read", ("M8511", 2), ValueError),
    ("read", ("D7999", 2), ValueError),
    ("read", ("D8000", 513), ValueError),
    ("read", ("D8512", 1), ValueError),
    ("read", ("S4096", 1), ValueError),
    ("read", ("TS511", 2), ValueError),
    ("read", ("CS256", 1), ValueError),
    ("read", ("T512", 1), ValueError),
    ("read", ("C199", 2), ValueError),
    ("read", ("C255", 2), ValueError),
    ("read", ("R16383", 2), ValueError),
    ("read", ("B16384", 1), ValueError),
    ("write", ("X0", [1]), ValueError),
    ("write", ("TS0", [1]), ValueError),
    ("write", ("CS0", [1]), ValueError),
    ("write", ("T0", [1]), ValueError),
    ("write", ("C0", [1]), ValueError),
    ("write", ("C200", [1]), ValueError),
    ("write", ("D0", []), ValueError),
    ("write", ("D0", [65536]), ValueError),
    ("write", ("D0", [1, 2, -32769]), ValueError),
    ("write", ("D0", ["1"]), TypeError),
    ("write", ("D0", [1.0]), TypeError),
    ("write", ("D0", "12"), TypeError),
    ("write", ("Y0", [True, 2]), ValueError),
    ("write", ("Y0", [-1]), ValueError),
    ("write", ("Y1023", [1, 1]), ValueError),
    ("write", ("D7998", [1, 2, 3]), ValueError),
    ("write", ("VD16380", [0] * 5), ValueError),
]


@pytest.mark.parametrize("method,args,exception", REFUSED)
def test_refused_call_sends_nothing(plc, sim, method, args, exception):
    with pytest.raises(exception):
        getattr(plc, method)(*args)
    assert sim.take_requests() == []


# 32-bit values in word areas (int32=True): two elements each, low word
# first, signed unless unsigned; every value checked before anything is sent.
INT32_CALLS = [
    ("write", ("D100", [-100000, 0x12345678]), dict(int32=True),
     [Request(1, 16, 100, 4, (31072, 65534, 22136, 4660))], None),
    ("read", ("D100", 2), dict(int32=True), [Request(1, 3, 100, 4)], [-100000, 0x12345678]),
    ("read", ("D100", 1), dict(int32=True, unsigned=True), [Request(1, 3, 100, 2)],
     [4294867296]),
    ("write", ("VD7", [4294967295]), dict(int32=True, unsigned=True),
     [Request(1, 16, 27007, 2, (65535, 65535))], None),
    ("read", ("VD7",), dict(int32=True), [Request(1, 3, 27007, 2)], [-1]),
    # Split on a value boundary: 124 registers, then the rest.
    ("read", ("R0", 100), dict(int32=True), [Request(1, 3, 10000, 124), Request(1, 3, 10124, 76)],
     None),
    ("write", ("RD0", list(range(62))), dict(int32=True),
     [Request(1, 16, 44000, 122, tuple(v for i in range(61) for v in (i, 0))),
      Request(1, 16, 44122, 2, (61, 0))], None),
]


def test_int32_reads_and_writes(plc, sim):
    for method, args, kwargs, wire, result in INT32_CALLS:
        returned = getattr(plc, method)(*args, **kwargs)
        if result is not None:
            assert returned == result, (method, args)
        assert sim.take_requests() == wire, (method, args)


@pytest.mark.parametrize("method,args,kwargs", [
    ("write", ("D0", [2 ** 31]), dict(int32=True)),
    ("write", ("D0", [-1]), dict(int32=True, unsigned=True)),
    ("write", ("D0", [2 ** 32]), dict(int32=True, unsigned=True)),
    ("write", ("D0", [1]), dict(unsigned=True)),
    ("write", ("Y0", [1]), dict(int32=True)),
    ("read", ("X0",), dict(int32=True)),
    ("read", ("C0",), dict(int32=True)),
    ("read", ("T0",), dict(int32=True)),
    ("read", ("D7999",), dict(int32=True)),
    ("read", ("D0",), dict(signed=True, unsigned=True)),
])
def test_int32_call_that_does_not_fit_sends_nothing(plc, sim, method, args, kwargs):
    with pytest.raises(ValueError):
        getattr(plc, method)(*args, **kwargs)
    assert sim.take_requests() == []


def test_the_areas_have_tqctls_names_ranges_and_calls():
    """The package names the areas as tqctl does: the same names, ranges,
    writability and element widths as `tqctl --json areas` lists."""
    listed = json.loads(subprocess.run([os.environ["TQCTL"], "--json", "areas"], check=True,
                                       capture_output=True, text=True).stdout)
    tqctl = [(row["area"], row["elements"], row["writable"], row["registers_per_element"])
             for row in listed]
    width = {"bit": 0, "word": 1, "word32": 2}
    package = [(name, "%s%d..%s%d" % (name, r.first, name, r.last), r.write is not None,
                width[r.kind]) for name, ranges in tqplclink._elements.AREAS.items()
               for r in ranges]
    assert package == tqctl
