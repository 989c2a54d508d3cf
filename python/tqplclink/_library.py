"""Finding and loading the shared library, and the prototypes of its
functions."""

import ctypes
import os
import sys
import threading

ENVIRONMENT_VARIABLE = "TQ_PLCLINK_LIBRARY"
FILE_NAME = "TQ_PlcLink.dll" if sys.platform == "win32" else "libTQ_PlcLink.so"

_c_int, _u8, _u16, _i32, _u32 = (ctypes.c_int, ctypes.c_uint8, ctypes.c_uint16,
                                 ctypes.c_int32, ctypes.c_uint32)
_P = ctypes.POINTER


def _element_prototypes():
    bits_read = ("X", "Y", "M", "S", "T", "C", "F", "B", "L")
    bits_write = ("Y", "M", "S", "F", "B", "L")
    words_read = ("D", "R", "VD", "RD", "T", "C16", "C32")
    words_write = ("D", "R", "VD", "RD")
    element = (_c_int, _u16, _u16)
    table = {}
    table.update(("TQ_ReadBits_" + a, element + (_P(_u8),)) for a in bits_read)
    table.update(("TQ_WriteBits_" + a, element + (_P(_u8),)) for a in bits_write)
    table.update(("TQ_ReadWord_" + a, element + (_P(_u16),)) for a in words_read)
    table.update(("TQ_WriteWord_" + a, element + (_P(_u16),)) for a in words_write)
    return table


def _prototypes():
    """Function name -> argument types; every function returns an int
    result code but VER_GetVersion."""
    from ._records import AxisInfoRecord, CommConfig
    table = {
        "TQ_OpenComm": (CommConfig, _P(_c_int)),
        "TQ_CloseComm": (_c_int,),
        "TQ_CommSetSlave": (_c_int, _c_int),
        "TQ_MotionGetAxisCount": (_c_int, _P(_u16)),
        "TQ_MotionGetAxisInfo": (_c_int, _c_int, _P(AxisInfoRecord)),
        "TQ_MotionSetAxisEnable": (_c_int, _c_int, _u8),
        "TQ_MotionSetAxisPosition": (_c_int, _c_int, _i32),
        "TQ_MotionSetAxisMoveAbs": (_c_int, _c_int, _i32, _i32, _i32, _i32),
        "TQ_MotionSetAxisMoveInc": (_c_int, _c_int, _i32, _i32, _i32, _i32),
        "TQ_MotionSetAxisMoveVel": (_c_int, _c_int, _i32, _i32, _i32),
        "TQ_MotionSetAxisHome": (_c_int, _c_int, _i32, _i32, _i32, _i32, _i32, _i32),
        "TQ_MotionSetAxisJogging": (_c_int, _c_int, _i32, _i32, _i32),
        "TQ_MotionSetAxisStop": (_c_int, _c_int),
        "TQ_MotionSetAxisDirReverse": (_c_int, _c_int, _u8),
    }
    table.update(_element_prototypes())
    return table


def candidates():
    """(where, path) in the order they are tried: the environment
    variable, beside the package, the system's search path."""
    found = []
    configured = os.environ.get(ENVIRONMENT_VARIABLE)
    if configured:
        found.append((ENVIRONMENT_VARIABLE, configured))
    found.append(("beside the package",
                  os.path.join(os.path.dirname(os.path.abspath(__file__)), FILE_NAME)))
    found.append(("system search path", FILE_NAME))
    return found


class LibraryNotFoundError(OSError):
    """None of the places tried holds a loadable TQ_PlcLink library."""


LibraryNotFoundError.__module__ = "tqplclink"


def _open(path):
    if os.path.dirname(path) and not os.path.isfile(path):
        raise OSError("no such file")
    if sys.platform == "win32" and os.path.dirname(path):
        # The DLL's own dependencies (libmodbus) may lie beside it.
        _dll_directories.append(os.add_dll_directory(os.path.dirname(os.path.abspath(path))))
    # errno as the library leaves it, read right after each call.
    library = ctypes.CDLL(path, use_errno=True)
    for name, argtypes in _prototypes().items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise OSError("it has no function %s" % name) from None
        function.argtypes = argtypes
        function.restype = _c_int
    library.VER_GetVersion.argtypes = ()
    library.VER_GetVersion.restype = _u32
    global _modbus_strerror
    try:
        # libmodbus, loaded with the library (the Windows DLL keeps it inside).
        _modbus_strerror = library.modbus_strerror
        _modbus_strerror.argtypes = (_c_int,)
        _modbus_strerror.restype = ctypes.c_char_p
    except AttributeError:
        _modbus_strerror = None
    return library


_modbus_strerror = None


def strerror(err):
    """The text of an errno the library left: libmodbus's (its own codes
    included) where it can be reached, else the system's."""
    if _modbus_strerror is not None:
        return _modbus_strerror(err).decode("utf-8", "replace")
    return os.strerror(err)


_dll_directories = []  # kept, so that the directories stay on the search path
_lock = threading.Lock()
_loaded = None  # (library, path)


def load():
    """The loaded library and its path; loads it on the first call."""
    global _loaded
    with _lock:
        if _loaded is None:
            tried = []
            for where, path in candidates():
                try:
                    _loaded = (_open(path), path)
                    break
                except OSError as error:
                    tried.append("  %s (%s): %s" % (path, where, error))
            else:
                raise LibraryNotFoundError(
                    "tqplclink cannot load the TQ_PlcLink library; tried:\n" + "\n".join(tried)
                    + "\nSet %s to the library's path." % ENVIRONMENT_VARIABLE)
        return _loaded
