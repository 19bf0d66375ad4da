"""Failures of libvexdrv calls as exceptions: VexdrvError with the status,
and one subclass per outcome a program handles differently (no card, a key
or code refused, a PIN entry cancelled or timed out, the reader not found,
busy or lost). IrreversibleOperation is the package's own refusal of what
cannot be undone."""

from typing import Optional

from . import _lib

# What each library call does, in plain words, for the failure messages.
_OPERATIONS = {
    "open_device": "opening the reader",
    "vexdrv_bind_serial_port": "binding the serial port to the path",
    "get_version": "reading the version",
    "dev_beep": "sounding the buzzer",
    "dev_cardstate": "reading the contact slot's state",
    "dev_readsnr": "reading the serial number",
    "dev_readeeprom": "reading the EEPROM",
    "dev_writeeeprom": "writing the EEPROM",
    "rf_card": "the search for a card",
    "rf_halt": "halting the card",
    "ICC_PowerOn": "powering up the card",
    "ICC_Reset": "resetting the card",
    "ICC_CommandExchange": "sending the APDU",
    "ICC_PowerOff": "powering down the card",
    "OpenCard_hex": "the activation of the contactless CPU card",
    "ExchangePro": "sending the APDU",
    "CloseCard": "closing the contactless card",
    "sle4442_is42": "identifying the card",
    "sle4428_is28": "identifying the card",
    "sle4442_read": "reading the card",
    "sle4428_read": "reading the card",
    "sle4442_write": "writing the card",
    "sle4428_write": "writing the card",
    "sle4442_pwd_check": "the code",
    "sle4428_pwd_check": "the code",
    "sle4442_pwd_modify": "changing the code",
    "sle4428_pwd_modify": "changing the code",
    "sle4442_errcount_read": "reading the error counter",
    "vexdrv_code_attempts_left": "reading the error counter",
    "zq_kb_settimeout": "setting the PIN pad's time-out",
    "zq_kb_setpasslen": "setting the PIN length",
    "zq_kb_downloadmainkey": "loading the main key",
    "zq_kb_downloaduserkey": "loading the work key",
    "zq_kb_downloaduserkey_nb": "loading the work key",
    "zq_kb_getpin": "the PIN entry",
    "zq_kb_getenpin": "the PIN entry",
    "zq_kb_getenpin_nb": "the PIN entry",
}



# Why the last call failed, as vexdrv_last_failure() reports it.
_FAIL_NO_READER, _FAIL_BUSY, _FAIL_NOT_SERIAL = 1, 3, 4


class VexdrvError(Exception):
    """A call that did not succeed, named as vexctl names it: "the reader
    refused the authentication of block 4 with key A (status 0104)" for the
    reader's own status words (which it documents only as nonzero), "reading
    the value of block 4 failed: argument out of range (RS_BAD_ARGUMENT)" for
    the library's statuses.

    Attributes: `status` (the library's ReaderStatus, never 0), `name`
    (RS_... or READER_STATUS), `text` (the library's description),
    `reader_status` (the reader's status word, or None), `call` (the library
    function), `operation` (what was being done, in words), `os_reason` (why
    the system refused, when the library says; None otherwise).

    The subclasses name the outcomes a program handles apart: NoCard,
    AuthenticationFailed, PinCancelled, PinTimeout, and under
    ReaderUnavailable: ReaderNotFound, ReaderBusy, ReaderLost."""

    def __init__(self, status: int, name: str, text: str, os_reason: Optional[str] = None,
                 call: Optional[str] = None, operation: Optional[str] = None, detail: Optional[str] = None):
        self.status = status
        self.name = name
        self.text = text
        self.os_reason = os_reason
        self.call = call
        self.operation = operation or _OPERATIONS.get(call) or (f"{call}" if call else "the call")
        self.reader_status = (-status) & 0xFFFF if name == "READER_STATUS" else None
        if self.reader_status is not None:
            message = f"the reader refused {self.operation} (status {self.reader_status:04X})"
            if detail:
                message += f": {detail}"
        else:
            message = f"{self.operation} failed: {detail or text} ({name})"
            if os_reason:
                message += f": {os_reason}"
        super().__init__(message)

    @classmethod
    def from_status(cls, status: int, call: Optional[str] = None, library=None, operation: Optional[str] = None,
                    detail: Optional[str] = None) -> "VexdrvError":
        """The error for `status`, returned by `call` while doing `operation`:
        an instance of the subclass that names its outcome (of `cls` when no
        subclass of `cls` does)."""
        library = library or _lib.lib()
        name = library.vexdrv_status_name(status).decode("utf-8", "replace")
        text = library.vexdrv_status_text(status).decode("utf-8", "replace")
        chosen = error_class(status, name == "READER_STATUS", _last_failure(library))
        if not issubclass(chosen, cls):
            chosen = cls
        return chosen(status, name, text, _os_reason(library), call, operation, detail or _HINTS.get(status))


