"""The PIN pad: a member's PIN in plain or as an encrypted PIN block.

The library wants its calls in an order nothing checks for the caller: the
keypad kind, the pad's time-out (without it every PIN reading fails with
RS_PIN_TIMEOUT_NOT_SET), the PIN length (else RS_PIN_LENGTH_NOT_SET), the
keys, the active keys, then the reading. PinPad makes those calls itself
before every reading, so a reading works whatever was called before, also
after the reader was opened again (which ends the time-out's longer link
wait)."""

import ctypes
from typing import Union

from .reader import Reader, _number, _out


class PinPad:
    """The PIN pad of an open reader.

    `keypad`: SEPARATE (the pad plugged into the reader) or BUILT_IN (the
    reader's own keypad). `timeout`: seconds the pad waits for the member to
    finish (6-255; the link waits one second more). `length`: the most digits
    the pad takes (1-14). Keys are bytes: 8 for DES, 16 for two-key triple
    DES. A member who cancels raises PinCancelled; nobody typing before the
    time-out raises PinTimeout; the pad's other refusals (an empty key slot,
    a detached pad) are VexdrvErrors with the pad's status word.

        pad = reader.pinpad(timeout=20, length=6)
        pad.load_main_key(0, bytes(8))
        pad.load_work_key(0, 0, bytes.fromhex("0123456789ABCDEF"))
        pad.use_keys(0, 0)
        pin = pad.read_pin()                          # "123456"
        block = pad.read_pin_block("123456789012")     # 8 bytes
    """

    BUILT_IN, SEPARATE = 0, 1
    ENTER, AGAIN = 1, 2  # the pad's prompt: "enter the PIN", "enter it again"

    def __init__(self, reader: Reader, keypad: int = SEPARATE, timeout: int = 20, length: int = 6):
        self.reader = reader
        if keypad not in (self.BUILT_IN, self.SEPARATE):
            raise ValueError("keypad is PinPad.SEPARATE or PinPad.BUILT_IN")
        self.keypad = keypad
        self.timeout = _number(timeout, 6, 255, "timeout")
        self.length = _number(length, 1, 14, "length")

    # -- keys -----------------------------------------------------------------
    @staticmethod
    def _key(key: bytes) -> tuple:
        """(algorithm, hex text) of an 8-byte DES or 16-byte triple-DES key."""
        if len(key) not in (8, 16):
            raise ValueError("a key is 8 bytes (DES) or 16 bytes (triple DES)")
        return (0 if len(key) == 8 else 1), bytes(key).hex().upper().encode()

    def load_main_key(self, number: int, key: bytes) -> None:
        """Loads main key `number` (0-15) into the pad."""
        algorithm, text = self._key(key)
        self.reader._call("zq_kb_downloadmainkey", algorithm, _number(number, 0, 15, "main key"), text,
                          operation=f"loading main key {number}")

    def load_work_key(self, main: int, work: int, key: bytes, plain: bool = False) -> None:
        """Loads work key `work` (0-15) under main key `main`: `key` as the
        pad receives it, encrypted under the main key, or with `plain` as it
        is."""
        algorithm, text = self._key(key)
        call = "zq_kb_downloaduserkey_nb" if plain else "zq_kb_downloaduserkey"
        self.reader._call(call, algorithm, _number(main, 0, 15, "main key"), _number(work, 0, 15, "work key"),
                          text, operation=f"loading work key {work} under main key {main}")

    def use_keys(self, main: int = 0, work: int = 0) -> None:
        """Makes main key `main` and work key `work` (0-15) the ones the PIN
        block is made with (read_pin_block)."""
        self.reader._call("zq_kb_activekey", _number(main, 0, 15, "main key"), _number(work, 0, 15, "work key"))

    # -- readings ---------------------------------------------------------------
    def _prepare(self, prompt: int) -> int:
        if prompt not in (self.ENTER, self.AGAIN):
            raise ValueError("prompt is PinPad.ENTER or PinPad.AGAIN")
        self.reader.lib.set_kb_type(self.keypad)
        self.reader._call("zq_kb_settimeout", self.timeout)
        self.reader._call("zq_kb_setpasslen", self.length)
        return prompt

    def read_pin(self, prompt: int = ENTER) -> str:
        """The digits the member typed, as text; waits until they are done."""
        self._prepare(prompt)
        pin = _out(16)  # the library's PIN area; the reply carries no terminator
        self.reader._call("zq_kb_getpin", prompt, pin)
        return bytes(pin).split(b"\0", 1)[0].decode("ascii", "replace")

    def read_pin_block(self, card_number: Union[str, bytes], prompt: int = ENTER) -> bytes:
        """The PIN the member typed as an encrypted PIN block, made with the
        work key of use_keys() and `card_number` (12 digits as text, or the
        6 bytes they give)."""
        if isinstance(card_number, (bytes, bytearray)):
            if len(card_number) != 6:
                raise ValueError("the card number is 6 bytes (12 digits)")
            text = bytes(card_number).hex().upper()
        else:
            text = str(card_number)
            if len(text) != 12 or any(c not in "0123456789abcdefABCDEF" for c in text):
                raise ValueError("the card number is 12 hex digits")
        self._prepare(prompt)
        block = ctypes.create_string_buffer(65)
        self.reader._call("zq_kb_getenpin", prompt, text.encode(), block)
        return bytes.fromhex(block.value.decode("ascii"))

    def read_pin_block_with_key(self, work: int, prompt: int = ENTER) -> bytes:
        """The PIN as an encrypted PIN block made with work key `work` (0-15)
        and no card number."""
        _number(work, 0, 15, "work key")
        self._prepare(prompt)
        block = ctypes.create_string_buffer(65)
        self.reader._call("zq_kb_getenpin_nb", prompt, work, block)
        return bytes.fromhex(block.value.decode("ascii"))
