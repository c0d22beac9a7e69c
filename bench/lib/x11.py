"""The X server through libX11 and ctypes: windows by _NET_WM_PID, their
attributes, and whole-window grabs (MIT-SHM XShmGetImage, plain XGetImage
without it); whether a grab is all one colour, and a grab written as a PNG.
Shared by bench/startup.py and the frame watchers."""

import ctypes
import ctypes.util
import sys
import zlib


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    # Only the leading fields are read; the function table that follows is
    # left to XDestroyImage.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class XShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int),
                ("shmaddr", ctypes.c_void_p), ("readOnly", ctypes.c_int)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
XA_CARDINAL = 6


class X:
    def __init__(self):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.ext = self._load_shm()
        self.shm = None
        self.shm_failed = False
        # A window can vanish between two calls; X errors must not end the bench.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._handler = handler_type(lambda d, e: 0)
        x.XSetErrorHandler(self._handler)
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("startup: cannot open the X display")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.pid_atom = x.XInternAtom(self.dpy, b"_NET_WM_PID", 0)

    @staticmethod
    def _load_shm():
        # Through shared memory a grab costs about a millisecond instead of
        # pushing the whole window through the X socket on every poll.
        try:
            e = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")
            libc = ctypes.CDLL(None, use_errno=True)
        except OSError:
            return None
        e.XShmQueryExtension.argtypes = [ctypes.c_void_p]
        e.XShmCreateImage.restype = ctypes.POINTER(XImage)
        e.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo), ctypes.c_uint, ctypes.c_uint]
        e.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo)]
        e.XShmDetach.argtypes = [ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo)]
        e.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage), ctypes.c_int,
                                   ctypes.c_int, ctypes.c_ulong]
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmdt.argtypes = [ctypes.c_void_p]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        e.libc = libc
        return e

    def _shm_image(self, win, width, height):
        """A shared-memory image for this size, made once and reused."""
        if self.shm and self.shm[0] == (width, height):
            return self.shm[1]
        self.forget_window()
        if self.shm_failed or not self.ext or not self.ext.XShmQueryExtension(self.dpy):
            return None
        self.shm_failed = True  # until it works once
        a = self.attributes(win)
        if not a:
            return None
        info = XShmSegmentInfo()
        img = self.ext.XShmCreateImage(self.dpy, a.visual, a.depth, Z_PIXMAP, None, ctypes.byref(info),
                                       width, height)
        if not img:
            return None
        libc = self.ext.libc
        size = img.contents.bytes_per_line * img.contents.height
        info.shmid = libc.shmget(0, size, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        if info.shmid < 0:
            return None
        info.shmaddr = libc.shmat(info.shmid, None, 0)
        img.contents.data = info.shmaddr
        info.readOnly = 0
        ok = self.ext.XShmAttach(self.dpy, ctypes.byref(info))
        self.x.XSync(self.dpy, 0)
        libc.shmctl(info.shmid, 0, None)  # IPC_RMID: gone once both sides detach
        if not ok:
            return None
        self.shm = ((width, height), img, info)
        self.shm_failed = False
        return img

    def children(self, win):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, win, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def wm_pid(self, win):
        typ, fmt = ctypes.c_ulong(), ctypes.c_int()
        nitems, after, prop = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        ok = self.x.XGetWindowProperty(self.dpy, win, self.pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(typ),
                                       ctypes.byref(fmt), ctypes.byref(nitems), ctypes.byref(after),
                                       ctypes.byref(prop))
        pid = None
        if ok == 0 and prop.value:
            if nitems.value == 1 and fmt.value == 32:
                pid = ctypes.cast(prop, ctypes.POINTER(ctypes.c_ulong))[0]
            self.x.XFree(prop)
        return pid

    def attributes(self, win):
        a = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, win, ctypes.byref(a)):
            return None
        return a

    def find_window(self, pid):
        """The largest viewable top-level window that carries this pid."""
        best = None
        for w in self.children(self.root):
            if self.wm_pid(w) != pid:
                continue
            a = self.attributes(w)
            if a and a.map_state == IS_VIEWABLE and a.width > 100 and a.height > 100:
                if best is None or a.width * a.height > best[1] * best[2]:
                    best = (w, a.width, a.height)
        return best

    def grab(self, win, width, height):
        """The window's pixels as bytes, 4 per pixel (BGRX), or None."""
        shm = self._shm_image(win, width, height)
        if shm:
            if not self.ext.XShmGetImage(self.dpy, win, shm, 0, 0, ALL_PLANES):
                return None
            im = shm.contents
            return self._pixels(im)
        img = self.x.XGetImage(self.dpy, win, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not img:
            return None
        data = self._pixels(img.contents)
        self.x.XDestroyImage(img)
        return data

    def forget_window(self):
        if self.shm:
            _, img, info = self.shm
            self.ext.XShmDetach(self.dpy, ctypes.byref(info))
            self.x.XSync(self.dpy, 0)
            self.ext.libc.shmdt(info.shmaddr)
            img.contents.data = None
            self.x.XDestroyImage(img)
            self.shm = None

    @staticmethod
    def _pixels(im):
        data = None
        if im.bits_per_pixel == 32 and im.data:
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            if im.bytes_per_line != im.width * 4:
                data = b"".join(data[r * im.bytes_per_line:r * im.bytes_per_line + im.width * 4]
                                for r in range(im.height))
        return data


def one_colour(pixels):
    # The fourth byte of each pixel is padding; compare the colour bytes only.
    for c in range(3):
        ch = pixels[c::4]
        if ch.count(ch[0]) != len(ch):
            return False
    return True


def write_png(path, pixels, width, height):
    rows = bytearray()
    for r in range(height):
        rows.append(0)
        line = pixels[r * width * 4:(r + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += rgb

    def chunk(kind, body):
        return (len(body).to_bytes(4, "big") + kind + body
                + zlib.crc32(kind + body).to_bytes(4, "big"))

    head = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
                + chunk(b"IEND", b""))
