"""`scripts/run --control-panel` as a person uses it, on a virtual X server: the panel comes up
with its audio server on the simulated hardware, the "Ilo I" tab shows the simulated interface
(device channel 0) on the device page, and dragging its input level sends the level's
system-exclusive message, which the simulated interface records (TONEHAVEN_SIM_MIDI_RECORD).
A screenshot of the page is kept. TONEHAVEN_SIM_ILOI=99 is told on a line and the panel still
comes up. Usage: RunControlPanelTest.py <source folder> <build folder>"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools', 'dac-setting'))
import X11Test  # noqa: E402

TITLE = 'Ilo I Control Panel'
WIDTH, HEIGHT = 604, 445
SILK_MARK = 0xFF2D6A4F  # the device page's picture "OTHER_SILK" marks its top-left corner (scripts/make-iloi-art)
ROW0 = (53, 56)         # the first interface's row on the device page
# The level of channel 0: manufacturer 0x7D, channel 0x30, model 0x52, parameter change 0x41,
# input gain 0x01, the code in two 7-bit halves.
GAIN = re.compile(r'^Ilo I MIDI 1: F0 7D 30 00 01 52 41 01 ([0-7][0-9A-F]) ([0-7][0-9A-F]) F7$', re.M)


def start(source, build, folder, extra):
    env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, 'data'),
               XDG_CONFIG_HOME=os.path.join(folder, 'config'), XDG_RUNTIME_DIR=folder, BUILD_DIR=build,
               TONEHAVEN_SIM_MIDI_RECORD=os.path.join(folder, 'midi.txt'))
    for name in ('TONEHAVEN_RESOURCES', 'TONEHAVEN_INSTALL_ROOT', 'TONEHAVEN_HAL', 'TONEHAVEN_HAL_DEVICES',
                 'TONEHAVEN_MIDI', 'TONEHAVEN_SIM_ILOI', 'TONEHAVEN_AUDIO_SERVER_SOCKET'):
        env.pop(name, None)
    env.update(extra)
    out = open(os.path.join(folder, 'run.txt'), 'w+')
    proc = subprocess.Popen([os.path.join(source, 'scripts', 'run'), '--control-panel'], env=env, stdout=out,
                            stderr=subprocess.STDOUT, start_new_session=True)
    return proc, out


def output(out):
    out.flush()
    return open(out.name).read()


def the_window(proc, out):
    def found():
        if proc.poll() is not None:
            raise AssertionError('scripts/run ended:\n' + output(out))
        return [g for g in X11Test.windows(TITLE) if g[2] == WIDTH and g[3] > HEIGHT] or None
    return X11Test.wait_for(found, 'the panel', timeout=240)[0]


def end(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=X11Test.TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def xdotool(*args):
    subprocess.run(['xdotool'] + [str(a) for a in args], check=True)


def keep_screen(folder, name):
    """A screenshot under that name, kept among the test artifacts when they are kept."""
    X11Test.screenshot(folder, name)
    keep = os.environ.get('TONEHAVEN_TEST_ARTIFACTS')
    if keep:
        os.makedirs(os.path.join(keep, 'control_panel'), exist_ok=True)
        shutil.copy(os.path.join(folder, name + '.xwd'), os.path.join(keep, 'control_panel'))


def page_origin(image, x, top):
    """Where the device page's picture begins: its corner mark just below the tab bar."""
    for dy in range(30, 90):
        for dx in range(0, 40):
            if image.pixel(x + dx, top + dy) == SILK_MARK:
                return x + dx, top + dy
    return None


def main_case(source, build, folder):
    proc, out = start(source, build, folder, {})
    try:
        x, y, w, h = the_window(proc, out)
        top = y + h - HEIGHT  # below the window's menu bar
        # The "Ilo I" tab: the third of three tabs that share the bar's width. A window that has
        # just appeared may not take a click yet (a loaded machine): the click is repeated until
        # the page shows; a click on the tab already shown changes nothing.
        clicked = [0.0]

        def device_page():
            if time.monotonic() - clicked[0] > 2.0:
                xdotool('mousemove', x + WIDTH * 5 // 6, top + 20, 'click', 1)
                clicked[0] = time.monotonic()
            return page_origin(X11Test.screenshot(folder), x, top)
        try:
            origin = X11Test.wait_for(device_page, 'the device page')
        except AssertionError:
            keep_screen(folder, 'no-device-page')
            print('the panel printed:\n' + output(out), flush=True)
            raise
        # The interface answers the panel's search: its row fills in (firmware 1.2.3-AB).
        records = os.path.join(folder, 'midi.txt')
        X11Test.wait_for(lambda: os.path.exists(records) and ' 52 ' in open(records).read(), "the panel's search")
        before = len(GAIN.findall(open(records).read()))
        # Drag the level's thumb along its track to the right.
        row_x, row_y = origin[0] + ROW0[0], origin[1] + ROW0[1]
        xdotool('mousemove', row_x + 60, row_y + 36, 'mousedown', 1)
        xdotool('mousemove', row_x + 300, row_y + 36)
        xdotool('mouseup', 1)
        sent = X11Test.wait_for(lambda: len(GAIN.findall(open(records).read())) > before and
                                GAIN.findall(open(records).read()), 'the level message at the interface')
        high, low = sent[-1]
        keep_screen(folder, 'device-page')
        print('level message sent to the simulated interface: ... 41 01 %s %s F7' % (high, low), flush=True)
    finally:
        end(proc)


def bad_count_case(source, build, folder):
    proc, out = start(source, build, folder, {'TONEHAVEN_SIM_ILOI': '99'})
    try:
        the_window(proc, out)
        X11Test.wait_for(lambda: 'TONEHAVEN_SIM_ILOI=99: not a number of interfaces' in output(out), 'the line')
        print('TONEHAVEN_SIM_ILOI=99 told, the panel runs', flush=True)
    finally:
        end(proc)


def inner(args):
    source, build = args
    if shutil.which('xdotool') is None:
        raise AssertionError('xdotool is missing (scripts/setup installs it)')
    for case in (main_case, bad_count_case):
        folder = tempfile.mkdtemp()
        try:
            case(source, build, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    print('ok')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner, timeout=400))
