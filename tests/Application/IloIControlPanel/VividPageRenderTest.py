"""The remastering page on screen under a virtual X server: the enable switch's picture at
(60, 44) painted fully opaque while the page is enabled (the interface and its plug-in are
there) and at 0.4 while it is disabled, measured as the share of the switch picture's colour
over the page background's in a screenshot. Usage: VividPageRenderTest.py <program>
<resources folder>."""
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

TITLE = 'Ilo I remastering page'
BACKGROUND = (0x10, 0x18, 0x20)  # VIVID_SILK, scripts/make-iloi-art
SWITCH_OFF = (0xD0, 0x50, 0x30)  # VIVID_UI_SW_OFF: the plug-in answers no state, so "off"


def rgb(pixel):
    return ((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)


def opacity(pixel):
    shares = [(p - b) / float(s - b) for p, b, s in zip(rgb(pixel), BACKGROUND, SWITCH_OFF)]
    return sum(shares) / len(shares)


def measure(program, resources, mode, folder):
    env = dict(os.environ, TONEHAVEN_RESOURCES=resources, HOME=folder, TONEHAVEN_HAL='sim',
               TONEHAVEN_HAL_DEVICES='', XDG_CONFIG_HOME=os.path.join(folder, 'config'),
               XDG_DATA_HOME=os.path.join(folder, 'data'))
    env.pop('TONEHAVEN_AUDIO_SERVER_SOCKET', None)
    proc = subprocess.Popen([program, mode], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.rstrip('\n')) for line in proc.stdout], daemon=True).start()
    try:
        while True:
            line = lines.get(timeout=X11Test.TIMEOUT)
            if line.startswith('shown '):
                assert line == 'shown ' + mode, line
                break
        (x, y, w, h), = X11Test.wait_for(
            lambda: [g for g in X11Test.windows(TITLE) if g[2:] == (560, 360)] or None, 'the window at 560 x 360')

        def painted():
            image = X11Test.screenshot(folder)
            corner = rgb(image.pixel(x + 545, y + 250))  # background only
            return image if corner == BACKGROUND else None

        try:
            image = X11Test.wait_for(painted, 'the background to be drawn')
        except AssertionError:
            print('background 0x%08x' % X11Test.screenshot(folder).pixel(x + 545, y + 250))
            raise
        values = [opacity(image.pixel(x + 60 + dx, y + 44 + dy)) for dx in (10, 33, 55) for dy in (8, 13, 20)]
        return sum(values) / len(values)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=X11Test.TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def inner(args):
    program, resources = args
    folder = tempfile.mkdtemp()
    try:
        enabled = measure(program, resources, 'enabled', folder)
        disabled = measure(program, resources, 'disabled', folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print('opacity enabled %.3f, disabled %.3f' % (enabled, disabled))
    assert abs(enabled - 1.0) < 0.03, enabled
    assert abs(disabled - 0.4) < 0.03, disabled
    print('ok: the enable switch at opacity 1.0 enabled, 0.4 disabled')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner))
