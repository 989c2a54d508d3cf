#!/usr/bin/env python3
"""The copies of the project version that are written by hand, against the
project version of the top CMakeLists.txt: the Debian changelog's last
entry (one entry per release) and every place the documentation names the
version (find_package(TQ_PlcLink X.Y), project(TQ_PlcLink VERSION X.Y), the
Windows zip's name, "X.Y is 0x...").

    version_copies_test.py SOURCE_DIR PROJECT_VERSION
"""

import glob
import os
import re
import sys

# (what, pattern): group 1 is the version the text names.
NAMED = [
    ("find_package", re.compile(r"find_package\(TQ_PlcLink (\d+\.\d+)")),
    ("project()", re.compile(r"project\(TQ_PlcLink VERSION (\d+\.\d+)")),
    ("the Windows zip", re.compile(r"TQ_PlcLink-(\d+\.\d+)-windows")),
]
# "3.1 is `0x00030001`": the version and the number the version query gives.
ANSWER = re.compile(r"(\d+)\.(\d+) is `?0x([0-9A-Fa-f]{8})")


def main(source, version):
    failures = []
    with open(os.path.join(source, "packaging", "debian", "changelog"), encoding="utf-8") as f:
        entry = re.match(r"tq-plclink \(([^)]*)\)", f.readline())
    if entry is None or entry.group(1) != version:
        failures.append("packaging/debian/changelog: the last entry is %s"
                        % (entry.group(1) if entry else "unreadable"))
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "doc", "*.md")))
    checked = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(page, source)
        for what, pattern in NAMED:
            for found in pattern.finditer(text):
                checked += 1
                if found.group(1) != version:
                    failures.append("%s: %s names %s" % (where, what, found.group(1)))
        for found in ANSWER.finditer(text):
            checked += 1
            major, minor, number = int(found.group(1)), int(found.group(2)), int(found.group(3), 16)
            if "%d.%d" % (major, minor) != version or number != (major << 16 | minor):
                failures.append("%s: %s" % (where, found.group(0)))
    for failure in failures:
        print("FAIL: %s, the project version %s" % (failure, version), file=sys.stderr)
    if not failures:
        print("the changelog and %d mentions in the documentation name %s" % (checked, version))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
