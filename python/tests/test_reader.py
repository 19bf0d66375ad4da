"""The Pythonic layer against vexsim on a pseudo-terminal: reader, Mifare,
contact and contactless CPU cards, SLE4442/4428, and how failures surface."""

import ctypes
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import vexdrv

VEXSIM = os.environ.get("VEXSIM", "")
TRANSPORT_KEY = bytes.fromhex("FFFFFFFFFFFF")
PATIENT_PROBE_MS = 3000


def widen_probe_window():
    """vexsim answers from another process: let its first answer take the time a
    busy machine may need to schedule it (the library's test hook; 100 ms otherwise)."""
    hook = vexdrv.lib().vexdrv_test_probe_window
    hook.argtypes = [ctypes.c_uint32]
    hook.restype = ctypes.c_uint32
    hook(PATIENT_PROBE_MS)


class Recording:
    """The library, with the name of every function called on it kept in `calls`."""

    def __init__(self, library):
        self._library = library
        self.calls = []

    def __getattr__(self, name):
        function = getattr(self._library, name)

        def call(*args):
            self.calls.append(name)
            return function(*args)

        return call

    def sent(self):
        """The calls that reach the reader (not the status look-ups)."""
        return [name for name in self.calls if not name.startswith("vexdrv_")]


class Vexsim:
    """vexsim on a pty linked at <folder>/reader, steered through its control socket."""

    def __init__(self, folder):
        self.link = Path(folder) / "reader"
        control = Path(folder) / "vexsim.ctl"
        self.output = open(Path(folder) / "vexsim.out", "wb")
        self.process = subprocess.Popen(
            [VEXSIM, "--link", str(self.link), "--socket", str(control), "--no-stdin"],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        self.sock = None
        deadline = time.monotonic() + 10
        while self.sock is None:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("vexsim did not start")
            if self.link.is_symlink() and control.exists():
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    sock.connect(str(control))
                    self.sock = sock
                except OSError:
                    sock.close()
            if self.sock is None:
                time.sleep(0.02)  # the link appears once vexsim is up; nothing to wait on
        self.sock.settimeout(10)
        self.control("status")  # an answered line: its loop runs

    def control(self, line):
        self.sock.sendall(line.encode() + b"\n")
        got = b""
        while True:
            lines = got.decode(errors="replace").split("\n")
            if len(lines) > 1:
                last = lines[-2]
                if last == "ok":
                    return "\n".join(lines[:-2])
                if last.startswith("error:"):
                    raise RuntimeError(f"vexsim: {line}: {last}")
            chunk = self.sock.recv(8192)
            if not chunk:
                raise RuntimeError("vexsim closed its control socket")
            got += chunk

    def stop(self):
        if self.sock:
            self.sock.close()
        self.process.terminate()
        self.process.wait(10)
        self.output.close()


@unittest.skipUnless(VEXSIM, "VEXSIM not set")
class WithReader(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.sim = Vexsim(folder.name)
        self.addCleanup(self.sim.stop)
        widen_probe_window()
        self.library = Recording(vexdrv.lib())
        self.reader = vexdrv.Reader(str(self.sim.link), library=self.library)
        self.reader.open()
        self.addCleanup(self.reader.close)

    def assertReaderStatus(self, raised, word):
        error = raised.exception
        self.assertIsInstance(error, vexdrv.VexdrvError)
        self.assertEqual(error.status, -word)
        self.assertEqual(error.name, "READER_STATUS")
        self.assertIn(f"{word:04X}", str(error))


class ReaderAndMifare(WithReader):
    def test_version_and_a_closed_reader(self):
        self.assertTrue(self.reader.version())
        self.reader.close()
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            self.reader.version()
        self.assertEqual((raised.exception.status, raised.exception.name), (-33, "RS_BAD_HANDLE"))

    def test_blocks_and_values(self):
        self.sim.control("place mifare1k A1B2C3D4")
        card = self.reader.mifare()
        self.assertEqual(card.find(), bytes.fromhex("A1B2C3D4"))
        card.authenticate(4, TRANSPORT_KEY)
        data = bytes(range(16))
        card.write_block(5, data)
        self.assertEqual(card.read_block(5), data)
        card.init_value(6, 1000)
        card.increment(6, 25)
        card.decrement(6, 5)
        self.assertEqual(card.read_value(6), 1020)
        card.restore(6)
        card.transfer(4)
        self.assertEqual(card.read_value(4), 1020)
        with self.assertRaises(ValueError):
            card.write_block(5, b"short")

    def test_reader_failures_carry_status_name_and_text(self):
        card = self.reader.mifare()
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.find()
        self.assertReaderStatus(raised, 0x0101)  # no card in the field
        self.sim.control("place mifare1k A1B2C3D4")
        card.find()
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.authenticate(4, bytes(6))
        self.assertReaderStatus(raised, 0x0104)  # wrong key
        self.assertEqual(raised.exception.call, "rf_authentication_key")
        self.assertTrue(raised.exception.text)


class Guards(WithReader):
    def test_trailers_that_cannot_be_undone_need_force(self):
        self.sim.control("place mifare1k A1B2C3D4")
        card = self.reader.mifare()
        transport = bytes.fromhex("000000000000FF078069FFFFFFFFFFFF")
        refused = [
            (bytes(16), "block sector 1 for good"),  # access bits against their inverted copies
            (bytes.fromhex("FFFFFFFFFFFFFF0F0069FFFFFFFFFFFF"), "fixed for good"),  # conditions 000
        ]
        for trailer, effect in refused:
            with self.subTest(trailer=trailer.hex()):
                card.find()
                card.authenticate(4, TRANSPORT_KEY)
                with self.assertRaises(vexdrv.IrreversibleOperation) as raised:
                    card.write_block(7, trailer)
                self.assertIn(effect, str(raised.exception))
                self.assertIn("nothing was written", str(raised.exception))
                self.assertEqual(card.read_block(7), transport)
        # New keys with writable access bits: no force needed.
        card.find()
        card.authenticate(8, TRANSPORT_KEY)
        card.write_block(11, bytes.fromhex("A0A1A2A3A4A5FF078069B0B1B2B3B4B5"))
        card.find()
        card.authenticate(8, bytes.fromhex("A0A1A2A3A4A5"))
        card.find()
        card.authenticate(4, TRANSPORT_KEY)
        card.write_block(7, bytes(16), force=True)
        card.find()
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.authenticate(4, TRANSPORT_KEY)
        self.assertReaderStatus(raised, 0x0104)

    def test_last_attempt_of_a_code_needs_force(self):
        self.sim.control("insert 0 sle4442")
        card = self.reader.sle4442()
        self.assertEqual(card.attempts_left(), 3)
        for left in (2, 1):
            with self.assertRaises(vexdrv.VexdrvError) as raised:
                card.verify(b"\x12\x34\x56")
            self.assertEqual(raised.exception.attempts_left, left)
            self.assertEqual(str(raised.exception),
                             f"the reader refused the code (status 0107): {left} attempt{'s' if left > 1 else ''} left")
        with self.assertRaises(vexdrv.IrreversibleOperation) as raised:
            card.verify(b"\xFF\xFF\xFF")
        self.assertIn("one attempt left", str(raised.exception))
        self.assertEqual(card.attempts_left(), 1)  # nothing was presented
        card.verify(b"\xFF\xFF\xFF", force=True)
        self.assertEqual(card.attempts_left(), 3)

    def test_sle4428_counter_read_from_its_address(self):
        self.sim.control("insert 0 sle4428")
        card = self.reader.sle4428()
        self.assertEqual(card.attempts_left(), 8)
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.verify(b"\x12\x34")
        self.assertEqual(raised.exception.attempts_left, 7)


class Messages(WithReader):
    def test_failures_in_plain_words(self):
        self.sim.control("place mifare1k A1B2C3D4")
        self.sim.control("block 4 00112233445566778899AABBCCDDEEFF")
        card = self.reader.mifare()
        card.find()
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.authenticate(4, bytes(6), card.KEY_B)
        self.assertEqual(str(raised.exception),
                         "the reader refused the authentication of block 4 with key B (status 0104)")
        self.assertEqual(raised.exception.reader_status, 0x0104)
        card.find()
        card.authenticate(4, TRANSPORT_KEY)
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.read_value(4)
        self.assertEqual(str(raised.exception), "reading the value of block 4 failed: "
                         "block 4 is not a value block (RS_BAD_ARGUMENT)")
        self.assertIsNone(raised.exception.reader_status)
        self.reader.close()
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            self.reader.version()
        self.assertEqual(str(raised.exception), "reading the version failed: invalid device handle (RS_BAD_HANDLE)")

    def test_every_public_class_and_method_has_a_docstring(self):
        for name in vexdrv.__all__:
            item = getattr(vexdrv, name)
            self.assertTrue(item.__doc__, name)
            if isinstance(item, type):
                for attribute, member in vars(item).items():
                    if callable(member) and not attribute.startswith("_"):
                        self.assertTrue(member.__doc__, f"{name}.{attribute}")


class CpuCards(WithReader):
    def test_contact_card_answers_apdus(self):
        self.sim.control("insert 0 cpu")
        card = self.reader.cpu_card(0)
        self.assertTrue(card.power_on())
        challenge = card.transmit(bytes.fromhex("0084000008"))
        self.assertEqual((len(challenge), challenge[-2:]), (10, b"\x90\x00"))
        self.assertEqual(card.transmit(bytes.fromhex("00CA000000"))[-2:], b"\x6D\x00")
        card.power_off()

    def test_contactless_card_opened_exchanged_closed(self):
        self.sim.control("place cpu-rf 11223344")
        with self.reader.contactless_cpu_card() as card:
            self.assertEqual(card.uid, bytes.fromhex("11223344"))
            self.assertEqual(card.ats, bytes.fromhex("7577810280"))
            challenge = card.transmit(bytes.fromhex("0084000004"))
            self.assertEqual((len(challenge), challenge[-2:]), (6, b"\x90\x00"))


class MemoryCards(WithReader):
    def test_sle4442_written_only_after_its_code(self):
        self.sim.control("insert 0 sle4442")
        card = self.reader.sle4442()
        self.assertTrue(card.present())
        self.assertFalse(self.reader.sle4428().present())
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.write(40, b"\xDE\xAD")
        self.assertReaderStatus(raised, 0x010D)  # not unlocked
        card.verify(b"\xFF\xFF\xFF")
        card.write(40, b"\xDE\xAD")
        self.assertEqual(card.read(40, 2), b"\xDE\xAD")
        with self.assertRaises(ValueError):
            card.read(250, 7)

    def test_sle4428_wrong_code_then_right_one(self):
        self.sim.control("insert 0 sle4428")
        card = self.reader.sle4428()
        self.assertTrue(card.present())
        with self.assertRaises(vexdrv.VexdrvError) as raised:
            card.verify(b"\x12\x34")
        self.assertReaderStatus(raised, 0x0107)
        card.verify(b"\xFF\xFF")
        data = bytes(range(200)) * 3
        card.write(400, data)
        self.assertEqual(card.read(400, 600), data)


class Outcomes(WithReader):
    def test_each_outcome_raises_its_class(self):
        card = self.reader.mifare()
        with self.assertRaises(vexdrv.NoCard) as raised:
            card.find()
        self.assertEqual(raised.exception.status, -0x0101)
        self.sim.control("place mifare1k A1B2C3D4")
        card.find()
        with self.assertRaises(vexdrv.AuthenticationFailed):
            card.authenticate(4, bytes(6))
        self.sim.control("insert 0 sle4442")
        with self.assertRaises(vexdrv.AuthenticationFailed) as raised:
            self.reader.sle4442().verify(b"\x12\x34\x56")
        self.assertEqual(raised.exception.attempts_left, 2)

    def test_the_port_held_by_another_reader_is_busy(self):
        with self.assertRaises(vexdrv.ReaderBusy) as raised:
            vexdrv.Reader(str(self.sim.link)).open()
        self.assertEqual(raised.exception.name, "RS_PORT_IN_USE")
        self.assertIsInstance(raised.exception, vexdrv.ReaderUnavailable)

    def test_a_reader_gone_mid_way_is_lost(self):
        self.sim.stop()
        with self.assertRaises(vexdrv.ReaderLost) as raised:
            self.reader.version()
        self.assertLess(raised.exception.status, 0)
        self.assertTrue(raised.exception.os_reason)

    def test_version_is_text(self):
        version = self.reader.version()
        self.assertIsInstance(version, str)
        self.assertTrue(version.strip())
        self.assertNotIn("\0", version)


class NumbersChecked(WithReader):
    def test_a_block_beyond_the_card_is_refused_before_anything_is_sent(self):
        self.sim.control("place mifare4k A1B2C3D4")
        self.sim.control("block 4 00112233445566778899AABBCCDDEEFF")
        card = self.reader.mifare()
        card.find()
        card.authenticate(4, TRANSPORT_KEY)
        calls = [
            ("read_block", ()), ("write_block", (bytes(16),)), ("authenticate", (TRANSPORT_KEY,)),
            ("init_value", (1,)), ("read_value", ()), ("increment", (1,)), ("decrement", (1,)),
            ("transfer", ()), ("restore", ()),
        ]
        for block in (256, 260, -1, 2**32 + 4):  # a C byte would make 260 block 4
            for method, args in calls:
                with self.subTest(block=block, method=method):
                    before = self.library.sent()
                    with self.assertRaises(ValueError) as raised:
                        getattr(card, method)(block, *args)
                    self.assertIn("beyond the card", str(raised.exception))
                    self.assertEqual(self.library.sent(), before)
        self.assertEqual(card.read_block(4), bytes.fromhex("00112233445566778899AABBCCDDEEFF"))
        card.authenticate(255, TRANSPORT_KEY)  # the last block of a 4K card is there
        self.assertEqual(len(card.read_block(255)), 16)

    def test_numbers_a_c_parameter_would_cut_are_refused(self):
        self.sim.control("place mifare1k A1B2C3D4")
        card = self.reader.mifare()
        card.find()
        card.authenticate(4, TRANSPORT_KEY)
        before = self.library.sent()
        refused = [
            (lambda: card.increment(5, -1), ValueError),
            (lambda: card.init_value(5, 2**32), ValueError),
            (lambda: card.read_block(5.0), TypeError),
            (lambda: card.authenticate(4, TRANSPORT_KEY, 2), ValueError),
            (lambda: self.reader.cpu_card(5), ValueError),
            (lambda: self.reader.beep(count=256), ValueError),
            (lambda: self.reader.read_eeprom(0x10000, 1), ValueError),
            (lambda: self.reader.sle4428().read(-1, 2), ValueError),
        ]
        for index, (call, error) in enumerate(refused):
            with self.subTest(index=index), self.assertRaises(error):
                call()
        self.assertEqual(self.library.sent(), before)


class PinPadReadings(WithReader):
    def test_plain_pin_with_the_calls_the_library_needs_first(self):
        self.sim.control("pin 123456 0")
        pad = self.reader.pinpad(timeout=20, length=6)
        before = len(self.library.calls)
        self.assertEqual(pad.read_pin(), "123456")
        made = [name for name in self.library.calls[before:] if not name.startswith("vexdrv_")]
        self.assertEqual(made, ["set_kb_type", "zq_kb_settimeout", "zq_kb_setpasslen", "zq_kb_getpin"])
        self.sim.control("pin 4321 0")
        self.assertEqual(self.reader.pinpad(vexdrv.PinPad.BUILT_IN).read_pin(vexdrv.PinPad.AGAIN), "4321")

    def test_a_cancelled_entry(self):
        self.sim.control("pin cancel 0")
        with self.assertRaises(vexdrv.PinCancelled) as raised:
            self.reader.pinpad().read_pin()
        self.assertEqual(raised.exception.reader_status, 0x0120)

    def test_encrypted_pin_block_under_the_loaded_work_key(self):
        work_key = bytes.fromhex("0123456789ABCDEF")
        pad = self.reader.pinpad()
        pad.load_main_key(0, bytes.fromhex("FEDCBA9876543210"))
        pad.load_work_key(0, 3, work_key, plain=True)
        pad.use_keys(0, 3)
        clear = ctypes.create_string_buffer(8)
        for card_number in ("123456789012", bytes.fromhex("123456789012")):
            with self.subTest(card_number=card_number):
                self.sim.control("pin 123456 0")
                block = pad.read_pin_block(card_number)
                self.assertEqual(len(block), 8)
                key = (ctypes.c_uint8 * 8).from_buffer_copy(work_key)
                data = (ctypes.c_uint8 * 8).from_buffer_copy(block)
                out = (ctypes.c_uint8 * 8)()
                self.assertEqual(vexdrv.lib().des_decrypt(key, data, 8, out), 0)
                self.assertEqual(bytes(out), bytes.fromhex("06122662A9876FED"))  # format 0 of 123456
        self.sim.control("pin 123456 0")
        self.assertEqual(len(pad.read_pin_block_with_key(3)), 8)

    def test_pin_pad_arguments_checked_before_anything_is_sent(self):
        before = self.library.sent()
        refused = [
            lambda: self.reader.pinpad(timeout=5),
            lambda: self.reader.pinpad(length=15),
            lambda: self.reader.pinpad(keypad=2),
            lambda: self.reader.pinpad().read_pin(prompt=3),
            lambda: self.reader.pinpad().load_main_key(16, bytes(8)),
            lambda: self.reader.pinpad().load_work_key(0, 0, bytes(7)),
            lambda: self.reader.pinpad().read_pin_block("12345678901"),
            lambda: self.reader.pinpad().read_pin_block(b"\x12\x34"),
        ]
        for index, call in enumerate(refused):
            with self.subTest(index=index), self.assertRaises(ValueError):
                call()
        self.assertEqual(self.library.sent(), before)

    def test_in_a_fresh_process_the_raw_reading_fails_and_pinpad_reads(self):
        # The time-out flag is the library's, set once per process: only a new
        # process shows the state a program starts in.
        self.reader.close()
        self.sim.control("pin 2468 0")
        script = (
            "import ctypes, sys, vexdrv\n"
            f"vexdrv.lib().vexdrv_test_probe_window({PATIENT_PROBE_MS})\n"
            "with vexdrv.Reader(sys.argv[1]) as reader:\n"
            "    print(vexdrv.lib().zq_kb_getpin(reader.handle, 1, (ctypes.c_uint8 * 16)()))\n"
            "    print(reader.pinpad().read_pin())\n"
        )
        done = subprocess.run([sys.executable, "-c", script, str(self.sim.link)], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["-66", "2468"])


class Opening(unittest.TestCase):
    def test_port_names(self):
        cases = [("usb", (0, None)), ("COM1", (0, None)), ("com6", (5, None)), ("/dev/ttyUSB0", (31, "/dev/ttyUSB0"))]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(vexdrv.reader._port_number(name), expected)
        for bad in ("COM0", "COM33", "ttyUSB0"):
            with self.subTest(name=bad), self.assertRaises(ValueError):
                vexdrv.reader._port_number(bad)

    def test_a_path_with_no_reader_behind_it(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(vexdrv.VexdrvError) as raised:
                with vexdrv.Reader(os.path.join(folder, "absent")):
                    pass
        self.assertLess(raised.exception.status, 0)
        self.assertTrue(raised.exception.name.startswith("RS_PORT"), raised.exception.name)

    def test_no_reader_there_is_reader_not_found_never_status_0(self):
        hook = vexdrv.lib().vexdrv_test_probe_window
        hook.argtypes, hook.restype = [ctypes.c_uint32], ctypes.c_uint32
        self.addCleanup(hook, hook(100))  # nothing will answer: no need to wait long
        master, silent = os.openpty()  # a serial device nobody answers on
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, silent)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        cases = [
            (os.path.join(folder.name, "absent"), "RS_PORT_OPEN_FAILED"),
            ("/dev/null", "RS_PORT_STATE_FAILED"),  # not a serial device
            (os.ttyname(silent), "RS_NO_START_BYTE"),
        ]
        for path, name in cases:
            with self.subTest(path=path):
                with self.assertRaises(vexdrv.ReaderNotFound) as raised:
                    vexdrv.Reader(path).open()
                self.assertNotEqual(raised.exception.status, 0)
                self.assertEqual(raised.exception.name, name)
                self.assertIn(path, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
