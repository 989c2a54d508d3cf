"""What the package's failures say to check, against the cases tqctl is
held to as well (tests/failure_hints/hint_cases.json)."""

import json
import os

import pytest

from tqplclink import HostNotFoundError, _hints

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "failure_hints",
                     "hint_cases.json")
with open(CASES, encoding="utf-8") as f:
    _TABLE = json.load(f)
_CASES = _TABLE["cases"]


@pytest.mark.parametrize("case", _CASES, ids=[c["name"] for c in _CASES])
def test_each_case_gets_the_line_tqctl_gives(case):
    assert _hints.hint(case["code"], case["errno"], case["link"]) == case["hint"]


def test_a_host_not_found_gets_the_line_tqctl_gives():
    error = HostNotFoundError("no-such-controller", "Name or service not known")
    assert error.hint == _TABLE["host not found"]
    assert error.hint in str(error)
