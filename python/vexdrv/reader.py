"""A Pythonic face over libvexdrv: a reader as a context manager, one object
per card family, bytes in and out, failures as VexdrvError. Operations that
cannot be undone (a sector trailer that would lock its sector, the last
attempt of a memory card's code) raise IrreversibleOperation unless asked
for with force=True."""

import ctypes
import re
from typing import Optional, Tuple, Union

from . import _lib
from .errors import IrreversibleOperation, ReaderNotFound, VexdrvError

# Serial port number a device path is bound to (the library's last one).
_PATH_PORT = 31

# vexdrv_code_attempt_effect's answers (VEXDRV_CODE_... of vexdrv_linux.h).
_CODE_LAST_ATTEMPT, _CODE_LOCKED = 1, 2


def _out(size):
    return (ctypes.c_uint8 * size)()


def _in(data):
    data = bytes(data)
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")


def _number(value, low, high, what):
    """`value` checked against low..high before it reaches a C parameter,
    which would cut a larger number to its low bits without a word."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} is a whole number, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} {value} is outside {low} to {high}")
    return value


def _port_number(port):
    """(number, path to bind or None) for "usb", "COMn" or a device path."""
    if isinstance(port, int):
        return port, None
    text = str(port).strip()
    if text.lower() == "usb":
        return 0, None
    if re.fullmatch(r"(?i)com\d+", text):
        # The library's own reading of COMn; case folded, as vexctl does.
        number = _lib.lib().vexdrv_com_port(text.upper().encode())
        if number < 0:
            raise ValueError(f"{port}: COM1 to COM32 only")
        return number, None
    if text.startswith("/"):
        return _PATH_PORT, text
    raise ValueError(f"{port!r}: expected 'usb', 'COMn' or a device path such as /dev/ttyUSB0")


class Reader:
    """One open reader. `port`: "usb", "COM1".."COM32" (COMn is serial port
    n-1, /dev/ttyS<n-1>) or a device path. As with open_device, a USB reader
    is always tried first; the port is used when there is none."""

    def __init__(self, port: Union[str, int] = "usb", baud: int = 115200, library=None):
        self.port = port
        self.baud = baud
        self.handle = 0
        self._lib = library
        self._bound = None

    # -- life cycle ---------------------------------------------------------
    def open(self) -> "Reader":
        """Opens the reader (a USB reader first, then the port); returns self.
        Raises ReaderNotFound when the path or port does not exist or nothing
        answers, ReaderBusy when another program holds the port, VexdrvError
        for any other refusal (e.g. no permission: see its os_reason)."""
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
            # open_device's "nobody answered" carries no status: name it as the
            # library names a missing reply.
            raise ReaderNotFound.from_status(-34, "open_device", lib,
                                             detail=f"no reader answered on USB or {self.port}")
        raise VexdrvError.from_status(handle, "open_device", lib)

    def close(self) -> None:
        """Closes the reader; closing a closed reader does nothing."""
        if self.handle > 1:
            handle, self.handle = self.handle, 0
            self.lib.close_device(handle)
        self._unbind()

    def __enter__(self) -> "Reader":
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def lib(self) -> ctypes.CDLL:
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
    def version(self) -> str:
        """The reader's version text (its bytes read as GBK, the reader's
        character set; ASCII is the same in it)."""
        length, text = ctypes.c_uint8(), _out(100)
        self._call("get_version", ctypes.byref(length), text)
        return bytes(text[: length.value]).rstrip(b"\0").decode("gbk", "replace")

    def beep(self, duration: int = 10, interval: int = 10, count: int = 1) -> None:
        """Sounds the buzzer `count` times (times in the reader's units, 0-255)."""
        self._call("dev_beep", _number(duration, 0, 255, "duration"), _number(interval, 0, 255, "interval"),
                   _number(count, 0, 255, "count"))

    def card_state(self) -> int:
        """The contact slot's state byte: 1 empty, 0 a card not powered, else powered."""
        state = ctypes.c_uint8()
        self._call("dev_cardstate", ctypes.byref(state))
        return state.value

    def read_serial(self, length: int = 20) -> bytes:
        """The reader's serial number, `length` bytes (1-20)."""
        data = _out(_number(length, 1, 20, "length"))
        self._call("dev_readsnr", length, data)
        return bytes(data)

    def read_eeprom(self, address: int, length: int) -> bytes:
        """`length` bytes of the reader's EEPROM from `address`."""
        _number(address, 0, 0xFFFF, "address")
        data = _out(_number(length, 1, 0xFFFF, "length"))
        self._call("dev_readeeprom", address, length, data,
                   operation=f"reading the EEPROM at address {address}")
        return bytes(data)

    def write_eeprom(self, address: int, data: bytes) -> None:
        """Writes `data` into the reader's EEPROM from `address`."""
        _number(address, 0, 0xFFFF, "address")
        _number(len(data), 1, 0xFFFF, "the data's length")
        self._call("dev_writeeeprom", address, len(data), _in(data),
                   operation=f"writing the EEPROM at address {address}")

    # -- cards ---------------------------------------------------------------
    def mifare(self) -> "MifareCard":
        """The Mifare Classic card in the field (MifareCard)."""
        return MifareCard(self)

    def cpu_card(self, slot: int = 0) -> "ContactCpuCard":
        """The contact CPU card in `slot`: 0 the user slot, 1-4 the SAM sockets."""
        return ContactCpuCard(self, slot)

    def contactless_cpu_card(self) -> "ContactlessCpuCard":
        """The contactless CPU card in the field (ContactlessCpuCard)."""
        return ContactlessCpuCard(self)

    def sle4442(self) -> "Sle4442Card":
        """The SLE4442 card in the user slot (Sle4442Card)."""
        return Sle4442Card(self)

    def sle4428(self) -> "Sle4428Card":
        """The SLE4428 card in the user slot (Sle4428Card)."""
        return Sle4428Card(self)

    def pinpad(self, keypad: int = 1, timeout: int = 20, length: int = 6) -> "PinPad":
        """The PIN pad: the separate pad (keypad=PinPad.SEPARATE) or the
        reader's own keypad (PinPad.BUILT_IN); see PinPad."""
        from .pinpad import PinPad

        return PinPad(self, keypad, timeout, length)


def _mifare_block(block, library=None) -> int:
    """`block` when the largest card has it; ValueError otherwise, before
    anything is sent (a C byte would silently cut 260 to block 4)."""
    library = library or _lib.lib()
    if isinstance(block, bool) or not isinstance(block, int):
        raise TypeError(f"a block number is a whole number, not {type(block).__name__}")
    if not -2**31 <= block < 2**31 or library.vexdrv_mifare_sector(block) < 0:
        raise ValueError(f"block {block} is beyond the card (a Mifare Classic 4K has blocks 0 to 255)")
    return block


def sector_of_block(block: int, library=None) -> int:
    """The Mifare Classic sector holding `block`: 4 blocks each in sectors
    0-31, 16 in sectors 32-39 (4K cards)."""
    library = library or _lib.lib()
    return library.vexdrv_mifare_sector(_mifare_block(block, library))


def is_trailer_block(block: int, library=None) -> bool:
    """True for the last block of a sector: its keys and access bits."""
    library = library or _lib.lib()
    return library.vexdrv_mifare_is_trailer(_mifare_block(block, library)) == 1


def trailer_risk(trailer: bytes, sector: int, library=None) -> Optional[str]:
    """What writing `trailer` (16 bytes) would do to `sector` for good, in
    words, or None when the sector stays changeable. Access bits that do not
    match their inverted copies block the sector; trailer conditions other
    than 001, 011 and 101 let no key write the access bits again."""
    library = library or _lib.lib()
    if len(trailer) != 16:
        raise ValueError("a trailer is 16 bytes")
    text = ctypes.create_string_buffer(256)
    effect = library.vexdrv_mifare_trailer_effect(_in(trailer), sector, text, len(text))
    if effect < 0:
        raise ValueError(f"sector {sector} is beyond the card (sectors 0 to 39)")
    return text.value.decode("utf-8", "replace") if effect > 0 else None


class MifareCard:
    """Mifare Classic in the field: find, authenticate a sector, then blocks
    of 16 bytes and value blocks. A failed command leaves the card unselected:
    find() it again before the next try."""

    KEY_A, KEY_B = 0, 1

    def __init__(self, reader: Reader):
        self.reader = reader

    def _block(self, block):
        return _mifare_block(block, self.reader.lib)

    def find(self, mode: int = 0) -> bytes:
        """The card's UID (4 bytes); mode 0 finds idle cards, others halted
        ones too. NoCard when the field holds none."""
        snr = _out(100)
        self.reader._call("rf_card", _number(mode, 0, 255, "mode"), snr)
        return bytes(snr[:4])

    def authenticate(self, block: int, key: bytes, key_type: int = KEY_A) -> None:
        """Opens the sector of `block` with the 6-byte `key` (KEY_A or KEY_B).
        AuthenticationFailed when the card refuses the key."""
        self._block(block)
        if key_type not in (self.KEY_A, self.KEY_B):
            raise ValueError("key_type is KEY_A or KEY_B")
        if len(key) != 6:
            raise ValueError("a Mifare key is 6 bytes")
        which = "B" if key_type == self.KEY_B else "A"
        self.reader._call("rf_authentication_key", key_type, block, _in(key),
                          operation=f"the authentication of block {block} with key {which}")

    def read_block(self, block: int) -> bytes:
        """The 16 bytes of `block`."""
        data = _out(16)
        self._block(block)
        self.reader._call("rf_read", block, data, operation=f"reading block {block}")
        return bytes(data)

    def write_block(self, block: int, data: bytes, force: bool = False) -> None:
        """Writes 16 bytes into `block`. A sector trailer whose access bits
        would block the sector or fix its access conditions for good raises
        IrreversibleOperation, nothing sent, unless `force`."""
        self._block(block)
        if len(data) != 16:
            raise ValueError("a block is 16 bytes")
        library = self.reader.lib
        if is_trailer_block(block, library) and not force:
            sector = sector_of_block(block, library)
            risk = trailer_risk(bytes(data), sector, library)
            if risk:
                raise IrreversibleOperation(f"block {block} is the trailer of sector {sector} and {risk}; "
                                            "nothing was written (force=True writes it anyway)")
        self.reader._call("rf_write", block, _in(data), operation=f"writing block {block}")

    def init_value(self, block: int, value: int) -> None:
        """Makes `block` a value block holding `value` (unsigned 32-bit)."""
        self._block(block)
        self.reader._call("rf_initval", block, _number(value, 0, 0xFFFFFFFF, "value"), operation=f"making block {block} a value block")

    def read_value(self, block: int) -> int:
        """The value of value block `block`; a block holding no value raises
        VexdrvError (RS_BAD_ARGUMENT) saying so."""
        self._block(block)
        value = ctypes.c_uint32()
        status = self.reader._status("rf_readval", block, ctypes.byref(value))
        detail = f"block {block} is not a value block" if status == -19 else None
        self.reader._check(status, "rf_readval", f"reading the value of block {block}", detail)
        return value.value

    def increment(self, block: int, amount: int) -> None:
        """Adds `amount` to the value of `block` (the result is written back)."""
        self._block(block)
        self.reader._call("rf_increment", block, _number(amount, 0, 0xFFFFFFFF, "amount"), operation=f"the increment of block {block}")

    def decrement(self, block: int, amount: int) -> None:
        """Subtracts `amount` from the value of `block` (written back)."""
        self._block(block)
        self.reader._call("rf_decrement", block, _number(amount, 0, 0xFFFFFFFF, "amount"), operation=f"the decrement of block {block}")

    def transfer(self, block: int) -> None:
        """Writes the card's value register into `block`."""
        self._block(block)
        self.reader._call("rf_transfer", block, operation=f"the transfer into block {block}")

    def restore(self, block: int) -> None:
        """Loads the value of `block` into the card's value register."""
        self._block(block)
        self.reader._call("rf_restore", block, operation=f"loading the value of block {block}")

    def halt(self) -> None:
        """Puts the card to sleep: only a wake-up (find(mode=1)) finds it again."""
        self.reader._call("rf_halt")


class ContactCpuCard:
    """A CPU card with contacts: slot 0 the user slot, 1-4 the SAM sockets."""

    def __init__(self, reader: Reader, slot: int = 0):
        self.reader = reader
        self.slot = _number(slot, 0, 4, "slot")

    def power_on(self) -> bytes:
        """Powers the card up; its answer to reset."""
        atr, length = _out(100), ctypes.c_uint8()
        self.reader._call("ICC_PowerOn", self.slot, atr, ctypes.byref(length),
                          operation=f"powering up the card in slot {self.slot}")
        return bytes(atr[: length.value])

    def reset(self) -> bytes:
        """Resets the card; its answer to reset."""
        atr, length = _out(100), ctypes.c_uint8()
        self.reader._call("ICC_Reset", self.slot, atr, ctypes.byref(length),
                          operation=f"resetting the card in slot {self.slot}")
        return bytes(atr[: length.value])

    def transmit(self, apdu: bytes) -> bytes:
        """Sends a command APDU; the response with its status word."""
        if not 1 <= len(apdu) <= 997:
            raise ValueError("a command is 1 to 997 bytes")
        resp, length = _out(1000), ctypes.c_uint16()
        self.reader._call("ICC_CommandExchange", self.slot, _in(apdu), len(apdu), resp, ctypes.byref(length))
        return bytes(resp[: length.value])

    def power_off(self) -> None:
        """Powers the card down."""
        self.reader._call("ICC_PowerOff", self.slot)


class ContactlessCpuCard:
    """A contactless CPU card: open (activate), APDUs, close; also a context
    manager that opens and closes it."""

    def __init__(self, reader):
        self.reader = reader
        self.uid = b""
        self.ats = b""

    def open(self, mode: int = 0) -> Tuple[bytes, bytes]:
        """Activates the card; (uid, ats)."""
        _number(mode, 0, 255, "mode")
        uid, ats, length = ctypes.create_string_buffer(195), ctypes.create_string_buffer(195), ctypes.c_uint8()
        self.reader._call("OpenCard_hex", mode, uid, ats, ctypes.byref(length))
        # The hex form gives the UID's length, which the binary form does not.
        self.uid = bytes.fromhex(uid.value.decode("ascii"))
        self.ats = bytes.fromhex(ats.value.decode("ascii"))
        return self.uid, self.ats

    def transmit(self, apdu: bytes) -> bytes:
        """Sends a command APDU; the response with its status word."""
        if not 1 <= len(apdu) <= 297:
            raise ValueError("a command is 1 to 297 bytes")
        resp, length = _out(300), ctypes.c_uint16()
        self.reader._call("ExchangePro", _in(apdu), len(apdu), resp, ctypes.byref(length))
        return bytes(resp[: length.value])

    def close(self) -> None:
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
    _code_card = 0

    def __init__(self, reader):
        self.reader = reader

    def _probe(self, name):
        answer = ctypes.c_uint8(0xFF)
        self.reader._call(name, ctypes.byref(answer))
        return answer.value == 0

    def read(self, address: int, length: int) -> bytes:
        """`length` bytes from `address`."""
        _number(address, 0, self._size - 1, "address")
        _number(length, 1, self._size, "length")
        if address + length > self._size:
            raise ValueError(f"the card has {self._size} bytes")
        data = _out(length)
        self.reader._call(self._prefix + "_read", address, length, data,
                          operation=f"reading {length} bytes from address {address}")
        return bytes(data)

    def attempts_left(self) -> int:
        """How many wrong codes the card still takes before it locks for good
        (its error counter, as the library reads it for this card)."""
        left = ctypes.c_int32()
        self.reader._call("vexdrv_code_attempts_left", self._code_card, ctypes.byref(left),
                          operation="reading the error counter")
        return left.value

    def _attempt_effect(self, left, text=None):
        name = type(self).__name__.replace("Card", "").upper().encode()
        return self.reader.lib.vexdrv_code_attempt_effect(left, name, text, len(text) if text else 0)

    def verify(self, code: bytes, force: bool = False) -> None:
        """Presents the security code. The error counter is read first: a card
        with no attempt left raises IrreversibleOperation (it is locked), and
        so does the last attempt, which a wrong code turns into a card locked
        for good, unless `force`. A wrong code raises AuthenticationFailed
        saying how many attempts are left (also its `attempts_left`)."""
        if len(code) != self._code_length:
            raise ValueError(f"the code is {self._code_length} bytes")
        left = self.attempts_left()
        risk = ctypes.create_string_buffer(160)
        effect = self._attempt_effect(left, risk)
        if effect == _CODE_LOCKED:
            raise IrreversibleOperation(risk.value.decode())
        if effect == _CODE_LAST_ATTEMPT and not force:
            raise IrreversibleOperation(risk.value.decode() + "; nothing was presented (force=True presents the code)")
        status = self.reader._status(self._prefix + "_pwd_check", _in(code))
        if status != 0:
            try:
                after = self.attempts_left()
            except VexdrvError:
                after = None
            detail = None
            if after is not None:
                detail = ("no attempt left, the card is locked for good" if self._attempt_effect(after) == _CODE_LOCKED
                          else f"{after} attempt{'s' if after != 1 else ''} left")
            error = VexdrvError.from_status(status, self._prefix + "_pwd_check", self.reader.lib, "the code", detail)
            error.attempts_left = after
            raise error

    def write(self, address: int, data: bytes) -> None:
        """Writes `data` from `address` (after verify() in this power-up)."""
        _number(address, 0, self._size - 1, "address")
        if not data or address + len(data) > self._size:
            raise ValueError(f"the card has {self._size} bytes")
        self.reader._call(self._prefix + "_write", address, len(data), _in(data),
                          operation=f"writing {len(data)} bytes at address {address}")

    def change_code(self, code: bytes) -> None:
        """Sets a new security code (after verify())."""
        if len(code) != self._code_length:
            raise ValueError(f"the code is {self._code_length} bytes")
        self.reader._call(self._prefix + "_pwd_modify", _in(code))


class Sle4442Card(_MemoryCard):
    """SLE4442 in the user slot: 256 bytes, a 3-byte code, 3 attempts."""

    _size, _code_length, _prefix, _code_card = 256, 3, "sle4442", 1  # VEXDRV_CODE_CARD_SLE4442

    def present(self) -> bool:
        """True when the card in the user slot is an SLE4442."""
        return self._probe("sle4442_is42")


class Sle4428Card(_MemoryCard):
    """SLE4428 in the user slot: 1024 bytes, a 2-byte code, 8 attempts."""

    _size, _code_length, _prefix, _code_card = 1024, 2, "sle4428", 2  # VEXDRV_CODE_CARD_SLE4428

    def present(self) -> bool:
        """True when the card in the user slot is an SLE4428."""
        return self._probe("sle4428_is28")
