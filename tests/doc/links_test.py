#!/usr/bin/env python3
"""The links of README.md and of doc/*.md resolve: a relative link names a
file or folder of the tree, and its #anchor a heading of the Markdown file
it points to (as GitHub makes anchors: lower case, punctuation dropped,
spaces as '-').

    links_test.py TREE
"""

import glob
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)|<img src=\"([^\"]+)\"")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"^```.*?^```", "", f.read(), flags=re.S | re.M)
    out = set()
    for title in re.findall(r"^#+ (.*)$", text, flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
        out.add(slug)
    return out


def main(argv):
    tree = os.path.abspath(argv[1])
    documents = [os.path.join(tree, "README.md")] + sorted(glob.glob(os.path.join(tree, "doc", "*.md")))
    problems, count = [], 0
    for document in documents:
        with open(document, encoding="utf-8") as f:
            text = re.sub(r"^```.*?^```", "", f.read(), flags=re.S | re.M)
        for match in LINK.finditer(text):
            target = match.group(1) or match.group(2)
            if re.match(r"[a-z]+:", target):
                continue  # http:, mailto:: not followed
            count += 1
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            where = os.path.relpath(document, tree)
            if not os.path.exists(full):
                problems.append("%s links %s: no such file" % (where, target))
            elif anchor and (not full.endswith(".md") or anchor not in anchors(full)):
                problems.append("%s links %s: no heading #%s there" % (where, target, anchor))
    for problem in problems:
        print("links: " + problem, file=sys.stderr)
    if problems:
        return 1
    print("links: %d links of %d documents resolve" % (count, len(documents)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
