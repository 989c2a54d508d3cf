"""Builds the package; the module of header constants is written from
TQ_PlcLink.h (TQ_PLCLINK_HEADER, else ../lib/TQ_PlcLink.h beside this
folder in the source tree), and the version is the project version of the
source tree's top CMakeLists.txt (beside this folder, or above the header's)."""

import os
import re
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import header_constants  # noqa: E402


def header_path():
    path = os.environ.get("TQ_PLCLINK_HEADER") or os.path.join(HERE, "..", "lib", "TQ_PlcLink.h")
    if not os.path.isfile(path):
        raise SystemExit("tqplclink: cannot find TQ_PlcLink.h at %s; set TQ_PLCLINK_HEADER "
                         "to the library's header" % os.path.abspath(path))
    return path


def project_version():
    """The VERSION of project(TQ_PlcLink ...) in the source tree's top CMakeLists.txt."""
    for top in (os.path.join(HERE, ".."), os.path.join(os.path.dirname(header_path()), "..")):
        path = os.path.join(top, "CMakeLists.txt")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                found = re.search(r"^project\(\s*TQ_PlcLink\s+VERSION\s+([0-9.]+)", f.read(), re.M)
            if found:
                return found.group(1)
    raise SystemExit("tqplclink: cannot find the project version: no CMakeLists.txt with "
                     "project(TQ_PlcLink VERSION ...) beside this folder or the header's")


class BuildWithHeader(build_py):
    def run(self):
        super().run()
        path = header_path()
        with open(path, encoding="utf-8") as f:
            source = header_constants.module_source(f.read(), "TQ_PlcLink.h")
        target = os.path.join(self.build_lib, "tqplclink", "_header.py")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(source)


setup(version=project_version(), cmdclass={"build_py": BuildWithHeader})
