#!/usr/bin/env python3
"""Writes vexdrv.dll's module-definition file from the public headers.

Usage: windows_def.py OUT.def [--stdcall] HEADER...
Every VEXDRV_API function of the headers is exported under its plain name.
With --stdcall (32-bit) each entry carries its argument bytes (name@N), so
that the linker finds the compiler's decorated symbol and the import library
made from the same file resolves callers compiled against the header; the DLL
itself exports the names without the decoration (--kill-at).
"""
import re
import sys


def exports(headers):
    found = []
    pattern = re.compile(r"VEXDRV_API\s+[^;(]*?\bVEXDRV_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", re.S)
    for header in headers:
        text = open(header, encoding="utf-8").read()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        for name, params in pattern.findall(text):
            params = params.strip()
            count = 0 if params in ("", "void") else params.count(",") + 1
            found.append((name, count))
    return found


def main():
    out = sys.argv[1]
    stdcall = "--stdcall" in sys.argv[2:]
    headers = [a for a in sys.argv[2:] if a != "--stdcall"]
    lines = ["LIBRARY vexdrv.dll", "EXPORTS"]
    for name, count in sorted(exports(headers)):
        # Every parameter takes one 4-byte stack slot on x86 (32-bit or narrower, or a pointer).
        lines.append(f"  {name}@{4 * count}" if stdcall else f"  {name}")
    text = "\n".join(lines) + "\n"
    try:
        if open(out, encoding="utf-8").read() == text:
            return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
