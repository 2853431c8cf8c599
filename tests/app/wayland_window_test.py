#!/usr/bin/python3
"""The installer on a Wayland compositor with no X server, seen from outside: the window the
compositor placed, with its title and app_id (weston-debug's scene graph), what it drew
(weston-screenshooter), and a second launch that asks the running installer to come forward,
handing on the desktop's activation token, and shows its own alert.

Runs a copy of the built installer bundle with an empty home folder, on Weston with a session
and accessibility bus of its own; the screenshots are kept in SCREENSHOTS:
  with-weston.sh with-accessibility-bus.sh python3 wayland_window_test.py BUNDLE SCREENSHOTS
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
import atspi_probe  # noqa: E402

SCREENSHOTS = sys.argv.pop(2) if len(sys.argv) > 2 else None
BUNDLE = sys.argv.pop(1) if len(sys.argv) > 1 else None


def bundle_texts(bundle):
    """The installer's name and application id, and the English texts the test looks for."""
    resources = os.path.join(bundle, "Contents/Resources")
    with open(os.path.join(resources, "configuration.json"), encoding="utf-8") as file:
        configuration = json.load(file)
    with open(os.path.join(resources, "installer-locales.json"), encoding="utf-8") as file:
        english = json.load(file)["en"]
    return configuration["productName"] + " Installer", configuration["appId"] + ".installer", english


NAME, APPLICATION_ID, ENGLISH = bundle_texts(BUNDLE) if BUNDLE else (None, None, None)

# The card's colours (sRGB bytes): its ground, its border, the heading's ink and the accent.
WHITE, BORDER, INK, ACCENT = (255, 255, 255), (217, 225, 232), (20, 30, 54), (255, 66, 42)


def wait_for(condition, timeout=30.0):
    """condition()'s first true value, or None when the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def toplevels():
    """The compositor's toplevel windows: pid, title, app_id and frame (x, y, width, height)."""
    dump = subprocess.run(["weston-debug", "scene-graph"], capture_output=True, text=True,
                          timeout=10).stdout
    found = []
    view = None
    for line in dump.splitlines():
        header = re.match(r"\s*View \d+ \(role xdg_toplevel, PID (\d+), surface ID \d+, "
                          r"top-level window(?: '(.*?)')?(?: of (.*?))?, 0x[0-9a-f]+\):$", line)
        if header:
            view = {"pid": int(header[1]), "title": header[2], "app_id": header[3]}
            found.append(view)
            continue
        position = re.match(r"\s*position: \(([-\d.]+), ([-\d.]+)\) -> \(([-\d.]+), ([-\d.]+)\)",
                            line)
        if position and view is not None and "frame" not in view:
            x1, y1, x2, y2 = (round(float(value)) for value in position.groups())
            view["frame"] = (x1, y1, x2 - x1, y2 - y1)
        if re.match(r"\s*View ", line) and not header:
            view = None
    return found


def windows_of(pid):
    return [view for view in toplevels() if view["pid"] == pid and "frame" in view]


