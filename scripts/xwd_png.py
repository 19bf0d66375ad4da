#!/usr/bin/env python3
"""Turns an `xwd -root` picture (24 or 32 bits a pixel, true colour) into a PNG,
with nothing but the standard library:  xwd -root -silent | xwd_png.py OUT.png"""
import struct
import sys
import zlib


def shift_of(mask):
    return (mask & -mask).bit_length() - 1


def convert(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, _version, fmt, _depth, width, height = fields[:6]
    byte_order, bpp, line, ncolors = fields[7], fields[11], fields[12], fields[19]
    red, green, blue = fields[14:17]
    if fmt != 2 or bpp not in (24, 32):
        raise SystemExit("xwd_png: only true-colour ZPixmap pictures of 24 or 32 bits a pixel")
    pixels = data[header_size + 12 * ncolors:]
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        row = pixels[y * line:y * line + width * step]
        for x in range(0, width * step, step):
            v = int.from_bytes(row[x:x + step], order)
            rows += bytes(((v & red) >> shift_of(red), (v & green) >> shift_of(green), (v & blue) >> shift_of(blue)))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: xwd -root -silent | xwd_png.py OUT.png")
    png = convert(sys.stdin.buffer.read())
    with open(sys.argv[1], "wb") as out:
        out.write(png)
