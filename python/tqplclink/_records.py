"""The library's two records, field for field as TQ_PlcLink.h lays them
out (natural alignment, no packing). Importing this module checks their
sizes against the platform's layout."""

import ctypes
import sys

WINDOWS = sys.platform == "win32"

COMM_TYPE_RTU = 1
COMM_TYPE_TCP = 2
PARITY_NONE = 0
PARITY_ODD = 1
PARITY_EVEN = 2
COMM_DEVICE_SIZE = 16 if WINDOWS else 32
COMM_IP_SIZE = 16


class CommConfig(ctypes.Structure):
    """struct _comm_config: which link TQ_OpenComm opens."""
    _fields_ = [
        ("type", ctypes.c_uint16),
        ("reserved", ctypes.c_uint16),
        ("id", ctypes.c_int32),
        ("device", ctypes.c_char * COMM_DEVICE_SIZE),
        ("baud", ctypes.c_int32),
        ("data_bits", ctypes.c_uint16),
        ("stop_bits", ctypes.c_uint16),
        ("parity", ctypes.c_uint16),
        ("padding1", ctypes.c_uint16),
        ("ip", ctypes.c_char * COMM_IP_SIZE),
        ("port", ctypes.c_uint16),
        ("padding2", ctypes.c_uint16),
    ]


class AxisInfoRecord(ctypes.Structure):
    """struct _axis_info: one axis as TQ_MotionGetAxisInfo fills it."""
    _fields_ = [
        ("state", ctypes.c_uint8),
        ("enable", ctypes.c_uint8),
        ("busy", ctypes.c_uint8),
        ("limit_pos", ctypes.c_uint8),
        ("limit_neg", ctypes.c_uint8),
        ("home_switch", ctypes.c_uint8),
        ("cmd_done", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 9),
        ("position", ctypes.c_int32),
        ("velocity", ctypes.c_int32),
    ]


# The sizes the library was built with on each platform.
COMM_CONFIG_SIZE = 56 if WINDOWS else 72
AXIS_INFO_SIZE = 24


def check_sizes():
    for record, expected in ((CommConfig, COMM_CONFIG_SIZE), (AxisInfoRecord, AXIS_INFO_SIZE)):
        actual = ctypes.sizeof(record)
        if actual != expected:
            raise ImportError("tqplclink: %s is %d bytes here, the library's record is %d"
                              % (record.__name__, actual, expected))


check_sizes()
