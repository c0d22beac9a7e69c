#!/usr/bin/env python3
"""Cuts a window out of Xvfb's framebuffer file (-fbdir, XWD format) into a PNG.

Usage: window_picture.py XWD_FILE X Y WIDTH HEIGHT OUT.png
"""
import struct, sys, zlib

def main():
    src, x, y, w, h, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    data = open(src, "rb").read()
    f = struct.unpack(">25I", data[:100])
    header_size, bits_per_pixel, bytes_per_line, ncolors = f[0], f[11], f[12], f[19]
    width, height, byte_order = f[4], f[5], f[7]
    if bits_per_pixel != 32 or not (0 <= x and 0 <= y and x + w <= width and y + h <= height):
        sys.exit("window_picture: needs a 32-bit screen holding the whole window")
    base = header_size + ncolors * 12
    rows = []
    for row in range(y, y + h):
        line = data[base + row * bytes_per_line + x * 4: base + row * bytes_per_line + (x + w) * 4]
        px = bytearray(w * 3)
        # LSB first: blue, green, red, pad.
        b, g, r = (0, 1, 2) if byte_order == 0 else (3, 2, 1)
        px[0::3], px[1::3], px[2::3] = line[r::4], line[g::4], line[b::4]
        rows.append(b"\x00" + bytes(px))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    open(out, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                          + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))

if __name__ == "__main__":
    main()
