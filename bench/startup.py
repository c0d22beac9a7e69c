#!/usr/bin/python3
"""Start-up time and memory of the real program against an empty WebKitGTK page.

Run through bench/startup, which provides the X server and the session bus.

Method
  start    monotonic clock read just before the program is spawned.
  mapped   its top-level window (found by _NET_WM_PID) is viewable.
  ready    the window's pixels are no longer all one colour: the web view has
           painted something with contrast (text, for both pages). Polled about
           every 10 ms by grabbing the whole window (MIT-SHM XShmGetImage, about
           1 ms; plain XGetImage if that is missing) through libX11 and ctypes,
           so nothing in the real program is changed or instrumented. The time
           is that of the grab which first showed the paint.
  memory   about 2 s after ready, Rss and Pss from /proc/PID/smaps_rollup,
           summed over the program and every descendant (web and network
           processes). Pss also drops when unrelated processes on the machine
           map the same libraries, so "Uniq" is added: the resident physical
           pages of the whole tree, each counted once (/proc/PID/pagemap; needs
           root), which is what the Pss sum would be with nothing else running.
  --check  the floor also reports its page's own first frame (double
           requestAnimationFrame, sent over a message handler; this adds a user
           script, so the floor's memory is a little higher); the gap between
           that and the pixel "ready" is printed as the method's own lag.
Runs alternate between the two programs; each run gets a fresh HOME and XDG
directories. Medians are printed with the ratios real/floor next to the goals.
Nothing is asserted: this prints numbers only.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

GOAL_START = 1.15
GOAL_MEMORY = 1.2


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from x11 import X, one_colour, write_png  # noqa: E402,F401


# --- processes -------------------------------------------------------------------

def parents():
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        out[int(name)] = int(fields[1])
    return out


def tree(pid):
    ppid = parents()
    found, todo = [pid], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in ppid.items() if pp == p]
        found += kids
        todo += kids
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory(pid):
    """{pid: (comm, rss_kib, pss_kib)} for the process and its descendants."""
    out = {}
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        vals = {}
        for line in text.splitlines():
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                vals[key] = int(rest.split()[0])
        if "Rss" in vals:
            out[p] = (comm(p), vals["Rss"], vals.get("Pss", 0))
    return out


PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63
ZERO_BLOCK = bytes(8 * 512)


def frames(pid):
    """Physical frame numbers of the resident pages of one process, or None when
    the kernel hides them (they read as 0 without CAP_SYS_ADMIN)."""
    ranges, cur_rss, cur = [], 0, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 2)
                if "-" in head[0] and not head[0].endswith(":"):
                    if cur and cur_rss:
                        ranges.append(cur)
                    a, b = head[0].split("-")
                    cur, cur_rss = (int(a, 16), int(b, 16)), 0
                elif head[0] == "Rss:":
                    cur_rss = int(head[1])
            if cur and cur_rss:
                ranges.append(cur)
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return None
    out, hidden = set(), False
    try:
        for start, end in ranges:
            data = os.pread(fd, (end - start) // PAGE * 8, start // PAGE * 8)
            # Huge reservations (the JavaScript heap) are mostly empty: skip
            # empty 512-entry blocks at C speed.
            for off in range(0, len(data), len(ZERO_BLOCK)):
                block = data[off:off + len(ZERO_BLOCK)]
                if block == ZERO_BLOCK[:len(block)]:
                    continue
                for e in memoryview(block).cast("Q"):
                    if e & PRESENT:
                        pfn = e & PFN_MASK
                        if pfn == 0:
                            hidden = True
                        out.add(pfn)
    except OSError:
        return None
    finally:
        os.close(fd)
    return None if hidden else out


SHARED_LIBS = ("libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3")


def foreign_sharers(own):
    """Processes outside the measured tree that map WebKit or GTK: they take
    a share of those pages and so lower the measured Pss."""
    n = 0
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in own:
            continue
        try:
            with open(f"/proc/{name}/maps") as f:
                maps = f.read()
        except OSError:
            continue
        if any(lib in maps for lib in SHARED_LIBS):
            n += 1
    return n


def stop(pid, proc):
    pids = tree(pid)
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # Let the helpers go before the next run starts.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") and comm(p) != "?" for p in pids[1:]):
        time.sleep(0.02)
    for p in pids[1:]:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass


# --- one run ---------------------------------------------------------------------

def traces(log_text, t0):
    """The floor's BENCH_TRACE milestones, in seconds since spawn."""
    out = {}
    for line in log_text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "trace" and parts[2].isdigit():
            out.setdefault(parts[1], int(parts[2]) / 1e6 - t0)
    return out


