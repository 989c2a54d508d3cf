#!/usr/bin/env python3
"""The manual pages against what they describe.

    manual_pages_test.py MAN_DIR TQCTL TQ_SIM TQ_GATEWAY HEADER

MAN_DIR holds tqctl.1, tq_sim.1, tq_gateway.8 and TQ_PlcLink.3, plain or
compressed as installed (the build folder's man/, or man/man1, man/man3 and
man/man8 merged by the caller). Each page renders with `man --warnings -l`
without a warning; tqctl(1), tq_sim(1) and tq_gateway(8) name exactly the
options their programs' --help
lists, of the program and of every subcommand, and tqctl(1) every
subcommand; TQ_PlcLink(3) names every function of the header and nothing
the header does not have.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "man"))
import help_to_man  # noqa: E402

failures = []


def fail(text):
    failures.append(text)
    print("manual pages: " + text, file=sys.stderr)


def find_page(folder, name):
    for candidate in (name, name + ".gz"):
        path = os.path.join(folder, candidate)
        if os.path.isfile(path):
            return path
    raise SystemExit("manual pages: no %s in %s" % (name, folder))


def man(page, *roff_options):
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    if roff_options:
        environment["MANROFFOPT"] = " ".join(roff_options)
    return subprocess.run(["man", "--warnings", "-l", page], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=environment, check=False)


def rendered(page):
    """The page as man shows it on an 80-column terminal, where man and
    groff must not warn (MANWIDTH=80 man --warnings -l); returned without
    hyphenation, so that no option name is split."""
    result = man(page)
    if result.returncode != 0 or result.stderr.strip():
        fail("%s: man --warnings -l exits %d:\n%s" % (page, result.returncode, result.stderr))
    result = man(page, "-rHY=0")
    # Overstriking out, minus signs as hyphens.
    return re.sub(r".\x08", "", result.stdout).replace("\u2212", "-").replace("\u2010", "-")


def options_in(text):
    return set(help_to_man.OPTION.findall(text))


def check_program_page(page, program):
    shown = rendered(page)
    helps = help_to_man.all_help(program)
    listed = set()
    for path, _ in helps:
        listed |= options_in(help_to_man.help_text(program, path))
    name = os.path.basename(page)
    # Each option heads an entry of its own: the first word of a line at
    # the entries' indentation.
    entries = set()
    for head in re.findall(r"^ {7}(-\S+)", shown, re.M):
        entries |= set(head.split(","))
    missing = sorted(listed - entries)
    if missing:
        fail("%s has no entry for the options %s" % (name, ", ".join(missing)))
    stale = sorted(options_in(shown) - listed)
    if stale:
        fail("%s names options the help does not list: %s" % (name, ", ".join(stale)))
    for path, _ in helps[1:]:
        if not re.search(r"^ {3}%s$" % re.escape(" ".join(path)), shown, re.M):
            fail("%s has no part for the command %s" % (name, " ".join(path)))
    print("%s: %d options, %d commands checked" % (name, len(listed), len(helps) - 1))


def check_library_page(page, header):
    shown = rendered(page)
    with open(header, encoding="utf-8") as f:
        source = f.read()
    functions = set(re.findall(r"^TQ_API\s+\w+\s+(\w+)\s*\(", source, re.M))
    # The header's functions and constants, and the inline TQ_ResultText.
    known = functions | set(re.findall(r"^#\s*define\s+(\w+)", source, re.M)) | {"TQ_ResultText"}
    # The element calls stand in the synopsis as TQ_ReadBits_A and so on.
    named = set(re.findall(r"\b((?:TQ|VER|RC|AXIS|COMM|PARITY)_\w+)", shown))
    missing = sorted(functions - named)
    if missing:
        fail("TQ_PlcLink.3 lacks %s" % ", ".join(missing))
    generic = {"TQ_ReadBits_A", "TQ_WriteBits_A", "TQ_ReadWord_A", "TQ_WriteWord_A",
               "TQ_PlcLink", "TQ_PLCLINK"}  # and the page's own name
    unknown = sorted(n for n in named - known - generic if not n.startswith("TQ_PLCLINK_"))
    if unknown:
        fail("TQ_PlcLink.3 names what the header does not have: %s" % ", ".join(unknown))
    print("TQ_PlcLink.3: %d functions checked" % len(functions))


def main(argv):
    if len(argv) != 6:
        raise SystemExit(__doc__)
    folder, tqctl, tq_sim, tq_gateway, header = argv[1:]
    check_program_page(find_page(folder, "tqctl.1"), tqctl)
    check_program_page(find_page(folder, "tq_sim.1"), tq_sim)
    check_program_page(find_page(folder, "tq_gateway.8"), tq_gateway)
    check_library_page(find_page(folder, "TQ_PlcLink.3"), header)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
