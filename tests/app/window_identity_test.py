#!/usr/bin/python3
"""The installer's identity on the desktop, seen from outside as a desktop and a screen reader
see it: the window's class, name, icon and application id (X11 properties), the application's
name through AT-SPI, and a second launch that brings the running installer's window to the
front and shows its alert titled and centred.

Runs a copy of the built installer bundle with an empty home folder; needs a display (Xvfb)
and its own session bus:  dbus-run-session -- python3 window_identity_test.py BUNDLE
"""
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUNDLE = sys.argv.pop(1) if len(sys.argv) > 1 else None


def bundle_identity(bundle):
    """The names the installer takes from its bundle's configuration, and its logo's size."""
    resources = os.path.join(bundle, "Contents/Resources")
    with open(os.path.join(resources, "configuration.json"), encoding="utf-8") as file:
        configuration = json.load(file)
    with open(os.path.join(resources, "logo.png"), "rb") as file:
        header = file.read(24)  # PNG: width and height are the IHDR chunk's first fields
    return (configuration["productName"] + " Installer", configuration["appId"] + ".installer",
            struct.unpack(">II", header[16:24]))


NAME, APPLICATION_ID, LOGO_SIZE = bundle_identity(BUNDLE) if BUNDLE else (None, None, None)


def wait_for(condition, timeout=30.0):
    """condition()'s first true value, or None when the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def windows_of(pid):
    """The visible X windows of a process, by their _NET_WM_PID."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True)
    return [int(line) for line in found.stdout.split()]


def prop(window, name):
    """An X property as xprop prints it, without the name."""
    text = subprocess.run(["xprop", "-id", str(window), name], capture_output=True,
                          text=True).stdout.strip()
    return text.split("=", 1)[1].strip() if "=" in text else ""


def geometry(window):
    """(x, y, width, height) of a window on the screen, and the screen's size."""
    def values(text):
        fields = {}
        for line in text.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return fields
    own = values(subprocess.run(["xwininfo", "-id", str(window)], capture_output=True,
                                text=True).stdout)
    root = values(subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout)
    return ((int(own["Absolute upper-left X"]), int(own["Absolute upper-left Y"]),
             int(own["Width"]), int(own["Height"])), (int(root["Width"]), int(root["Height"])))


def stacking_order():
    """The root window's children, bottom to top (XQueryTree)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root),
                   ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    order = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    x11.XCloseDisplay(display)
    return order


class InstallerIdentity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kiv-identity-")
        cls.bundle = os.path.join(cls.folder, "Kiv Office Installer.app")
        shutil.copytree(BUNDLE, cls.bundle, symlinks=True)
        cls.home = os.path.join(cls.folder, "home")
        os.makedirs(cls.home)
        cls.environment = dict(os.environ, HOME=cls.home, LANG="C.UTF-8", LANGUAGE="en")
        cls.environment.pop("GTK_A11Y", None)
        cls.first = cls.launch()
        windows = wait_for(lambda: windows_of(cls.first.pid))
        assert windows, "the installer showed no window"
        cls.window = windows[0]

    @classmethod
    def tearDownClass(cls):
        cls.first.kill()
        cls.first.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def launch(cls):
        program = os.path.join(cls.bundle, "Contents/MacOS/kiv-office-installer")
        return subprocess.Popen([program], env=cls.environment, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def test_window_names_the_installer_to_the_desktop(self):
        self.assertEqual(prop(self.window, "WM_CLASS"), f'"{NAME}", "{NAME}"')
        self.assertEqual(prop(self.window, "_NET_WM_NAME"), f'"{NAME}"')
        self.assertEqual(prop(self.window, "_GTK_APPLICATION_ID"), f'"{APPLICATION_ID}"')
        icon = re.match(r"Icon \((\d+) x (\d+)\)", prop(self.window, "_NET_WM_ICON"))
        self.assertIsNotNone(icon, "the window has no icon")
        self.assertEqual((int(icon[1]), int(icon[2])), LOGO_SIZE)

    def test_screen_readers_know_the_application_by_its_name(self):
        import pyatspi  # the accessibility bus is this session's own

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                child = desktop.getChildAtIndex(index)
                if child is not None and child.get_process_id() == self.first.pid:
                    return child
            return None
        found = wait_for(application, timeout=20)
        self.assertIsNotNone(found, "the installer is not on the accessibility bus")
        self.assertEqual(found.name, NAME)
        frames = [found.getChildAtIndex(i) for i in range(found.childCount)]
        self.assertIn(NAME, [frame.name for frame in frames if frame is not None])

    def test_second_launch_brings_the_running_window_forward_and_shows_a_centred_alert(self):
        # Something else covers the installer's window, as another program would.
        cover = subprocess.Popen(["xmessage", "-geometry", "1000x800+0+0", "covering"])
        try:
            covering = wait_for(lambda: windows_of(cover.pid) or self.cover_window(cover))
            self.assertTrue(covering, "the covering window did not appear")
            covering = covering[0]
            order = stacking_order()
            self.assertLess(order.index(self.window), order.index(covering))

            second = self.launch()
            try:
                alert = wait_for(lambda: windows_of(second.pid))
                self.assertTrue(alert, "the second launch showed no alert")
                alert = alert[0]
                self.assertIsNone(second.poll())
                self.assertIsNone(self.first.poll())
                self.assertTrue(wait_for(lambda: self.above(self.window, covering), timeout=10),
                                "the running installer's window was not brought forward")
                self.assertEqual(prop(alert, "_NET_WM_NAME"), f'"{NAME}"')
                self.assertEqual(prop(alert, "WM_CLASS"), f'"{NAME}", "{NAME}"')
                self.assertTrue(wait_for(lambda: self.centred(alert), timeout=10),
                                f"the alert is not centred: {geometry(alert)}")
            finally:
                second.send_signal(signal.SIGTERM)
                second.wait(timeout=30)
        finally:
            cover.kill()
            cover.wait()

    @staticmethod
    def cover_window(cover):
        # xmessage sets no _NET_WM_PID: its window is the one named after it.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Xmessage"],
                               capture_output=True, text=True)
        return [int(line) for line in found.stdout.split()]

    @staticmethod
    def above(window, other):
        order = stacking_order()
        return window in order and other in order and order.index(window) > order.index(other)

    @staticmethod
    def centred(window):
        (x, y, width, height), (screen_width, screen_height) = geometry(window)
        return (width > 1 and abs(x - (screen_width - width) // 2) <= 1
                and abs(y - (screen_height - height) // 2) <= 1)


if __name__ == "__main__":
    if not BUNDLE or not os.environ.get("DISPLAY"):
        sys.exit("usage (with a display): window_identity_test.py BUNDLE")
    unittest.main(verbosity=2)
