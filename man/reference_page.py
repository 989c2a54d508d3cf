#!/usr/bin/env python3
"""Writes a section 3 page from its template and the public header.

    reference_page.py TEMPLATE OUT HEADER VERSION LIBDIR

The template is roff with these lines of its own, each replaced by what the
header says, so that a page cannot fall behind the header:
    @NAMES REGEX@      the NAME line's names: the functions matching REGEX
    @SYNOPSIS REGEX@   their declarations, as the header writes them
    @AREAS bits@       the element areas of TQ_BIT_AREAS (or words:
                       TQ_WORD_AREAS), each row with its elements, Modbus
                       addresses and calls
    @INCLUDE FILE@     a fragment beside the template, written once for
                       several pages
    @RESULT CODE@      the ERRORS entry's title: the code, its number and
                       its text from TQ_RESULTS
and inline @PROJECT_VERSION@ and @TQ_MAN_LIBDIR@.
"""

import os
import re
import sys

import header_facts


def roff_escape(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def bi_line(parts):
    """A .BI line from alternating bold and italic parts, bold first."""
    return ".BI " + " ".join('"%s"' % p if (" " in p or not p) else p for p in parts)


def declaration(function):
    """The declaration as .BI lines, broken before a parameter that would
    pass the 72nd column."""
    head = "%s %s(" % (function.returns, function.name)
    if not function.params:
        return ['.B "%svoid);"' % head]
    lines = []
    parts = [head]
    width = len(head)
    for index, (ptype, pname) in enumerate(function.params):
        text = (ptype if ptype.endswith("*") else ptype + " ") + pname
        if index > 0 and width + len(text) + 2 > 72:
            parts.append(",")
            lines.append(bi_line(parts))
            parts = [" " * len(head)]
            width = len(head)
        elif index > 0:
            parts.append(", ")
            width += 2
        parts[-1] += ptype if ptype.endswith("*") else ptype + " "
        parts.append(pname)
        width += len(text)
    parts.append(");")
    lines.append(bi_line(parts))
    return lines


def areas_table(areas, kind):
    unit = "coils" if kind == "bits" else "registers"
    read, write = ("TQ_ReadBits_", "TQ_WriteBits_") if kind == "bits" else ("TQ_ReadWord_", "TQ_WriteWord_")
    rows = [("area", "elements", unit, "calls")]
    seen = set()
    for area in areas:
        prefix = re.sub(r"\d+$", "", area.name)
        elements = "%s%d..%s%d" % (prefix, area.first, prefix, area.last)
        last_address = area.address + (area.last - area.first + 1) * area.width - 1
        addresses = "%d..%d" % (area.address, last_address)
        if area.width != 1:
            addresses += " (%d each)" % area.width
        calls = read + area.name + (", " + write + area.name if area.writable else "")
        if area.name in seen:
            rows.append(("", elements, addresses, ""))
        else:
            rows.append((area.name, elements, addresses, calls))
        seen.add(area.name)
    widths = [max(len(row[i]) for row in rows) for i in range(3)]
    out = [".PP", ".nf", ".RS 4"]
    for row in rows:
        cells = [row[i].ljust(widths[i]) for i in range(3)] + [row[3]]
        out.append(roff_escape("  ".join(cells).rstrip()))
    out += [".RE", ".fi"]
    return out


def expand(template_path, header_path, version, libdir):
    facts = header_facts.read(header_path)
    folder = os.path.dirname(os.path.abspath(template_path))
    out = []
    with open(template_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        directive = re.fullmatch(r"@(NAMES|SYNOPSIS|AREAS|INCLUDE|RESULT) (.+)@", line)
        if not directive:
            out.append(line.replace("@PROJECT_VERSION@", version).replace("@TQ_MAN_LIBDIR@", libdir))
            continue
        kind, argument = directive.groups()
        if kind in ("NAMES", "SYNOPSIS"):
            chosen = [f for f in facts.functions if re.fullmatch(argument, f.name)]
            if not chosen:
                raise SystemExit("%s: no function matches %s" % (template_path, argument))
            if kind == "NAMES":
                out.append(", ".join(f.name for f in chosen))
            else:
                for function in chosen:
                    out.extend(declaration(function))
        elif kind == "AREAS":
            out.extend(areas_table(facts.bit_areas if argument == "bits" else facts.word_areas, argument))
        elif kind == "INCLUDE":
            out.extend(expand(os.path.join(folder, argument), header_path, version, libdir))
        else:
            code = argument
            if code not in facts.results:
                raise SystemExit("%s: %s is no result code of the header" % (template_path, code))
            number, text = facts.results[code]
            out.append('.BR %s " (%d, %s)"' % (code, number, roff_escape(text)))
    return out


def main(argv):
    template, target, header, version, libdir = argv[1:6]
    text = "\n".join(expand(template, header, version, libdir)) + "\n"
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
