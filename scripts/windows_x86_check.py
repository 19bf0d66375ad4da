#!/usr/bin/env python3
"""Static checks of the 32-bit vexdrv.dll, which these machines cannot run.

Usage: windows_x86_check.py [--x64] VEXDRV.DLL [EXE...]
(--x64: the same checks of the 64-bit DLL but the returns, as x64 has one
convention and the caller removes the arguments.)
- every function of the ABI table (python/vexdrv/_abi.py) and every addition
  is exported, under its plain name (no _name@N, no C++ mangling), and
  nothing else is;
- each export's code returns with `ret N`, N its argument bytes (4 per
  parameter): the callee removes its arguments (stdcall);
- the DLL and the programs import only Windows' own DLLs (and vexdrv.dll);
- the programs import from vexdrv.dll only names it exports (the import
  library resolves stdcall callers to the plain names);
- the DLL carries its version resource (product name and version).
Prints one line per failure and exits 1 if there is any.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
from vexdrv import _abi  # noqa: E402  (only the type table; ctypes loads nothing here)

OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "setupapi.dll", "hid.dll", "user32.dll", "advapi32.dll"}


def objdump(*args):
    return subprocess.run([OBJDUMP, *args], check=True, capture_output=True, text=True).stdout


def exports(private):
    names, inside = [], False
    for line in private.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            inside = True
            continue
        if inside:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            names.append(m.group(1))
    return names


def imports(private):
    return [m.group(1) for m in re.finditer(r"DLL Name: (\S+)", private)]


def names_imported_from(private, dll_name):
    names, inside = [], False
    for line in private.splitlines():
        if "DLL Name:" in line:
            inside = line.split("DLL Name:")[1].strip().lower() == dll_name
            continue
        m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if inside and m:
            names.append(m.group(1))
    return names


def ret_bytes(disassembly):
    """Symbol -> set of bytes popped by each `ret` in its code; tail jumps noted as None."""
    found, current = {}, None
    for line in disassembly.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = m.group(1)
            found.setdefault(current, set())
            continue
        if current is None:
            continue
        m = re.search(r"\tret\s*(\$0x([0-9a-f]+))?\s*$", line)
        if m:
            found[current].add(int(m.group(2), 16) if m.group(2) else 0)
            continue
        if re.search(r"\tjmp\s+[0-9a-f]+ <_\w+@\d+>", line):
            found[current].add(None)
    return found


def main():
    args = sys.argv[1:]
    x64 = "--x64" in args
    args = [a for a in args if a != "--x64"]
    dll, programs = args[0], args[1:]
    failures = []
    private = objdump("-p", dll)
    exported = exports(private)
    expected = {name: len(params) for name, _, params in _abi.FUNCTIONS + _abi.LINUX_FUNCTIONS + _abi.OPTIONAL_FUNCTIONS}
    for name in exported:
        if "@" in name or name.startswith(("_", "?")):
            failures.append(f"decorated export {name}")
        elif name not in expected:
            failures.append(f"unexpected export {name}")
    for name in expected:
        if name not in exported:
            failures.append(f"missing export {name}")
    rets = {} if x64 else ret_bytes(objdump("-d", "--no-show-raw-insn", dll))
    for name in exported:
        if x64 or name not in expected:
            continue
        symbol = f"_{name}@{4 * expected[name]}"
        if symbol not in rets:
            failures.append(f"{name}: no code symbol {symbol}")
            continue
        popped = rets[symbol] - {None}
        if not popped and None not in rets[symbol]:
            failures.append(f"{name}: no return found")
        for n in popped:
            if n != 4 * expected[name]:
                failures.append(f"{name}: ret {n}, {4 * expected[name]} argument bytes")
    for path in programs:
        used = names_imported_from(objdump("-p", path), "vexdrv.dll")
        if not used:
            failures.append(f"{os.path.basename(path)} imports nothing from vexdrv.dll")
        for name in used:
            if name not in exported:
                failures.append(f"{os.path.basename(path)} imports {name}, which vexdrv.dll does not export")
    for path in [dll, *programs]:
        allowed = SYSTEM_DLLS | ({"vexdrv.dll"} if path != dll else set())
        for imported in imports(objdump("-p", path)):
            if imported.lower() not in allowed:
                failures.append(f"{os.path.basename(path)} imports {imported}")
    data = open(dll, "rb").read()
    version = os.environ.get("VEXDRV_VERSION")
    for key, value in (("ProductName", "vexdrv"), ("ProductVersion", version), ("OriginalFilename", "vexdrv.dll")):
        if not value:
            continue
        if (key + "\0").encode("utf-16-le") not in data or value.encode("utf-16-le") not in data:
            failures.append(f"version resource lacks {key} {value}")
    for f in failures:
        print(f)
    print(f"{dll}: {len(exported)} exports checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
