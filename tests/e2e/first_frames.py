#!/usr/bin/env python3
"""Records the first frames of a program's window, as a user would see them.

Usage: first_frames.py OUTDIR PROGRAM [ARGS...]
Starts the program (with the caller's environment), grabs its top-level window
(found by _NET_WM_PID) every few milliseconds from the moment it is viewable
until SECONDS (default 2.5) after its first frame that is not one colour, and
writes each grab to OUTDIR as raw BGRX: the first one whole, the rest as the
middle band of CROP px (default 520). Prints one JSON line: the mapping time
and, per frame, its file, its time from start in ms, its size and its left edge.
Grabbing uses bench/startup.py's X11 code (XShmGetImage through ctypes).
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import startup  # noqa: E402

SECONDS = float(os.environ.get("FIRST_FRAMES_SECONDS", "2.5"))
CROP = int(os.environ.get("FIRST_FRAMES_CROP", "520"))
POLL = 0.004


def main():
    out_dir, argv = sys.argv[1], sys.argv[2:]
    x = startup.X()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frames = []
    mapped = None
    painted = None
    try:
        deadline = t0 + 30
        win = None
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                sys.exit(f"first_frames: the program exited early with {proc.returncode}")
            if win is None:
                win = x.find_window(proc.pid)
                if win is not None:
                    mapped = time.monotonic() - t0
            if win is not None:
                t = time.monotonic() - t0
                pixels = x.grab(*win)
                if pixels is not None:
                    w, h = win[1], win[2]
                    if not frames:
                        frames.append((t, pixels, w, h, 0))
                    else:
                        left = max(0, (w - CROP) // 2)
                        width = min(CROP, w)
                        band = b"".join(pixels[(y * w + left) * 4:(y * w + left + width) * 4] for y in range(h))
                        frames.append((t, band, width, h, left))
                    if painted is None and not startup.one_colour(pixels):
                        painted = t
                    if painted is not None and t - painted > SECONDS:
                        break
            time.sleep(POLL)
    finally:
        x.forget_window()
        startup.stop(proc.pid, proc)
    os.makedirs(out_dir, exist_ok=True)
    listing = []
    for i, (t, data, w, h, left) in enumerate(frames):
        name = f"frame-{i:04d}.bgrx"
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        listing.append({"file": name, "ms": round(t * 1000, 1), "width": w, "height": h, "left": left})
    print(json.dumps({"mappedMs": None if mapped is None else round(mapped * 1000, 1), "frames": listing}))


if __name__ == "__main__":
    main()
