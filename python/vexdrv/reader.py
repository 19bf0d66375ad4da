"""A Pythonic face over libvexdrv: a reader as a context manager, one object
per card family, bytes in and out, failures as VexdrvError. Operations that
cannot be undone (a sector trailer that would lock its sector, the last
attempt of a memory card's code) raise IrreversibleOperation unless asked
for with force=True."""

import ctypes
import re

from . import _lib

# Serial port number a device path is bound to (the library's last one).
_PATH_PORT = 31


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
}


class VexdrvError(Exception):
    """A call that did not succeed, named as vexctl names it: "the reader
    refused the authentication of block 4 with key A (status 0104)" for the
    reader's own status words (which it documents only as nonzero), "reading
    the value of block 4 failed: argument out of range (RS_BAD_ARGUMENT)" for
    the library's statuses.

    Attributes: `status` (the library's ReaderStatus), `name` (RS_... or
    READER_STATUS), `text` (the library's description), `reader_status` (the
    reader's status word, or None), `call` (the library function),
    `operation` (what was being done, in words), `os_reason` (why the system
    refused, when the library says; None otherwise)."""

    def __init__(self, status, name, text, os_reason=None, call=None, operation=None, detail=None):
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
    def from_status(cls, status, call=None, library=None, operation=None, detail=None):
        """The error for `status`, returned by `call` while doing `operation`."""
        library = library or _lib.lib()
        name = library.vexdrv_status_name(status).decode("utf-8", "replace")
        text = library.vexdrv_status_text(status).decode("utf-8", "replace")
        return cls(status, name, text, _os_reason(library), call, operation, detail)


class ReaderNotFound(VexdrvError):
    """open_device found no reader (it returned 0)."""


class IrreversibleOperation(Exception):
    """Refused before anything was sent: the operation could not be undone
    (a trailer that would lock its sector for good, the last attempt of a
    card's code). The message says what would happen; force=True does it."""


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
        """Opens the reader (a USB reader first, then the port); returns self.
        Raises ReaderNotFound when none answers, VexdrvError when the port
        cannot be opened."""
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
        """Closes the reader; closing a closed reader does nothing."""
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
        """The library this reader calls (vexdrv.lib() unless one was given)."""
        if self._lib is None:
            self._lib = _lib.lib()
        return self._lib

    def _unbind(self):
        if self._bound is not None:
            self.lib.vexdrv_bind_serial_port(self._bound, None)
            self._bound = None

    def _check(self, status, call, operation=None, detail=None):
        if status != 0:
            raise VexdrvError.from_status(status, call, self.lib, operation, detail)

    def _call(self, name, *args, operation=None):
        if self.handle <= 1:
            raise VexdrvError.from_status(-33, name, self.lib, operation)
        self._check(getattr(self.lib, name)(self.handle, *args), name, operation)

    def _status(self, name, *args):
        """The status of one call, without raising."""
        if self.handle <= 1:
            return -33
        return getattr(self.lib, name)(self.handle, *args)

    # -- the reader's own commands -----------------------------------------
    def version(self):
        """The reader's version text, as bytes."""
        length, text = ctypes.c_uint8(), _out(100)
        self._call("get_version", ctypes.byref(length), text)
        return bytes(text[: length.value])

    def beep(self, duration=10, interval=10, count=1):
        """Sounds the buzzer `count` times (times in the reader's units)."""
        self._call("dev_beep", duration, interval, count)

    def card_state(self):
        """The contact slot's state byte: 1 empty, 0 a card not powered, else powered."""
        state = ctypes.c_uint8()
        self._call("dev_cardstate", ctypes.byref(state))
        return state.value

    def read_serial(self, length=20):
        """The reader's serial number, `length` bytes (1-20)."""
        data = _out(length)
        self._call("dev_readsnr", length, data)
        return bytes(data)

    def read_eeprom(self, address, length):
        """`length` bytes of the reader's EEPROM from `address`."""
        data = _out(length)
        self._call("dev_readeeprom", address, length, data,
                   operation=f"reading the EEPROM at address {address}")
        return bytes(data)

    def write_eeprom(self, address, data):
        """Writes `data` into the reader's EEPROM from `address`."""
        self._call("dev_writeeeprom", address, len(data), _in(data),
                   operation=f"writing the EEPROM at address {address}")

    # -- cards ---------------------------------------------------------------
    def mifare(self):
        """The Mifare Classic card in the field (MifareCard)."""
        return MifareCard(self)

    def cpu_card(self, slot=0):
        """The contact CPU card in `slot`: 0 the user slot, 1-4 the SAM sockets."""
        return ContactCpuCard(self, slot)

    def contactless_cpu_card(self):
        """The contactless CPU card in the field (ContactlessCpuCard)."""
        return ContactlessCpuCard(self)

    def sle4442(self):
        """The SLE4442 card in the user slot (Sle4442Card)."""
        return Sle4442Card(self)

    def sle4428(self):
        """The SLE4428 card in the user slot (Sle4428Card)."""
        return Sle4428Card(self)


