"""The suite installed into a prefix of the test's own with `cmake --install`, then used from
there as a user would: the installed Tonehaven runs headless and serves its interface, the
installed audio server loads the installed plug-in, which binds the installed libtonecraft, a C
program built with `pkg-config --cflags --libs libtonecraft` links and runs the installed
library, desktop-file-validate accepts every desktop entry, and the installed uninstaller (its
test job back end) removes the Ilo I's modules, and only them. An install into a prefix that
cannot be written fails with a clear message.

Usage: InstallTest.py BUILD_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools', 'dac-setting'))
import X11Test  # noqa: E402

WAIT = 60.0
PLUGINS = 'lib/tonehaven/audio-server/plugins'
# What the install must put there (relative to the prefix).
EXPECTED = [
    'bin/tonehaven', 'bin/tonehaven-recording-studio', 'bin/iloi-control-panel', 'bin/pxconv7-setting-tool',
    'bin/iloi-uninstaller', 'bin/tonehaven-audio-server',
    'lib/tonehaven/Tonehaven/Tonehaven', 'lib/tonehaven/Tonehaven/tonehaven-browser',
    'lib/tonehaven/Tonehaven/tonehaven-update', 'lib/tonehaven/Tonehaven/Resources/LocalizableStrings',
    'lib/tonehaven/Tonehaven/Resources/html/index.html',
    'lib/tonehaven/Tonehaven Recording Studio/TonehavenRecordingStudio',
    'lib/tonehaven/Ilo I Control Panel/Ilo I Control Panel',
    'lib/tonehaven/Ilo I Control Panel/Resources/LocalizableStrings',
    'lib/tonehaven/PX-CONV-7 Setting Tool/PX-CONV-7 Setting Tool',
    'lib/tonehaven/uninstaller/uninstaller', 'lib/tonehaven/uninstaller/Resources/Uninstall.sh',
    PLUGINS + '/TEVO_QX_AUDIO_Plugin.driver/TEVO_QX_AUDIO_Plugin.so',
    PLUGINS + '/TEVO_QX_AUDIO_Plugin.driver/Info.xml',
    PLUGINS + '/TEVO/Ilo Audio Device/libtonecraft.so', PLUGINS + '/TEVO/Ilo Audio Device/libtonecraftG.bin',
    'lib/libtonecraft.so', 'lib/libtonecraftG.bin', 'include/libtonecraft.h', 'lib/pkgconfig/libtonecraft.pc',
    'lib/systemd/user/tonehaven-audio-server.service', 'share/mime/packages/org.tonehaven.mime.xml',
]
ENTRIES = ['org.tonehaven.Tonehaven', 'org.tonehaven.RecordingStudio', 'org.tonehaven.IloIControlPanel',
           'org.tonehaven.PXCONV7SettingTool', 'org.tonehaven.IloIUninstaller']
# What the uninstaller takes away again: the Ilo I's modules and how the control panel is started.
ILO_PART = [PLUGINS + '/TEVO_QX_AUDIO_Plugin.driver', PLUGINS + '/TEVO/Ilo Audio Device', PLUGINS + '/TEVO',
            'lib/tonehaven/Ilo I Control Panel', 'bin/iloi-control-panel',
            'share/applications/org.tonehaven.IloIControlPanel.desktop',
            'share/icons/hicolor/scalable/apps/org.tonehaven.IloIControlPanel.svg']

C_PROGRAM = r'''
#include <stdio.h>
#include <libtonecraft.h>
int main(void) {
    LIBTONECRAFT_STRUCT* handle = NULL;
    if (LIBTONECRAFT_Init(&handle, LIBTONECRAFT_DIRECTION_RENDER) != LIBTONECRAFT_OK || handle == NULL)
        return 1;
    uint32_t size = 0;
    int32_t status = LIBTONECRAFT_GetPreferencesSize(handle, &size);
    LIBTONECRAFT_Exit(handle);
    if (status != LIBTONECRAFT_OK || size != sizeof(LIBTONECRAFT_PREFERENCES))
        return 2;
    printf("libtonecraft ok %u\n", size);
    return 0;
}
'''


def fail(message):
    raise AssertionError(message)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=WAIT * 4, **kwargs)


def tree(prefix):
    """Every file and link under prefix, relative to it."""
    found = set()
    for folder, dirs, files in os.walk(prefix):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


def under(path, parts):
    return any(path == p or path.startswith(p + '/') for p in parts)


def check_layout(prefix):
    missing = [p for p in EXPECTED + ['share/applications/%s.desktop' % e for e in ENTRIES] +
               ['share/icons/hicolor/scalable/apps/%s.svg' % e for e in ENTRIES]
               if not os.path.exists(os.path.join(prefix, p))]
    if missing:
        fail('not installed: %s' % missing)
    unit = open(os.path.join(prefix, 'lib/systemd/user/tonehaven-audio-server.service')).read()
    if 'ExecStart="%s/bin/tonehaven-audio-server"' % prefix not in unit:
        fail('the unit does not start the installed server:\n' + unit)
    for e in ENTRIES:
        path = os.path.join(prefix, 'share/applications/%s.desktop' % e)
        check = run(['desktop-file-validate', path])
        if check.returncode != 0 or check.stdout.strip():
            fail('desktop-file-validate %s:\n%s%s' % (e, check.stdout, check.stderr))
        line = [l for l in open(path, encoding='utf-8') if l.startswith('Exec=')][0]
        program = line.split('"')[1]
        if not os.access(program, os.X_OK):
            fail('%s starts %s, which is not there' % (e, program))
    # The plug-in loads libtonecraft only from folders nobody else may change.
    for folder in (PLUGINS, PLUGINS + '/TEVO', PLUGINS + '/TEVO/Ilo Audio Device'):
        if os.stat(os.path.join(prefix, folder)).st_mode & 0o022:
            fail('%s can be written by group or others' % folder)
    print('layout: %d files, %d desktop entries valid' % (len(tree(prefix)), len(ENTRIES)), flush=True)


def run_tonehaven(prefix, root):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, 'data'), XDG_CONFIG_HOME=os.path.join(root, 'config'),
               TONEHAVEN_HAL='sim', TONEHAVEN_DISC='sim', TONEHAVEN_VOLUMES=os.path.join(root, 'volumes'),
               PATH='/usr/bin:/bin')
    for name in ('TONEHAVEN_RESOURCES', 'TONEHAVEN_PROGRAMS', 'TONEHAVEN_PREFERENCES'):
        env.pop(name, None)
    os.makedirs(env['TONEHAVEN_VOLUMES'])
    out = open(os.path.join(root, 'tonehaven.txt'), 'w+')
    proc = subprocess.Popen([os.path.join(prefix, 'bin/tonehaven'), 'TonehavenBrowser'], env=env, stdout=out,
                            stderr=subprocess.STDOUT)
    try:
        def address():
            out.flush()
            text = open(out.name).read()
            if proc.poll() is not None:
                fail('the installed Tonehaven ended:\n' + text)
            for line in text.splitlines():
                if line.startswith('Tonehaven: http://127.0.0.1:'):
                    return line.split(' ', 1)[1]
            return None
        url = X11Test.wait_for(address, 'the installed Tonehaven to serve', timeout=WAIT)
        page = urllib.request.urlopen(url, timeout=WAIT).read().decode('utf-8')
        if '<html' not in page.lower():
            fail('the installed web root served: %r' % page[:200])
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=WAIT)
        if code != 0:
            fail('the installed Tonehaven ended with %d:\n%s' % (code, open(out.name).read()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print('installed Tonehaven served', url, flush=True)


def run_audio_server(prefix, root):
    socket = os.path.join(root, 'server.sock')
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, 'config'), TONEHAVEN_HAL='sim',
               TONEHAVEN_HAL_DEVICES='interface', TONEHAVEN_AUDIO_SERVER_SOCKET=socket)
    env.pop('TONEHAVEN_INSTALL_ROOT', None)
    proc = subprocess.Popen([os.path.join(prefix, 'bin/tonehaven-audio-server')], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    plugin = os.path.realpath(os.path.join(prefix, PLUGINS, 'TEVO_QX_AUDIO_Plugin.driver/TEVO_QX_AUDIO_Plugin.so'))
    library = os.path.realpath(os.path.join(prefix, PLUGINS, 'TEVO/Ilo Audio Device/libtonecraft.so'))
    try:
        X11Test.wait_for(lambda: os.path.exists(socket) or proc.poll() is not None, 'the server socket', WAIT)
        if proc.poll() is not None:
            fail('the installed server ended: ' + proc.stdout.read())

        def mapped():
            maps = open('/proc/%d/maps' % proc.pid).read()
            return plugin in maps and library in maps
        X11Test.wait_for(mapped, 'the installed plug-in and its libtonecraft in the server', WAIT)
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=WAIT)
        output = proc.stdout.read()
        if code != 0 or 'no plug-in' in output:
            fail('the installed server: exit %d\n%s' % (code, output))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    print('installed audio server hosted the installed plug-in and libtonecraft', flush=True)


def run_c_program(prefix, root):
    source = os.path.join(root, 'use.c')
    with open(source, 'w') as f:
        f.write(C_PROGRAM)
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, 'lib/pkgconfig'))
    flags = run(['pkg-config', '--cflags', '--libs', 'libtonecraft'], env=env)
    if flags.returncode != 0:
        fail('pkg-config: ' + flags.stderr)
    program = os.path.join(root, 'use')
    build = run(['cc', source, '-o', program] + flags.stdout.split())
    if build.returncode != 0:
        fail('cc with %s:\n%s' % (flags.stdout.strip(), build.stderr))
    used = run([program], env=dict(os.environ, LD_LIBRARY_PATH=os.path.join(prefix, 'lib')))
    if used.returncode != 0 or 'libtonecraft ok' not in used.stdout:
        fail('the C program: exit %d %s %s' % (used.returncode, used.stdout, used.stderr))
    linked = run(['ldd', program], env=dict(os.environ, LD_LIBRARY_PATH=os.path.join(prefix, 'lib')))
    if os.path.join(prefix, 'lib/libtonecraft.so') not in linked.stdout:
        fail('the C program did not link the installed library:\n' + linked.stdout)
    print('C program:', used.stdout.strip(), flush=True)


def run_uninstaller(prefix, root):
    before = tree(prefix)
    record = os.path.join(root, 'requests')
    env = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, 'data'),
               XDG_CONFIG_HOME=os.path.join(root, 'config'), TONEHAVEN_HAL='sim', TONEHAVEN_HAL_DEVICES='',
               TONEHAVEN_SYSTEM_JOBS='test', TONEHAVEN_SYSTEM_RECORD=record,
               TONEHAVEN_AUDIO_SERVER_SOCKET=os.path.join(root, 'none.sock'))
    for name in ('TONEHAVEN_INSTALL_ROOT', 'TONEHAVEN_RESOURCES'):
        env.pop(name, None)
    proc = subprocess.Popen([os.path.join(prefix, 'bin/iloi-uninstaller')], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    try:
        # Uninstall, the right-hand button at the window's bottom right; clicked again only when
        # no job was asked for (a window that was not yet taking clicks, or not yet at its final
        # place and size, which is why the window is looked up again before each click).
        # A loaded machine may take many seconds for either, so the attempts go on until WAIT.
        deadline = time.monotonic() + WAIT
        while True:
            x, y, w, h = X11Test.wait_for(lambda: X11Test.windows('Ilo I Uninstaller'), 'the window')[0]
            subprocess.run(['xdotool', 'mousemove', str(x + w - 64), str(y + h - 29), 'click', '1'], check=True)
            try:
                X11Test.wait_for(lambda: os.path.exists(record), 'the removal job', 10)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
        X11Test.wait_for(lambda: not os.path.exists(os.path.join(prefix, 'lib/tonehaven/Ilo I Control Panel')),
                         'the removal', WAIT)
        X11Test.screenshot(root, 'uninstalled')
        # The plug-in went: the restart question follows; Return takes its default, Restart,
        # which the test back end records, and the uninstaller ends.
        deadline = time.monotonic() + WAIT
        while True:
            subprocess.run(['xdotool', 'key', 'Return'], check=True)
            try:
                X11Test.wait_for(lambda: proc.poll() is not None, 'the uninstaller to end', 5)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
        if proc.returncode != 0:
            fail('the uninstaller ended with %d: %s' % (proc.returncode, proc.stdout.read()))
    except AssertionError:
        # What the screen held and what the uninstaller said, for a failure that a loaded
        # machine may never show again.
        shown = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True).stdout
        print('windows:\n' + '\n'.join(l for l in shown.splitlines() if '"' in l), flush=True)
        if proc.poll() is None:
            proc.kill()
        print('the uninstaller said:\n' + proc.communicate()[0], flush=True)
        raise
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    after = tree(prefix)
    removed = before - after
    expected_gone = {p for p in before if under(p, ILO_PART)}
    if removed != expected_gone:
        fail('the uninstaller removed %s\nbut should have removed %s' % (sorted(removed), sorted(expected_gone)))
    left = [p for p in ILO_PART if os.path.lexists(os.path.join(prefix, p))]
    if left:
        fail('left behind: %s' % left)
    requests = open(record).read()
    if 'Uninstall.sh' not in requests or 'restart' not in requests.splitlines():
        fail('the removal job and the restart were not both asked for:\n' + requests)
    print('uninstaller removed %d files of the Ilo I, kept %d' % (len(removed), len(after)), flush=True)


def check_unwritable(build, root):
    """A prefix below a read-only folder (skipped for a user who may write anywhere) and one
    below a plain file: scripts/install says so and ends with 1 before it builds anything."""
    source = os.environ.get('TONEHAVEN_SOURCE_DIR', os.path.join(HERE, '..', '..'))
    locked = os.path.join(root, 'locked')
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    blocker = os.path.join(root, 'a file')
    open(blocker, 'w').close()
    cases = [(os.path.join(blocker, 'p'), blocker)]
    if not os.access(locked, os.W_OK):
        cases.append((os.path.join(locked, 'p'), locked))
    try:
        for prefix, reported in cases:
            attempt = run([os.path.join(source, 'scripts/install'), prefix], env=dict(os.environ, BUILD_DIR=build))
            if attempt.returncode != 1 or 'cannot write to ' + reported not in attempt.stderr:
                fail('scripts/install %s: exit %d\n%s' % (prefix, attempt.returncode, attempt.stderr))
            print('unwritable prefix:', attempt.stderr.strip(), flush=True)
    finally:
        os.chmod(locked, 0o755)


def inner(argv):
    build = argv[0]
    for tool in ('desktop-file-validate', 'pkg-config', 'cc', 'xdotool'):
        if run(['which', tool]).returncode != 0:
            fail('%s is missing (scripts/setup installs it)' % tool)
    with tempfile.TemporaryDirectory(prefix='tonehaven-install-') as root:
        # ASCII: pkg-config escapes every byte of a non-ASCII path on its own, which no
        # compiler reads back.
        prefix = os.path.join(root, 'prefix')
        started = time.monotonic()
        done = run(['cmake', '--install', build, '--prefix', prefix])
        if done.returncode != 0:
            fail('cmake --install: %s%s' % (done.stdout[-2000:], done.stderr))
        print('installed in %.1f s' % (time.monotonic() - started), flush=True)
        check_layout(prefix)
        run_tonehaven(prefix, root)
        run_audio_server(prefix, root)
        run_c_program(prefix, root)
        run_uninstaller(prefix, root)
        check_unwritable(build, root)
    print('ok')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner, timeout=280))