def run_once(x, label, argv, args, shot_dir, extra_env=None):
    home = tempfile.mkdtemp(prefix="kelvo-bench-home-")
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_STATE_HOME=f"{home}/.local/state")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("XDG_SESSION_TYPE", None)
    if args.no_compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    env.update(extra_env or {})
    log_path = os.path.join(home, "output.log")
    log = open(log_path, "wb")

    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    result = {"label": label}
    deadline = t0 + args.timeout
    win = None
    try:
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise RuntimeError(f"{label} exited early with {proc.returncode}")
            now = time.monotonic()
            if win is None:
                win = x.find_window(proc.pid)
                if win is not None:
                    result["mapped"] = now - t0
            if win is not None:
                grabbed = time.monotonic()
                pixels = x.grab(*win)
                if pixels is not None and not one_colour(pixels):
                    result["ready"] = grabbed - t0
                    if shot_dir:
                        write_png(os.path.join(shot_dir, f"{label}-ready.png"), pixels, win[1], win[2])
                    break
            time.sleep(args.poll / 1000)
        else:
            raise RuntimeError(f"{label}: not ready within {args.timeout} s")

        time.sleep(args.settle)
        result["procs"] = memory(proc.pid)
        result["rss"] = sum(v[1] for v in result["procs"].values())
        result["pss"] = sum(v[2] for v in result["procs"].values())
        result["foreign"] = foreign_sharers(set(result["procs"]) | {os.getpid()})
        result["uniq"] = None
        if not args.no_uniq:
            union = set()
            for p in result["procs"]:
                f = frames(p)
                if f is None:
                    break
                union |= f
            else:
                result["uniq"] = len(union) * PAGE // 1024
        if shot_dir:
            pixels = x.grab(*win)
            if pixels:
                write_png(os.path.join(shot_dir, f"{label}-settled.png"), pixels, win[1], win[2])
    except Exception:
        log.close()
        with open(log_path, "rb") as f:
            sys.stderr.write(f.read().decode(errors="replace")[-4000:])
        raise
    finally:
        x.forget_window()
        stop(proc.pid, proc)
        log.close()
        with open(log_path, "rb") as f:
            result["trace"] = traces(f.read().decode(errors="replace"), t0)
        shutil.rmtree(home, ignore_errors=True)
    return result


# --- report ----------------------------------------------------------------------

def mib(kib):
    return kib / 1024