def screenshot(name):
    """The whole output as weston-screenshooter takes it, kept as SCREENSHOTS/name.png."""
    folder = tempfile.mkdtemp(prefix="kiv-shot-")
    try:
        subprocess.run(["weston-screenshooter"], cwd=folder, check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        (taken,) = glob.glob(os.path.join(folder, "*.png"))
        kept = os.path.join(SCREENSHOTS, name + ".png")
        shutil.move(taken, kept)
        return GdkPixbuf.Pixbuf.new_from_file(kept)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Picture:
    """A frame of a screenshot, read pixel by pixel."""

    def __init__(self, pixbuf, frame):
        x, y, self.width, self.height = frame
        self.pixbuf = pixbuf.new_subpixbuf(x, y, self.width, self.height)
        self.pixels = self.pixbuf.get_pixels()
        self.stride = self.pixbuf.get_rowstride()
        self.channels = self.pixbuf.get_n_channels()

    def at(self, x, y):
        offset = y * self.stride + x * self.channels
        return tuple(self.pixels[offset:offset + 3])

    def box(self, colour, left, top, width, height, tolerance=40):
        """The bounding box (left, top, right, bottom) of the pixels near colour, or None."""
        xs, ys = [], []
        for y in range(top, top + height):
            for x in range(left, left + width):
                if near(self.at(x, y), colour, tolerance):
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class InstallerOnWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kiv-wayland-")
        cls.bundle = os.path.join(cls.folder, "Kiv Office Installer.app")
        shutil.copytree(BUNDLE, cls.bundle, symlinks=True)
        cls.home = os.path.join(cls.folder, "home")
        os.makedirs(cls.home)
        cls.environment = dict(os.environ, HOME=cls.home, LANG="C.UTF-8", LANGUAGE="en")
        cls.environment.pop("GTK_A11Y", None)
        cls.first = cls.launch()
        cls.window = wait_for(lambda: windows_of(cls.first.pid))
        assert cls.window, "the installer showed no window"
        cls.window = cls.window[0]

    @classmethod
    def tearDownClass(cls):
        cls.first.kill()
        cls.first.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def launch(cls, **environment):
        program = os.path.join(cls.bundle, "Contents/MacOS/kiv-office-installer")
        return subprocess.Popen([program], env=dict(cls.environment, **environment),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_window_is_named_by_its_application_id_and_draws_the_card(self):
        self.assertEqual(self.window["title"], NAME)
        self.assertEqual(self.window["app_id"], APPLICATION_ID)
        self.assertEqual(self.window["frame"][2:], (800, 600))
        # The card: white, its border at the edges, and the desktop showing through its rounded
        # corners. The first frame arrives a moment after the window maps.
        picture = wait_for(lambda: self.card(screenshot("welcome")), timeout=10)
        self.assertIsNotNone(picture, "the window drew no card; see %s/welcome.png" % SCREENSHOTS)
        # The product name in ink and accent, and the heading's text centred under it.
        name_ink = picture.box(INK, 100, 40, 600, 75)
        office = picture.box(ACCENT, 100, 40, 600, 75)
        heading = picture.box(INK, 100, 377, 600, 38)
        self.assertIsNotNone(name_ink, "no product name")
        self.assertIsNotNone(office, "no accent in the product name")
        self.assertGreater(office[2], name_ink[2], "the name ends in \"Office\", in the accent")
        self.assertIsNotNone(heading, "no heading")
        self.assertAlmostEqual((heading[0] + heading[2]) / 2, 400, delta=4)

    def card(self, pixbuf):
        """The installer's window in the screenshot once it shows the whole card, or None."""
        (window,) = windows_of(self.first.pid)
        picture = Picture(pixbuf, window["frame"])
        corner = picture.at(0, 0)
        edges = [picture.at(x, y) for x, y in ((400, 0), (0, 300), (799, 300), (400, 599))]
        if (near(picture.at(20, 450), WHITE, 2) and all(near(edge, BORDER, 12) for edge in edges)
                and not near(corner, WHITE, 30) and not near(corner, BORDER, 30)):
            return picture
        return None

    def test_second_launch_hands_on_the_activation_token_and_shows_its_alert(self):
        # The request to come forward, as the session bus carries it.
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session", "interface='org.gtk.Application'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            monitor.stdout.readline()  # its own name: it is listening
            # A Wayland desktop starting a program hands it a token that may raise a window.
            second = self.launch(XDG_ACTIVATION_TOKEN="kiv-test-token")
            try:
                alert = wait_for(lambda: windows_of(second.pid), timeout=20)
                self.assertTrue(alert, "the second launch showed no alert")
                # The alert is the installer's: its name, its application id. Where it appears
                # is the compositor's choice.
                self.assertEqual(alert[0]["title"], NAME)
                self.assertEqual(alert[0]["app_id"], APPLICATION_ID)
                app = atspi_probe.application(second.pid)
                self.assertIsNotNone(app, "the alert is not on the accessibility bus")
                texts = [node.name for node in atspi_probe.walk(app)]
                self.assertIn(ENGLISH["busy"], texts)
                screenshot("second-launch")
                self.assertIsNone(self.first.poll())
                self.assertTrue(windows_of(self.first.pid), "the running window went away")
                self.assertTrue(atspi_probe.press(app, "OK"))
                # A launch that could not run ends with a failure status once its alert is read.
                self.assertEqual(second.wait(timeout=20), 1)
            finally:
                if second.poll() is None:
                    second.send_signal(signal.SIGTERM)
                    second.wait(timeout=30)
                wait_for(lambda: not windows_of(second.pid), timeout=10)
        finally:
            monitor.terminate()
            log = monitor.communicate(timeout=10)[0]
        # Whether the compositor then raises the window is its own decision (Weston 10 has no
        # xdg-activation; GNOME and KDE follow the token).
        call = re.search(r"method call .*? destination=%s .*?; "
                         r"interface=org\.gtk\.Application; member=Activate\n"
                         r"((?:   .*\n)*)" % re.escape(APPLICATION_ID), log)
        self.assertIsNotNone(call, "the running installer was not asked to come forward:\n" + log)
        self.assertIn('string "desktop-startup-id"\n         variant             string '
                      '"kiv-test-token"', call[1], "the desktop's token was not handed on")
        self.assertIsNone(self.first.poll())


if __name__ == "__main__":
    if not BUNDLE or not SCREENSHOTS or not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("usage (on Wayland): wayland_window_test.py BUNDLE SCREENSHOTS")
    os.makedirs(SCREENSHOTS, exist_ok=True)
    unittest.main(verbosity=2)
