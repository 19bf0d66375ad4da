"""The Pythonic layer against vexsim on a pseudo-terminal: reader, Mifare,
contact and contactless CPU cards, SLE4442/4428, and how failures surface."""

import ctypes
import os
import socket
import subprocess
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
        self.reader = vexdrv.Reader(str(self.sim.link))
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


if __name__ == "__main__":
    unittest.main()
