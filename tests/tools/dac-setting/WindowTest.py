"""The setting tool as a program under a virtual X server: one window with its title, a
second start leaves one window, and a screenshot shows the title label, the body and the
border in their colours. Usage: WindowTest.py <program>."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import X11Test  # noqa: E402

TITLE = 'PX-CONV-7 Setting Tool'


def inner(args):
    program = args[0]
    folder = tempfile.mkdtemp()
    env = dict(os.environ, TONEHAVEN_MIDI='sim', HOME=folder)
    first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The window is listed at a first small size before the framework gives it its own: wait
        # for that size (a window that never gets it times out here).
        (x, y, w, h), = X11Test.wait_for(
            lambda: [g for g in X11Test.windows(TITLE) if g[2:] == (350, 344)] or None, 'the window at 350 x 344')
        assert (w, h) == (350, 344), (w, h)

        # A second start finds the first and ends without a window of its own.
        second = subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=X11Test.TIMEOUT)
        assert second.returncode == 0, second.returncode
        assert len(X11Test.windows(TITLE)) == 1, X11Test.windows(TITLE)
        assert first.poll() is None, 'the first instance ended'

        # The framework can still move the window (it centres it) after it has its size, so
        # every round looks up where the window is now.
        offsets = {
            'title label': ((10, 18), 0xFF4468C8),
            'body': ((10, 50), 0xFF3B496F),
            'body below the group': ((175, 260), 0xFF3B496F),
            'border': ((2, 100), 0xFF010C65),
            'border at the bottom right': ((347, 341), 0xFF010C65),
        }

        def where():
            found = [g for g in X11Test.windows(TITLE) if g[2:] == (350, 344)]
            return found[0][:2] if len(found) == 1 else None

        def points(origin):
            return {name: ((origin[0] + dx, origin[1] + dy), c) for name, ((dx, dy), c) in offsets.items()}

        def painted():
            origin = where()
            if origin is None:
                return None
            image = X11Test.screenshot(folder)
            if where() != origin:
                return None
            ok = all(image.pixel(*p) == c for p, c in points(origin).values())
            return origin if ok else None

        try:
            x, y = X11Test.wait_for(painted, 'the window to be painted', timeout=2 * X11Test.TIMEOUT)
        except AssertionError:
            origin = where() or (x, y)
            image = X11Test.screenshot(folder)
            print('window at', origin)
            for name, (p, c) in points(origin).items():
                print('%s at %s: 0x%08x, expected 0x%08x' % (name, p, image.pixel(*p), c))
            raise
    finally:
        first.terminate()
        try:
            first.wait(timeout=X11Test.TIMEOUT)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print('ok: one window %dx%d at %d,%d with its colours' % (w, h, x, y))


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner))
