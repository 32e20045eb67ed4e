"""Ilo I Control Panel as a user starts it, under a virtual X server of its own, with
tonehaven-audio-server hosting the plug-in over the simulated hardware and MIDI: one window of
the main view's size with the menu bar, one instance, the black main view and the remastering
page's art in a screenshot, a clean end at SIGTERM with the set lists and preferences written
and the server still serving; without the server, without resources, without a display; and
starts and quits in a row (100 unless given) that leave no process, socket or lock behind.
Prints the start-up time to the first painted window (for information).

Usage: ProgramTest.py <program> <audio server> <plug-in module> <plug-in Info.xml> <libtonecraft>
[starts]"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools', 'dac-setting'))
import X11Test  # noqa: E402

TITLE = 'Ilo I Control Panel'
WIDTH, HEIGHT = 604, 445
BLACK = 0xFF000000
VIVID_SILK = (0x10, 0x18, 0x20)  # the remastering page's background picture (scripts/make-iloi-art)
STARTED = []


def rgb(pixel):
    return ((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)


def install_root(folder, module, info, library):
    """The plug-in and libtonecraft under an install root, folders not writable by others."""
    root = os.path.join(folder, 'root')
    plugins = os.path.join(root, 'usr/lib/tonehaven/audio-server/plugins')
    driver = os.path.join(plugins, 'TEVO_QX_AUDIO_Plugin.driver')
    device = os.path.join(plugins, 'TEVO', 'Ilo Audio Device')
    os.makedirs(driver)
    os.makedirs(device)
    shutil.copy(module, os.path.join(driver, 'TEVO_QX_AUDIO_Plugin.so'))
    shutil.copy(info, os.path.join(driver, 'Info.xml'))
    shutil.copy(library, os.path.join(device, 'libtonecraft.so'))
    response = os.path.join(os.path.dirname(library), 'libtonecraftG.bin')
    if os.path.exists(response):
        shutil.copy(response, device)
    for path, dirs, files in os.walk(folder):
        os.chmod(path, 0o755)
    return root


def environment(folder, server_socket, resources=None):
    env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, 'data'),
               XDG_CONFIG_HOME=os.path.join(folder, 'config'), TONEHAVEN_HAL='sim',
               TONEHAVEN_HAL_DEVICES='dac,interface-plugin', TONEHAVEN_MIDI='sim',
               TONEHAVEN_AUDIO_SERVER_SOCKET=server_socket)
    env.pop('TONEHAVEN_RESOURCES', None)
    env.pop('TONEHAVEN_INSTALL_ROOT', None)
    if resources is not None:
        env['TONEHAVEN_RESOURCES'] = resources
    return env


def start(command, env, **kwargs):
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    STARTED.append(proc)
    return proc


def end(proc, sig=signal.SIGTERM):
    """Sends the signal and answers the exit code (the process is killed when it does not end)."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        return proc.wait(timeout=X11Test.TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError('the process did not end at signal %d' % sig)


def programs(program, folder):
    """The running processes of the program that use this test's folder."""
    marker = ('XDG_DATA_HOME=' + os.path.join(folder, 'data')).encode() + b'\0'
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            if os.readlink('/proc/%s/exe' % entry) != os.path.realpath(program):
                continue
            with open('/proc/%s/environ' % entry, 'rb') as f:
                if marker in f.read():
                    with open('/proc/%s/stat' % entry) as s:
                        if s.read().rsplit(')', 1)[1].split()[0] != 'Z':
                            found.append(int(entry))
        except OSError:
            continue
    return found


def leftovers(folder):
    own = os.path.join(folder, 'data', TITLE)
    return sorted(os.listdir(own)) if os.path.isdir(own) else []


def the_window():
    return X11Test.wait_for(lambda: [g for g in X11Test.windows(TITLE) if g[2] == WIDTH and g[3] > HEIGHT] or None,
                            'the window %d wide' % WIDTH)


