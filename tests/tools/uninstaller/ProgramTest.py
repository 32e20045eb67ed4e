"""The program "uninstaller" as a user starts it, under a virtual X server of its own, from an
install of its program folder (the program and its Resources folder with "Uninstall.sh"), with
the test job back end: with nothing installed the warning comes; with the modules installed
the window comes and nothing is asked or removed before the user chooses; SIGTERM ends it.

Usage: ProgramTest.py <program>"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'dac-setting'))
import X11Test  # noqa: E402

MODULES = ['etc/udev/rules.d/70-tevo-qx-audio.rules',
           'usr/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver',
           'usr/lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device',
           'usr/lib/tonehaven/Ilo I Control Panel']


def install(program, folder):
    """The program folder as an install leaves it: nothing writable by group or others."""
    target = os.path.join(folder, 'prog', 'uninstaller')
    shutil.copytree(os.path.dirname(program), target)
    for path, dirs, files in os.walk(folder):
        os.chmod(path, 0o755)
        for name in files:
            os.chmod(os.path.join(path, name), 0o755 if name == 'uninstaller' else 0o644)
    return os.path.join(target, 'uninstaller')


def run_case(program, folder, modules):
    root = os.path.join(folder, 'root-%d' % len(modules))
    for m in modules:
        path = os.path.join(root, m)
        if m.endswith('.rules'):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, 'w').close()
        else:
            os.makedirs(path)
    record = os.path.join(folder, 'requests-%d' % len(modules))
    env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, 'data'),
               XDG_CONFIG_HOME=os.path.join(folder, 'config'), TONEHAVEN_HAL='sim', TONEHAVEN_HAL_DEVICES='',
               TONEHAVEN_SYSTEM_JOBS='test', TONEHAVEN_SYSTEM_RECORD=record, TONEHAVEN_INSTALL_ROOT=root,
               TONEHAVEN_AUDIO_SERVER_SOCKET=os.path.join(folder, 'none.sock'))
    env.pop('TONEHAVEN_RESOURCES', None)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        X11Test.wait_for(lambda: X11Test.windows('Ilo I Uninstaller'), 'the window')
        if modules:
            X11Test.wait_for(lambda: proc.poll() is None and X11Test.windows('Ilo I Uninstaller'), 'the window')
            assert not X11Test.windows('Warning'), 'a warning with modules installed'
        else:
            X11Test.wait_for(lambda: X11Test.windows('Warning'), 'the warning')
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=X11Test.TIMEOUT)
        assert code == 0, (code, proc.stdout.read())
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert not os.path.exists(record), open(record).read()  # nothing asked, nothing run
    for m in modules:
        assert os.path.lexists(os.path.join(root, m)), m


def inner(args):
    folder = tempfile.mkdtemp()
    try:
        program = install(args[0], folder)
        run_case(program, folder, [])
        run_case(program, folder, MODULES)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print('ok: the warning with nothing installed, the window with the modules, a clean end')


if __name__ == '__main__':
    sys.exit(X11Test.main_under_xvfb(__file__, inner))
