#!/usr/bin/env python3
"""The section 3 pages against the header they describe.

    reference_pages_test.py MAN3_DIR HEADER

MAN3_DIR holds the pages as built or installed (PAGE.3 or PAGE.3.gz, and
the links NAME.3.gz of the other functions). Each family page has exactly
the sections NAME, SYNOPSIS, DESCRIPTION, RETURN VALUE, ERRORS, EXAMPLE and
SEE ALSO, in order, and renders without a warning; every function of the
header reaches a page that names it in its NAME line and declares it in its
SYNOPSIS, and every name a page uses is the header's; the ERRORS entries are
result codes of TQ_RESULTS with their numbers and texts, each saying what
errno holds; every page a SEE ALSO names exists.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "man"))
import header_facts  # noqa: E402
import man_source  # noqa: E402

FAMILY_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "RETURN VALUE", "ERRORS", "EXAMPLE", "SEE ALSO"]
OVERVIEW = "TQ_PlcLink"
# Pages of other sections and other projects a SEE ALSO may name.
OTHER_PAGES = {"tqctl(1)", "tq_sim(1)", "tq_gateway(8)", "modbus(7)", "modbus_strerror(3)"}
# Names of this header's families that a page may use; libmodbus's errno
# names (EMB*) and the system's (E*) are checked by the error cases.
OURS = re.compile(r"\b((?:TQ|RC|AXIS|COMM|PARITY|VER)_\w+)")
# Names of ours that are not the header's: the library itself and the
# environment variables it reads.
NOT_IN_HEADER = {"TQ_PlcLink", "TQ_PLCLINK_LOG", "TQ_PLCLINK_TIMEOUT_MS"}

failures = []


def fail(text):
    failures.append(text)
    print("reference pages: " + text, file=sys.stderr)


def pages_in(folder):
    """{page name: path} of the pages that are files, not links."""
    out = {}
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        match = re.fullmatch(r"(\w+)\.3(\.gz)?", entry)
        if match and not os.path.islink(path) and match.group(1) not in out:
            out[match.group(1)] = path
    return out


def reached(folder, name):
    """The name of the page `man NAME` opens from this folder, following
    links; None when there is none."""
    for candidate in (name + ".3", name + ".3.gz"):
        path = os.path.join(folder, candidate)
        if os.path.exists(path):
            return re.sub(r"\.3(\.gz)?$", "", os.path.basename(os.path.realpath(path)))
    return None


def renders(path):
    result = subprocess.run(["man", "--warnings", "-l", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=False,
                            env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    if result.returncode != 0 or result.stderr.strip():
        fail("%s: man --warnings -l exits %d:\n%s" % (path, result.returncode, result.stderr))


def check_page(name, path, facts, known):
    source = man_source.read(path)
    parts = man_source.sections(source)
    if name != OVERVIEW and list(parts) != FAMILY_SECTIONS:
        fail("%s has the sections %s, not %s" % (name, list(parts), FAMILY_SECTIONS))
    renders(path)
    text = "\n".join(line for line in source.splitlines() if not line.startswith(".TH "))
    used = set(OURS.findall(text)) - NOT_IN_HEADER
    # A family's prefix ("TQ_ReadBits_" A) stands for its functions.
    used = {n for n in used if not (n.endswith("_") and any(k.startswith(n) for k in known))}
    unknown = sorted(used - known)
    if unknown:
        fail("%s names what the header does not have: %s" % (name, ", ".join(unknown)))
    for entry in man_source.error_entries(parts.get("ERRORS", [])):
        if entry.code not in facts.results:
            fail("%s: ERRORS lists %s, no result code of TQ_RESULTS" % (name, entry.code))
        elif facts.results[entry.code] != (entry.number, entry.text):
            fail("%s: ERRORS gives %s as %d, \"%s\"; TQ_RESULTS as %d, \"%s\"" %
                 ((name, entry.code, entry.number, entry.text) + facts.results[entry.code]))
        if not entry.errnos:
            fail("%s: ERRORS says nothing of errno for %s" % (name, entry.code))
    for see in re.findall(r"^\.BR (\w+) \((\d)\)", "\n".join(parts.get("SEE ALSO", [])), flags=re.M):
        page = "%s(%s)" % see
        if page not in OTHER_PAGES and not (see[1] == "3" and reached(os.path.dirname(path), see[0])):
            fail("%s: SEE ALSO names %s, which is no page" % (name, page))
    return parts


def main(argv):
    folder, header = argv[1], argv[2]
    facts = header_facts.read(header)
    known = {f.name for f in facts.functions} | facts.macros
    pages = pages_in(folder)
    if OVERVIEW not in pages:
        fail("no %s(3) in %s" % (OVERVIEW, folder))
    parts_of = {name: check_page(name, path, facts, known) for name, path in pages.items()}
    for function in facts.functions:
        page = reached(folder, function.name)
        if page not in pages or page == OVERVIEW:
            fail("man %s finds no page of its own in %s" % (function.name, folder))
            continue
        parts = parts_of[page]
        named = re.findall(r"\w+", " ".join(parts.get("NAME", [""])).split("\\-")[0])
        if function.name not in named:
            fail("%s(3), which man %s opens, does not name it" % (page, function.name))
        if not re.search(r"\b%s\(" % function.name, "\n".join(parts.get("SYNOPSIS", []))):
            fail("%s(3) does not declare %s in its SYNOPSIS" % (page, function.name))
    if failures:
        return 1
    print("reference pages: %d pages, the header's %d functions each reached" %
          (len(pages), len(facts.functions)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
