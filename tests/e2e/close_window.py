#!/usr/bin/env python3
"""Asks a program's window to close the way a window manager does: a
WM_PROTOCOLS / WM_DELETE_WINDOW ClientMessage sent to its mapped top-level
window (xdotool 3.20160805 has no windowquit).

Usage: close_window.py PID [NAME]
  The window is the mapped top-level whose _NET_WM_PID is PID, whose name is
  NAME (default "Kelvo") and which takes part in WM_DELETE_WINDOW.
Prints the window id and exits 0 once the message is sent; exits 1 when no
such window is found, 2 when the display cannot be opened.
"""
import ctypes
import ctypes.util
import sys

Window = Atom = ctypes.c_ulong


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", Window),
        ("c_class", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


CLIENT_MESSAGE = 33
IS_VIEWABLE = 2
ANY_PROPERTY_TYPE = 0
XA_CARDINAL = 6
XA_ATOM = 4

x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [
    ctypes.c_void_p,
    Window,
    ctypes.POINTER(Window),
    ctypes.POINTER(Window),
    ctypes.POINTER(ctypes.POINTER(Window)),
    ctypes.POINTER(ctypes.c_uint),
]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p,
    Window,
    Atom,
    ctypes.c_long,
    ctypes.c_long,
    ctypes.c_int,
    Atom,
    ctypes.POINTER(Atom),
    ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p),
]
x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]


def property_longs(dpy, win, prop, kind):
    """The 32-bit items of a window property (as C longs), or []."""
    actual_type = Atom()
    actual_format = ctypes.c_int()
    count = ctypes.c_ulong()
    after = ctypes.c_ulong()
    data = ctypes.c_void_p()
    status = x.XGetWindowProperty(
        dpy, win, prop, 0, 1024, 0, kind,
        ctypes.byref(actual_type), ctypes.byref(actual_format),
        ctypes.byref(count), ctypes.byref(after), ctypes.byref(data),
    )
    if status != 0 or not data.value:
        return []
    try:
        if actual_format.value != 32:
            return []
        items = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
        return [items[i] for i in range(count.value)]
    finally:
        x.XFree(data)


def name_of(dpy, win):
    raw = ctypes.c_char_p()
    if not x.XFetchName(dpy, win, ctypes.byref(raw)) or not raw.value:
        return None
    try:
        return raw.value.decode("utf-8", "replace")
    finally:
        x.XFree(raw)


def top_levels(dpy):
    root = x.XDefaultRootWindow(dpy)
    root_ret = Window()
    parent = Window()
    children = ctypes.POINTER(Window)()
    n = ctypes.c_uint()
    if not x.XQueryTree(dpy, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
        return []
    try:
        return [children[i] for i in range(n.value)]
    finally:
        if children:
            x.XFree(children)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[1])
    wanted = sys.argv[2] if len(sys.argv) == 3 else "Kelvo"

    dpy = x.XOpenDisplay(None)
    if not dpy:
        print("close_window: cannot open the X display", file=sys.stderr)
        return 2
    try:
        wm_protocols = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        wm_delete = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        net_wm_pid = x.XInternAtom(dpy, b"_NET_WM_PID", 0)

        targets = []
        for win in top_levels(dpy):
            attrs = XWindowAttributes()
            if not x.XGetWindowAttributes(dpy, win, ctypes.byref(attrs)) or attrs.map_state != IS_VIEWABLE:
                continue
            if property_longs(dpy, win, net_wm_pid, XA_CARDINAL) != [pid]:
                continue
            if name_of(dpy, win) != wanted:
                continue
            if wm_delete not in property_longs(dpy, win, wm_protocols, XA_ATOM):
                continue
            targets.append(win)
        if not targets:
            print(f"close_window: no mapped window {wanted!r} of process {pid}", file=sys.stderr)
            return 1

        for win in targets:
            ev = XEvent()
            ev.xclient.type = CLIENT_MESSAGE
            ev.xclient.send_event = 1
            ev.xclient.display = dpy
            ev.xclient.window = win
            ev.xclient.message_type = wm_protocols
            ev.xclient.format = 32
            ev.xclient.l[0] = wm_delete
            ev.xclient.l[1] = 0  # CurrentTime
            x.XSendEvent(dpy, win, 0, 0, ctypes.byref(ev))
            print(hex(win))
        x.XSync(dpy, 0)
        return 0
    finally:
        x.XCloseDisplay(dpy)


if __name__ == "__main__":
    sys.exit(main())