def main_case(program, folder, server_socket, server):
    env = environment(folder, server_socket)
    began = time.monotonic()
    first = start([program], env)
    (x, y, w, h), = the_window()
    bar = h - HEIGHT  # the window's menu bar above the main view
    assert 0 < bar < 60, (w, h)
    top = y + bar

    def painted():
        # The framework can still move the window after it has its size: look where it is now.
        nonlocal x, top
        now = [g for g in X11Test.windows(TITLE) if g[2] == WIDTH and g[3] > HEIGHT]
        if len(now) != 1:
            return None
        x, top = now[0][0], now[0][1] + bar
        image = X11Test.screenshot(folder)
        # Black beside the page below the tab bar; the page's art further in (a few pixels of
        # slack for the tabbed component's outline).
        if image.pixel(x + 5, top + 100) != BLACK:
            return None
        art = [rgb(image.pixel(x + 560 + dx, top + 305 + dy)) for dx in range(-4, 5) for dy in range(-4, 5)]
        return image if VIVID_SILK in art else None

    try:
        X11Test.wait_for(painted, 'the main view and the remastering page to be drawn')
    except AssertionError:
        image = X11Test.screenshot(folder)
        print('beside the page 0x%08x, art 0x%08x' % (image.pixel(x + 5, top + 100), image.pixel(x + 560, top + 305)))
        raise
    print('start-up to the first painted window: %.2f s (informational)' % (time.monotonic() - began))

    # A second start hands over and ends; the first stays the only one.
    second = subprocess.run([program], env=env, capture_output=True, text=True, timeout=X11Test.TIMEOUT)
    assert second.returncode == 0, (second.returncode, second.stdout, second.stderr)
    assert len(X11Test.windows(TITLE)) == 1, X11Test.windows(TITLE)
    assert programs(program, folder) == [first.pid], programs(program, folder)

    # SIGTERM is a quit request: remastering is off, so it quits, writing what it keeps.
    code = end(first)
    output = first.stdout.read()
    assert code == 0, (code, output)
    assert leftovers(folder) == [], leftovers(folder)
    prefs = os.path.join(folder, 'config', 'org.tonehaven.iloIcontrolpanel.xml')
    with open(prefs, encoding='utf-8') as f:
        text = f.read()
    assert 'VividSetlistVersionIndex' in text, text
    setlists = [os.path.join(p, n) for p, _, names in os.walk(folder) for n in names
                if n == 'Ilo I Control Panel Setlist.json']
    assert len(setlists) == 1, setlists
    assert os.path.join('Tevo', 'Ilo I Control Panel') in setlists[0], setlists

    # The server goes on serving other clients.
    assert server.poll() is None, 'the audio server ended'
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    probe.connect(server_socket)
    probe.close()


def without(program, folder, server_socket, resources, what):
    """A start without the server or the resources: the window comes, nothing crashes, and
    SIGTERM ends it with 0."""
    proc = start([program], environment(folder, server_socket, resources))
    the_window()
    code = end(proc)
    assert code == 0, (what, code, proc.stdout.read())
    assert leftovers(folder) == [], (what, leftovers(folder))


def unused_display():
    """A display number that no X server holds now (neither its socket nor its lock file)."""
    for number in range(4711, 4711 + 1000):
        if not os.path.exists('/tmp/.X11-unix/X%d' % number) and not os.path.exists('/tmp/.X%d-lock' % number):
            return ':%d' % number
    raise AssertionError('no unused display number')


def no_display(program, folder):
    for display in (None, unused_display()):
        env = environment(folder, os.path.join(folder, 'none.sock'))
        env.pop('DISPLAY', None)
        if display:
            env['DISPLAY'] = display
        r = subprocess.run([program], env=env, capture_output=True, text=True, timeout=X11Test.TIMEOUT)
        assert r.returncode == 1, (display, r.returncode, r.stdout, r.stderr)
        assert 'no display' in r.stderr, r.stderr
        assert leftovers(folder) == [], leftovers(folder)


def starts_and_quits(program, folder, server_socket, times):
    env = environment(folder, server_socket)
    own = os.path.join(folder, 'data', TITLE)
    for i in range(times):
        proc = start([program], env)
        # Running once its socket is there: a quit request before the window is up is one too.
        X11Test.wait_for(lambda: os.path.exists(os.path.join(own, TITLE + '.socket')) or proc.poll() is not None,
                         'start %d' % i)
        code = end(proc)
        assert code == 0, (i, code, proc.stdout.read())
        STARTED.remove(proc)
        proc.stdout.close()
    assert programs(program, folder) == [], programs(program, folder)
    assert leftovers(folder) == [], leftovers(folder)


def inner(args):
    program, server_program, module, info, library = args[:5]
    times = int(args[5]) if len(args) > 5 else 100
    folder = tempfile.mkdtemp()
    server = None
    try:
        root = install_root(folder, module, info, library)
        server_socket = os.path.join(folder, 'server.sock')
        server_env = dict(os.environ, TONEHAVEN_INSTALL_ROOT=root, TONEHAVEN_AUDIO_SERVER_SOCKET=server_socket,
                          TONEHAVEN_HAL='sim', TONEHAVEN_HAL_DEVICES='interface-plugin',
                          XDG_CONFIG_HOME=os.path.join(folder, 'server-config'))
        server = subprocess.Popen([server_program], env=server_env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        X11Test.wait_for(lambda: os.path.exists(server_socket), 'the audio server')

        main_case(program, folder, server_socket, server)
        without(program, folder, os.path.join(folder, 'none.sock'), None, 'the server')
        without(program, folder, server_socket, os.path.join(folder, 'no-resources'), 'resources')
        no_display(program, folder)
        began = time.monotonic()
        starts_and_quits(program, folder, os.path.join(folder, 'none.sock'), times)
        print('%d starts and quits: %.1f s' % (times, time.monotonic() - began))
        assert server.poll() is None, 'the audio server ended'
    finally:
        for proc in STARTED + ([server] if server else []):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print('ok: one window and instance, painted, quit rule at SIGTERM, files written, bad starts handled')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner))
