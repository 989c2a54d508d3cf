"""Reads the result codes, their texts, the element areas, the axis
constants and the environment variables' names out of TQ_PlcLink.h and
writes them as the module tqplclink/_header.py.

Run by setup.py while the package is built, so that the package carries
the header's own table and not a copy kept by hand."""

import re

# `#define NAME 123` for the families the package exposes.
_DEFINE = re.compile(r"^#define\s+((?:RC|AXIS_STATE|AXIS_HOME|TQ_MAX|TQ_TIMEOUT_MS)_\w+)\s+(-?\d+)\b", re.M)
# `ROW(RC_NAME, "text")` rows of the TQ_RESULTS table.
_ROW = re.compile(r'ROW\(\s*(RC_\w+)\s*,\s*"([^"\\]*)"\s*\)')
_DEFAULT = re.compile(r'default\s*:\s*return\s+"([^"\\]*)"\s*;')
# `#define TQ_ENV_NAME "VARIABLE"`: the environment variables' names.
_STRING = re.compile(r'^#define\s+(TQ_ENV_\w+)\s+"([^"\\]*)"', re.M)
# `ROW(AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH)` rows of an area table.
_AREA_ROW = re.compile(r"ROW\(\s*(\w+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*([01])\s*,\s*(\d+)\s*\)")


def read_areas(text, table):
    """The rows of the area table `table` (TQ_BIT_AREAS or TQ_WORD_AREAS) as
    (area, first, last, address, writable, width) tuples, in header order.
    Raises ValueError when the header has no such table."""
    at = text.find("#define %s(ROW)" % table)
    if at < 0:
        raise ValueError("no %s table found" % table)
    body = []
    for line in text[at:].splitlines():
        body.append(line)
        if not line.rstrip().endswith("\\"):
            break
    rows = [(area,) + tuple(int(n) for n in numbers)
            for area, *numbers in _AREA_ROW.findall("\n".join(body))]
    if not rows:
        raise ValueError("%s has no rows" % table)
    return rows


def read_strings(text):
    """name -> value of the header's TQ_ENV_ string constants."""
    return dict(_STRING.findall(text))


def read_header(text):
    """Returns (constants, texts, unknown_text): constants maps each name
    to its value in header order, texts maps each result code's name to its
    text. Raises ValueError when the table and the codes disagree."""
    constants = {name: int(value) for name, value in _DEFINE.findall(text)}
    texts = dict(_ROW.findall(text[text.find("#define TQ_RESULTS("):]))
    body = text[text.find("TQ_ResultText(int rc)"):]
    default = _DEFAULT.search(body)
    codes = [name for name in constants if name.startswith("RC_")]
    if not codes:
        raise ValueError("no RC_ result codes found")
    if default is None:
        raise ValueError("TQ_ResultText has no default text")
    missing = [name for name in codes if name not in texts]
    unknown = [name for name in texts if name not in constants]
    if missing or unknown:
        raise ValueError("TQ_RESULTS does not match the RC_ codes: "
                         "without a text %s, not defined %s" % (missing, unknown))
    return constants, texts, default.group(1)


def module_source(text, origin):
    """The source of tqplclink/_header.py for the header text."""
    constants, texts, unknown_text = read_header(text)
    lines = [
        '"""Constants and result texts of TQ_PlcLink.h, written from %s when' % origin,
        'the package was built. Do not edit."""',
        "",
    ]
    lines += ["%s = %d" % (name, value) for name, value in constants.items()]
    lines += ["", "# Result code -> (name, text), as TQ_ResultText gives them.", "RESULTS = {"]
    lines += ["    %s: (%r, %r)," % (name, name, texts[name])
              for name in constants if name.startswith("RC_")]
    lines += ["}", "UNKNOWN_RESULT_TEXT = %r" % unknown_text, ""]
    lines += ["%s = %r" % (name, value) for name, value in read_strings(text).items()]
    lines += ["", "# (area, first, last, address, writable, width), as TQ_BIT_AREAS and",
              "# TQ_WORD_AREAS give them."]
    for table, holder in (("TQ_BIT_AREAS", "BIT_AREAS"), ("TQ_WORD_AREAS", "WORD_AREAS")):
        lines.append("%s = (" % holder)
        lines += ["    %r," % (row,) for row in read_areas(text, table)]
        lines += [")", ""]
    for prefix, holder in (("AXIS_STATE_", "AXIS_STATES"), ("AXIS_HOME_", "HOME_MODES")):
        lines.append("%s = {" % holder)
        lines += ["    %r: %s," % (name[len(prefix):], name)
                  for name in constants if name.startswith(prefix)]
        lines += ["}", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    # header_constants.py HEADER OUTPUT: writes the module, as a build
    # outside setup.py (the Debian package) needs it.
    import sys

    with open(sys.argv[1], encoding="utf-8") as header:
        source = module_source(header.read(), "TQ_PlcLink.h")
    with open(sys.argv[2], "w", encoding="utf-8") as module:
        module.write(source)
