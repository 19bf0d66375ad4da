"""Loading libvexdrv and declaring every function's C types."""

import ctypes
import ctypes.util
import os

from . import _abi

_library = None


def _candidates():
    path = os.environ.get("VEXDRV_LIBRARY")
    if path:
        # Asked for by name: no fallback that would hide a wrong path.
        return [path]
    found = ctypes.util.find_library("vexdrv")
    return ([found] if found else []) + ["libvexdrv.so.1"]


def _declare(cdll, rows, required):
    for name, restype, argtypes in rows:
        if not hasattr(cdll, name):
            if required:
                raise OSError(f"{cdll._name}: function {name} is missing")
            continue
        function = getattr(cdll, name)
        function.restype = _abi.CTYPES[restype]
        function.argtypes = [_abi.CTYPES[t] for t in argtypes]


def load(path=None):
    """The library with every function declared: `path`, else $VEXDRV_LIBRARY,
    else what the system's linker finds (libvexdrv.so.1)."""
    errors = []
    for candidate in [path] if path else _candidates():
        try:
            cdll = ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
            continue
        _declare(cdll, _abi.FUNCTIONS, required=True)
        _declare(cdll, _abi.LINUX_FUNCTIONS, required=True)
        _declare(cdll, _abi.OPTIONAL_FUNCTIONS, required=False)
        return cdll
    raise OSError("libvexdrv not found (set VEXDRV_LIBRARY to its path): " + "; ".join(errors))


def lib():
    """The process's one library, loaded at first use."""
    global _library
    if _library is None:
        _library = load()
    return _library
