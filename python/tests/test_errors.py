"""Which exception a status becomes: the outcomes a program handles apart,
each a VexdrvError with its status. No reader needed."""

import unittest

import vexdrv
from vexdrv import errors

FAIL_NONE, FAIL_NO_READER, FAIL_PERMISSION, FAIL_BUSY, FAIL_NOT_SERIAL, FAIL_IO = 0, 1, 2, 3, 4, 5


class OutcomeClasses(unittest.TestCase):
    def test_each_status_names_its_outcome(self):
        cases = (
            # (status, reported by the reader, why the system refused, class)
            (-0x0101, True, FAIL_NONE, vexdrv.NoCard),
            (-0x0104, True, FAIL_NONE, vexdrv.AuthenticationFailed),  # Mifare key refused
            (-0x0107, True, FAIL_NONE, vexdrv.AuthenticationFailed),  # memory card code wrong
            (-0x0120, True, FAIL_NONE, vexdrv.PinCancelled),
            (-0x0121, True, FAIL_NONE, vexdrv.PinTimeout),
            (-0x0108, True, FAIL_NONE, vexdrv.VexdrvError),  # card locked: no class of its own
            (-0x0013, True, FAIL_NONE, vexdrv.VexdrvError),  # the reader's word 0013, not RS_BAD_ARGUMENT
            (-21, False, FAIL_NO_READER, vexdrv.ReaderNotFound),  # no such path
            (-22, False, FAIL_NOT_SERIAL, vexdrv.ReaderNotFound),  # /dev/null
            (-21, False, FAIL_PERMISSION, vexdrv.VexdrvError),  # there, but not ours: see os_reason
            (-21, False, FAIL_BUSY, vexdrv.ReaderBusy),
            (-20, False, FAIL_BUSY, vexdrv.ReaderBusy),
            (-18, False, FAIL_IO, vexdrv.ReaderLost),  # unplugged
            (-17, False, FAIL_NONE, vexdrv.ReaderLost),
            (-24, False, FAIL_IO, vexdrv.ReaderLost),
            (-25, False, FAIL_IO, vexdrv.ReaderLost),
            (-34, False, FAIL_NONE, vexdrv.ReaderLost),
            (-36, False, FAIL_NONE, vexdrv.ReaderLost),
            (-33, False, FAIL_NONE, vexdrv.VexdrvError),  # a closed reader is the program's doing
            (-19, False, FAIL_NONE, vexdrv.VexdrvError),
            (-66, False, FAIL_NONE, vexdrv.VexdrvError),
        )
        for status, reported, failure, expected in cases:
            with self.subTest(status=status, failure=failure):
                self.assertIs(errors.error_class(status, reported, failure), expected)

    def test_from_status_gives_the_subclass_with_status_and_name(self):
        error = vexdrv.VexdrvError.from_status(-0x0101, "rf_card")
        self.assertIsInstance(error, vexdrv.NoCard)
        self.assertEqual((error.status, error.name, error.reader_status), (-0x0101, "READER_STATUS", 0x0101))
        self.assertEqual(str(error), "the reader refused the search for a card (status 0101)")
        lost = vexdrv.VexdrvError.from_status(-18, "rf_read")
        self.assertIsInstance(lost, vexdrv.ReaderUnavailable)
        self.assertEqual(lost.name, "RS_USB_BAD_HANDLE")
        # Asked for a class, a status of another outcome still gets that class.
        self.assertIsInstance(vexdrv.ReaderNotFound.from_status(-34, "open_device"), vexdrv.ReaderNotFound)

    def test_a_pin_reading_out_of_order_says_what_comes_first(self):
        for status, call in ((-66, "zq_kb_settimeout"), (-65, "zq_kb_setpasslen")):
            with self.subTest(status=status):
                message = str(vexdrv.VexdrvError.from_status(status, "zq_kb_getpin"))
                self.assertIn(call + " must succeed first", message)
                self.assertIn("PinPad", message)

    def test_every_outcome_is_a_vexdrv_error(self):
        for name in ("NoCard", "AuthenticationFailed", "PinCancelled", "PinTimeout", "ReaderNotFound",
                     "ReaderBusy", "ReaderLost"):
            with self.subTest(name=name):
                self.assertTrue(issubclass(getattr(vexdrv, name), vexdrv.VexdrvError))
                self.assertIn(name, vexdrv.__all__)


if __name__ == "__main__":
    unittest.main()
