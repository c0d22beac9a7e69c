#!/usr/bin/env python3
"""Draws the product icon (a keyhole on a rounded indigo square) as raw RGBA,
PNG and SVG, and packs the PNGs into the macOS and Windows icon files.

Run once by hand; its outputs are committed under icons/. The two icon
containers come from Debian's icnsutils (png2icns) and icoutils (icotool).
"""
import os, shutil, struct, subprocess, sys, tempfile, zlib

# The drawing, in fractions of the icon's side; render() and svg() share it.
CORNER = 0.22
HOLE_X, HOLE_Y, HOLE_R = 0.5, 0.42, 0.13
SLOT_TOP, SLOT_BOTTOM, SLOT_HALF, SLOT_FLARE = 0.42, 0.74, 0.05, 0.12
TOP, BOTTOM = (79, 70, 229), (99, 102, 241)

def render(size):
    px = bytearray(size * size * 4)
    r = size * CORNER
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
                        if (fx - HOLE_X) ** 2 + (fy - HOLE_Y) ** 2 <= HOLE_R ** 2:
                            hole += 1
                        elif SLOT_TOP <= fy <= SLOT_BOTTOM and abs(fx - HOLE_X) <= SLOT_HALF + (fy - SLOT_TOP) * SLOT_FLARE:
                            hole += 1
            cov /= 16; hole /= 16
            t = y / size
            bg = tuple(int(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3))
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

def svg():
    n = 256
    f = lambda v: f"{v * n:g}"
    bottom_half = SLOT_HALF + (SLOT_BOTTOM - SLOT_TOP) * SLOT_FLARE
    slot = " ".join(f"{f(x)},{f(y)}" for x, y in (
        (HOLE_X - SLOT_HALF, SLOT_TOP), (HOLE_X + SLOT_HALF, SLOT_TOP),
        (HOLE_X + bottom_half, SLOT_BOTTOM), (HOLE_X - bottom_half, SLOT_BOTTOM)))
    hexc = lambda c: "#%02x%02x%02x" % c
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{n}" height="{n}" viewBox="0 0 {n} {n}">\n'
            f'  <defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{hexc(TOP)}"/><stop offset="1" stop-color="{hexc(BOTTOM)}"/>'
            f'</linearGradient></defs>\n'
            f'  <rect width="{n}" height="{n}" rx="{f(CORNER)}" fill="url(#bg)"/>\n'
            f'  <circle cx="{f(HOLE_X)}" cy="{f(HOLE_Y)}" r="{f(HOLE_R)}" fill="#fff"/>\n'
            f'  <polygon points="{slot}" fill="#fff"/>\n'
            f'</svg>\n')

def need(tool, package):
    if not shutil.which(tool):
        sys.exit(f"make_icons: {tool} is missing (apt-get install {package})")

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "icons"
    need("png2icns", "icnsutils")
    need("icotool", "icoutils")
    pngs = {}
    with tempfile.TemporaryDirectory() as tmp:
        for size in (16, 32, 48, 128, 256):
            pngs[size] = os.path.join(tmp, f"{size}.png")
            rgba = render(size)
            open(pngs[size], "wb").write(png(size, rgba))
            if size == 32:
                open(f"{out}/window-icon-32.rgba", "wb").write(rgba)
        shutil.copyfile(pngs[32], f"{out}/32x32.png")
        shutil.copyfile(pngs[128], f"{out}/128x128.png")
        shutil.copyfile(pngs[256], f"{out}/128x128@2x.png")
        open(f"{out}/icon.svg", "w").write(svg())
        subprocess.run(["png2icns", f"{out}/icon.icns"] + [pngs[s] for s in (16, 32, 48, 128, 256)],
                       check=True, stdout=subprocess.DEVNULL)
        # Windows shows the 256 px image from a PNG inside the file; the small ones stay bitmaps.
        subprocess.run(["icotool", "-c", "-o", f"{out}/icon.ico", pngs[16], pngs[32], pngs[48], "-r", pngs[256]],
                       check=True)
