"""Reads the result codes, their texts and the axis constants out of
TQ_PlcLink.h and writes them as the module tqplclink/_header.py.

Run by setup.py while the package is built, so that the package carries
the header's own table and not a copy kept by hand."""

import re

# `#define NAME 123` for the families the package exposes.
_DEFINE = re.compile(r"^#define\s+((?:RC|AXIS_STATE|AXIS_HOME|TQ_MAX|TQ_TIMEOUT_MS)_\w+)\s+(-?\d+)\b", re.M)
# `ROW(RC_NAME, "text")` rows of the TQ_RESULTS table.
_ROW = re.compile(r'ROW\(\s*(RC_\w+)\s*,\s*"([^"\\]*)"\s*\)')
_DEFAULT = re.compile(r'default\s*:\s*return\s+"([^"\\]*)"\s*;')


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
