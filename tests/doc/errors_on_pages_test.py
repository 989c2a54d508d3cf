#!/usr/bin/env python3
"""Every result code and errno a section 3 page lists is produced by a case
of documented_errors_test, and every case stands for an entry of a page.

    errors_on_pages_test.py MAN3_DIR CASES_PROGRAM

The program prints "documented PAGE CODE ERRNO" for each case that gave
what it names, and fails for a case that did not.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import man_source  # noqa: E402


def listed(folder):
    entries = set()
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if not re.fullmatch(r"\w+\.3", entry) or os.path.islink(path) or entry == "TQ_PlcLink.3":
            continue
        page = entry[:-2]
        for error in man_source.error_entries(man_source.sections(man_source.read(path)).get("ERRORS", [])):
            for err in error.errnos:
                entries.add((page, error.code, err))
    return entries


def main(argv):
    folder, program = argv[1], argv[2]
    result = subprocess.run([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            check=False)
    produced = set(tuple(line.split()[1:4]) for line in result.stdout.splitlines()
                   if line.startswith("documented "))
    pages = listed(folder)
    problems = []
    if result.returncode != 0:
        problems.append("%s fails:\n%s" % (program, result.stdout))
    for page, code, err in sorted(pages - produced):
        problems.append("%s(3) lists %s with errno %s, which no case produced" % (page, code, err))
    for page, code, err in sorted(produced - pages):
        problems.append("a case stands for %s with errno %s on %s(3), which the page does not list" %
                        (code, err, page))
    for problem in problems:
        print("documented errors: " + problem, file=sys.stderr)
    if problems:
        return 1
    print("documented errors: %d entries of the pages, each produced by its case" % len(pages))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
