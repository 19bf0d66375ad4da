"""A Pythonic face over libvexdrv: a reader as a context manager, one object
per card family, bytes in and out, failures as VexdrvError."""

import ctypes
import re

from . import _lib

# Serial port number a device path is bound to (the library's last one).
_PATH_PORT = 31


class VexdrvError(Exception):
    """A call that did not succeed: `status` (the library's ReaderStatus),
    `name` (RS_... or READER_STATUS), `text`, and `os_reason` when the library
    says why the system refused (None otherwise)."""

    def __init__(self, status, name, text, os_reason=None, call=None):
        self.status = status
        self.name = name
        self.text = text
        self.os_reason = os_reason
        self.call = call
        message = f"{call + ': ' if call else ''}{name} ({status}): {text}"
        if os_reason:
            message += f" ({os_reason})"
        super().__init__(message)

    @classmethod
    def from_status(cls, status, call=None, library=None):
        library = library or _lib.lib()
        name = library.vexdrv_status_name(status).decode("utf-8", "replace")
        text = library.vexdrv_status_text(status).decode("utf-8", "replace")
        if name == "READER_STATUS":
            text += f" (status word {(-status) & 0xFFFF:04X})"
        return cls(status, name, text, _os_reason(library), call)


class ReaderNotFound(VexdrvError):
    """open_device found no reader (it returned 0)."""


def _os_reason(library):
    if not hasattr(library, "vexdrv_last_error"):
        return None
    reason = library.vexdrv_last_error()
    return reason.decode("utf-8", "replace") if reason else None


def _out(size):
    return (ctypes.c_uint8 * size)()


def _in(data):
    data = bytes(data)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")


def _port_number(port):
    """(number, path to bind or None) for "usb", "COMn" or a device path."""
    if isinstance(port, int):
        return port, None
    text = str(port).strip()
    if text.lower() == "usb":
        return 0, None
    match = re.fullmatch(r"(?i)com(\d+)", text)
    if match:
        number = int(match.group(1)) - 1
        if not 0 <= number <= 31:
            raise ValueError(f"{port}: COM1 to COM32 only")
        return number, None
    if text.startswith("/"):
        return _PATH_PORT, text
    raise ValueError(f"{port!r}: expected 'usb', 'COMn' or a device path such as /dev/ttyUSB0")


class Reader:
    """One open reader. `port`: "usb", "COM1".."COM32" (COMn is serial port
    n-1, /dev/ttyS<n-1>) or a device path. As with open_device, a USB reader
    is always tried first; the port is used when there is none."""

    def __init__(self, port="usb", baud=115200, library=None):
        self.port = port
        self.baud = baud
        self.handle = 0
        self._lib = library
        self._bound = None

    # -- life cycle ---------------------------------------------------------
    def open(self):
        if self.handle > 1:
            return self
        lib = self.lib
        number, path = _port_number(self.port)
        if path is not None:
            self._check(lib.vexdrv_bind_serial_port(number, path.encode()), "vexdrv_bind_serial_port")
            self._bound = number
        handle = lib.open_device(number, self.baud)
        if handle > 1:
            self.handle = handle
            return self
        self._unbind()
        if handle == 0:
            raise ReaderNotFound(0, "NO_READER", f"no reader answered on USB or {self.port}",
                                 _os_reason(lib), "open_device")
        raise VexdrvError.from_status(handle, "open_device", lib)

    def close(self):
        if self.handle > 1:
            handle, self.handle = self.handle, 0
            self.lib.close_device(handle)
        self._unbind()

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def lib(self):
        if self._lib is None:
            self._lib = _lib.lib()
        return self._lib

    def _unbind(self):
        if self._bound is not None:
            self.lib.vexdrv_bind_serial_port(self._bound, None)
            self._bound = None

    def _check(self, status, call):
        if status != 0:
            raise VexdrvError.from_status(status, call, self.lib)

    def _call(self, name, *args):
        if self.handle <= 1:
            raise VexdrvError.from_status(-33, name, self.lib)
        self._check(getattr(self.lib, name)(self.handle, *args), name)

    # -- the reader's own commands -----------------------------------------
    def version(self):
        length, text = ctypes.c_uint8(), _out(100)
        self._call("get_version", ctypes.byref(length), text)
        return bytes(text[: length.value])

    def beep(self, duration=10, interval=10, count=1):
        self._call("dev_beep", duration, interval, count)

    def card_state(self):
        state = ctypes.c_uint8()
        self._call("dev_cardstate", ctypes.byref(state))
        return state.value

    def read_serial(self, length=20):
        data = _out(length)
        self._call("dev_readsnr", length, data)
        return bytes(data)

    def read_eeprom(self, address, length):
        data = _out(length)
        self._call("dev_readeeprom", address, length, data)
        return bytes(data)

    def write_eeprom(self, address, data):
        self._call("dev_writeeeprom", address, len(data), _in(data))

    # -- cards ---------------------------------------------------------------
    def mifare(self):
        return MifareCard(self)

    def cpu_card(self, slot=0):
        return ContactCpuCard(self, slot)

    def contactless_cpu_card(self):
        return ContactlessCpuCard(self)

    def sle4442(self):
        return Sle4442Card(self)

    def sle4428(self):
        return Sle4428Card(self)


