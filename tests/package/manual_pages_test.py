#!/usr/bin/env python3
"""The manual pages against what they describe.

    manual_pages_test.py MAN_DIR TQCTL TQ_SIM TQ_GATEWAY HEADER

MAN_DIR holds tqctl.1, tq_sim.1, tq_gateway.8 and TQ_PlcLink.3, plain or
compressed as installed (the build folder's man/, TQ_PlcLink.3 in its man3/;
or man/man1, man/man3 and man/man8 merged by the caller). Each page renders with `man --warnings -l`
without a warning, has exactly its sections, in order, and writes every '-'
as "\\-" (a plain '-' is a hyphen, which a reader searching for an option
does not find); tqctl(1), tq_sim(1) and tq_gateway(8) name exactly the
options their programs' --help lists, of the program and of every
subcommand, tqctl(1) every subcommand, and each carries every paragraph of
its program's help text whole; TQ_PlcLink(3) names every function of the
header and nothing the header does not have.
"""

import gzip
import os
import re
import subprocess
import sys

SECTIONS = {
    "tqctl.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
                "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"],
    "tq_sim.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "LIMITS", "EXIT STATUS", "FILES",
                 "EXAMPLES", "SEE ALSO"],
    "tq_gateway.8": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SIGNALS", "EXIT STATUS",
                     "CONFIGURATION", "TOPICS", "FILES", "EXAMPLES", "SEE ALSO"],
    "TQ_PlcLink.3": ["NAME", "LIBRARY", "SYNOPSIS", "DESCRIPTION", "RETURN VALUE", "ERRORS",
                     "ATTRIBUTES", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"],
}

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "man"))
import help_to_man  # noqa: E402

failures = []


def fail(text):
    failures.append(text)
    print("manual pages: " + text, file=sys.stderr)


def find_page(folder, name):
    for candidate in (name, name + ".gz", os.path.join("man3", name), os.path.join("man3", name + ".gz")):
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


def page_name(page):
    name = os.path.basename(page)
    return name[:-3] if name.endswith(".gz") else name


def section_titles(shown):
    """The titles at the left margin, between the header and footer lines."""
    lines = shown.splitlines()[1:-1]
    return [line for line in lines if line[:1].strip() and line == line.rstrip()]


def check_sections(page, shown):
    name = page_name(page)
    titles = section_titles(shown)
    if titles != SECTIONS[name]:
        fail("%s has the sections %s, not %s" % (name, titles, SECTIONS[name]))


def check_hyphens(page):
    """A '-' left unescaped, translated to a hyphen (U+2010) at the top of
    the page: groff's utf8 output as Debian sets it renders a plain '-' and
    "\\-" alike."""
    opener = gzip.open if page.endswith(".gz") else open
    with opener(page, "rt", encoding="utf-8") as f:
        source = f.read()
    result = subprocess.run(["groff", "-man", "-Tutf8", "-rHY=0", "-P-cbou"],
                            input=".tr -\\[u2010]\n" + source,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
    if result.returncode != 0:
        fail("%s: groff exits %d:\n%s" % (page_name(page), result.returncode, result.stderr))
    hyphens = [line.strip() for line in result.stdout.splitlines() if "\u2010" in line]
    if hyphens:
        fail("%s has a '-' not written \\-: %s" % (page_name(page), "; ".join(hyphens[:5])))


def words(text):
    return " ".join(text.split())


def help_paragraphs(text):
    """The paragraphs of free text in a --help: those that start at the left
    margin and are neither a Usage line nor a list of options, arguments or
    subcommands; a heading line of its own ("Limits:") left out."""
    out = []
    for paragraph in re.split(r"\n\s*\n", text):
        lines = [line for line in paragraph.strip("\n").splitlines()
                 if not line.startswith("Usage:")]
        if not lines or lines[0][:1].isspace() or lines[0].startswith("Usage:"):
            continue
        if lines[0] in ("Options:", "Subcommands:", "Positionals:") or \
                any(re.match(r" {2}-", line) for line in lines):
            continue
        if re.fullmatch(r"[A-Z][a-z]+( [a-z]+)*:", lines[0]):
            lines = lines[1:]
        if lines:
            out.append(words(" ".join(lines)))
    return out


def check_whole_text(page, shown, help_text):
    """Every paragraph of the help's text stands whole in the page: within
    one section, not cut by a title. A paragraph "Exit codes: ..." is the
    text of EXIT STATUS, its title."""
    text = {}
    title = None
    for line in shown.splitlines()[1:-1]:
        if line[:1].strip():
            title = line.strip()
        elif title:
            text[title] = text.get(title, "") + " " + line
    text = {title: words(body) for title, body in text.items()}
    for paragraph in help_paragraphs(help_text):
        if paragraph.startswith("Exit codes: "):
            found = paragraph[len("Exit codes: "):] in text.get("EXIT STATUS", "")
        else:
            found = any(paragraph in body for body in text.values())
        if not found:
            fail("%s does not carry whole the help's paragraph: %s" % (page_name(page),
                                                                       paragraph))


def options_in(text):
    return set(help_to_man.OPTION.findall(text))


def check_program_page(page, program):
    shown = rendered(page)
    check_sections(page, shown)
    check_hyphens(page)
    check_whole_text(page, shown, help_to_man.help_text(program))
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
    check_sections(page, shown)
    check_hyphens(page)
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
