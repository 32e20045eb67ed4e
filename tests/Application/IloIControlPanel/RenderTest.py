"""The control kit on screen under a virtual X server: the knob shows its strip's frame 50
(the frame's mark at its top-left corner) and the slider's red thumb sits at the middle of
its track. Usage: RenderTest.py <program> <resources folder>."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools', 'dac-setting'))
import X11Test  # noqa: E402

TITLE = 'Ilo I controls'
FRAME_50_MARK = 0xFF649B80  # red 2 x 50, green 255 - 2 x 50, blue 0x80 (scripts/make-iloi-art)


def reddish(argb):
    r, g, b = (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF
    return r > 150 and r - g > 60 and r - b > 60


def inner(args):
    program, resources = args
    folder = tempfile.mkdtemp()
    env = dict(os.environ, TONEHAVEN_RESOURCES=resources, HOME=folder)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        (x, y, w, h), = X11Test.wait_for(lambda: X11Test.windows(TITLE) or None, 'the window')
        # The slider (100, 10, 300, 40) at 50 of 0…100: the thumb's centre at 13 + 137 + 1 = 151
        # in the slider, at half its height.
        thumb = (x + 100 + 151, y + 10 + 20)

        def shown():
            # The window may still move after it is first listed (the framework places it once
            # it is on screen): take its position again with each look.
            nonlocal x, y, thumb
            listed = X11Test.windows(TITLE)
            if len(listed) != 1:
                return None
            (x, y, _, _), = listed
            thumb = (x + 100 + 151, y + 10 + 20)
            image = X11Test.screenshot(folder)
            ok = (image.pixel(x + 12, y + 12) == FRAME_50_MARK and reddish(image.pixel(*thumb))
                  and not reddish(image.pixel(thumb[0] - 40, thumb[1])) and not reddish(image.pixel(thumb[0] + 40, thumb[1])))
            return image if ok else None

        try:
            X11Test.wait_for(shown, 'the controls to be drawn')
        except AssertionError:
            image = X11Test.screenshot(folder)
            print('knob mark 0x%08x (expected 0x%08x), thumb 0x%08x, left 0x%08x, right 0x%08x' % (
                image.pixel(x + 12, y + 12), FRAME_50_MARK, image.pixel(*thumb),
                image.pixel(thumb[0] - 40, thumb[1]), image.pixel(thumb[0] + 40, thumb[1])))
            raise
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=X11Test.TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print('ok: knob frame 50 and the slider thumb at their pixels')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner))
