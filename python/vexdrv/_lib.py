"""Loading libvexdrv and declaring every function's C types."""

import ctypes
import ctypes.util
import os
import struct
import sys
from typing import Optional

from . import _abi

_library = None


def _loader_name(platform=sys.platform, pointer_bytes=struct.calcsize("P")):
    """The ctypes loader for the library's calling convention: on 32-bit
    Windows the functions remove their own arguments (stdcall, WinDLL);
    64-bit Windows and every other system have one convention (CDLL)."""
    if platform == "win32" and pointer_bytes == 4:
        return "WinDLL"
    return "CDLL"


def _default_names(platform=sys.platform):
    """Where the system's loader looks when no path is given."""
    if platform == "win32":
        # Beside the program or on PATH, as Windows programs find DLLs.
        return ["vexdrv.dll"]
    found = ctypes.util.find_library("vexdrv")
    return ([found] if found else []) + ["libvexdrv.so.1"]


def _candidates():
    path = os.environ.get("VEXDRV_LIBRARY")
    if path:
        # Asked for by name: no fallback that would hide a wrong path.
        return [path]
    return _default_names()


def _declare(cdll, rows, required):
    for name, restype, argtypes in rows:
        if not hasattr(cdll, name):
            if required:
                raise OSError(f"{cdll._name}: function {name} is missing")
            continue
        function = getattr(cdll, name)
        function.restype = _abi.CTYPES[restype]
        function.argtypes = [_abi.CTYPES[t] for t in argtypes]


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The library with every function declared: `path`, else $VEXDRV_LIBRARY,
    else what the system's linker finds (libvexdrv.so.1; vexdrv.dll on Windows)."""
    errors = []
    for candidate in [path] if path else _candidates():
        try:
            cdll = getattr(ctypes, _loader_name())(candidate)
        except OSError as error:
            errors.append(str(error))
            continue
        _declare(cdll, _abi.FUNCTIONS, required=True)
        _declare(cdll, _abi.LINUX_FUNCTIONS, required=True)
        _declare(cdll, _abi.OPTIONAL_FUNCTIONS, required=False)
        return cdll
    raise OSError("libvexdrv not found (set VEXDRV_LIBRARY to its path): " + "; ".join(errors))


def lib() -> ctypes.CDLL:
    """The process's one library, loaded at first use."""
    global _library
    if _library is None:
        _library = load()
    return _library
