"""Writes the result codes, their texts, the element areas, the axis, limit
and time-out constants and the environment variables' names of TQ_PlcLink.h
as the C# class TqPlcLink.Header, so that the assembly carries the header's
own tables and not a copy kept by hand.

    header_constants_cs.py HEADER OUTPUT"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from header_constants import read_areas, read_header, read_strings  # noqa: E402


def _quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def class_source(text):
    constants, texts, unknown_text = read_header(text)
    lines = [
        "// Constants and result texts of TQ_PlcLink.h, written from it when the",
        "// assembly was built. Do not edit.",
        "using System.Collections.Generic;",
        "",
        "namespace TqPlcLink",
        "{",
        "    /// <summary>The header's constants and its table of result codes.</summary>",
        "    public static class Header",
        "    {",
    ]
    lines += ["        public const int %s = %d;" % (name, value) for name, value in constants.items()]
    lines += [
        "",
        "        /// <summary>Result code -> { name, text }, as TQ_ResultText gives them.</summary>",
        "        public static readonly IDictionary<int, string[]> Results = new Dictionary<int, string[]>",
        "        {",
    ]
    lines += ["            { %s, new[] { %s, %s } }," % (name, _quoted(name), _quoted(texts[name]))
              for name in constants if name.startswith("RC_")]
    lines += [
        "        };",
        "",
        "        public const string UnknownResultText = %s;" % _quoted(unknown_text),
        "",
    ]
    lines += ["        public const string %s = %s;" % (name, _quoted(value))
              for name, value in read_strings(text).items()]
    lines += [
        "",
        "        /// <summary>One row of an area table: elements First..Last of Area, element",
        "        /// First at Modbus address Address, Width coils or registers each.</summary>",
        "        public sealed class AreaRow",
        "        {",
        "            public readonly string Area;",
        "            public readonly int First, Last, Address, Width;",
        "            public readonly bool Writable;",
        "",
        "            public AreaRow(string area, int first, int last, int address, bool writable, int width)",
        "            {",
        "                Area = area; First = first; Last = last; Address = address; Writable = writable; Width = width;",
        "            }",
        "        }",
    ]
    for table, holder in (("TQ_BIT_AREAS", "BitAreas"), ("TQ_WORD_AREAS", "WordAreas")):
        lines += ["", "        /// <summary>The rows of %s, in its order.</summary>" % table,
                  "        public static readonly AreaRow[] %s =" % holder, "        {"]
        lines += ["            new AreaRow(%s, %d, %d, %d, %s, %d)," % (
            _quoted(area), first, last, address, "true" if writable else "false", width)
            for area, first, last, address, writable, width in read_areas(text, table)]
        lines += ["        };"]
    lines += [
        "    }",
        "}",
        "",
    ]
    return "\n".join(lines)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as header:
        source = class_source(header.read())
    with open(sys.argv[2], "w", encoding="utf-8") as output:
        output.write(source)