def sector_of_block(block):
    """The Mifare Classic sector holding `block`: 4 blocks each in sectors
    0-31, 16 in sectors 32-39 (4K cards)."""
    return block // 4 if block < 128 else 32 + (block - 128) // 16


def is_trailer_block(block):
    """True for the last block of a sector: its keys and access bits."""
    return block % 4 == 3 if block < 128 else (block - 128) % 16 == 15


def trailer_risk(trailer, sector):
    """What writing `trailer` (16 bytes) would do to `sector` for good, in
    words, or None when the sector stays changeable. Access bits that do not
    match their inverted copies block the sector; trailer conditions other
    than 001, 011 and 101 let no key write the access bits again."""
    b6, b7, b8 = trailer[6], trailer[7], trailer[8]
    c1, c2, c3 = b7 >> 4, b8 & 0x0F, b8 >> 4
    shown = f"{b6:02X} {b7:02X} {b8:02X}"
    if (~b6 & 0x0F) != c1 or (~b6 >> 4 & 0x0F) != c2 or (~b7 & 0x0F) != c3:
        return (f"its access bits (bytes 6-8: {shown}) do not match their inverted copies, "
                f"and the card would block sector {sector} for good")
    bits = f"{c1 >> 3 & 1}{c2 >> 3 & 1}{c3 >> 3 & 1}"
    if bits not in ("001", "011", "101"):
        return (f"its access bits (bytes 6-8: {shown}) give the trailer the conditions {bits}, under which "
                f"no key may write the access bits again: sector {sector}'s access conditions would be "
                f"fixed for good")
    return None


class MifareCard:
    """Mifare Classic in the field: find, authenticate a sector, then blocks
    of 16 bytes and value blocks. A failed command leaves the card unselected:
    find() it again before the next try."""

    KEY_A, KEY_B = 0, 1

    def __init__(self, reader):
        self.reader = reader

    def find(self, mode=0):
        """The card's UID (4 bytes); mode 0 finds idle cards, others halted ones too."""
        snr = _out(100)
        self.reader._call("rf_card", mode, snr)
        return bytes(snr[:4])

    def authenticate(self, block, key, key_type=KEY_A):
        """Opens the sector of `block` with the 6-byte `key` (KEY_A or KEY_B)."""
        if len(key) != 6:
            raise ValueError("a Mifare key is 6 bytes")
        which = "B" if key_type == self.KEY_B else "A"
        self.reader._call("rf_authentication_key", key_type, block, _in(key),
                          operation=f"the authentication of block {block} with key {which}")

    def read_block(self, block):
        """The 16 bytes of `block`."""
        data = _out(16)
        self.reader._call("rf_read", block, data, operation=f"reading block {block}")
        return bytes(data)

    def write_block(self, block, data, force=False):
        """Writes 16 bytes into `block`. A sector trailer whose access bits
        would block the sector or fix its access conditions for good raises
        IrreversibleOperation, nothing sent, unless `force`."""
        if len(data) != 16:
            raise ValueError("a block is 16 bytes")
        if is_trailer_block(block) and not force:
            sector = sector_of_block(block)
            risk = trailer_risk(bytes(data), sector)
            if risk:
                raise IrreversibleOperation(f"block {block} is the trailer of sector {sector} and {risk}; "
                                            "nothing was written (force=True writes it anyway)")
        self.reader._call("rf_write", block, _in(data), operation=f"writing block {block}")

    def init_value(self, block, value):
        """Makes `block` a value block holding `value` (unsigned 32-bit)."""
        self.reader._call("rf_initval", block, value, operation=f"making block {block} a value block")

    def read_value(self, block):
        """The value of value block `block`; a block holding no value raises
        VexdrvError (RS_BAD_ARGUMENT) saying so."""
        value = ctypes.c_uint32()
        status = self.reader._status("rf_readval", block, ctypes.byref(value))
        detail = f"block {block} is not a value block" if status == -19 else None
        self.reader._check(status, "rf_readval", f"reading the value of block {block}", detail)
        return value.value

    def increment(self, block, amount):
        """Adds `amount` to the value of `block` (the result is written back)."""
        self.reader._call("rf_increment", block, amount, operation=f"the increment of block {block}")

    def decrement(self, block, amount):
        """Subtracts `amount` from the value of `block` (written back)."""
        self.reader._call("rf_decrement", block, amount, operation=f"the decrement of block {block}")

    def transfer(self, block):
        """Writes the card's value register into `block`."""
        self.reader._call("rf_transfer", block, operation=f"the transfer into block {block}")

    def restore(self, block):
        """Loads the value of `block` into the card's value register."""
        self.reader._call("rf_restore", block, operation=f"loading the value of block {block}")

    def halt(self):
        """Puts the card to sleep: only a wake-up (find(mode=1)) finds it again."""
        self.reader._call("rf_halt")


