"""Python access to libvexdrv, the Vexa smart-card reader library.

    import vexdrv
    with vexdrv.Reader("usb") as reader:        # or "COM1", "/dev/ttyUSB0"
        card = reader.mifare()
        uid = card.find()
        card.authenticate(4, bytes.fromhex("FFFFFFFFFFFF"))
        block = card.read_block(4)

Every failure is a VexdrvError with the library's status; the subclasses
name the outcomes a program handles apart (NoCard, AuthenticationFailed,
PinCancelled, PinTimeout, ReaderNotFound, ReaderBusy, ReaderLost).
`vexdrv.lib()` gives the library itself with every function's C types
declared, for calls the classes do not cover.
"""

from ._lib import lib, load
from .errors import (
    AuthenticationFailed,
    IrreversibleOperation,
    NoCard,
    PinCancelled,
    PinTimeout,
    ReaderBusy,
    ReaderLost,
    ReaderNotFound,
    ReaderUnavailable,
    VexdrvError,
)
from .pinpad import PinPad
from .reader import (
    ContactCpuCard,
    ContactlessCpuCard,
    MifareCard,
    Reader,
    Sle4428Card,
    Sle4442Card,
)

__all__ = [
    "AuthenticationFailed",
    "ContactCpuCard",
    "ContactlessCpuCard",
    "IrreversibleOperation",
    "MifareCard",
    "NoCard",
    "PinCancelled",
    "PinPad",
    "PinTimeout",
    "Reader",
    "ReaderBusy",
    "ReaderLost",
    "ReaderNotFound",
    "ReaderUnavailable",
    "Sle4428Card",
    "Sle4442Card",
    "VexdrvError",
    "lib",
    "load",
]
__version__ = "1.0.0"
