"""What the public header declares, read from its text: the functions, the
element area rows (TQ_BIT_AREAS, TQ_WORD_AREAS), the result codes with their
numbers and texts (TQ_RESULTS) and every macro name. The reference pages
are written from these facts, and their tests check the pages against
them."""

import collections
import re

Function = collections.namedtuple("Function", "returns name params")
Area = collections.namedtuple("Area", "name first last address writable width")
Facts = collections.namedtuple("Facts", "functions bit_areas word_areas results macros")


def _macro_body(text, name):
    """The body of a function-like macro NAME(ROW), continuation lines joined."""
    match = re.search(r"#define %s\(ROW\)((?:[^\n]*\\\n)*[^\n]*)" % name, text)
    if not match:
        raise SystemExit("the header has no %s(ROW)" % name)
    return match.group(1).replace("\\\n", " ")


def _areas(text, name):
    rows = re.findall(r"ROW\(\s*(\w+),\s*(\d+),\s*(\d+),\s*(\d+),\s*([01]),\s*(\d+)\s*\)",
                      _macro_body(text, name))
    return [Area(n, int(f), int(l), int(a), w == "1", int(wd)) for n, f, l, a, w, wd in rows]


def _without_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    code = _without_comments(text)
    functions = []
    for returns, name, params in re.findall(r"TQ_API\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;", code):
        parsed = []
        for param in " ".join(params.split()).split(","):
            param = param.strip()
            if param in ("", "void"):
                continue
            match = re.fullmatch(r"(.*?[\s*])(\w+)", param)
            parsed.append((match.group(1).strip(), match.group(2)))
        functions.append(Function(returns, name, parsed))
    numbers = {name: int(value) for name, value in re.findall(r"#define (RC_\w+)\s+(\d+)", code)}
    results = collections.OrderedDict()
    for name, literal in re.findall(r'ROW\((RC_\w+),\s*"([^"]*)"\)', _macro_body(text, "TQ_RESULTS")):
        results[name] = (numbers[name], literal)
    macros = set(re.findall(r"#\s*define\s+(\w+)", code))
    types = set(re.findall(r"typedef struct \w+\s*{.*?}\s*(\w+)\s*;", code, flags=re.S))
    inline = set(re.findall(r"TQ_INLINE[^(]*?(\w+)\s*\(", code))
    return Facts(functions, _areas(text, "TQ_BIT_AREAS"), _areas(text, "TQ_WORD_AREAS"), results,
                 macros | types | inline)
