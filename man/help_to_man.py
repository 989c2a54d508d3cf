#!/usr/bin/env python3
"""Writes a program's manual page from its own --help and a template.

    help_to_man.py TEMPLATE OUTPUT VERSION PROGRAM

The template is roff with the hand-written sections (NAME, DESCRIPTION's
opening, ENVIRONMENT, FILES, SEE ALSO) and marker lines where the help's
parts go; a marker with nothing to fill is dropped with its heading:

    @SYNOPSIS@     .SH SYNOPSIS: the Usage line of the program and of each
                   subcommand
    @DESCRIPTION@  paragraphs: the help's free text (the template writes the
                   heading)
    @OPTIONS@      .SH OPTIONS: every option group, each option with its text
    @COMMANDS@     .SH COMMANDS: each subcommand with its arguments and options
    @SECTIONS@     .SH per section of text in the help (Limits: ...) and
                   EXIT STATUS from the paragraph that starts with "Exit"
    @EXAMPLES@     .SH EXAMPLES: the help's Examples: lines
    @VERSION@      (anywhere) VERSION

The help is read as the two forms our programs print (CLI11's and a
hand-written getopt text): "Usage:" lines, headings at the left margin
(one to three words ending in ':' that start a paragraph), options and arguments indented by two with their text in a
column of its own, text indented by two; a line indented beyond the text's
column is kept as it stands. A program whose help lists "Subcommands:" is
asked for each one's --help in turn.
"""

import os
import re
import subprocess
import sys

LIST_SECTIONS = ("Positionals", "Subcommands")
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
# A heading: a line of one to three words ending in ':' that starts a
# paragraph ("Options:", "Fault knobs:"); a line of text that happens to end
# in ':' is none.
HEADING = re.compile(r"[A-Z][A-Za-z]*(?: [A-Za-z]+){0,2}:")


