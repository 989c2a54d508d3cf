"""Element names and the library calls behind them.

A name is an area prefix and a decimal element number (case-insensitive):
"D100", "vd5", "TS3". A run of elements stays inside one range of its
area; a run longer than one request carries is split into several calls.
"""

import re
from typing import NamedTuple, Optional

from . import _header

# Per-request limits of the library's element calls (one call is one
# Modbus request), as the library's header gives them.
BITS_READ_PER_CALL = _header.TQ_MAX_READ_BITS
BITS_WRITTEN_PER_CALL = _header.TQ_MAX_WRITE_BITS
WORDS_READ_PER_CALL = _header.TQ_MAX_READ_WORDS
WORDS_WRITTEN_PER_CALL = _header.TQ_MAX_WRITE_WORDS
COUNTERS32_READ_PER_CALL = WORDS_READ_PER_CALL // 2  # two registers each

BIT, WORD, WORD32 = "bit", "word", "word32"

# (kind, "read" or "write") -> elements one call moves at most.
PER_CALL = {
    (BIT, "read"): BITS_READ_PER_CALL,
    (BIT, "write"): BITS_WRITTEN_PER_CALL,
    (WORD, "read"): WORDS_READ_PER_CALL,
    (WORD, "write"): WORDS_WRITTEN_PER_CALL,
    (WORD32, "read"): COUNTERS32_READ_PER_CALL,
}


class Range(NamedTuple):
    """Elements first..last of an area, served by one pair of calls."""
    first: int
    last: int
    kind: str                 # BIT, WORD or WORD32
    read: str                 # library function
    write: Optional[str]      # None: read only


# The package's own names for the header's areas, where they differ: the
# timer and counter contacts (bits) are TS and CS, since T and C name their
# values (words); the 16-bit and the 32-bit counters are one area C, counted
# on from C0 to C255.
_BIT_NAMES = {"T": "TS", "C": "CS"}
_WORD_NAMES = {"C16": "C", "C32": "C"}


def _areas():
    """name -> its ranges, made from the header's area tables in their order."""
    areas = {}
    for rows, kind, names, call in ((_header.BIT_AREAS, BIT, _BIT_NAMES, "Bits"),
                                    (_header.WORD_AREAS, WORD, _WORD_NAMES, "Word")):
        for area, first, last, _address, writable, width in rows:
            ranges = areas.setdefault(names.get(area, area), [])
            ranges.append(Range(first, last, WORD32 if width == 2 else kind,
                                "TQ_Read%s_%s" % (call, area),
                                "TQ_Write%s_%s" % (call, area) if writable else None))
    return {name: tuple(ranges) for name, ranges in areas.items()}


AREAS = _areas()

# Longest prefix first: VD before D, RD before R, TS before T, CS before C.
_NAME = re.compile("(%s)(0|[1-9][0-9]*)" % "|".join(sorted(AREAS, key=len, reverse=True)),
                   re.IGNORECASE | re.ASCII)


class Run(NamedTuple):
    area: str
    start: int
    count: int
    range: Range

    def name(self, number):
        return "%s%d" % (self.area, number)

    def describe(self):
        if self.count == 1:
            return self.name(self.start)
        return "%s..%s" % (self.name(self.start), self.name(self.start + self.count - 1))


def parse_name(name):
    """(area, number) of an element name; ValueError when it is none."""
    if not isinstance(name, str):
        raise TypeError("an element name is a string, not %s" % type(name).__name__)
    match = _NAME.fullmatch(name)
    if match is None:
        raise ValueError("%r is not an element name (an area such as D, M, X or VD "
                         "and a decimal element number, e.g. D100)" % name)
    return match.group(1).upper(), int(match.group(2))


def resolve(name, count):
    """The run of count elements from name; ValueError when it leaves the
    range its first element lies in."""
    area, start = parse_name(name)
    if count < 1:
        raise ValueError("count must be at least 1, not %d" % count)
    for candidate in AREAS[area]:
        if candidate.first <= start <= candidate.last:
            break
    else:
        ranges = " and ".join("%s%d..%s%d" % (area, r.first, area, r.last) for r in AREAS[area])
        raise ValueError("%s%d is outside the area %s (%s)" % (area, start, area, ranges))
    run = Run(area, start, count, candidate)
    if start + count - 1 > candidate.last:
        raise ValueError("%s runs past %s, the last element of its range"
                         % (run.describe(), run.name(candidate.last)))
    return run


def chunks(start, count, per_call):
    """(start, count) of each call when count elements are moved at most
    per_call at a time, in order."""
    done = 0
    while done < count:
        step = min(per_call, count - done)
        yield start + done, step
        done += step
