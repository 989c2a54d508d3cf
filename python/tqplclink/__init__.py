"""tqplclink: a programmable controller's elements by name and its axes,
through the TQ_PlcLink library (loaded with ctypes).

    import tqplclink
    with tqplclink.open_tcp("127.0.0.1", 1502, unit=1) as plc:
        plc.write("D100", [1, 2, 3])
        print(plc.read("D100", 3), plc.read("X0", 16))
        plc.write("R200", [-100000], int32=True)
        print(plc.read("R200", int32=True), plc.read("C200", 2))  # signed 32-bit
        plc.axis_enable(0, True)
        print(plc.axis_move_abs(0, 2000, speed=5000, wait=True))  # AxisInfo, ended done

(Against the simulator: `tq_sim --port 1502` in another terminal.) A
command the controller refuses raises AxisCommandError; a wait's time-out
TimeoutError, the axis going on; Ctrl-C while waiting stops the axis.

The library is looked for at $TQ_PLCLINK_LIBRARY, then beside this
package, then on the system's search path.

Threads: element and motion calls on one connection may come from several
threads (the library serialises them per connection); calls on different
connections run in parallel, the interpreter lock being released during
each library call. Connections may be opened, reconnected and closed from
any thread; set_unit() must not overlap another thread's call on that
connection."""

try:
    from . import _header
except ImportError:
    import importlib.util
    if importlib.util.find_spec(__name__ + "._header") is not None:
        raise
    # The source tree.
    raise ImportError(
        "tqplclink is imported from its source tree, which lacks tqplclink/_header.py: the "
        "build writes it from TQ_PlcLink.h. Install the package instead (the Debian "
        "package python3-tqplclink, or python3 -m pip install ./python from the top of "
        "the source tree) and import it from another directory.") from None

from . import _records  # noqa: F401,E402  (checks the record sizes)
from ._axis_wait import AxisCommandError  # noqa: E402
from ._connection import (AxisInfo, AxisState, Connection, HomeMode, library_path,  # noqa: E402
                          library_version, open_rtu, open_tcp)
from ._errors import (Error, HostNotFoundError, LinkError, NoAnswerError,  # noqa: E402
                      result_name, result_text)
from ._library import ENVIRONMENT_VARIABLE, LibraryNotFoundError  # noqa: E402


def _package_version():
    try:
        from importlib.metadata import PackageNotFoundError, version
    except ImportError:  # pragma: no cover - Python before 3.8
        return "unknown"
    try:
        return version(__name__)
    except PackageNotFoundError:
        return "unknown"


__version__ = _package_version()

globals().update({name: code for code, (name, _) in _header.RESULTS.items()})

__all__ = ["AxisCommandError", "AxisInfo", "AxisState", "Connection", "Error", "HomeMode",
           "HostNotFoundError", "LibraryNotFoundError", "LinkError", "NoAnswerError", "ENVIRONMENT_VARIABLE", "library_path", "library_version",
           "open_rtu", "open_tcp", "result_name", "result_text",
           "__version__"] + [name for name, _ in _header.RESULTS.values()]
