"""Python access to libvexdrv, the Vexa smart-card reader library.

    import vexdrv
    with vexdrv.Reader("usb") as reader:        # or "COM1", "/dev/ttyUSB0"
        card = reader.mifare()
        uid = card.find()
        card.authenticate(4, bytes.fromhex("FFFFFFFFFFFF"))
        block = card.read_block(4)

`vexdrv.lib()` gives the library itself with every function's C types
declared, for calls the classes do not cover.
"""

from ._lib import lib, load
from .reader import (
    ContactCpuCard,
    ContactlessCpuCard,
    IrreversibleOperation,
    MifareCard,
    Reader,
    ReaderNotFound,
    Sle4428Card,
    Sle4442Card,
    VexdrvError,
)

__all__ = [
    "ContactCpuCard",
    "ContactlessCpuCard",
    "IrreversibleOperation",
    "MifareCard",
    "Reader",
    "ReaderNotFound",
    "Sle4428Card",
    "Sle4442Card",
    "VexdrvError",
    "lib",
    "load",
]
__version__ = "1.0.0"
