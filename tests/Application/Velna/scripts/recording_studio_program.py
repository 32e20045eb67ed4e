"""Starts the built recording studio as a user would, with its own XDG folders under its own
X server: the start-up launcher opens and, while it is open, a handed-over command line is
not acted on; once it is cancelled (by a click on its Cancel button through xdotool), a later
start hands its command line to the running program and ends, command lines that name no
project open nothing and say so, SIGTERM shuts the program down in order with exit status 0,
and a start without a display ends at once.

Usage: recording_studio_program.py PATH_TO_TonehavenRecordingStudio
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["TONEHAVEN_SOURCE_DIR"], "tests/Application/Tonehaven/app/scripts"))
from program_run import WAIT, Program, end_all, fail, wait_until  # noqa: E402

# The launcher's window: its 700 x 430 body inside a one-pixel frame; Cancel's centre in it.
LAUNCHER_SIZE = {(700, 430), (702, 432)}
LAUNCHER_CANCEL = (358 + 70, 390 + 12)

SHUTDOWN = "shut down: menu bar, main window, menu model, command manager, recent projects, resource"


def later_start(exe, root, args):
    """A second start with the same folders: it must hand over and end with 0."""
    later = Program(exe, root, args)
    if later.wait() != 0:
        fail("the later start did not end with 0:\n" + later.output())
    return later


def program_display(pid):
    """The program's X server as its environment names it: DISPLAY and XAUTHORITY."""
    found = {}
    with open("/proc/%d/environ" % pid, "rb") as f:
        for entry in f.read().split(b"\0"):
            key, _, value = entry.partition(b"=")
            if key in (b"DISPLAY", b"XAUTHORITY"):
                found[key.decode()] = value.decode()
    if "DISPLAY" not in found:
        fail("the program has no DISPLAY")
    return found


def xdotool(display, *args):
    env = dict(os.environ)
    env.pop("XAUTHORITY", None)
    env.update(display)
    r = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=WAIT)
    return r.stdout


def launcher_window(display):
    """The launcher's window (by its size), or None."""
    for window in xdotool(display, "search", "--onlyvisible", "--name", "").split():
        geometry = xdotool(display, "getwindowgeometry", window)
        for line in geometry.splitlines():
            if "Geometry:" in line:
                w, h = line.split("Geometry:")[1].strip().split("x")
                if (int(w), int(h)) in LAUNCHER_SIZE:
                    return window
    return None


def cancel_launcher(display):
    """Clicks the launcher's Cancel until its window is gone: a click that arrives before the
    program has taken the new window in is pressed again (once it is gone nothing is sent)."""
    found = []
    wait_until(lambda: found.append(launcher_window(display)) or found[-1] is not None, "the start-up launcher")
    window = found[-1]
    frame = 1 if "702x432" in xdotool(display, "getwindowgeometry", window) else 0
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if launcher_window(display) is None:
            return
        xdotool(display, "mousemove", "--window", window, str(LAUNCHER_CANCEL[0] + frame),
                str(LAUNCHER_CANCEL[1] + frame), "mousedown", "1")
        xdotool(display, "mouseup", "1")
        pressed = time.monotonic()
        while time.monotonic() < pressed + 3 and launcher_window(display) is not None:
            time.sleep(0.1)
    fail("the launcher did not close after Cancel")


def main():
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        first = Program(exe, root, [])
        pid = first.pid()
        folder = os.path.join(root, "data", "TonehavenRecordingStudio")
        wait_until(lambda: os.path.exists(os.path.join(folder, "TonehavenRecordingStudio.socket")),
                   "the running program's hand-over socket")

        # The launcher opens by itself; while it is open a handed-over project is not opened.
        display = program_display(pid)
        wait_until(lambda: launcher_window(display) is not None, "the start-up launcher")
        busy = "a project handed over while the program was busy was not opened"
        later_start(exe, root, [os.path.join(root, "busy.thprj")])
        wait_until(lambda: busy in first.output(), "the busy program's log line")
        cancel_launcher(display)

        # A quoted path with blanks arrives whole, as the first token only.
        missing = os.path.join(root, "Mes projets", "été 1.thprj")
        later_start(exe, root, [missing, "second"])
        wait_until(lambda: 'no project at "%s": nothing opened' % missing in first.output(),
                   "the handed-over path in the running program's log")

        # Command lines that name no project: only quotes, 10 KB of text, a relative name
        # (made whole in the later start's own folder) that does not exist.
        cases = [(['""'], "without a project path"),
                 (["x" * 10240], 'no project at "'),
                 (["gone.thprj"], "gone.thprj\": nothing opened")]
        for args, expected in cases:
            before = first.output().count(expected)
            later_start(exe, root, args)
            wait_until(lambda: first.output().count(expected) > before, "the log line for %r" % args[0][:20])
        if first.proc.poll() is not None:
            fail("the running program ended:\n" + first.output())

        # SIGTERM is a quit request: shutdown in order, exit 0, the history written, the
        # hand-over socket gone.
        os.kill(pid, 15)
        status = first.wait()
        if status != 0:
            fail("SIGTERM ended the program with %d:\n%s" % (status, first.output()))
        if SHUTDOWN not in first.output():
            fail("no orderly shutdown:\n" + first.output())
        if not os.path.exists(os.path.join(folder, ".DocHistory")):
            fail("no history written at shutdown")
        if os.path.exists(os.path.join(folder, "TonehavenRecordingStudio.socket")):
            fail("the hand-over socket was left behind")

        # Without a display the program says so and ends with 1.
        env = dict(first.env)
        env.pop("DISPLAY", None)
        r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=WAIT)
        if r.returncode != 1 or "no display" not in r.stderr:
            fail("a start without a display: %d %r" % (r.returncode, r.stderr))
        # A display that never answers (no server at that number): the same, after a short
        # wait in which the program asks again.
        env["DISPLAY"] = ":4093"
        r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=WAIT)
        if r.returncode != 1 or "the X server :4093 does not answer" not in r.stderr:
            fail("a start with a silent display: %d %r" % (r.returncode, r.stderr))
    print("recording studio program: all checks passed")


if __name__ == "__main__":
    try:
        main()
    finally:
        end_all()
