"""The device page on screen under a virtual X server with two simulated interfaces: the
rows' labels as the program reads them back once both interfaces answered, and the page's
background picture "OTHER_SILK" at (0, 0), found by the mark in its corner. Usage:
DevicePageRenderTest.py <program> <resources folder>."""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools', 'dac-setting'))
import X11Test  # noqa: E402

TITLE = 'Ilo I device page'
SILK_MARK = 0xFF2D6A4F  # scripts/make-iloi-art
EXPECTED = [
    'row 0|1|LINE [RCA]|1.2.3-AB|0.0',
    'row 1|-|disconnected|-. - .--|0.0',
    'row 2|3|PHONO [FLAT]|2.0.11-0D|-20.5',
    'row 3|-|disconnected|-. - .--|0.0',
]


def inner(args):
    program, resources = args
    folder = tempfile.mkdtemp()
    env = dict(os.environ, TONEHAVEN_RESOURCES=resources, HOME=folder)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.rstrip('\n')) for line in proc.stdout], daemon=True).start()
    try:
        rows = []
        while True:
            line = lines.get(timeout=X11Test.TIMEOUT)
            if line == 'shown':
                break
            if line.startswith('row '):
                rows.append(line)
        assert rows == EXPECTED, rows
        # The window is listed at a first small size before the framework gives it its own: wait
        # for that size (a window that never gets it times out here).
        (x, y, w, h), = X11Test.wait_for(
            lambda: [g for g in X11Test.windows(TITLE) if g[2:] == (600, 360)] or None, 'the window at 600 x 360')
        assert (w, h) == (600, 360), (w, h)

        def shown():
            image = X11Test.screenshot(folder)
            return image if image.pixel(x + 2, y + 2) == SILK_MARK else None

        try:
            X11Test.wait_for(shown, 'the background to be drawn')
        except AssertionError:
            print('corner 0x%08x (expected 0x%08x)' % (X11Test.screenshot(folder).pixel(x + 2, y + 2), SILK_MARK))
            raise
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=X11Test.TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print('ok: both interfaces in their rows, the background at (0, 0)')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner))