class ContactCpuCard:
    """A CPU card with contacts: slot 0 the user slot, 1-4 the SAM sockets."""

    def __init__(self, reader, slot=0):
        self.reader = reader
        self.slot = slot

    def power_on(self):
        """Powers the card up; its answer to reset."""
        atr, length = _out(100), ctypes.c_uint8()
        self.reader._call("ICC_PowerOn", self.slot, atr, ctypes.byref(length),
                          operation=f"powering up the card in slot {self.slot}")
        return bytes(atr[: length.value])

    def reset(self):
        """Resets the card; its answer to reset."""
        atr, length = _out(100), ctypes.c_uint8()
        self.reader._call("ICC_Reset", self.slot, atr, ctypes.byref(length),
                          operation=f"resetting the card in slot {self.slot}")
        return bytes(atr[: length.value])

    def transmit(self, apdu):
        """Sends a command APDU; the response with its status word."""
        if not 1 <= len(apdu) <= 997:
            raise ValueError("a command is 1 to 997 bytes")
        resp, length = _out(1000), ctypes.c_uint16()
        self.reader._call("ICC_CommandExchange", self.slot, _in(apdu), len(apdu), resp, ctypes.byref(length))
        return bytes(resp[: length.value])

    def power_off(self):
        """Powers the card down."""
        self.reader._call("ICC_PowerOff", self.slot)


class ContactlessCpuCard:
    """A contactless CPU card: open (activate), APDUs, close; also a context
    manager that opens and closes it."""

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
        """Sends a command APDU; the response with its status word."""
        if not 1 <= len(apdu) <= 297:
            raise ValueError("a command is 1 to 297 bytes")
        resp, length = _out(300), ctypes.c_uint16()
        self.reader._call("ExchangePro", _in(apdu), len(apdu), resp, ctypes.byref(length))
        return bytes(resp[: length.value])

    def close(self):
        """Ends the session with the card (the field is reset)."""
        self.reader._call("CloseCard")

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class _MemoryCard:
    """What the SLE4442 and SLE4428 share: read, write, and a security code
    presented only after its error counter was read."""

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
        """`length` bytes from `address`."""
        if length < 1 or address < 0 or address + length > self._size:
            raise ValueError(f"the card has {self._size} bytes")
        data = _out(length)
        self.reader._call(self._prefix + "_read", address, length, data,
                          operation=f"reading {length} bytes from address {address}")
        return bytes(data)

    def attempts_left(self):
        """How many wrong codes the card still takes before it locks for good."""
        raise NotImplementedError

    def verify(self, code, force=False):
        """Presents the security code. The error counter is read first: a card
        with no attempt left raises IrreversibleOperation (it is locked), and
        so does the last attempt, which a wrong code turns into a card locked
        for good, unless `force`. A wrong code raises VexdrvError saying how
        many attempts are left (also its `attempts_left`)."""
        if len(code) != self._code_length:
            raise ValueError(f"the code is {self._code_length} bytes")
        left = self.attempts_left()
        name = type(self).__name__.replace("Card", "").upper()
        if left == 0:
            raise IrreversibleOperation(f"the {name}'s error counter is used up: "
                                        "the card is locked for good and takes no code")
        if left == 1 and not force:
            raise IrreversibleOperation(f"the {name} has one attempt left: a wrong code would lock it for good; "
                                        "nothing was presented (force=True presents the code)")
        status = self.reader._status(self._prefix + "_pwd_check", _in(code))
        if status != 0:
            try:
                after = self.attempts_left()
            except VexdrvError:
                after = None
            detail = None
            if after is not None:
                detail = ("no attempt left, the card is locked for good" if after == 0
                          else f"{after} attempt{'s' if after != 1 else ''} left")
            error = VexdrvError.from_status(status, self._prefix + "_pwd_check", self.reader.lib, "the code", detail)
            error.attempts_left = after
            raise error

    def write(self, address, data):
        """Writes `data` from `address` (after verify() in this power-up)."""
        if not data or address < 0 or address + len(data) > self._size:
            raise ValueError(f"the card has {self._size} bytes")
        self.reader._call(self._prefix + "_write", address, len(data), _in(data),
                          operation=f"writing {len(data)} bytes at address {address}")

    def change_code(self, code):
        """Sets a new security code (after verify())."""
        if len(code) != self._code_length:
            raise ValueError(f"the code is {self._code_length} bytes")
        self.reader._call(self._prefix + "_pwd_modify", _in(code))


class Sle4442Card(_MemoryCard):
    """SLE4442 in the user slot: 256 bytes, a 3-byte code, 3 attempts."""

    _size, _code_length, _prefix = 256, 3, "sle4442"

    def present(self):
        """True when the card in the user slot is an SLE4442."""
        return self._probe("sle4442_is42")

    def attempts_left(self):
        """The attempts left, as the reader counts them."""
        data = _out(100)
        self.reader._call("sle4442_errcount_read", data)
        return data[0]


class Sle4428Card(_MemoryCard):
    """SLE4428 in the user slot: 1024 bytes, a 2-byte code, 8 attempts."""

    _size, _code_length, _prefix = 1024, 2, "sle4428"

    def present(self):
        """True when the card in the user slot is an SLE4428."""
        return self._probe("sle4428_is28")

    def attempts_left(self):
        """The attempts left: the set bits of the error counter at address 1021."""
        data = _out(1)
        self.reader._call("sle4428_read", 1021, 1, data, operation="reading the error counter")
        return bin(data[0]).count("1")
