"""What a person does to the window through the X server rather than through the page: the
close button's request (WM_DELETE_WINDOW, as a window manager sends it) and keys from the
keyboard (XTest). Both reach the window whatever its page does, even while the page hangs."""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong
_CLIENT_MESSAGE = 33
_REVERT_TO_PARENT = 2
_CURRENT_TIME = 0


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", _Window),
        ("message_type", _Atom),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = _Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                            ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFetchName.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(ctypes.c_char_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = _Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_ulong]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# A request about a window that has just gone fails with an X error, which must not end the test.
_IGNORE_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)
_x11.XSetErrorHandler(_IGNORE_ERRORS)


class X11Window:
    """The top-level window of the display named `title`."""

    def __init__(self, display_name, title="Razuvod"):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.window = self._find(title.encode())

    def close(self):
        _x11.XCloseDisplay(self.display)

    def _find(self, title):
        root, parent = _Window(), _Window()
        children, count = ctypes.POINTER(_Window)(), ctypes.c_uint()
        _x11.XQueryTree(self.display, _x11.XDefaultRootWindow(self.display), ctypes.byref(root),
                        ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        try:
            for i in range(count.value):
                name = ctypes.c_char_p()
                if _x11.XFetchName(self.display, children[i], ctypes.byref(name)) and name.value is not None:
                    found = name.value == title
                    _x11.XFree(name)
                    if found:
                        return children[i]
        finally:
            if children:
                _x11.XFree(children)
        raise RuntimeError(f"no window named {title.decode()}")

    def press_close_button(self):
        """Asks the window to close as a window manager's close button does."""
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = self.window
        event.xclient.message_type = _x11.XInternAtom(self.display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = _x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = _CURRENT_TIME
        _x11.XSendEvent(self.display, self.window, False, 0, ctypes.byref(event))
        _x11.XSync(self.display, False)

    def press_keys(self, *names):
        """Presses the keys in turn, holding each until the last, then lets them go: ("Control_L", "q")."""
        # The server sends the window its focus before the keys, in order.
        _x11.XSetInputFocus(self.display, self.window, _REVERT_TO_PARENT, _CURRENT_TIME)
        _x11.XSync(self.display, False)
        codes = [_x11.XKeysymToKeycode(self.display, _x11.XStringToKeysym(name.encode())) for name in names]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self.display, code, True, _CURRENT_TIME)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.display, code, False, _CURRENT_TIME)
        _x11.XSync(self.display, False)


def press_ctrl_q(display_name):
    window = X11Window(display_name)
    try:
        window.press_keys("Control_L", "q")
    finally:
        window.close()


def press_close_button(display_name):
    window = X11Window(display_name)
    try:
        window.press_close_button()
    finally:
        window.close()