class MifareCard:
    """Mifare Classic in the field: find, authenticate a sector, then blocks
    of 16 bytes and value blocks."""

    KEY_A, KEY_B = 0, 1

    def __init__(self, reader):
        self.reader = reader

    def find(self, mode=0):
        """The card's UID (4 bytes); mode 0 finds idle cards, others halted ones too."""
        snr = _out(100)
        self.reader._call("rf_card", mode, snr)
        return bytes(snr[:4])

    def authenticate(self, block, key, key_type=KEY_A):
        if len(key) != 6:
            raise ValueError("a Mifare key is 6 bytes")
        self.reader._call("rf_authentication_key", key_type, block, _in(key))

    def read_block(self, block):
        data = _out(16)
        self.reader._call("rf_read", block, data)
        return bytes(data)

    def write_block(self, block, data):
        if len(data) != 16:
            raise ValueError("a block is 16 bytes")
        self.reader._call("rf_write", block, _in(data))

    def init_value(self, block, value):
        self.reader._call("rf_initval", block, value)

    def read_value(self, block):
        value = ctypes.c_uint32()
        self.reader._call("rf_readval", block, ctypes.byref(value))
        return value.value

    def increment(self, block, amount):
        self.reader._call("rf_increment", block, amount)

    def decrement(self, block, amount):
        self.reader._call("rf_decrement", block, amount)

    def transfer(self, block):
        self.reader._call("rf_transfer", block)

    def restore(self, block):
        self.reader._call("rf_restore", block)

    def halt(self):
        self.reader._call("rf_halt")


class ContactCpuCard:
    """A CPU card with contacts: slot 0 the user slot, 1-4 the SAM sockets."""

    def __init__(self, reader, slot=0):
        self.reader = reader
        self.slot = slot

    def power_on(self):
        """The answer to reset."""
        atr, length = _out(100), ctypes.c_uint8()
        self.reader._call("ICC_PowerOn", self.slot, atr, ctypes.byref(length))
        return bytes(atr[: length.value])

    def reset(self):
        atr, length = _out(100), ctypes.c_uint8()
        self.reader._call("ICC_Reset", self.slot, atr, ctypes.byref(length))
        return bytes(atr[: length.value])

    def transmit(self, apdu):
        """Sends a command APDU; the response with its status word."""
        if not 1 <= len(apdu) <= 997:
            raise ValueError("a command is 1 to 997 bytes")
        resp, length = _out(1000), ctypes.c_uint16()
        self.reader._call("ICC_CommandExchange", self.slot, _in(apdu), len(apdu), resp, ctypes.byref(length))
        return bytes(resp[: length.value])

    def power_off(self):
        self.reader._call("ICC_PowerOff", self.slot)


class ContactlessCpuCard:
    """A contactless CPU card: open (activate), APDUs, close."""

    def __init__(self, reader):
        self.reader = reader
        self.uid = b""
        self.ats = b""

    def open(self, mode=0):
        """Activates the card; (uid, ats)."""
        uid, ats, length = ctypes.create_string_buffer(195), ctypes.create_string_buffer(195), ctypes.c_uint8()
        self.reader._call("OpenCard_hex", mode, uid, ats, ctypes.byref(length))
        # The hex form gives the UID's length, which the binary form does not.
        self.uid = bytes.fromhex(uid.value.decode("ascii"))
        self.ats = bytes.fromhex(ats.value.decode("ascii"))
        return self.uid, self.ats

    def transmit(self, apdu):
        if not 1 <= len(apdu) <= 297:
            raise ValueError("a command is 1 to 297 bytes")
        resp, length = _out(300), ctypes.c_uint16()
        self.reader._call("ExchangePro", _in(apdu), len(apdu), resp, ctypes.byref(length))
        return bytes(resp[: length.value])

    def close(self):
        self.reader._call("CloseCard")

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class _MemoryCard:
    _size = 0
    _code_length = 0
    _prefix = ""

    def __init__(self, reader):
        self.reader = reader

    def _probe(self, name):
        answer = ctypes.c_uint8(0xFF)
        self.reader._call(name, ctypes.byref(answer))
        return answer.value == 0

    def read(self, address, length):
        if length < 1 or address < 0 or address + length > self._size:
            raise ValueError(f"the card has {self._size} bytes")
        data = _out(length)
        self.reader._call(self._prefix + "_read", address, length, data)
        return bytes(data)

    def verify(self, code):
        """Presents the security code; a wrong one costs one attempt."""
        if len(code) != self._code_length:
            raise ValueError(f"the code is {self._code_length} bytes")
        self.reader._call(self._prefix + "_pwd_check", _in(code))

    def write(self, address, data):
        if not data or address < 0 or address + len(data) > self._size:
            raise ValueError(f"the card has {self._size} bytes")
        self.reader._call(self._prefix + "_write", address, len(data), _in(data))

    def change_code(self, code):
        if len(code) != self._code_length:
            raise ValueError(f"the code is {self._code_length} bytes")
        self.reader._call(self._prefix + "_pwd_modify", _in(code))


class Sle4442Card(_MemoryCard):
    """SLE4442 in the user slot: 256 bytes, a 3-byte code."""

    _size, _code_length, _prefix = 256, 3, "sle4442"

    def present(self):
        return self._probe("sle4442_is42")


class Sle4428Card(_MemoryCard):
    """SLE4428 in the user slot: 1024 bytes, a 2-byte code."""

    _size, _code_length, _prefix = 1024, 2, "sle4428"

    def present(self):
        return self._probe("sle4428_is28")
