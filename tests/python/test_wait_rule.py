"""The wait's rule against the cases tqctl is held to as well
(tests/wait_rule/axis_wait_cases.json): the same records, the same
outcomes and reasons."""

import json
import os

import pytest

from tqplclink import AxisInfo, AxisState, _axis_wait

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wait_rule",
                     "axis_wait_cases.json")
with open(CASES, encoding="utf-8") as f:
    _CASES = json.load(f)["cases"]


def record(given):
    """An enabled, idle axis at 0 with no flag set, but for what the case
    gives."""
    return AxisInfo(AxisState[given.get("state", "idle").upper()], given.get("enable", True),
                    given.get("busy", False), given.get("limit_pos", False),
                    given.get("limit_neg", False), False, given.get("cmd_done", False),
                    given.get("position", 0), 0)


@pytest.mark.parametrize("case", _CASES, ids=[c["name"] for c in _CASES])
def test_the_rule_decides_each_case_as_tqctl_does(case):
    wait = _axis_wait.AxisWait(record(case["before"]), case.get("stop", False))
    for poll in case["polls"]:
        now = record(poll[0])
        assert wait.observe(now, poll[1] / 1000) == poll[2], poll
        if len(poll) > 3:
            assert _axis_wait.not_done_reason(now) == poll[3]