class NoCard(VexdrvError):
    """No card where the command needs one: the field is empty (or the card
    halted), or the contact slot holds none. Reader status 0101."""


class AuthenticationFailed(VexdrvError):
    """The card refused the key (Mifare, status 0104; the card is left
    unselected: find() it again) or the security code (memory cards, status
    0107; `attempts_left` says what the counter has left)."""

    attempts_left: Optional[int] = None


class PinCancelled(VexdrvError):
    """The member pressed cancel on the PIN pad (status 0120)."""


class PinTimeout(VexdrvError):
    """Nobody finished typing before the PIN pad's time-out (status 0121)."""


class ReaderUnavailable(VexdrvError):
    """The reader cannot be reached: ReaderNotFound, ReaderBusy or ReaderLost."""


class ReaderNotFound(ReaderUnavailable):
    """No reader there: the path or port does not exist or is not a serial
    device (RS_PORT_OPEN_FAILED, RS_PORT_STATE_FAILED), or nothing answered
    on USB or the port (RS_NO_START_BYTE)."""


class ReaderBusy(ReaderUnavailable):
    """Another program holds the reader's port (RS_PORT_IN_USE)."""


class ReaderLost(ReaderUnavailable):
    """The link failed mid-way: the reader was unplugged or stopped
    answering, or its replies arrived broken (RS_USB_BAD_HANDLE,
    RS_USB_TIMEOUT, RS_SERIAL_READ_FAILED, RS_NO_START_BYTE, ...). Close the
    reader and open it again."""


class IrreversibleOperation(Exception):
    """Refused before anything was sent: the operation could not be undone
    (a trailer that would lock its sector for good, the last attempt of a
    card's code). The message says what would happen; force=True does it."""


# The reader's status words a program tells apart (the ones vexctl and the
# simulator use); every other word is a plain VexdrvError.
_READER_WORDS = {
    0x0101: NoCard,
    0x0104: AuthenticationFailed,
    0x0107: AuthenticationFailed,
    0x0120: PinCancelled,
    0x0121: PinTimeout,
}

# The library's own statuses that mean the reader is out of reach.
_LIBRARY_STATUSES = {
    -17: ReaderLost,  # RS_USB_TIMEOUT
    -18: ReaderLost,  # RS_USB_BAD_HANDLE: unplugged
    -20: ReaderBusy,  # RS_PORT_IN_USE
    -24: ReaderLost,  # RS_SERIAL_WRITE_FAILED
    -25: ReaderLost,  # RS_SERIAL_READ_FAILED
    -34: ReaderLost,  # RS_NO_START_BYTE: no reply
    -35: ReaderLost,  # RS_NO_END_BYTE
    -36: ReaderLost,  # RS_BAD_CHECKSUM
}

# Statuses whose own text leaves the caller guessing.
_HINTS = {
    -65: "the PIN length is not set: zq_kb_setpasslen must succeed first (vexdrv.PinPad does it)",
    -66: "the PIN pad's time-out is not set: zq_kb_settimeout must succeed first (vexdrv.PinPad does it)",
}


def error_class(status: int, reader_reported: bool, failure: int = 0) -> type:
    """The VexdrvError subclass for `status` (a reader status word when
    `reader_reported`), given why the system refused (`failure`, as
    vexdrv_last_failure() gives it)."""
    if reader_reported:
        return _READER_WORDS.get((-status) & 0xFFFF, VexdrvError)
    if failure == _FAIL_BUSY:
        return ReaderBusy
    if status in (-21, -22) and failure in (_FAIL_NO_READER, _FAIL_NOT_SERIAL):
        return ReaderNotFound
    return _LIBRARY_STATUSES.get(status, VexdrvError)


def _last_failure(library) -> int:
    return library.vexdrv_last_failure() if hasattr(library, "vexdrv_last_failure") else 0


def _os_reason(library) -> Optional[str]:
    if not hasattr(library, "vexdrv_last_error"):
        return None
    reason = library.vexdrv_last_error()
    return reason.decode("utf-8", "replace") if reason else None