def process_kind(name):
    if name.startswith("WebKitWebProc"):
        return "web process"
    if name.startswith("WebKitNetworkP"):
        return "network process"
    return name


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("real", help="the real program")
    ap.add_argument("floor", help="the empty-page program")
    ap.add_argument("-n", "--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each program first")
    ap.add_argument("--poll", type=float, default=10, help="poll interval in ms")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds from ready to the memory sample")
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--no-compositing", action="store_true", help="set WEBKIT_DISABLE_COMPOSITING_MODE=1")
    ap.add_argument("--no-uniq", action="store_true", help="skip the pagemap-based Uniq column")
    ap.add_argument("--check", action="store_true",
                    help="have the floor report its page's first frame, to show the pixel method's lag")
    ap.add_argument("--shots", metavar="DIR", help="save the ready and settled frames of the last run as PNG")
    ap.add_argument("--before", metavar="PATH", help="an earlier build of the program, run alternately beside the two")
    args = ap.parse_args()

    x = X()
    load_before = os.getloadavg()[0]
    floor_env = {"BENCH_TRACE": "1"} if args.check else {}
    programs = [("real", [args.real], {}), ("floor", [args.floor], floor_env)]
    if args.before:
        programs.insert(1, ("before", [args.before], {}))
    labels = [label for label, _, _ in programs]
    for _ in range(args.warmup):
        for label, argv, extra in programs:
            run_once(x, label, argv, args, None, extra)

    runs = {label: [] for label in labels}
    for i in range(args.runs):
        order = programs if i % 2 == 0 else programs[::-1]
        for label, argv, extra in order:
            last = i == args.runs - 1
            if args.shots:
                os.makedirs(args.shots, exist_ok=True)
            runs[label].append(run_once(x, label, argv, args, args.shots if last else None, extra))

    def med(label, key):
        vals = [r[key] for r in runs[label] if r.get(key) is not None]
        return statistics.median(vals) if vals else None

    have_uniq = med("real", "uniq") is not None and med("floor", "uniq") is not None
    print(f"startup bench: {args.runs} runs each, alternating, {args.warmup} warm-up; "
          f"poll {args.poll:g} ms; memory {args.settle:g} s after ready; "
          f"compositing {'off (WEBKIT_DISABLE_COMPOSITING_MODE=1)' if args.no_compositing else 'default'}"
          f"{'; --check (floor carries a user script)' if args.check else ''}")
    print(f"  machine: {os.cpu_count()} CPUs, load average {load_before:.1f} before, "
          f"{os.getloadavg()[0]:.1f} after (times mean little when it is high)")
    print(f"  real:  {args.real}")
    print(f"  floor: {args.floor}")
    if args.before:
        print(f"  before: {args.before}")
    print()
    print(f"{'':8}{'mapped ms':>11}{'ready ms':>10}   {'all ready ms':<28}{'RSS MiB':>9}{'PSS MiB':>9}"
          + (f"{'Uniq MiB':>10}" if have_uniq else ""))
    for label in labels:
        all_ready = " ".join(f"{r['ready'] * 1000:.0f}" for r in runs[label])
        print(f"{label:8}{med(label, 'mapped') * 1000:>11.0f}{med(label, 'ready') * 1000:>10.0f}   "
              f"{all_ready:<28}{mib(med(label, 'rss')):>9.1f}{mib(med(label, 'pss')):>9.1f}"
              + (f"{mib(med(label, 'uniq')):>10.1f}" if have_uniq else ""))
    print()

    def verdict(ratio, goal):
        return "within" if ratio <= goal else "OVER"

    rows = [("start-up", med("real", "ready") / med("floor", "ready"), GOAL_START),
            ("RSS", med("real", "rss") / med("floor", "rss"), GOAL_MEMORY),
            ("PSS", med("real", "pss") / med("floor", "pss"), GOAL_MEMORY)]
    if have_uniq:
        rows.append(("Uniq", med("real", "uniq") / med("floor", "uniq"), GOAL_MEMORY))
    for i, (name, ratio, goal) in enumerate(rows):
        head = "ratio real/floor" if i == 0 else ""
        print(f"{head:18}{name:9}{ratio:.2f}x  (goal within {goal}x: {verdict(ratio, goal)})")
    if args.before:
        for i, key in enumerate(("ready", "rss", "pss")):
            head = "ratio before/floor" if i == 0 else ""
            print(f"{head:18}{rows[i][0]:9}{med('before', key) / med('floor', key):.2f}x")
    print()
    print("Uniq: every physical page of the program and its helpers counted once (from /proc/PID/pagemap),")
    print("      i.e. the summed Pss as if nothing else on the machine shared those pages."
          if have_uniq else "Uniq: not shown (page frame numbers need root or CAP_SYS_ADMIN).")
    shared = sum(1 for label in runs for r in runs[label] if r["foreign"])
    if shared:
        print(f"note: in {shared} of {len(labels) * args.runs} samples other processes mapping WebKit/GTK were running; "
              f"they lower Pss unevenly" + (", so compare Uniq or RSS" if have_uniq else ", so compare RSS"))
    marked = [r for r in runs["floor"] if "page-frame" in r["trace"]]
    if marked:
        def tmed(key):
            return statistics.median(r["trace"][key] for r in marked if key in r["trace"]) * 1000
        lag = statistics.median((r["ready"] - r["trace"]["page-frame"]) * 1000 for r in marked)
        print(f"check (floor's own marks, median ms): main() {tmed('main'):.0f}, window shown "
              f"{tmed('window-shown'):.0f}, load finished {tmed('load-finished'):.0f}, page frame "
              f"{tmed('page-frame'):.0f}; pixel ready comes {lag:.0f} ms after the page frame")
    print()
    print("per process, median MiB (RSS / PSS):")
    for label in labels:
        kinds = {}
        for r in runs[label]:
            per = {}
            for name, rss, pss in r["procs"].values():
                k = process_kind(name)
                a, b = per.get(k, (0, 0))
                per[k] = (a + rss, b + pss)
            for k, v in per.items():
                kinds.setdefault(k, []).append(v)
        parts = [f"{k} {mib(statistics.median(v[0] for v in vs)):.1f} / {mib(statistics.median(v[1] for v in vs)):.1f}"
                 for k, vs in kinds.items()]
        print(f"  {label:6} " + "; ".join(parts))


if __name__ == "__main__":
    main()
