"""Helpers of the tests that run a program under a virtual X server: waiting on a condition,
the top-level windows of a title (xwininfo), screenshots (xwd, read by XwdReader) and running
a test script again on an X server of its own."""
import os
import random
import re
import shutil
import subprocess
import sys
import time

import XwdReader

TIMEOUT = 30.0


def wait_for(condition, what, timeout=TIMEOUT):
    """Polls condition() until it answers something true; that answer is returned."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


def windows(title):
    """The windows of that exact title as (x, y, width, height), x and y on the screen."""
    listing = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True)
    if listing.returncode != 0:
        # A window that goes away while the tree is walked fails the whole listing: the
        # callers poll, so this round finds nothing and the next one looks again.
        return []
    tree = listing.stdout
    found = []
    for line in tree.splitlines():
        if '"%s":' % title not in line:
            continue
        m = re.search(r'(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$', line)
        if m:
            w, h, x, y = (int(v) for v in m.groups())
            found.append((x, y, w, h))
    return found


def screenshot(folder, name='screen'):
    path = os.path.join(folder, name + '.xwd')
    # xwd's complaints (a window drawn through OpenGL has no colour map) are not the test's
    # output: they would bury the message of a failing check (the exception keeps them).
    subprocess.run(['xwd', '-root', '-silent', '-out', path], check=True, capture_output=True)
    return XwdReader.read(path)


def main_under_xvfb(script, inner, screen='800x600x24', timeout=5 * TIMEOUT):
    """Runs inner(argv) when called with --inner, else the script again on an X server of its
    own (exit code 77, a skip, when the X tools are missing). The server says when it accepts
    connections (-displayfd); a number another server holds makes it end at once, and the next
    one is tried (xvfb-run -a guesses one from lock files, and tests started together can guess
    the same display, so that one of them fails). The numbers lie far above the low ones: a
    program given no DISPLAY falls back to ":0" (JUCE does), as the test children that need no
    display are, and must never meet a test's server there, which goes away with its test."""
    if len(sys.argv) >= 2 and sys.argv[1] == '--inner':
        inner(sys.argv[2:])
        return 0
    for tool in ('Xvfb', 'xwininfo', 'xwd'):
        if shutil.which(tool) is None:
            print('skipped: %s is missing (scripts/setup installs it)' % tool)
            return 77
    server = None
    number = b''
    first = 1000 + random.randrange(4000) * 10
    for candidate in range(first, first + 40):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(['Xvfb', ':%d' % candidate, '-displayfd', str(write_end), '-screen', '0', screen,
                                   '-nolisten', 'tcp'],
                                  pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b''
        with os.fdopen(read_end, 'rb') as pipe:
            while not number.endswith(b'\n'):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if number.strip().isdigit():
            break
        server.kill()
        server.wait()
    try:
        if not number.strip().isdigit():
            print('the X server did not start')
            return 1
        env = dict(os.environ, DISPLAY=':' + number.strip().decode())
        return subprocess.run([sys.executable, os.path.abspath(script), '--inner'] + sys.argv[1:], env=env,
                              timeout=timeout).returncode
    finally:
        server.terminate()
        try:
            server.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
