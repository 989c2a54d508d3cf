#!/usr/bin/env python3
"""Makes a link for every function a section 3 page names but is not named
after: NAME.3.gz -> PAGE.3.gz, relative, so that `man NAME` opens its
family's page wherever the pages are installed.

    reference_links.py PAGES_DIR

PAGES_DIR holds the written pages (PAGE.3 and PAGE.3.gz); it gets the links
and links.stamp, and loses links that no page names any more."""

import os
import re
import sys


def names_of(page_path):
    """The names of a page's NAME section, before its "\\-"."""
    with open(page_path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^\.SH NAME\n(.*?)\\-", text, flags=re.S | re.M).group(1)
    return re.findall(r"\w+", section)


def main(argv):
    pages = links = argv[1]
    wanted = {}
    for entry in sorted(os.listdir(pages)):
        if not entry.endswith(".3"):
            continue
        page = entry[:-2]
        for name in names_of(os.path.join(pages, entry)):
            if name != page and not os.path.exists(os.path.join(pages, name + ".3")):
                wanted[name + ".3.gz"] = page + ".3.gz"
    for entry in os.listdir(links):
        if entry.endswith(".3.gz") and os.path.islink(os.path.join(links, entry)) and entry not in wanted:
            os.remove(os.path.join(links, entry))
    for link, target in wanted.items():
        path = os.path.join(links, link)
        if os.path.islink(path) and os.readlink(path) == target:
            continue
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
    with open(os.path.join(links, "links.stamp"), "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(wanted)) + "\n")


if __name__ == "__main__":
    main(sys.argv)
