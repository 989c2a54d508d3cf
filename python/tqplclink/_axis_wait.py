"""Whether an axis command that was sent has run, from the axis records read
after it (the rule tqctl's --wait follows too).

A wait counts only what happens after its own request: it first sees the
command start (busy set, or a done flag that was set before now cleared),
then its end (not busy, and the request bit back to 0 or done set). A
command over before the first poll is judged by what the record shows: a
done flag it did not have, or a new position with it, is done; an axis
newly disabled or at a limit, or a new position without the done flag, is
not done (the command ran and was ended). A request the controller takes
back without starting it (the request bit back to 0, busy, done, enable,
limits and position as they were) was refused. One that neither starts nor
is taken back within START_LIMIT seconds was not started."""

from typing import Optional

from . import _header
from ._errors import Error

START_LIMIT = 2.0  # seconds

WAITING, DONE, NOT_DONE, REFUSED, NOT_STARTED = (
    "waiting", "done", "not done", "refused by the controller", "not started")


class AxisWait:
    """The rule, fed one record at a time. before is the record read just
    before the request; a stop has nothing to start, its wait ends when the
    axis is no longer busy."""

    def __init__(self, before, stop=False):
        self._before = before
        self._stop = stop
        self._started = False

    def observe(self, now, seconds_since_request):
        """WAITING, DONE, NOT_DONE, REFUSED or NOT_STARTED."""
        requested = now.state != _header.AXIS_STATE_IDLE  # a request bit is set
        if self._stop:
            return WAITING if now.busy else DONE
        before = self._before
        if not self._started:
            self._started = now.busy or (before.cmd_done and not now.cmd_done)
            if not self._started and not requested:
                # Over before the first poll: done, ended by what the record
                # shows, or taken back without starting.
                moved = now.position != before.position
                if now.cmd_done and (not before.cmd_done or moved):
                    return DONE
                if self._ended_by(now) or moved:
                    return NOT_DONE
                return REFUSED
            if not self._started:
                return NOT_STARTED if seconds_since_request >= START_LIMIT else WAITING
        if now.busy or (requested and not now.cmd_done):
            return WAITING
        return DONE if now.cmd_done else NOT_DONE

    def _ended_by(self, now):
        """Whether now shows the axis newly disabled or newly at a limit."""
        before = self._before
        return ((not now.enable and before.enable) or (now.limit_pos and not before.limit_pos)
                or (now.limit_neg and not before.limit_neg))


def not_done_reason(info):
    """Why a command ended not done, as far as the record tells."""
    if not info.enable:
        return "axis disabled"
    if info.limit_pos:
        return "positive limit switch"
    if info.limit_neg:
        return "negative limit switch"
    return "stopped"


class AxisCommandError(Error):
    """An axis command that did not end done: refused by the controller
    (.outcome "refused by the controller"), not started within START_LIMIT
    seconds ("not started"), or ended without its done flag ("not done",
    .reason says why: "positive limit switch", "axis disabled", ...).
    .axis is the axis, .info the last record read. .code is None: no
    library call failed."""

    def __init__(self, axis: int, outcome: str, reason: str, info, call: Optional[str] = None):
        # Not Error.__init__: there is no result code.
        self.code = None
        self.name = None
        self.text = reason
        self.reason = reason
        self.errno = None
        self.exception_code = None
        self.hint = None
        self.call = call
        self.axis = axis
        self.outcome = outcome
        self.info = info
        Exception.__init__(self, "%s: %s (%s)" % (call or "axis %d" % axis, outcome, reason))


AxisCommandError.__module__ = "tqplclink"


def outcome_reason(outcome, info):
    if outcome == NOT_DONE:
        return not_done_reason(info)
    if outcome == REFUSED:
        return "it took the request back without starting it"
    if outcome == NOT_STARTED:
        return "the controller did not start it within %g s" % START_LIMIT
    return ""
