"""What to check after a failed call: one short line for each kind of
failure whose cause lies outside the program (the link, the controller,
the settings), as tqctl prints it. None where there is nothing to check."""

import errno as _errno

from . import _header

# libmodbus's own errno values.
_MODBUS_ENOBASE = 112345678
_EMBBADCRC = _MODBUS_ENOBASE + 12
_EMBBADDATA = _MODBUS_ENOBASE + 13
_EMBBADSLAVE = _MODBUS_ENOBASE + 17

_LOST = {_errno.ECONNRESET, _errno.EPIPE, _errno.ECONNABORTED, _errno.ENOTCONN}

_OPEN = {
    _errno.ECONNREFUSED: "nothing listens there: check the address and port, and that the "
                         "controller (or tq_sim) runs",
    _errno.ETIMEDOUT: "no answer to the connect: check the address, that the controller is on, "
                      "and the network to it",
    _errno.ENETUNREACH: "no route to that address: check the address and the network settings",
    _errno.EHOSTUNREACH: "no route to that address: check the address and the network settings",
    _errno.ENOENT: "no such device: check its name and that the serial adapter is plugged in",
    _errno.EACCES: "no permission for the device: add the user to its group (dialout)",
    _errno.EBUSY: "the device is in use by another program",
    _errno.ENOTTY: "not a serial line: check the device name",
}
_OPEN_EINVAL = {
    "tcp": "the address must be IPv4 dotted decimal (127.0.0.1) or a host name",
    "rtu": "check the device name and the baud rate",
}
_NO_ANSWER = {
    "tcp": "no answer: check the unit id and that the port is the controller's Modbus port",
    "rtu": "no answer: check the unit id, the baud rate and parity, and the wiring",
}
_GARBLED = {
    "tcp": "a garbled reply: check that the port is the controller's Modbus TCP port",
    "rtu": "a garbled reply: check the baud rate and parity, and the wiring",
}
_EXCEPTION = {
    1: "the controller does not take this request",
    2: "the controller has no such element: check the element numbers",
    3: "the controller refused the value: check its range",
    4: "the controller failed to carry it out: check its state",
    6: "the controller is busy: try again",
}


def hint(code, err, link):
    """The line for result code `code` with errno `err` on a link of kind
    `link` ("tcp" or "rtu"), or None."""
    if code == _header.RC_ERR_COMM_OPEN:
        if err == _errno.EINVAL:
            return _OPEN_EINVAL.get(link)
        return _OPEN.get(err)
    if code != _header.RC_ERR_COMM_IO:
        return None
    if err == _errno.ETIMEDOUT:
        return _NO_ANSWER.get(link)
    if err in _LOST:
        return "the controller closed the link (a restart?): the next call connects again"
    if err == _errno.ECONNREFUSED:
        return "the controller no longer listens: check that it (or tq_sim) runs"
    if err in (_errno.EIO, _errno.ENOENT):
        return "the serial line went away: check that the adapter is plugged in"
    if err in (_EMBBADCRC, _EMBBADDATA):
        return _GARBLED.get(link)
    if err == _EMBBADSLAVE:
        return "another unit answered: check the unit id"
    return _EXCEPTION.get(err - _MODBUS_ENOBASE)
