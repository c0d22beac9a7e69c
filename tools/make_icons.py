#!/usr/bin/env python3
"""Draws the product icon (a keyhole on a rounded indigo square) as raw RGBA and PNG.

Run once by hand; its outputs are committed under icons/.
"""
import math, struct, sys, zlib

def render(size):
    px = bytearray(size * size * 4)
    r = size * 0.22
    for y in range(size):
        for x in range(size):
            # Supersample 4x4 for smooth edges.
            cov = 0.0; hole = 0.0
            for sy in range(4):
                for sx in range(4):
                    fx = (x + (sx + 0.5) / 4) / size
                    fy = (y + (sy + 0.5) / 4) / size
                    px_, py_ = fx * size, fy * size
                    # rounded square
                    dx = max(abs(px_ - size / 2) - (size / 2 - r), 0)
                    dy = max(abs(py_ - size / 2) - (size / 2 - r), 0)
                    if dx * dx + dy * dy <= r * r:
                        cov += 1
                        # keyhole: circle + tapered slot
                        cx, cy = 0.5, 0.42
                        if (fx - cx) ** 2 + (fy - cy) ** 2 <= 0.13 ** 2:
                            hole += 1
                        elif 0.42 <= fy <= 0.74 and abs(fx - cx) <= 0.05 + (fy - 0.42) * 0.12:
                            hole += 1
            cov /= 16; hole /= 16
            t = y / size
            bg = (int(79 + (99 - 79) * t), int(70 + (102 - 70) * t), int(229 - (229 - 241) * t))
            col = tuple(int(bg[i] * (1 - hole) + 255 * hole) for i in range(3))
            i = (y * size + x) * 4
            px[i:i + 4] = bytes((*col, int(255 * cov)))
    return bytes(px)

def png(size, rgba):
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "icons"
    icon32 = render(32)
    open(f"{out}/window-icon-32.rgba", "wb").write(icon32)
    open(f"{out}/32x32.png", "wb").write(png(32, icon32))
    open(f"{out}/128x128.png", "wb").write(png(128, render(128)))
    open(f"{out}/128x128@2x.png", "wb").write(png(256, render(256)))
