"""Builds the package; the module of header constants is written from
TQ_PlcLink.h (TQ_PLCLINK_HEADER, else ../lib/TQ_PlcLink.h beside this
folder in the source tree)."""

import os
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


setup(cmdclass={"build_py": BuildWithHeader})
