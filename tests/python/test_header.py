"""The package against the header as a C compiler reads it: every result
code with its name and TQ_ResultText's text, the axis states and homing
modes, and the offset and size of every field of both records."""

import ctypes
import os
import re
import shutil
import subprocess

import pytest

import tqplclink
from tqplclink import _records

HEADER = os.environ.get("TQ_PLCLINK_HEADER", "")
pytestmark = pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler")

RECORDS = {"_comm_config": _records.CommConfig, "_axis_info": _records.AxisInfoRecord}


def _macros(prefix):
    """name -> value of the header's integer macros starting with prefix."""
    output = subprocess.run(["cc", "-dM", "-E", "-x", "c", HEADER], check=True,
                            capture_output=True, text=True).stdout
    return {name: int(value) for name, value in
            re.findall(r"^#define (%s\w*) (-?\d+)$" % prefix, output, re.M)}


def _run_c(tmp_path, body):
    source = tmp_path / "probe.c"
    source.write_text('#include <stddef.h>\n#include <stdio.h>\n#include "%s"\n'
                      "int main(void) {\n%s\nreturn 0;\n}\n" % (os.path.abspath(HEADER), body))
    program = tmp_path / "probe"
    subprocess.run(["cc", "-o", str(program), str(source)], check=True)
    return subprocess.run([str(program)], check=True, capture_output=True,
                          text=True).stdout.splitlines()


@pytest.fixture(scope="module", autouse=True)
def header_given():
    assert os.path.isfile(HEADER), "TQ_PLCLINK_HEADER must name lib/TQ_PlcLink.h"


def test_result_codes_names_and_texts_are_the_headers(tmp_path):
    codes = _macros("RC_")
    assert codes
    lines = _run_c(tmp_path, "\n".join(
        'printf("%%d\\t%%s\\n", %s, TQ_ResultText(%s));' % (name, name) for name in codes))
    header = {name: (int(code), text) for name, line in zip(codes, lines)
              for code, text in [line.split("\t")]}
    package = {name: (getattr(tqplclink, name), tqplclink.result_text(getattr(tqplclink, name)))
               for name in header}
    assert package == header
    assert {tqplclink.result_name(code) for code, _ in header.values()} == set(header)
    assert {code for code in tqplclink._header.RESULTS} == {code for code, _ in header.values()}
    unknown = _run_c(tmp_path, 'printf("%s\\n", TQ_ResultText(4242));')
    assert (tqplclink.result_name(4242), tqplclink.result_text(4242)) == (None, unknown[0])


@pytest.mark.parametrize("prefix,enum", [("AXIS_STATE_", tqplclink.AxisState),
                                         ("AXIS_HOME_", tqplclink.HomeMode)])
def test_enumerations_are_the_headers(prefix, enum):
    assert {m.name: int(m) for m in enum} == \
        {name[len(prefix):]: value for name, value in _macros(prefix).items()}


@pytest.mark.parametrize("record", sorted(RECORDS))
def test_record_layout_is_the_headers(tmp_path, record):
    structure = RECORDS[record]
    fields = [name for name, _ in structure._fields_]
    lines = _run_c(tmp_path, "\n".join(
        ['printf("%%zu\\n", sizeof(struct %s));' % record] +
        ['printf("%%zu %%zu\\n", offsetof(struct %s, %s), sizeof(((struct %s *)0)->%s));'
         % (record, f, record, f) for f in fields]))
    assert int(lines[0]) == ctypes.sizeof(structure) == {"_comm_config": 72, "_axis_info": 24}[record]
    header = [tuple(map(int, line.split())) for line in lines[1:]]
    package = [(getattr(structure, f).offset, getattr(structure, f).size) for f in fields]
    assert package == header
