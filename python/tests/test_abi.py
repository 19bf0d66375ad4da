"""The package's C types against the headers: a prototype changed in one
place and not the other fails here."""

import ctypes
import os
import re
import unittest
from pathlib import Path

import vexdrv
from vexdrv import _abi

INCLUDE = Path(os.environ.get("VEXA_SOURCE_DIR", Path(__file__).resolve().parents[2])) / "vexdrv" / "include"


def prototypes(header):
    """{name: (return type, (parameter types...))} of the exported functions."""
    text = re.sub(r"/\*.*?\*/", "", header.read_text(), flags=re.S)
    found = {}
    pattern = r"^VEXDRV_API\s+(.+?)\s*VEXDRV_CALL\s+(\w+)\s*\((.*?)\)\s*;"
    for match in re.finditer(pattern, text, re.S | re.M):
        restype, name, params = match.groups()
        params = " ".join(params.split())
        types = []
        if params != "void":
            for param in params.split(","):
                declared = re.match(r"(.*?)\w+$", param.strip()).group(1)
                types.append(re.sub(r"\s*\*", "*", " ".join(declared.split())).strip())
        found[name] = (re.sub(r"\s*\*", "*", " ".join(restype.split())), tuple(types))
    return found


def table(rows):
    return {name: (restype, tuple(argtypes)) for name, restype, argtypes in rows}


class HeaderAgreement(unittest.TestCase):
    def test_the_117_functions_match_vexdrv_h(self):
        header = prototypes(INCLUDE / "vexdrv.h")
        self.assertEqual(len(header), 117)
        self.assertEqual(len(_abi.FUNCTIONS), 117)
        self.assertEqual(table(_abi.FUNCTIONS), header)

    def test_linux_additions_match_vexdrv_linux_h(self):
        header = prototypes(INCLUDE / "vexdrv_linux.h")
        ours = table(_abi.LINUX_FUNCTIONS)
        optional = table(_abi.OPTIONAL_FUNCTIONS)
        for name, declared in header.items():
            with self.subTest(name=name):
                self.assertIn(name, {**ours, **optional}, "declared in the header, not bound by the package")
                self.assertEqual({**ours, **optional}[name], declared)
        for name in ours:
            self.assertIn(name, header)


class LoadedLibrary(unittest.TestCase):
    def test_every_function_carries_its_declared_ctypes(self):
        library = vexdrv.lib()
        for name, restype, argtypes in _abi.FUNCTIONS + _abi.LINUX_FUNCTIONS:
            with self.subTest(name=name):
                function = getattr(library, name)
                self.assertIs(function.restype, _abi.CTYPES[restype])
                self.assertEqual(list(function.argtypes or []), [_abi.CTYPES[t] for t in argtypes])
        self.assertIs(library.rf_read.restype, ctypes.c_int16)
        self.assertIs(library.open_device.restype, ctypes.c_int32)
        self.assertIsNone(library.set_kb_type.restype)

    def test_status_texts_and_host_side_des(self):
        library = vexdrv.lib()
        self.assertEqual(library.vexdrv_status_name(-19), b"RS_BAD_ARGUMENT")
        self.assertEqual(library.vexdrv_status_name(-257), b"READER_STATUS")
        # FIPS 81's example: key 0123456789ABCDEF, "Now is t".
        key = (ctypes.c_uint8 * 8).from_buffer_copy(bytes.fromhex("0123456789ABCDEF"))
        data = (ctypes.c_uint8 * 8).from_buffer_copy(b"Now is t")
        out = (ctypes.c_uint8 * 8)()
        self.assertEqual(library.des_encrypt(key, data, 8, out), 0)
        self.assertEqual(bytes(out).hex().upper(), "3FA40E8A984D4815")
        text = ctypes.create_string_buffer(17)
        self.assertEqual(library.hex_asc(out, text, 8), 0)
        self.assertEqual(text.value.upper(), b"3FA40E8A984D4815")


if __name__ == "__main__":
    unittest.main()
