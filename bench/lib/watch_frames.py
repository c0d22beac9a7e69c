#!/usr/bin/python3
"""Watches a running program's window for frames of a single colour.

Usage: watch_frames.py PID
Reads commands on stdin, one a line: "start" begins grabbing the program's
top-level window (found by _NET_WM_PID) about
every 4 ms; "stop" ends it and prints one JSON line: the grabs taken, and the
wall-clock times (ms since the epoch, the page's performance.timeOrigin
clock) of the first and last grab and of every grab that was all one colour
(a blank window). "quit" ends the watcher. Uses bench/startup.py's X11 code.
"""
import json
import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import startup  # noqa: E402

POLL = 0.004


def main():
    pid = int(sys.argv[1])
    x = startup.X()
    watching = False
    grabs, blank, first, last, win = 0, [], None, None, None
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], POLL if watching else None)
        if ready:
            line = sys.stdin.readline()
            if not line or line.strip() == "quit":
                break
            cmd = line.strip()
            if cmd == "start":
                watching, grabs, blank, first, last = True, 0, [], None, None
            elif cmd == "stop":
                watching = False
                print(json.dumps({"grabs": grabs, "first": first, "last": last, "blank": blank}), flush=True)
            continue
        if not watching:
            continue
        win = win or x.find_window(pid)
        if win is None:
            continue
        pixels = x.grab(*win)
        t = time.time() * 1000
        if pixels is None:
            win = None
            continue
        grabs += 1
        first = t if first is None else first
        last = t
        if startup.one_colour(pixels):
            blank.append(round(t, 1))
    x.forget_window()


if __name__ == "__main__":
    main()