def help_text(program, path=()):
    """The --help text of PROGRAM or of one of its subcommands."""
    result = subprocess.run([program, *path, "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, check=False)
    if result.returncode != 0:
        raise SystemExit("%s %s--help exits %d:\n%s" % (program, " ".join(path) + " " if path else "",
                                                       result.returncode, result.stdout))
    return result.stdout


def all_help(program):
    """(subcommand path, help) of the program and every subcommand, depth
    first; the path of the program itself is ()."""
    found = []

    def visit(path):
        parsed = parse(help_text(program, path))
        found.append((path, parsed))
        for section in parsed.sections:
            if section.title == "Subcommands":
                for item in section.blocks:
                    if isinstance(item, Item):
                        visit(path + (item.head.split()[0],))

    visit(())
    return found


class Block:
    """Lines of text at one column; lines further right are kept as they
    stand (pre)."""

    def __init__(self):
        self.column = None
        self.lines = []  # ("text" | "pre", line)

    def add(self, indent, text):
        if self.column is None:
            self.column = indent
        if indent <= self.column:
            self.lines.append(("text", text))
        else:
            self.lines.append(("pre", " " * (indent - self.column) + text))

    def first_text(self):
        return next((text for kind, text in self.lines if kind == "text"), "")


class Item(Block):
    """An option or argument: its head (-h,--help; --port N; count UINT) and
    its text."""

    def __init__(self, head):
        super().__init__()
        self.head = head


class Section:
    def __init__(self, title):
        self.title = title
        self.blocks = []

    def items(self):
        return [b for b in self.blocks if isinstance(b, Item)]


class Help:
    def __init__(self):
        self.usage = []
        self.text = []  # Blocks at the left margin, in order
        self.sections = []


def parse(text):
    doc = Help()
    section = None
    block = None
    for raw in text.splitlines():
        line = raw.rstrip()
        if not line:
            block = None
            continue
        indent = len(line) - len(line.lstrip())
        body = line.strip()
        if indent == 0:
            if body.startswith("Usage:"):
                words = body[len("Usage:"):].split()
                words[0] = os.path.basename(words[0])
                doc.usage.append(" ".join(words))
                section, block = None, None
            elif block is None and HEADING.fullmatch(body):
                section, block = Section(body[:-1]), None
                doc.sections.append(section)
            else:
                if section is not None or block is None:
                    section, block = None, Block()
                    doc.text.append(block)
                block.add(indent, body)
            continue
        if section is None:
            if block is None:
                block = Block()
                doc.text.append(block)
            block.add(indent, body)
            continue
        if indent == 2 and (body.startswith("-") or section.title in LIST_SECTIONS):
            head, rest = re.match(r"(\S.*?)(?:\s{2,}(\S.*))?$", body).groups()
            block = Item(head)
            section.blocks.append(block)
            if rest:
                block.add(len(line) - len(rest), rest)
            continue
        if block is None or (indent == 2 and isinstance(block, Item)):
            block = Block()
            section.blocks.append(block)
        block.add(indent, body)
    return doc


# ---- roff ------------------------------------------------------------------

def escape(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def roff_line(text):
    text = escape(text)
    return "\\&" + text if text.startswith((".", "'")) else text


def emphasised(text):
    """The text with every option name in it in bold."""
    pieces = OPTION.split(text)
    return "".join("\\fB%s\\fR" % escape(p) if i % 2 else escape(p) for i, p in enumerate(pieces))


def roff_block(block):
    out = []
    kind_before = "text"
    for kind, text in block.lines:
        if kind != kind_before:
            out.append(".nf" if kind == "pre" else ".fi")
            kind_before = kind
        out.append(roff_line(text))
    if kind_before == "pre":
        out.append(".fi")
    return out


def roff_item(item):
    head = item.head
    if not head.startswith("-"):
        name, _, rest = head.partition(" ")
        head_roff = "\\fI%s\\fR%s" % (escape(name), " " + escape(rest) if rest else "")
    else:
        head_roff = emphasised(head)
    return [".TP", head_roff] + roff_block(item)


def roff_blocks(blocks, skip_help=False):
    out = []
    for block in blocks:
        if isinstance(block, Item):
            if skip_help and re.fullmatch(r"-h,\s*--help", block.head):
                continue
            out += roff_item(block)
        else:
            out += [".PP"] + roff_block(block)
    return out


def is_exit_text(block):
    return re.match(r"Exit(s|\b)", block.first_text()) is not None


def usage_parts(usage):
    """(the program and its command words, the rest) of a Usage line."""
    words = usage.split()
    count = 0
    while count < len(words) and re.fullmatch(r"[a-z_][\w-]*", words[count]):
        count += 1
    return " ".join(words[:count]), " ".join(words[count:])


def synopsis(helps):
    out = []
    for _, doc in helps:
        for usage in doc.usage:
            name, rest = usage_parts(usage)
            out += [".B %s" % escape(name)] + ([escape(rest)] if rest else []) + [".br"]
    return [".SH SYNOPSIS"] + out if out else []


def description(helps):
    _, doc = helps[0]
    return roff_blocks([b for b in doc.text if not is_exit_text(b)])


def options(helps):
    _, doc = helps[0]
    out = []
    for section in doc.sections:
        if section.title == "Subcommands" or not section.items():
            continue  # the subcommands have COMMANDS
        if section.title != "Options":
            title = "Arguments" if section.title == "Positionals" else section.title
            out.append('.SS "%s"' % escape(title))
        out += roff_blocks(section.blocks)
    return [".SH OPTIONS"] + out if out else []


def commands(helps):
    out = []
    for path, doc in helps[1:]:
        out.append('.SS "%s"' % escape(" ".join(path)))
        out += roff_blocks(doc.text)
        for usage in doc.usage:
            name, rest = usage_parts(usage)
            out += [".PP", "\\fB%s\\fR %s" % (escape(name), escape(rest))]
        for section in doc.sections:
            if section.title != "Subcommands":
                out += roff_blocks(section.blocks, skip_help=True)
    return [".SH COMMANDS"] + out if out else []


def sections(helps):
    _, doc = helps[0]
    out = []
    for section in doc.sections:
        if section.title in LIST_SECTIONS + ("Examples",) or section.items():
            continue  # in OPTIONS, COMMANDS or EXAMPLES
        out += ['.SH "%s"' % escape(section.title.upper())] + roff_blocks(section.blocks)
    exits = [b for b in doc.text if is_exit_text(b)]
    if exits:
        out.append(".SH EXIT STATUS")
        for block in exits:
            first = block.lines[0][1]
            block.lines[0] = ("text", re.sub(r"^Exit (codes|status):\s*", "", first))
            out += [".PP"] + roff_block(block)
    return out


def examples(helps):
    _, doc = helps[0]
    out = []
    for section in doc.sections:
        if section.title == "Examples":
            lines = [text for block in section.blocks for _, text in block.lines]
            out += [".PP", ".nf", ".RS 4"] + [roff_line(t) for t in lines] + [".RE", ".fi"]
    return [".SH EXAMPLES"] + out if out else []


MARKERS = {
    "@SYNOPSIS@": synopsis,
    "@DESCRIPTION@": description,
    "@OPTIONS@": options,
    "@COMMANDS@": commands,
    "@SECTIONS@": sections,
    "@EXAMPLES@": examples,
}


def render(template, version, helps):
    out = []
    used = set()
    for line in template.splitlines():
        marker = line.strip()
        if marker in MARKERS:
            out += MARKERS[marker](helps)
            used.add(marker)
        else:
            out.append(line.replace("@VERSION@", version))
    missing = sorted(set(MARKERS) - used)
    if missing:
        raise SystemExit("the template has no place for %s" % ", ".join(missing))
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 5:
        raise SystemExit(__doc__.split("\n\n")[1])
    template, output, version, program = argv[1:]
    with open(template, encoding="utf-8") as f:
        text = render(f.read(), version, all_help(program))
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
