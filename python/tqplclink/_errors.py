"""The exception a failing library call raises."""

from . import _header


def result_name(code):
    """The header's name of a result code ("RC_ERR_COMM_IO"); None for a
    code the header does not list."""
    entry = _header.RESULTS.get(code)
    return entry[0] if entry else None


def result_text(code):
    """The header's text of a result code, as TQ_ResultText gives it."""
    entry = _header.RESULTS.get(code)
    return entry[1] if entry else _header.UNKNOWN_RESULT_TEXT


class Error(Exception):
    """A library call returned a result code other than RC_OK.

    .code is the number (1006), .name the header's name ("RC_ERR_COMM_IO"),
    .text the header's text ("Modbus transaction failed"), .call what was
    being done ("read D100..D103") or None."""

    def __init__(self, code, call=None):
        self.code = code
        self.name = result_name(code)
        self.text = result_text(code)
        self.call = call
        message = "%s (%d): %s" % (self.name or "result code", code, self.text)
        super().__init__("%s: %s" % (call, message) if call else message)
