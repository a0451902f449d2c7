"""A few Xlib calls through ctypes: find a program's windows by title, wait for them to be
mapped or gone, ask one to close, and grab one as a PNG.

xdotool matches titles against WM_NAME, which Qt fills with raw UTF-8 bytes, so Russian titles
never match there; _NET_WM_NAME holds the real text. Polling here costs well under a
millisecond, which also makes start-up timing exact (xdotool's --sync polls twice a second).
"""

import ctypes
import ctypes.util
import struct
import time
import zlib

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", Window),
        ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
CLIENT_MESSAGE = 33

_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class WindowInfo:
    def __init__(self, wid, title, pid, x, y, width, height, override_redirect):
        self.id = wid
        self.title = title
        self.pid = pid
        self.x, self.y, self.width, self.height = x, y, width, height
        self.override_redirect = override_redirect

    def __repr__(self):
        return (f"<window 0x{self.id:x} {self.title!r} {self.width}x{self.height}"
                f"+{self.x}+{self.y}{' popup' if self.override_redirect else ''}>")


class Display:
    def __init__(self, name):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = Window
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = Atom
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window),
                                 ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window,
                                           ctypes.POINTER(XWindowAttributes)]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
            ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.argtypes = [_ErrorHandler]
        x.XSetErrorHandler.restype = ctypes.c_void_p

        # A window may vanish between listing and asking about it; Xlib's default handler
        # would end the test for that.
        self.errors = 0

        def on_error(_display, _event):
            self.errors += 1
            return 0

        self._on_error = _ErrorHandler(on_error)
        x.XSetErrorHandler(self._on_error)

        self.d = x.XOpenDisplay(name.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {name}")
        self.root = x.XDefaultRootWindow(self.d)
        self.a_name = x.XInternAtom(self.d, b"_NET_WM_NAME", 0)
        self.a_pid = x.XInternAtom(self.d, b"_NET_WM_PID", 0)
        self.a_protocols = x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        self.a_delete = x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None

    # -- the tree ------------------------------------------------------------------------------

    def _children(self, wid):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.d, wid, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return [], 0
        result = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return result, parent.value

    def parent(self, wid):
        return self._children(wid)[1]

    def toplevel_frame(self, wid):
        """The child of the root that holds wid: the window manager's frame, if there is one."""
        while True:
            parent = self.parent(wid)
            if parent in (0, self.root):
                return wid
            wid = parent

    def _property(self, wid, atom):
        actual, fmt = Atom(), ctypes.c_int()
        nitems, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.d, wid, atom, 0, 4096, 0, 0, ctypes.byref(actual),
                                           ctypes.byref(fmt), ctypes.byref(nitems),
                                           ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            if fmt.value == 8:
                return ctypes.string_at(data.value, nitems.value)
            if fmt.value == 32:
                return [ctypes.cast(data.value, ctypes.POINTER(ctypes.c_ulong))[i]
                        for i in range(nitems.value)]
            return None
        finally:
            self.x.XFree(data)

    def work_area(self):
        """The desktop's work area (x, y, width, height) as the window manager gives it: the
        screen less its task bar; None without a window manager that tells."""
        atom = self.x.XInternAtom(self.d, b"_NET_WORKAREA", 0)
        area = self._property(self.root, atom)
        return tuple(area[:4]) if area and len(area) >= 4 else None

    def windows(self, pid=None):
        """Every viewable window that carries a _NET_WM_PID (a program's own top-level windows
        and popups), whatever frame holds it, optionally only those of one process."""
        found = []
        stack = [self.root]
        while stack:
            wid = stack.pop()
            children, _ = self._children(wid)
            stack.extend(children)
            if wid == self.root:
                continue
            owner = self._property(wid, self.a_pid)
            if not owner or (pid is not None and owner[0] != pid):
                continue
            attrs = XWindowAttributes()
            if not self.x.XGetWindowAttributes(self.d, wid, ctypes.byref(attrs)):
                continue
            if attrs.map_state != IS_VIEWABLE:
                continue
            raw = self._property(wid, self.a_name)
            title = raw.decode("utf-8", "replace") if raw is not None else ""
            x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
            self.x.XTranslateCoordinates(self.d, wid, self.root, 0, 0, ctypes.byref(x),
                                         ctypes.byref(y), ctypes.byref(child))
            found.append(WindowInfo(wid, title, owner[0], x.value, y.value, attrs.width,
                                    attrs.height, bool(attrs.override_redirect)))
        return found

    def wait_window(self, pid, title=None, popup=False, exclude=(), timeout=20.0):
        """Waits for a viewable window of pid with that exact title (or, with popup, any new
        override-redirect window) and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            for w in self.windows(pid):
                if w.id in exclude:
                    continue
                if popup and w.override_redirect:
                    return w
                if not popup and not w.override_redirect and w.title == title:
                    return w
            if time.monotonic() > deadline:
                what = "a popup" if popup else repr(title)
                raise TimeoutError(f"no window {what} within {timeout:g} s; "
                                   f"showing: {self.windows(pid)}")
            time.sleep(0.005)

    def wait_window_manager(self, timeout):
        check = self.x.XInternAtom(self.d, b"_NET_SUPPORTING_WM_CHECK", 0)
        deadline = time.monotonic() + timeout
        while not self._property(self.root, check):
            if time.monotonic() > deadline:
                raise TimeoutError("the window manager did not start")
            time.sleep(0.01)

    def is_viewable(self, wid):
        attrs = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.d, wid, ctypes.byref(attrs)):
            return False
        return attrs.map_state == IS_VIEWABLE

    def wait_gone(self, wid, timeout=20.0):
        deadline = time.monotonic() + timeout
        while self.is_viewable(wid):
            if time.monotonic() > deadline:
                raise TimeoutError(f"window 0x{wid:x} still shown after {timeout:g} s")
            time.sleep(0.005)

    def request_close(self, wid):
        """What a title bar's close box does: ask the program to close the window."""
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = wid
        event.xclient.message_type = self.a_protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.a_delete
        event.xclient.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, wid, 0, 0, ctypes.byref(event))
        self.x.XSync(self.d, 0)

    # -- pictures ------------------------------------------------------------------------------

    def grab(self, wid):
        """What the screen shows now where the window is, popups over it included; None when
        the window is gone."""
        attrs = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.d, wid, ctypes.byref(attrs)):
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        self.x.XTranslateCoordinates(self.d, wid, self.root, 0, 0, ctypes.byref(x),
                                     ctypes.byref(y), ctypes.byref(child))
        image = self.x.XGetImage(self.d, self.root, x.value, y.value, attrs.width, attrs.height,
                                 ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected {img.bits_per_pixel}-bit screen")
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            rgb = bytearray(img.width * img.height * 3)
            for row in range(img.height):
                line = raw[row * img.bytes_per_line:row * img.bytes_per_line + img.width * 4]
                at = row * img.width * 3
                rgb[at:at + img.width * 3:3] = line[2::4]
                rgb[at + 1:at + img.width * 3:3] = line[1::4]
                rgb[at + 2:at + img.width * 3:3] = line[0::4]
            return Grab(x.value, y.value, img.width, img.height, bytes(rgb))
        finally:
            # What XDestroyImage, a macro, does for an image from XGetImage.
            self.x.XFree(img.data)
            self.x.XFree(image)

    def grab_png(self, wid):
        picture = self.grab(wid)
        return picture.png() if picture else None


class Grab:
    """Pixels of a screen rectangle at (x, y), 8-bit RGB, row by row."""

    def __init__(self, x, y, width, height, rgb):
        self.x, self.y, self.width, self.height, self.rgb = x, y, width, height, rgb

    def rows(self, x, y, width, height):
        """The rows of a rectangle given in screen coordinates, clipped to this grab."""
        left, right = max(x, self.x), min(x + width, self.x + self.width)
        top, bottom = max(y, self.y), min(y + height, self.y + self.height)
        for row in range(top, bottom):
            at = ((row - self.y) * self.width + (left - self.x)) * 3
            yield self.rgb[at:at + (right - left) * 3]

    def png(self):
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        stride = self.width * 3
        filtered = b"".join(b"\0" + self.rgb[row * stride:(row + 1) * stride]
                            for row in range(self.height))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(filtered, 9)) + chunk(b"IEND", b""))
