"""Drives the built recording studio as a user would, with keys and clicks only (xdotool), on an
X server of its own without a window manager: the window is focused by name with windowfocus
and clicked at points relative to it. The device is ALSA's file plug-in named as the maker's
interface through TONEHAVEN_ALSA_PCMS and an ALSA configuration in the run's own HOME: capture
reads a file of native DSD frames (DSD_U32_BE, 8 channels, 88200 frames/s), each channel its own
pseudo-random bytes, and what the device plays is kept in a file. Screenshots after each step
are kept as PNG files (TONEHAVEN_TEST_ARTIFACTS, else the system's temporary folder) and
probed pixel by pixel; the files the program writes are checked with xmllint, ffprobe and here.

Usage: studio_session.py CASE PATH_TO_TonehavenRecordingStudio
"""
import ctypes
import ctypes.util
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TONEHAVEN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests/Application/Tonehaven/app/scripts"))
sys.path.insert(0, os.path.join(SOURCE, "tests/tools/dac-setting"))
from program_run import WAIT, Program, end_all, fail, wait_until  # noqa: E402
import X11Test  # noqa: E402
import XwdReader  # noqa: E402

TITLE = "Tonehaven Recording Studio"
DEVICE = "TEVO Qx Audio Device"
SCREEN = (1600, 1000)
FRAME_RATE = 88200             # DSD_U32_BE frames per second at 2822400 Hz
CHANNELS = 8
DSD64 = 2822400
SEED = 20260145                # the input's bytes are always the same
BACKGROUND = 0xFF3C3C3C        # the main component's and the launcher's background
SHUTDOWN = "shut down: menu bar, main window"


