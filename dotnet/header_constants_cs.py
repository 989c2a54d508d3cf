"""Writes the result codes, their texts and the axis, limit and time-out
constants of TQ_PlcLink.h as the C# class TqPlcLink.Header, so that the
assembly carries the header's own table and not a copy kept by hand.

    header_constants_cs.py HEADER OUTPUT"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from header_constants import read_header  # noqa: E402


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
