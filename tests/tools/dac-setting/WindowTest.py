"""The setting tool as a program under a virtual X server: one window with its title, a
second start leaves one window, and a screenshot shows the title label, the body and the
border in their colours. Usage: WindowTest.py <program>."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import XwdReader  # noqa: E402

TITLE = 'PX-CONV-7 Setting Tool'
TIMEOUT = 30.0


def wait_for(condition, what):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


def windows():
    """The tool's top-level windows as (x, y, width, height)."""
    tree = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True, check=True).stdout
    found = []
    for line in tree.splitlines():
        if '"%s":' % TITLE not in line:
            continue
        m = re.search(r'(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$', line)
        if m:
            w, h, x, y = (int(v) for v in m.groups())
            found.append((x, y, w, h))
    return found


def screenshot(folder):
    path = os.path.join(folder, 'screen.xwd')
    subprocess.run(['xwd', '-root', '-silent', '-out', path], check=True)
    return XwdReader.read(path)


def inner(program):
    folder = tempfile.mkdtemp()
    env = dict(os.environ, TONEHAVEN_MIDI='sim', HOME=folder)
    first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        (x, y, w, h), = wait_for(lambda: windows() or None, 'the window')
        assert (w, h) == (350, 344), (w, h)

        # A second start finds the first and ends without a window of its own.
        second = subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=TIMEOUT)
        assert second.returncode == 0, second.returncode
        assert len(windows()) == 1, windows()
        assert first.poll() is None, 'the first instance ended'

        points = {
            'title label': ((x + 10, y + 18), 0xFF4468C8),
            'body': ((x + 10, y + 50), 0xFF3B496F),
            'body below the group': ((x + 175, y + 260), 0xFF3B496F),
            'border': ((x + 2, y + 100), 0xFF010C65),
            'border at the bottom right': ((x + 347, y + 341), 0xFF010C65),
        }

        def painted():
            image = screenshot(folder)
            return image if all(image.pixel(*p) == c for p, c in points.values()) else None

        try:
            wait_for(painted, 'the window to be painted')
        except AssertionError:
            image = screenshot(folder)
            for name, (p, c) in points.items():
                print('%s at %s: 0x%08x, expected 0x%08x' % (name, p, image.pixel(*p), c))
            raise
    finally:
        first.terminate()
        try:
            first.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print('ok: one window %dx%d at %d,%d with its colours' % (w, h, x, y))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--inner':
        inner(sys.argv[2])
        return 0
    for tool in ('xvfb-run', 'xwininfo', 'xwd'):
        if shutil.which(tool) is None:
            print('skipped: %s is missing (scripts/setup installs it)' % tool)
            return 77
    return subprocess.run(['xvfb-run', '-a', '-s', '-screen 0 800x600x24', sys.executable, os.path.abspath(__file__),
                           '--inner', sys.argv[1]], timeout=5 * TIMEOUT).returncode


if __name__ == '__main__':
    sys.exit(main())