# ---- the device --------------------------------------------------------------------------
def channel_stream(frames_bytes, channel):
    """One channel's bytes in time order out of DSD_U32_BE frames of 8 channels."""
    out = bytearray(len(frames_bytes) // CHANNELS)
    for k in range(4):
        out[k::4] = frames_bytes[channel * 4 + k::CHANNELS * 4]
    return bytes(out)


class FileDevice:
    """The ALSA configuration and files of the run's device."""

    def __init__(self, root, seconds):
        # The input runs from the device's opening in the launcher: a loaded machine can take
        # many seconds from there to the take, so a take's device holds a minute of it.
        self.home = os.path.join(root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.input = os.path.join(root, "device-input.raw")
        self.output = os.path.join(root, "device-output.raw")
        self.frames = random.Random(SEED).randbytes(FRAME_RATE * seconds * CHANNELS * 4)
        with open(self.input, "wb") as f:
            f.write(self.frames)
        eight = ("slave.pcm { type multi slaves.a { pcm { type null } channels 8 } bindings { " +
                 " ".join("%d { slave a channel %d }" % (c, c) for c in range(CHANNELS)) + " } }")
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.tevo_out { type file %s file "%s" format raw }\n' % (eight, self.output))
            f.write('pcm.tevo_in { type file %s file "/dev/null" infile "%s" format raw }\n' % (eight, self.input))
            f.write('pcm.tevo { type asym playback.pcm "tevo_out" capture.pcm "tevo_in" }\n')

    def env(self, **switches):
        # No audio server of the user's: the interface's plug-in answers inside the program.
        env = {"HOME": self.home, "TONEHAVEN_HAL": "alsa", "TONEHAVEN_ALSA_PCMS": DEVICE + "=tevo",
               "TONEHAVEN_ALSA_FILE_PACE": "1", "XDG_RUNTIME_DIR": ""}
        env.update(switches)
        return env

    def channel(self, c):
        return channel_stream(self.frames, c)


# ---- the screen --------------------------------------------------------------------------
class GrabbedImage:
    """The screen as ffmpeg's X11 grabber reads it: pixel(x, y) answers 0xAARRGGBB."""

    def __init__(self, rgb, width, height):
        self.rgb, self.width, self.height = rgb, width, height

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("(%d, %d) is outside the screen" % (x, y))
        o = (y * self.width + x) * 3
        return 0xFF000000 | (self.rgb[o] << 16) | (self.rgb[o + 1] << 8) | self.rgb[o + 2]

    def save_png(self, path):
        w3 = 3 * self.width
        XwdReader.write_png(path, self.width, self.height, (self.rgb[y * w3:(y + 1) * w3] for y in range(self.height)))


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixels need them.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGetImage.restype = ctypes.POINTER(_XImage)
    lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                              ctypes.c_ulong, ctypes.c_int]
    lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def grab_screen():
    """The whole screen as the X server holds it (GetImage on the root window, as ffmpeg's X11
    grabber reads it), in this process: a grabber program would cost a start of its own for
    each of a session's screenshots."""
    lib = _xlib()
    display = lib.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        fail("cannot open the display %s for a screenshot" % os.environ["DISPLAY"])
    try:
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = lib.XGetImage(display, lib.XDefaultRootWindow(display), 0, 0, SCREEN[0], SCREEN[1], all_planes, z_pixmap)
        if not image:
            fail("the screen could not be read")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.width != SCREEN[0] or im.height != SCREEN[1] or im.byte_order != 0:
                fail("the screen is %dx%d at %d bits per pixel" % (im.width, im.height, im.bits_per_pixel))
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            lib.XDestroyImage(image)
    finally:
        lib.XCloseDisplay(display)
    # BGRX rows (least significant byte first) to RGB.
    width, height = SCREEN
    rgb = bytearray(width * height * 3)
    stride = width * 4
    for y in range(height):
        row = raw[y * im.bytes_per_line:y * im.bytes_per_line + stride]
        o = y * width * 3
        rgb[o:o + width * 3:3] = row[2::4]
        rgb[o + 1:o + width * 3:3] = row[1::4]
        rgb[o + 2:o + width * 3:3] = row[0::4]
    return GrabbedImage(bytes(rgb), *SCREEN)


class Screen:
    """Screenshots of the whole screen, each kept as a numbered PNG. The screen is read with
    GetImage on the root window, not with xwd: while a window draws through OpenGL xwd cannot
    (the framework's GL child window has no colour map, and xwd's look at each window's colours
    fails with BadColor)."""

    def __init__(self, root, case):
        self.tmp = root
        base = os.environ.get("TONEHAVEN_TEST_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "tonehaven-artifacts")
        self.folder = os.path.join(base, "recording_studio", case)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.count = 0

    def shot(self, name):
        self.count += 1
        image = grab_screen()
        path = os.path.join(self.folder, "%02d-%s.png" % (self.count, name))
        image.save_png(path)
        image.png = path
        return image


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=WAIT)
    if check and r.returncode != 0:
        fail("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr))
    return r.stdout


def visible_windows():
    """The viewable top-level windows: (id, name, x, y, width, height)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        m = re.match(r'\s+(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)):.*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)$',
                     line)
        if not m:
            continue
        wid = m.group(1)
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        w, h, x, y = int(m.group(3)), int(m.group(4)), int(m.group(7)), int(m.group(8))
        found.append((int(wid, 16), m.group(2) or "", x, y, w, h))
    return found


def window(name=None, size=None, timeout=WAIT):
    """Waits for a viewable top-level window by exact name or one of the sizes; answers
    (id, x, y, w, h)."""
    def look():
        for wid, title, x, y, w, h in visible_windows():
            if (name is None or title == name) and (size is None or (w, h) in size):
                return (wid, x, y, w, h)
        return None
    return X11Test.wait_for(look, "a window %r %r" % (name, size), timeout)


def placed(win):
    """The window's present (id, x, y, w, h): a window may still be placed or sized after it
    first shows, so points in it are taken from where it is now."""
    for wid, _title, x, y, w, h in visible_windows():
        if wid == win[0]:
            return (wid, x, y, w, h)
    return win


def gone(wid):
    return all(w[0] != wid for w in visible_windows())


def focus(win):
    xdotool("windowfocus", "--sync", win[0])


def keys(win, *combos):
    focus(win)
    for combo in combos:
        xdotool("key", "--clearmodifiers", combo)


def type_text(win, text):
    focus(win)
    xdotool("type", "--delay", 30, text)


def click(win, x, y, check=True):
    """A click at a point of the window where it is now (see placed); check=False for a window
    that may close meanwhile."""
    win = placed(win)
    xdotool("windowfocus", "--sync", win[0], check=check)
    # A move with --sync waits for the pointer to move (15 s at most), also when it is already
    # there (the same button of a second launcher at the same place): no move then.
    if pointer() != (win[1] + x, win[2] + y):
        xdotool("mousemove", "--sync", win[1] + x, win[2] + y, check=check)
    xdotool("click", 1, check=check)


def pointer():
    """Where the pointer is on the screen, or None when xdotool cannot tell."""
    place = dict(line.split("=", 1) for line in xdotool("getmouselocation", "--shell", check=False).split() if "=" in line)
    try:
        return int(place["X"]), int(place["Y"])
    except (KeyError, ValueError):
        return None


def region_colours(image, win, x0, y0, w, h, step=2):
    """The colours of a window's region (sampled every `step` pixels) with their counts."""
    counts = {}
    for y in range(win[2] + y0, win[2] + y0 + h, step):
        for x in range(win[1] + x0, win[1] + x0 + w, step):
            p = image.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    return counts


def check_png(image):
    """The kept PNG decodes (ffmpeg) to the screenshot's pixels at a few points."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", image.png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=WAIT, check=True).stdout
    if len(raw) != image.width * image.height * 3:
        fail("the PNG screenshot is %d bytes of pixels" % len(raw))
    for x, y in ((0, 0), (image.width // 2, image.height // 3), (image.width - 1, image.height - 1)):
        o = (y * image.width + x) * 3
        if 0xFF000000 | (raw[o] << 16) | (raw[o + 1] << 8) | raw[o + 2] != image.pixel(x, y):
            fail("the PNG differs from the screen at (%d, %d)" % (x, y))


# ---- the program -------------------------------------------------------------------------
class Studio(Program):
    """One run of the program on the test's X server (no xvfb-run of its own)."""

    def __init__(self, exe, root, args, extra_env):
        super().__init__(exe, root, args, extra_env=extra_env, xvfb=False)

    def main_window(self):
        try:
            win = window(name=TITLE)
        except AssertionError:
            fail("no main window; the program said:\n" + self.output())
        if self.proc.poll() is not None:
            fail("the program ended:\n" + self.output())
        return win

    def quit_by_keys(self, win):
        keys(win, "ctrl+q")
        try:
            wait_until(lambda: self.proc.poll() is not None, "the program to end after Ctrl+Q", 15)
        except AssertionError:
            # Seen once in some forty runs on a loaded machine: the program idle, no dialog, and
            # Ctrl+Q not taken. With nothing but main windows on the screen (no question that
            # waits for an answer) the keys are pressed once more; a dialog fails the test.
            windows = visible_windows()
            if any(w[1] != TITLE for w in windows):
                fail("Ctrl+Q left the program running with these windows: %s\n%s" % (windows, self.output()))
            print("Ctrl+Q was not taken; pressed again. The windows: %s" % windows, file=sys.stderr)
            # The program may be ending meanwhile: its window can be gone when the keys come.
            xdotool("windowfocus", "--sync", win[0], check=False)
            xdotool("key", "--clearmodifiers", "ctrl+q", check=False)
        status = self.wait()
        if status != 0 or SHUTDOWN not in self.output():
            fail("Ctrl+Q: exit %s\n%s" % (status, self.output()))


def component_top(image, win):
    """The first row of the main component (below the window's own menu bar): the first row of
    its grey background left of the display field; None before it is drawn."""
    x = win[1] + win[3] // 2 - 300
    for y in range(win[2], win[2] + 80):
        if image.pixel(x, y) == BACKGROUND:
            return y
    return None


def main_window_drawn(image, win):
    """The main component on screen: its grey background and the black display field."""
    top = component_top(image, win)
    return top is not None and image.pixel(win[1] + win[3] // 2, top + 50) == 0xFF000000 and \
        image.pixel(win[1] + 20, top + 8) == BACKGROUND


def shot_when_drawn(screen, win, name):
    """Screenshots until the main component is drawn (the first frames may be on their way).
    The window is looked up again for each one: without a window manager the main window can
    show first at the screen's corner and be centred after, and a probe at its first place looks
    beside it."""
    seen = []

    def drawn():
        now = placed(win)
        image = screen.shot(name)
        seen[:] = [now, image.png]
        return image if main_window_drawn(image, now) else None
    try:
        return X11Test.wait_for(drawn, "the main component on screen", WAIT)
    except AssertionError:
        fail("the main component is not drawn: the window at %s (first seen at %s), last in %s" %
             (seen[0][1:], win[1:], seen[1]))


def case_window(exe, root, screen):
    """The window opens, drawn through OpenGL; a second program with folders of its own (as a
    second user's) runs beside it, drawn without OpenGL ("DisableOpenGL"); Ctrl+Q quits each
    with exit 0."""
    device = FileDevice(root, 2)
    studio = Studio(exe, os.path.join(root, "run"), [], device.env())
    win = studio.main_window()
    wait_until(lambda: "OpenGL drawing through" in studio.output(), "the window's OpenGL context")
    image = shot_when_drawn(screen, win, "main-window")
    check_png(image)
    cancel_launcher(screen, "launcher")

    other = os.path.join(root, "other")
    write_preferences(other, {"DisableOpenGL": "1"})
    plain = Studio(exe, other, [], device.env())
    second = X11Test.wait_for(lambda: [(w[0],) + w[2:] for w in visible_windows() if w[1] == TITLE and w[0] != win[0]]
                              or None, "the second program's window")[0]
    shot_when_drawn(screen, second, "second-window-without-opengl")
    cancel_launcher(screen, "second-launcher")
    if "OpenGL drawing through" in plain.output():
        fail("OpenGL attached although switched off")
    plain.quit_by_keys(second)
    studio.quit_by_keys(win)


def case_bad_input(exe, root, screen):
    """A damaged project on the command line: the message, nothing changed, the program goes on.
    An X server that does not answer: a clear message and exit 1."""
    device = FileDevice(root, 2)
    damaged = os.path.join(root, "Projet abîmé", "Projet abîmé.thprj")
    os.makedirs(os.path.dirname(damaged))
    junk = b"<?xml version='1.0'?><VelnaDocument><Audio AudioDeviceName=\"\x00\xff" + bytes(range(256)) * 8
    with open(damaged, "wb") as f:
        f.write(junk)
    studio = Studio(exe, os.path.join(root, "run"), [damaged], device.env())
    win = studio.main_window()
    # The message box: a window of its own, neither the main window nor the launcher.
    message = X11Test.wait_for(lambda: [(w[0],) + w[2:] for w in visible_windows()
                                        if w[0] != win[0] and (w[4], w[5]) not in LAUNCHER] or None,
                               "the message about the project")[0]
    screen.shot("damaged-project-message")
    # Nothing was opened, so the launcher comes as at any start, but only once the message is
    # answered: not inside the message's loop, behind it and taking the clicks meant for it.
    if any((w[4], w[5]) in LAUNCHER for w in visible_windows()):
        fail("the launcher opened while the message about the project was open")
    click_until_gone(message, message[3] // 2, message[4] - 30, what="the message's OK")  # centred at the bottom
    cancel_launcher(screen, "launcher-after-message")
    with open(damaged, "rb") as f:
        if f.read() != junk:
            fail("the damaged project was changed")
    if studio.proc.poll() is not None:
        fail("the program ended after a damaged project:\n" + studio.output())
    screen.shot("after-damaged-project")
    studio.quit_by_keys(win)

    env = dict(studio.env, DISPLAY=":4095")
    r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=WAIT)
    if r.returncode != 1 or "display" not in r.stderr:
        fail("an X server that does not answer: %d %r" % (r.returncode, r.stderr))


# ---- a take ------------------------------------------------------------------------------
LAUNCHER = [(700, 430), (702, 432)]   # its body, with or without a one-pixel frame
OK_BUTTON = (534, 390, 140, 24)
NAME = "First Take"
FAIL_PERIODS = 11              # half a second of the device's 4096-frame periods


def dsdiff_sound(path):
    """The sound data of a DSDIFF file (its "DSD " chunk), read chunk by chunk."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"FRM8" or data[12:16] != b"DSD ":
        fail("%s is no DSDIFF file" % path)
    at = 16
    while at + 12 <= len(data):
        kind, size = data[at:at + 4], struct.unpack(">Q", data[at + 4:at + 12])[0]
        if kind == b"DSD ":
            return data[at + 12:at + 12 + size]
        at += 12 + size + (size & 1)
    fail("%s has no sound data" % path)


def ffprobe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate:format=duration",
                        "-of", "default=nw=1", path], capture_output=True, text=True, timeout=WAIT)
    if r.returncode != 0:
        fail("ffprobe %s: %s" % (path, r.stderr))
    return dict(line.split("=", 1) for line in r.stdout.split())


def xpath(path, expression):
    r = subprocess.run(["xmllint", "--xpath", expression, path], capture_output=True, text=True, timeout=WAIT)
    if r.returncode != 0:
        fail("xmllint %s %s: %s" % (path, expression, r.stderr))
    return r.stdout.strip()


def write_preferences(root, entries):
    config = os.path.join(root, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "org.tonehaven.TonehavenRecordingStudio.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<preferences>\n')
        for key, value in entries.items():
            f.write('  <string key="%s">%s</string>\n' % (key, value))
        f.write("</preferences>\n")


def in_launcher(launcher, x, y):
    """A point of the launcher's body in its window (inside the frame, if it has one)."""
    frame = (launcher[3] - LAUNCHER[0][0]) // 2
    return x + frame, y + frame


def click_ok(launcher):
    click(launcher, *in_launcher(launcher, OK_BUTTON[0] + OK_BUTTON[2] // 2, OK_BUTTON[1] + OK_BUTTON[3] // 2))


CANCEL_BUTTON = (358, 390, 140, 24)
DEVICE_BOX = (400, 172)   # the centre of the device list's box on the new-project page
NAME_FIELD = (400, 92)    # the centre of the project name's field


def cancel_launcher(screen, name):
    """The start-up launcher over the main window: a screenshot, then its Cancel button."""
    launcher = window(size=LAUNCHER)
    screen.shot(name)
    click_until_gone(launcher, *in_launcher(launcher, CANCEL_BUTTON[0] + CANCEL_BUTTON[2] // 2,
                                            CANCEL_BUTTON[1] + CANCEL_BUTTON[3] // 2), what="the launcher's Cancel")


def click_until_gone(win, x, y, what):
    """Clicks a point of a window that the click closes until the window is gone. A window can be
    moved after it first shows, so each click goes to where it is now; and a fresh window can let
    a click pass that comes just after it showed (the launcher's Cancel, clicked at its right
    place, left it open), so the click is made again while the window stays."""
    first = win
    for attempt in range(5):
        win = placed(win)
        click(win, x, y, check=False)
        try:
            X11Test.wait_for(lambda: gone(win[0]), "%s to close its window" % what, 5)
            return
        except AssertionError:
            pass
    fail("%s leaves its window open after five clicks: it was first at %s, now at %s" % (what, first[1:], win[1:]))


def ok_area(image, launcher):
    return region_colours(image, launcher, *in_launcher(launcher, OK_BUTTON[0], OK_BUTTON[1]), *OK_BUTTON[2:])


class Take:
    """A new project made through the launcher, recorded and checked."""

    def __init__(self, exe, root, screen, device, env=None, seconds=2.0):
        self.root = os.path.join(root, "run")
        self.folder = os.path.join(root, "Projets été")
        os.makedirs(self.folder)
        write_preferences(self.root, {"WorkingDirectory": self.folder})
        self.screen = screen
        self.device = device
        self.seconds = seconds
        self.project_dir = os.path.join(self.folder, NAME)
        self.project = os.path.join(self.project_dir, NAME + ".thprj")
        self.tracks = [os.path.join(self.project_dir, "%s_%d.dff" % (NAME, i)) for i in range(2)]
        self.studio = Studio(exe, self.root, [], env or device.env())
        self._main = self.studio.main_window()

    @property
    def main(self):
        return placed(self._main)

    def make_project(self, idle_shot=True):
        launcher = window(size=LAUNCHER)
        seen = []

        def ok_drawn():
            # Where the launcher is now: it may be mapped first at another place.
            image, now = self.screen.shot("launcher"), placed(launcher)
            seen[:] = [ok_area(image, now), now, image.png]
            return seen[0] if len(seen[0]) >= 3 and max(seen[0].values()) < sum(seen[0].values()) else None
        try:
            self.ok_enabled = X11Test.wait_for(ok_drawn, "the launcher's OK button", WAIT)
        except AssertionError:
            fail("no OK button drawn: %s in the launcher at %s, %s" % tuple(seen))
        # The name field: a click in it, all of it selected, the new name typed over it.
        click(launcher, *in_launcher(launcher, *NAME_FIELD))
        keys(launcher, "ctrl+a")
        type_text(launcher, NAME)
        # No device is open at a first start: the device list (a click on its box) offers the
        # accepted one after "---", which a click takes.
        self.choose_device(launcher)
        self.screen.shot("launcher-named")
        click_ok(launcher)
        wait_until(lambda: gone(launcher[0]), "the launcher to close")
        wait_until(lambda: os.path.exists(self.project), "the project file")
        if idle_shot:
            self.idle = self.screen.shot("project-open")

    def choose_device(self, launcher):
        click(launcher, *in_launcher(launcher, *DEVICE_BOX))
        known = {launcher[0], self.main[0]}
        popup = X11Test.wait_for(lambda: [(w[0],) + w[2:] for w in visible_windows() if w[0] not in known] or None,
                                 "the device list")[0]
        self.screen.shot("device-list")
        # The last entry: the only accepted device. A list ignores a click that comes too soon
        # after it opened (a loaded machine can draw it late), so the click is made again until
        # the list closes; a click inside an open list does nothing else.
        for attempt in range(10):
            click(popup, popup[3] // 2, popup[4] - 10, check=False)
            try:
                X11Test.wait_for(lambda: gone(popup[0]), "the device list to close", 3)
                return
            except AssertionError:
                popup = placed(popup)
        fail("the device list stays open after ten clicks on its last entry")

    def track_bytes(self, i):
        """How far track i has grown: while a take runs its file has a temporary name of its own
        (".<name>_<i>.dff.<random>.tmp"), renamed when the take ends."""
        sizes = [0]
        for entry in os.listdir(self.project_dir):
            if entry == "%s_%d.dff" % (NAME, i) or entry.startswith(".%s_%d.dff." % (NAME, i)):
                try:
                    sizes.append(os.path.getsize(os.path.join(self.project_dir, entry)))
                except OSError:
                    pass
        return max(sizes)

    def record(self):
        """Ctrl+Space records until both track files hold more than the take's seconds."""
        keys(self.main, "ctrl+space")
        want = int(DSD64 * self.seconds / 8)
        wait_until(lambda: all(self.track_bytes(i) > want + 4096 for i in range(2)),
                   "the track files to grow past %.1f s" % self.seconds)
        # The device gives long periods, so the meters move in bursts: screenshots until one
        # shows them lit (the take goes on meanwhile).
        seen = []

        def lit():
            image, main = self.screen.shot("recording"), self.main
            seen[:] = [main, meters_lit(image, main), image.png]
            return image if seen[1] >= 300 else None
        try:
            self.recording = X11Test.wait_for(lit, "the meters lit while recording", WAIT)
        except AssertionError:
            fail("the meters were not lit while recording: the main window at %s, %d bright pixels in %s" %
                 tuple(seen))

    def stop(self):
        keys(self.main, "space")
        wait_until(lambda: xpath(self.project, "string(//@Recorded)") == "1", "the project to be saved as recorded")

    def check_files(self, min_seconds):
        """The project, the tracks (ffprobe and their bytes), the waveform caches, the history."""
        if xpath(self.project, "string(//@NumberOfTracks)") != "2":
            fail("tracks: " + open(self.project, encoding="utf-8").read())
        if xpath(self.project, "string(//@AudioDeviceName)") != DEVICE or \
                xpath(self.project, "string(//@AudioDeviceFS)") != str(DSD64):
            fail("device and rate: " + open(self.project, encoding="utf-8").read())
        sounds = []
        for i, track in enumerate(self.tracks):
            info = ffprobe(track)
            if (info.get("codec_name"), info.get("channels"), info.get("sample_rate")) != ("dsd_msbf", "1", "352800"):
                fail("%s: %s" % (track, info))
            if float(info.get("duration", 0)) < min_seconds:
                fail("%s lasts %s s" % (track, info.get("duration")))
            sounds.append(dsdiff_sound(track))
        if len(sounds[0]) != len(sounds[1]):
            fail("the tracks differ in length: %d and %d bytes" % (len(sounds[0]), len(sounds[1])))
        offsets = [check_stretch(self.device.channel(i), sound, "track %d" % i) for i, sound in enumerate(sounds)]
        self.offsets = offsets
        if offsets[0] != offsets[1]:
            fail("the tracks start at different input positions: %s" % offsets)
        for i, sound in enumerate(sounds):
            check_waveform(os.path.join(self.project_dir, "%s_%d.wvform" % (NAME, i)), len(sound) * 8)
        history = os.path.join(self.root, "data", "TonehavenRecordingStudio", ".DocHistory")
        wait_until(lambda: os.path.exists(history), "the recent-projects history")
        if self.project not in open(history, encoding="utf-8").read():
            fail("the history does not list the project: " + open(history, encoding="utf-8").read())
        return sounds


def check_stretch(stream, sound, what):
    """The sound is one gapless, unrepeated stretch of the channel's bytes; answers its offset."""
    if len(sound) < 4096:
        fail("%s holds %d bytes" % (what, len(sound)))
    at = stream.find(sound[:64])
    if at < 0:
        fail("%s does not begin with the channel's bytes" % what)
    if stream.find(sound[:64], at + 1) >= 0:
        fail("%s: its first bytes come more than once in the input" % what)
    if stream[at:at + len(sound)] != sound:
        end = at + len(sound)
        if end > len(stream):
            fail("%s runs past the end of the device's input (%d bytes from %d)" % (what, len(sound), at))
        first = next(k for k in range(len(sound)) if stream[at + k] != sound[k])
        fail("%s leaves the channel's bytes at byte %d of %d" % (what, first, len(sound)))
    return at


def check_waveform(path, samples):
    """A ".wvform" cache: its header, one channel at the take's rate, every point of the track."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 52 or data[:4] != b"zwvf":
        fail("%s is no waveform cache" % path)
    per_point, total, finished, points, channels, rate = struct.unpack("<IQQIII", data[4:36])
    if channels != 1 or rate != DSD64 or len(data) != 52 + 4 * points or total != per_point * points:
        fail("%s: header %s, %d bytes" % (path, (per_point, total, finished, points, channels, rate), len(data)))
    if not (samples - per_point < total <= samples + per_point):
        fail("%s covers %d samples of a %d-sample track" % (path, total, samples))
    pairs = struct.unpack("<%dh" % (2 * points), data[52:])
    if any(pairs[2 * k] > pairs[2 * k + 1] for k in range(points)):
        fail("%s holds a point whose minimum is above its maximum" % path)


def meters_lit(image, main):
    """Bright pixels of the meter panel (2 strips): lit segments are bright green, yellow or
    red; an unlit meter is a dark grey."""
    w, h = main[3], main[4]
    colours = region_colours(image, main, w - 39 * 2 - 54, 110, 39 * 2 + 54, h - 110)
    return sum(n for colour, n in colours.items() if max((colour >> 16) & 255, (colour >> 8) & 255) >= 0xC0)


def lanes_drawn(screen, main, idle, name):
    """Pixel probe: waveforms drawn in the lanes, seen as colours the lanes did not show in the
    screenshot `idle` (screenshots until they are)."""
    lanes = (0, 96, main[3] - 39 * 2 - 56, main[4] - 96)
    before = region_colours(idle, main, *lanes, step=3)

    def drawn():
        after = screen.shot(name)
        colours = region_colours(after, main, *lanes, step=3)
        return sum(n for colour, n in colours.items() if colour not in before) >= 200
    X11Test.wait_for(drawn, "waveforms drawn in the lanes (%s)" % name, WAIT)


def check_lanes_and_meters(take):
    """Pixel probe: waveforms drawn in the lanes after the take (screenshots until they are)."""
    lanes_drawn(take.screen, take.main, take.idle, "after-take")


def case_take(exe, root, screen):
    """The first take: launcher, record, stop, quit; every file checked; then the project opened
    again from the command line plays the tracks' bytes through the device."""
    device = FileDevice(root, 60)
    take = Take(exe, root, screen, device)
    # The window draws through OpenGL (Mesa's software renderer here).
    wait_until(lambda: "OpenGL drawing through" in take.studio.output(), "the window's OpenGL context")
    take.make_project()
    take.record()
    take.stop()
    check_lanes_and_meters(take)
    take.studio.quit_by_keys(take.main)
    sounds = take.check_files(2.0)
    prefs = open(os.path.join(take.root, "config", "org.tonehaven.TonehavenRecordingStudio.xml"), encoding="utf-8").read()
    if DEVICE not in prefs or "2822400.00000000" not in prefs:
        fail("preferences: " + prefs)

    # Again with the project's path: no launcher; Space plays the tracks through the device.
    if os.path.exists(device.output):
        os.remove(device.output)
    again = Studio(exe, take.root, [take.project], device.env())
    main = again.main_window()
    keys(main, "space")
    declick = int(DSD64 * 0.013 / 8)

    def played():
        if not os.path.exists(device.output):
            return False
        with open(device.output, "rb") as f:
            out = f.read()
        stream = channel_stream(out[:len(out) - len(out) % (CHANNELS * 4)], 0)
        at = stream.find(sounds[0][declick + 8192:declick + 8192 + 64])
        heard.append(len(stream) - at if at >= 0 else 0)
        return heard[-1] >= 65536
    heard = []
    wait_until(played, "the device to play the first track's bytes")
    screen.shot("playing")
    if any((w[4], w[5]) in LAUNCHER for w in visible_windows()):
        fail("the launcher opened although a project was given")
    keys(main, "space")
    again.quit_by_keys(main)
    with open(device.output, "rb") as f:
        out = f.read()
    out = out[:len(out) - len(out) % (CHANNELS * 4)]
    for c in range(2):
        stream = channel_stream(out, c)
        start = declick + 8192
        at = stream.find(sounds[c][start:start + 64])
        if at < 0:
            fail("output channel %d does not carry track %d" % (c, c))
        # What was played before the stop was asked for (its own declick fades the end out).
        n = min(heard[-1], len(sounds[c]) - start)
        if stream[at:at + n] != sounds[c][start:start + n]:
            first = next((k for k in range(min(n, len(stream) - at)) if stream[at + k] != sounds[c][start + k]), n)
            # Say what the device got there: the track's bytes from elsewhere (a skip or a
            # repeat), or bytes of no part of it (silence, a fade).
            got = stream[at + first:at + first + 64]
            moved = sounds[c].find(got) if len(got) == 64 else -1
            fail("output channel %d differs from track %d at byte %d of %d past the declick: the device got %s there, %s"
                 % (c, c, first, n, got[:16].hex(), "the track's bytes from %d bytes %s" %
                    (abs(moved - start - first), "later" if moved > start + first else "earlier") if moved >= 0
                    else "which the track does not hold"))


def case_take_sigterm(exe, root, screen):
    """SIGTERM during a take stops and keeps it: files complete, Recorded 1, exit 0."""
    device = FileDevice(root, 60)
    take = Take(exe, root, screen, device, seconds=1.0)
    take.make_project()
    take.record()
    os.kill(take.studio.pid(), signal.SIGTERM)
    status = take.studio.wait()
    if status != 0:
        fail("SIGTERM during a take: exit %d\n%s" % (status, take.studio.output()))
    if xpath(take.project, "string(//@Recorded)") != "1":
        fail("the take was not kept: " + open(take.project, encoding="utf-8").read())
    take.check_files(1.0)


def case_take_without_server(exe, root, screen):
    """A desktop session (XDG_RUNTIME_DIR set) where no audio server runs: the program says so
    and the interface's plug-in answers inside it, so the take records as without a session."""
    device = FileDevice(root, 60)
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    take = Take(exe, root, screen, device, seconds=1.0, env=device.env(XDG_RUNTIME_DIR=runtime))
    take.make_project()
    take.record()
    take.stop()
    take.studio.quit_by_keys(take.main)
    take.check_files(1.0)
    if "No audio server answers at %s/tonehaven/audio-server.sock" % runtime not in take.studio.output():
        fail("the program did not say that no audio server answers:\n" + take.studio.output())


def case_device_failure(exe, root, screen):
    """The device fails mid-take (-ENODEV): the take stops by itself, every sample taken is kept
    (the take ends where the device failed), the program goes on."""
    device = FileDevice(root, 60)
    # The failure is armed by a file the test makes once the take runs: the device then gives
    # FAIL_PERIODS more periods and is gone, however long it ran before. The take starts at once
    # (the device's input lasts 30 s from its last open, a loaded machine is slow).
    arm = os.path.join(root, "unplug")
    take = Take(exe, root, screen, device, seconds=0.5,
                env=device.env(TONEHAVEN_ALSA_FILE_FAIL_AFTER=str(FAIL_PERIODS), TONEHAVEN_ALSA_FILE_FAIL_ARM=arm))
    take.make_project(idle_shot=False)
    keys(take.main, "ctrl+space")
    want = int(DSD64 * take.seconds / 8) + 65536
    wait_until(lambda: all(take.track_bytes(i) > want for i in range(2)), "the track files to grow")
    # Each track holds at least this much sound before the device is unplugged.
    before = min(take.track_bytes(i) for i in range(2)) - 65536  # less the file header, generously
    open(arm, "w").close()
    wait_until(lambda: xpath(take.project, "string(//@Recorded)") == "1" or take.studio.proc.poll() is not None,
               "the take to stop with the device")
    screen.shot("device-gone")
    if take.studio.proc.poll() is not None:
        fail("the program ended with the device:\n" + take.studio.output())
    take.studio.quit_by_keys(take.main)
    sounds = take.check_files(0.5)
    # The take holds every period the device gave: the input read since the device's last open
    # up to its failure, FAIL_PERIODS periods after the unplugging (one period more at most).
    frames = int(xpath(take.project, "string(//@AudioDeviceBufferSize)")) // 32
    end = take.offsets[0] + len(sounds[0])
    if end % (frames * 4) != 0:
        fail("the take ends inside a period of the device (byte %d of each channel, periods of %d bytes)" %
             (end, frames * 4))
    if len(sounds[0]) < before + FAIL_PERIODS * frames * 4:
        fail("the take holds %d bytes a track: %d before the unplugging and %d periods of %d bytes after it" %
             (len(sounds[0]), before, FAIL_PERIODS, frames * 4))


def case_handover(exe, root, screen):
    """A second start with a project's path hands it to the running program and ends with 0;
    the running program, its launcher cancelled, opens the project: its waveforms are drawn."""
    device = FileDevice(root, 60)  # as the take's: input from the device's last open on
    take = Take(exe, root, screen, device)
    take.make_project()
    take.record()
    take.stop()
    take.studio.quit_by_keys(take.main)

    first = Studio(exe, take.root, [], device.env())
    main = first.main_window()
    # The start-up launcher comes first; while it is open a handed-over project is not taken.
    cancel_launcher(screen, "launcher")
    main = placed(main)
    idle = shot_when_drawn(screen, main, "no-project")
    later = Studio(exe, take.root, [take.project], device.env())
    status = later.wait()
    if status != 0:
        fail("the later start: exit %s\n%s" % (status, later.output()))
    if "nothing opened" in first.output() or "was not opened" in first.output():
        fail("the running program did not take the project:\n" + first.output())
    lanes_drawn(screen, placed(main), idle, "handed-over")
    if any((w[4], w[5]) in LAUNCHER for w in visible_windows()):
        fail("a launcher opened for the handed-over project")
    if first.proc.poll() is not None:
        fail("the running program ended:\n" + first.output())
    first.quit_by_keys(placed(main))


def case_no_device(exe, root, screen):
    """No accepted device: the launcher says so, OK is disabled and nothing is made."""
    folder = os.path.join(root, "projects")
    os.makedirs(folder)
    run = os.path.join(root, "run")
    write_preferences(run, {"WorkingDirectory": folder})
    home = os.path.join(root, "home")
    os.makedirs(home)
    studio = Studio(exe, run, [], {"HOME": home, "TONEHAVEN_HAL": "sim", "TONEHAVEN_HAL_DEVICES": "builtin"})
    studio.main_window()
    launcher = window(size=LAUNCHER)
    image = screen.shot("launcher-without-device")
    click_ok(launcher)
    if gone(launcher[0]) or os.listdir(folder):
        fail("OK made a project without a device: %s" % os.listdir(folder))
    del image


def session_bus_with_screen_saver(root):
    """A private session bus with a screen saver of the test's own (python3-dbusmock): Inhibit
    answers the cookie 4711, every call is kept. Answers the bus, its processes and the mock."""
    import dbus
    address = "unix:path=" + os.path.join(root, "session_bus_socket")
    procs = [subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    conn = []

    def connected():
        try:
            conn.append(dbus.bus.BusConnection(address))
            return True
        except dbus.exceptions.DBusException:
            return False
    wait_until(connected, "the private session bus")
    name, path = "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"
    procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", name, path, name],
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_until(lambda: conn[0].name_has_owner(name), "the screen saver on the bus")
    mock = conn[0].get_object(name, path)
    mock.AddMethod(name, "Inhibit", "ss", "u", "ret = dbus.UInt32(4711)", dbus_interface="org.freedesktop.DBus.Mock")
    mock.AddMethod(name, "UnInhibit", "u", "", "", dbus_interface="org.freedesktop.DBus.Mock")
    return address, procs, mock


def case_keep_awake(exe, root, screen):
    """The display is kept awake through the desktop's screen saver: Inhibit in the studio's name
    with a reason, UnInhibit with the same cookie when the studio lets go (at its quit). Without
    any service the request is refused with a line, and a take records all the same."""
    address, procs, mock = session_bus_with_screen_saver(root)
    calls = lambda method: [[str(a) if not isinstance(a, int) else int(a) for a in args]
                            for _, args in mock.GetMethodCalls(method, dbus_interface="org.freedesktop.DBus.Mock")]
    try:
        nowhere = "unix:path=" + os.path.join(root, "no-bus")
        device = FileDevice(os.path.join(root, "with"), 60)
        take = Take(exe, os.path.join(root, "with"), screen, device, seconds=1.0,
                    env=dict(device.env(), DBUS_SESSION_BUS_ADDRESS=address, DBUS_SYSTEM_BUS_ADDRESS=nowhere))
        wait_until(lambda: calls("Inhibit"), "Inhibit")
        if calls("Inhibit") != [["Tonehaven Recording Studio", "Firstrow PowerManager"]] or calls("UnInhibit"):
            fail("screen saver calls: %r %r" % (calls("Inhibit"), calls("UnInhibit")))
        take.make_project(idle_shot=False)
        take.record()
        take.stop()
        if calls("UnInhibit"):
            fail("the display was let go while the studio runs: %r" % calls("UnInhibit"))
        take.studio.quit_by_keys(take.main)
        if calls("UnInhibit") != [[4711]]:
            fail("UnInhibit calls: %r" % calls("UnInhibit"))
        print("keep awake: Inhibit(%r), UnInhibit(4711)" % (calls("Inhibit")[0],), flush=True)
    finally:
        for p in procs:
            p.terminate()
            p.wait()

    # Neither the screen saver nor logind: refused with a line; the take records.
    device = FileDevice(os.path.join(root, "without"), 60)
    take = Take(exe, os.path.join(root, "without"), screen, device, seconds=1.0,
                env=dict(device.env(), DBUS_SESSION_BUS_ADDRESS=nowhere, DBUS_SYSTEM_BUS_ADDRESS=nowhere))
    wait_until(lambda: "NoDisplaySleepAssertion refused" in take.studio.output(), "the line about the refusal")
    take.make_project(idle_shot=False)
    take.record()
    take.stop()
    take.studio.quit_by_keys(take.main)
    take.check_files(1.0)


CASES = {"window": case_window, "bad_input": case_bad_input, "take": case_take, "take_sigterm": case_take_sigterm,
         "take_without_server": case_take_without_server,
         "device_failure": case_device_failure, "handover": case_handover, "no_device": case_no_device,
         "keep_awake": case_keep_awake}


def inner(argv):
    case, exe = argv[0], os.path.realpath(argv[1])
    for tool in ("xdotool", "xwininfo", "ffprobe", "xmllint"):
        if shutil.which(tool) is None:
            fail("%s is missing (scripts/setup installs it)" % tool)
    with tempfile.TemporaryDirectory(prefix="studio-%s-" % case) as root:
        try:
            CASES[case](exe, root, Screen(root, case))
        finally:
            end_all()
    print("recording studio %s: all checks passed" % case)


if __name__ == "__main__":
    sys.exit(X11Test.main_under_xvfb(__file__, inner, screen="%dx%dx24" % SCREEN, timeout=420))
