"""The parts of a manual page's roff source that the documentation tests
read: its sections, its example blocks as a reader copies them, and the
entries of its ERRORS section."""

import collections
import gzip
import re

ErrorEntry = collections.namedtuple("ErrorEntry", "code number text errnos")
UNCHANGED = "unchanged"


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        return f.read()


def sections(source):
    """{title: the roff lines of that section}, in the page's order."""
    out = collections.OrderedDict()
    current = None
    for line in source.splitlines():
        match = re.match(r'\.SH\s+"?([^"]*)"?$', line)
        if match:
            current = match.group(1)
            out[current] = []
        elif current is not None:
            out[current].append(line)
    return out


def unescape(line):
    """A line of an .EX block as the reader sees it."""
    return line.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")


def example_blocks(lines):
    """The .EX ... .EE blocks of a section, each as its lines of text."""
    blocks, block = [], None
    for line in lines:
        if line == ".EX":
            block = []
        elif line == ".EE":
            blocks.append([unescape(l) for l in block])
            block = None
        elif block is not None:
            block.append(line)
    return blocks


def error_entries(lines):
    """The ERRORS section's result codes, each with the errno values listed
    under it ("ECONNRESET|EPIPE" for one entry of two alternatives),
    UNCHANGED where its text says errno "is left as it was", and "0" where
    it says errno "is set to 0"."""
    entries = []
    depth = 0
    expect_title = False
    for index, line in enumerate(lines):
        if line == ".RS":
            depth += 1
        elif line == ".RE":
            depth -= 1
        elif line == ".TP":
            expect_title = True
            continue
        elif expect_title:
            title = re.match(r'\.BR (RC_\w+) " \((\d+), (.*)\)"$', line)
            if depth == 0 and title:
                code, number, text = title.groups()
                entries.append(ErrorEntry(code, int(number), text.replace("\\-", "-"), []))
            elif depth > 0 and entries and re.match(r"\.BR? E", line):
                words = [w for w in re.findall(r"\b(E[A-Z0-9]+)\b", line)]
                entries[-1].errnos.append("|".join(words))
        expect_title = False
        said = " ".join(lines[index:index + 2])
        for phrase, expected in (("is left as it was", UNCHANGED), ("is set to 0", "0")):
            if depth == 0 and entries and phrase in said and expected not in entries[-1].errnos:
                entries[-1].errnos.append(expected)
    return entries
