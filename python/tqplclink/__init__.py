"""tqplclink: a programmable controller's elements by name and its axes,
through the TQ_PlcLink library (loaded with ctypes).

    import tqplclink
    with tqplclink.open_tcp("127.0.0.1", 1502, unit=1) as plc:
        plc.write("D100", [1, 2, 3])
        print(plc.read("D100", 3), plc.read("X0", 16))

The library is looked for at $TQ_PLCLINK_LIBRARY, then beside this
package, then on the system's search path.

Threads: element and motion calls on one connection may come from several
threads (the library serialises them per connection); calls on different
connections run in parallel, the interpreter lock being released during
each library call. Opening and closing connections and set_unit() must not
overlap any other call into the library."""

from . import _records  # noqa: F401  (checks the record sizes)
from ._connection import (AxisInfo, AxisState, Connection, HomeMode, library_path, library_version,
                          open_rtu, open_tcp)
from ._errors import Error, result_name, result_text
from ._header import RESULTS as _RESULTS
from ._library import ENVIRONMENT_VARIABLE, LibraryNotFoundError

globals().update({name: code for code, (name, _) in _RESULTS.items()})

__all__ = ["AxisInfo", "AxisState", "Connection", "Error", "HomeMode", "LibraryNotFoundError",
           "ENVIRONMENT_VARIABLE", "library_path", "library_version", "open_rtu", "open_tcp", "result_name",
           "result_text"] + [name for name, _ in _RESULTS.values()]
