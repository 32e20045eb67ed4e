"""Starts the built program as a user would, each run with its own XDG folders and its own
X server, and checks it with outside programs: curl, sqlite3, sox, python3-websockets.

Usage: program_run.py PATH_TO_TONEHAVEN
"""
import asyncio
import html
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
import urllib.request

import websockets

SEP = "\x1f"
WAIT = 60


def fail(message):
    raise AssertionError(message)


def thread_stacks(pid):
    """Every thread's stack of a live process (gdb attached for a moment), or why there are none:
    a run that hangs says where."""
    if shutil.which("gdb") is None:
        return "(no gdb to show the threads)"
    try:
        # The main thread first and every stack short: a long report is cut at its end.
        run = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply 1 bt 30",
                              "-ex", "thread apply all bt 12"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return run.stdout.decode("utf-8", "replace")
    except (OSError, subprocess.TimeoutExpired) as e:
        return "(gdb failed: %s)" % e


STARTED = []


def end_all():
    """Ends what this script started and left running (a failed check): each run is a session
    of its own, ended as a whole."""
    for program in STARTED:
        if program.proc.poll() is None:
            try:
                os.killpg(program.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            program.proc.wait()


class Program:
    """One run of the program under xvfb-run; the program's own process ID is found below it."""

    def __init__(self, exe, root, args, extra_env=None, xvfb=True, max_file_bytes=None):
        self.root = root
        self.env = dict(os.environ)
        self.env.update({
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "TONEHAVEN_HAL": "sim",
            "TONEHAVEN_DISC": "sim",
            "TONEHAVEN_VOLUMES": os.path.join(root, "volumes"),
            "TMPDIR": os.path.join(root, "tmp"),
            # No browser shell and no updater of the user's may start.
            "TONEHAVEN_PROGRAMS": os.path.join(root, "programs"),
            "PATH": "/usr/bin:/bin",
        })
        self.env.pop("TONEHAVEN_PREFERENCES", None)
        self.env.pop("TONEHAVEN_RESOURCES", None)
        if extra_env:
            self.env.update(extra_env)
        for d in ("volumes", "tmp", "programs"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        self.out = open(os.path.join(root, "out-%d.txt" % time.monotonic_ns()), "w+")
        command = (["xvfb-run", "-a"] if xvfb else []) + [exe] + args
        limit = None
        if max_file_bytes:
            # No file the run writes may outgrow this, whatever goes wrong.
            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (max_file_bytes, max_file_bytes))
        self.proc = subprocess.Popen(command, env=self.env, stdout=self.out, stderr=subprocess.STDOUT,
                                     start_new_session=True, preexec_fn=limit)
        self.exe = exe
        STARTED.append(self)

    def output(self):
        self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def pid(self):
        """The program's own process: the descendant of the started one running the executable."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                    exe = os.readlink("/proc/%s/exe" % entry)
                except OSError:
                    continue
                session = int(stat.rsplit(")", 1)[1].split()[3])
                if session == self.proc.pid and os.path.realpath(exe) == os.path.realpath(self.exe):
                    return int(entry)
            if self.proc.poll() is not None:
                fail("the program ended early:\n" + self.output())
            time.sleep(0.05)
        fail("no program process")

    def port(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            m = re.search(r"Tonehaven: http://127\.0\.0\.1:(\d+)/", self.output())
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                fail("the program ended early:\n" + self.output())
            time.sleep(0.05)
        fail("no server address printed:\n" + self.output())

    def wait(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            stacks = thread_stacks(self.pid())
            os.killpg(self.proc.pid, signal.SIGKILL)
            fail("the program did not end:\n" + self.output() + "\nits threads:\n" + stacks)


def prefs_text(root):
    path = os.path.join(root, "config", "org.tonehaven.Tonehaven.xml")
    with open(path, encoding="utf-8") as f:
        return f.read()


def sqlite(db, sql):
    r = subprocess.run(["sqlite3", db, sql], capture_output=True, text=True, timeout=WAIT)
    if r.returncode != 0:
        fail("sqlite3: " + r.stderr)
    return r.stdout


def wait_until(check, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def library_paths(db):
    """The song paths of the library, character references resolved, in NFC."""
    return unicodedata.normalize("NFC", html.unescape(sqlite(db, "SELECT FilePaths FROM \"Library\"")))


async def import_paths(ws, db, paths):
    """Hands the paths to "Import/FilePath" as the interface does and waits for their rows."""
    await ws.send(SEP.join(["registparam", "Import/FilePath"]))
    while True:
        fields = (await asyncio.wait_for(ws.recv(), WAIT)).split(SEP)
        if fields[:2] == ["registered", "Import/FilePath"]:
            break
    await ws.send(SEP.join(["setvalue", "Import/FilePath", "t"] + paths))
    for name in paths:
        base = unicodedata.normalize("NFC", os.path.basename(name))
        deadline = time.monotonic() + WAIT
        while base not in library_paths(db):
            if time.monotonic() > deadline:
                fail("not imported: " + name + "\n" + library_paths(db))
            await asyncio.sleep(0.1)


def sox(path, freq):
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "24", "-c", "2", path, "synth", "1", "sine", str(freq),
                    "gain", "-6"], check=True, timeout=WAIT)


def run_main_case(exe, root):
    """Start, serve, import through the interface and a second launch, quit by SIGINT."""
    program = Program(exe, root, ["TonehavenBrowser"])
    port = program.port()
    pid = program.pid()
    folder = os.path.join(root, "data", "Tonehaven")
    if os.stat(folder).st_mode & 0o777 != 0o700:
        fail("per-user folder mode %o" % (os.stat(folder).st_mode & 0o777))
    socket_path = os.path.join(folder, "Tonehaven.socket")
    if os.stat(socket_path).st_mode & 0o777 != 0o600:
        fail("socket mode")
    page = subprocess.run(["curl", "-sS", "--max-time", "30", "http://127.0.0.1:%d/" % port], capture_output=True,
                          text=True, check=True).stdout
    if "Tonehaven" not in page:
        fail("page: " + page)
    db = os.path.join(folder, "Tonehaven.db")
    if "Library" not in sqlite(db, "SELECT name FROM sqlite_master WHERE type='table'"):
        fail("no Library table")
    # Written and synchronised during start-up, after the server runs.
    wait_until(lambda: os.path.exists(os.path.join(root, "config", "org.tonehaven.Tonehaven.xml")) and
               'AppHasNormallyQuit">0<' in prefs_text(root), "the flag 0 while running")

    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    first = os.path.join(songs, unicodedata.normalize("NFD", "Café é.wav"))
    second = os.path.join(songs, "second song.wav")
    third = os.path.join(songs, "third.wav")
    for path, freq in ((first, 1000), (second, 500), (third, 250)):
        sox(path, freq)
    fifo = os.path.join(root, "pipe.wav")
    os.mkfifo(fifo)
    many = ["/no/such/folder/%05d.wav" % i for i in range(10000)]

    def later_launches():
        # A second launch hands its paths over and ends at once; so does one with a pipe's
        # path and one with 10,000 paths; the running program goes on.
        for args in ([third, "relative.wav"], [fifo], many):
            later = Program(exe, root, args, xvfb=False)
            code = later.wait()
            if code != 0:
                fail("second launch: %d\n%s" % (code, later.output()))

    async def flow():
        # The interface stays connected: its last connection closing would ask the program to quit.
        async with websockets.connect("ws://127.0.0.1:%d/ws" % port, ping_interval=None, open_timeout=WAIT) as ws:
            await import_paths(ws, db, [first, second])
            rows = sqlite(db, "SELECT count(*) FROM \"Library\"").strip()
            if rows != "2":
                fail("rows: " + rows)
            await asyncio.to_thread(later_launches)
            await asyncio.to_thread(wait_until, lambda: "third.wav" in library_paths(db), "the handed-over path")
            subprocess.run(["curl", "-sS", "--max-time", "30", "-o", "/dev/null", "http://127.0.0.1:%d/" % port],
                           check=True)
            os.kill(pid, signal.SIGINT)
            code = await asyncio.to_thread(program.wait)
            if code != 0:
                fail("exit %d\n%s" % (code, program.output()))

    asyncio.run(flow())
    if ">1<" not in prefs_text(root).split("AppHasNormallyQuit", 1)[1][:5]:
        fail("flag after quit: " + prefs_text(root))
    if sqlite(db, "PRAGMA integrity_check").strip() != "ok":
        fail("integrity")
    if sqlite(db, "SELECT count(*) FROM \"Library\"").strip() != "3":
        fail("rows after quit: " + library_paths(db))
    if os.path.exists(socket_path):
        fail("socket left behind")


async def value_of(ws, address):
    """Registers the address and returns the fields of its first "value" message."""
    await ws.send(SEP.join(["registparam", address]))
    while True:
        fields = (await asyncio.wait_for(ws.recv(), WAIT)).split(SEP)
        if fields[:2] == ["value", address]:
            return fields


async def next_value(ws, address, want):
    while True:
        fields = (await asyncio.wait_for(ws.recv(), WAIT)).split(SEP)
        if fields[:2] == ["value", address] and fields[3:4] == [want]:
            return


def run_quit_handshake(exe, root):
    """The interface asks to quit: the program answers "ProcessControl/QuitReply" 1 and ends
    with status 0 once the interface has closed its connection, its preference file whole; a
    background picture chosen before is there again on the next start."""
    program = Program(exe, root, ["TonehavenBrowser"])
    port = program.port()
    url = "ws://127.0.0.1:%d/ws" % port

    async def ask_to_quit():
        async with websockets.connect(url, ping_interval=None, open_timeout=WAIT) as ws:
            if (await value_of(ws, "SystemInformation/OS"))[3] != "mac":
                fail("operating system name")
            if (await value_of(ws, "AboutWindow/VersionLabel"))[3] != "Version : 4.6.1 (build  20D9)":
                fail("version label")
            if (await value_of(ws, "BackgroundImage/Image"))[3] != "0":
                fail("background at first start")
            await ws.send(SEP.join(["setvalue", "BackgroundImage/Image", "l", "3"]))
            await next_value(ws, "BackgroundImage/Image", "3")
            if (await value_of(ws, "ProcessControl/QuitReply"))[3] != "0":
                fail("quit reply before the request")
            # Started by the browser shell's token, so no shell was started here: the process ID
            # is the program's own all the same.
            pid = (await value_of(ws, "ProcessControl/TonehavenPID"))[3]
            if pid != str(program.pid()):
                fail("ProcessControl/TonehavenPID %s, the program is %d" % (pid, program.pid()))
            await ws.send(SEP.join(["registparam", "ProcessControl/QuitRequest"]))
            await ws.send(SEP.join(["setvalue", "ProcessControl/QuitRequest", "e", ""]))
            await next_value(ws, "ProcessControl/QuitReply", "1")

    asyncio.run(ask_to_quit())
    code = program.wait()
    if code != 0:
        fail("exit %d after the quit handshake\n%s" % (code, program.output()))
    path = os.path.join(root, "config", "org.tonehaven.Tonehaven.xml")
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True, timeout=WAIT)
    if lint.returncode != 0:
        fail("preference file: " + lint.stderr)
    text = prefs_text(root)
    if ">1<" not in text.split("AppHasNormallyQuit", 1)[1][:5] or ">3<" not in text.split("BackGroundImage", 1)[1][:5]:
        fail("preferences after the handshake: " + text)

    again = Program(exe, root, ["TonehavenBrowser"])
    port = again.port()

    async def look():
        async with websockets.connect("ws://127.0.0.1:%d/ws" % port, ping_interval=None, open_timeout=WAIT) as ws:
            return (await value_of(ws, "BackgroundImage/Image"))[3]

    # The last connection closing also asks the program to quit.
    if asyncio.run(look()) != "3":
        fail("background not kept across the restart")
    if again.wait() != 0:
        fail(again.output())


def run_side_by_side(exe, root):
    """Programs with their own XDG folders run at once, each on its own port; SIGTERM and
    SIGHUP end them through the normal shutdown."""
    a = Program(exe, os.path.join(root, "a"), ["TonehavenBrowser"])
    first = a.port()
    # The second one's scan meets the first one's port (and any below it that were taken).
    b = Program(exe, os.path.join(root, "b"), ["TonehavenBrowser"])
    ports = {first, b.port()}
    if len(ports) != 2:
        fail("one port for two programs")
    # Nothing a user must act on happened: a taken port is passed over without a word, and the
    # recording folder not made yet is no failure.
    for program in (a, b):
        for noise in ("Net Exception", "is in use", "cannot be measured"):
            if noise in program.output():
                fail("the start printed %r:\n%s" % (noise, program.output()))
    for program, sig in ((a, signal.SIGTERM), (b, signal.SIGHUP)):
        os.kill(program.pid(), sig)
        code = program.wait()
        if code != 0:
            fail("exit %d after signal %d\n%s" % (code, sig, program.output()))
        if ">1<" not in prefs_text(program.root).split("AppHasNormallyQuit", 1)[1][:5]:
            fail("flag after signal %d" % sig)


def run_server_config(exe, root):
    """A "webeditor.conf" in the folder above the bundle sets the server's folder; a binary
    one is no reason to stop."""
    bundle = os.path.join(root, "app", "bundle")
    os.makedirs(bundle)
    shutil.copy2(exe, os.path.join(bundle, "Tonehaven"))
    shutil.copytree(os.path.join(os.path.dirname(exe), "Resources"), os.path.join(bundle, "Resources"))
    os.makedirs(os.path.join(root, "app", "site"))
    with open(os.path.join(root, "app", "site", "index.html"), "w") as f:
        f.write("<p>configured root</p>")
    conf = os.path.join(root, "app", "webeditor.conf")
    with open(conf, "w") as f:
        f.write("# the server's own folder\nServerRoot site\n")
    copied = os.path.join(bundle, "Tonehaven")
    program = Program(copied, os.path.join(root, "run1"), ["TonehavenBrowser"])
    port = program.port()
    page = subprocess.run(["curl", "-sS", "--max-time", "30", "http://127.0.0.1:%d/" % port], capture_output=True,
                          text=True, check=True).stdout
    if "configured root" not in page:
        fail("webeditor.conf not used: " + page)
    os.kill(program.pid(), signal.SIGTERM)
    if program.wait() != 0:
        fail(program.output())

    with open(conf, "wb") as f:
        f.write(bytes(range(256)) * 64 + b"\x00ServerRoot\x00\xff\n" * 100)
    program = Program(copied, os.path.join(root, "run2"), ["TonehavenBrowser"])
    port = program.port()
    subprocess.run(["curl", "-sS", "--max-time", "30", "-o", "/dev/null", "http://127.0.0.1:%d/" % port], check=True)
    os.kill(program.pid(), signal.SIGTERM)
    if program.wait() != 0:
        fail(program.output())


def run_bad_folders(exe, root):
    """An unusable per-user folder or a damaged library ends the start with a clear message
    and changes nothing; a damaged preference file is kept beside the new one."""
    blocked = os.path.join(root, "blocked")
    os.makedirs(blocked)
    with open(os.path.join(blocked, "data"), "w") as f:
        f.write("a file where the data folder should be")
    program = Program(exe, blocked, ["TonehavenBrowser"])
    code = program.wait()
    if code == 0 or "Tonehaven:" not in program.output():
        fail("unusable folder: exit %d\n%s" % (code, program.output()))

    damaged = os.path.join(root, "damaged")
    os.makedirs(os.path.join(damaged, "data", "Tonehaven"))
    db = os.path.join(damaged, "data", "Tonehaven", "Tonehaven.db")
    junk = b"SQLite format 3\x00" + bytes(range(256)) * 40
    with open(db, "wb") as f:
        f.write(junk)
    program = Program(exe, damaged, ["TonehavenBrowser"])
    code = program.wait()
    if code != 1 or "library cannot be opened" not in program.output():
        fail("damaged library: exit %d\n%s" % (code, program.output()))
    with open(db, "rb") as f:
        if f.read() != junk:
            fail("the damaged library was changed")

    prefs = os.path.join(root, "prefs")
    os.makedirs(os.path.join(prefs, "config"))
    broken = b"<preferences><integer key=\"PlayerMode\">2</int\x00\xff"
    with open(os.path.join(prefs, "config", "org.tonehaven.Tonehaven.xml"), "wb") as f:
        f.write(broken)
    program = Program(exe, prefs, ["TonehavenBrowser"])
    program.port()
    os.kill(program.pid(), signal.SIGTERM)
    if program.wait() != 0:
        fail(program.output())
    with open(os.path.join(prefs, "config", "org.tonehaven.Tonehaven.xml.damaged"), "rb") as f:
        if f.read() != broken:
            fail("the damaged preference file was not kept")
    if ">1<" not in prefs_text(prefs).split("AppHasNormallyQuit", 1)[1][:5]:
        fail("flag after a damaged preference file")


def run_browser_shell(exe, root):
    """Without the browser token the program starts its browser shell with the server's port;
    the shell opens Chromium's app mode when there is one, else prints the address. The
    updater is started silently."""
    shell = os.path.join(os.path.dirname(exe), "tonehaven-browser")
    bare = subprocess.run([shell, "49152"], capture_output=True, text=True, timeout=WAIT,
                          env={"PATH": "/nonexistent"})
    if bare.returncode != 0 or "http://127.0.0.1:49152/" not in bare.stdout:
        fail("shell without a browser: %d %s %s" % (bare.returncode, bare.stdout, bare.stderr))
    refused = subprocess.run([shell, "49152; rm -rf /"], capture_output=True, text=True, timeout=WAIT)
    if refused.returncode != 2:
        fail("a port that is no number was taken")

    programs = os.path.join(root, "programs")
    fakes = os.path.join(root, "fakes")
    os.makedirs(programs)
    os.makedirs(fakes)
    shutil.copy2(shell, programs)
    record = os.path.join(root, "record")
    for name, where in (("chromium", fakes), ("tonehaven-update", programs)):
        with open(os.path.join(where, name), "w") as f:
            f.write("#!/bin/sh\necho %s \"$@\" >> '%s'\n" % (name, record))
        os.chmod(os.path.join(where, name), 0o755)
    program = Program(exe, root, [], extra_env={"PATH": fakes + ":/usr/bin:/bin"})
    port = program.port()
    wait_until(lambda: os.path.exists(record) and "chromium" in open(record).read()
               and "tonehaven-update" in open(record).read(), "the shell and the updater")
    lines = open(record).read().splitlines()
    if "chromium --app=http://127.0.0.1:%d/ --no-first-run" % port not in lines:
        fail("browser: %s" % lines)
    if "tonehaven-update Tonehaven/silent" not in lines:
        fail("updater: %s" % lines)
    page = subprocess.run(["curl", "-sS", "--max-time", "30", "http://127.0.0.1:%d/" % port], capture_output=True,
                          text=True, check=True).stdout
    if "<title>Tonehaven</title>" not in page or 'src="js/main.js"' not in page:
        fail("the interface page: " + page)
    os.kill(program.pid(), signal.SIGTERM)
    if program.wait() != 0:
        fail(program.output())


def run_cases(prefix, cases, names=()):
    """Runs each case (a function of the program's path and a fresh folder of its own) in turn,
    or only those named, under one temporary folder; the programs they started are ended
    whatever happens."""
    exe = os.path.realpath(sys.argv[1])
    if names:
        cases = [c for c in cases if c.__name__ in names]
    with tempfile.TemporaryDirectory(prefix=prefix) as root:
        try:
            for case in cases:
                case_root = os.path.join(root, case.__name__)
                os.makedirs(case_root)
                print("--", case.__name__, flush=True)
                case(exe, case_root)
        finally:
            end_all()
    print("ok")


def main():
    run_cases("tonehaven-program-", [run_main_case, run_quit_handshake, run_side_by_side, run_server_config,
                                     run_bad_folders, run_browser_shell])


if __name__ == "__main__":
    main()
