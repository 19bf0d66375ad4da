"""Which ctypes loader and which file name the package takes on each system."""

import unittest

from vexdrv import _lib


class LoaderChoice(unittest.TestCase):
    def test_loader_follows_the_calling_convention(self):
        cases = (
            ("win32", 4, "WinDLL"),  # 32-bit Windows: the callee removes its arguments
            ("win32", 8, "CDLL"),  # 64-bit Windows: the one convention
            ("linux", 8, "CDLL"),
            ("linux", 4, "CDLL"),
        )
        for platform, pointer_bytes, loader in cases:
            with self.subTest(platform=platform, pointer_bytes=pointer_bytes):
                self.assertEqual(_lib._loader_name(platform, pointer_bytes), loader)

    def test_windows_looks_for_the_dll_by_its_name(self):
        self.assertEqual(_lib._default_names("win32"), ["vexdrv.dll"])
        self.assertEqual(_lib._default_names("linux")[-1], "libvexdrv.so.1")


if __name__ == "__main__":
    unittest.main()
