"""Starts the built recording studio as a user would, with its own XDG folders under its own
X server: a later start hands its command line to the running program and ends, command lines
that name no project open nothing and say so, SIGTERM shuts the program down in order with
exit status 0, and a start without a display ends at once.

Usage: recording_studio_program.py PATH_TO_TonehavenRecordingStudio
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["TONEHAVEN_SOURCE_DIR"], "tests/Application/Tonehaven/app/scripts"))
from program_run import WAIT, Program, end_all, fail, wait_until  # noqa: E402

SHUTDOWN = "shut down: menu bar, main window, menu model, command manager, recent projects, resource"


def later_start(exe, root, args):
    """A second start with the same folders: it must hand over and end with 0."""
    later = Program(exe, root, args)
    if later.wait() != 0:
        fail("the later start did not end with 0:\n" + later.output())
    return later


def main():
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        first = Program(exe, root, [])
        pid = first.pid()
        folder = os.path.join(root, "data", "TonehavenRecordingStudio")
        wait_until(lambda: os.path.exists(os.path.join(folder, "TonehavenRecordingStudio.socket")),
                   "the running program's hand-over socket")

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
    print("recording studio program: all checks passed")


if __name__ == "__main__":
    try:
        main()
    finally:
        end_all()
