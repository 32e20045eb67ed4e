"""Sleep and wake as logind announces them, to the running program: a private bus stands for
the system bus, with python3-dbusmock's logind template on it. While a song plays, the program
holds a "delay" inhibitor (the mock's inhibitor list shows it); PrepareForSleep(true) pauses
the player, and only then is the inhibitor given back; PrepareForSleep(false) takes it again.
A signal of another signature is ignored with a line, and a bus that goes away leaves the
program running with a line. A logind that refuses inhibitors, and no system bus at all, each
give one line and the program runs as ever.

Usage: program_sleep_wake.py PATH_TO_TONEHAVEN
"""
import asyncio
import os
import signal
import subprocess
import sys
import tempfile

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_run as pr  # noqa: E402
import program_whole_run as pw  # noqa: E402

WAIT = pr.WAIT
LOGIND = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
MOCK = "org.freedesktop.DBus.Mock"


class Bus:
    """A dbus-daemon of the test's own on a socket in root."""

    def __init__(self, root):
        self.address = "unix:path=" + os.path.join(root, "system_bus_socket")
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address=" + self.address], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.mocks = []
        self.conn = None

        def connected():
            self.conn = self.connect()
            return self.conn is not None
        pr.wait_until(connected, "the private bus")

    def connect(self):
        try:
            return dbus.bus.BusConnection(self.address)
        except dbus.exceptions.DBusException:
            return None

    def mock(self, *args):
        """python3 -m dbusmock with args on this bus as its system bus; the mock's object."""
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.mocks.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system"] + list(args), env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        pr.wait_until(lambda: self.conn.name_has_owner(LOGIND), "the mock logind on the bus")
        return self.conn.get_object(LOGIND, PATH)

    def stop(self):
        for p in self.mocks + [self.proc]:
            if p.poll() is None:
                p.terminate()
                p.wait()


def our_inhibitors(logind):
    return [tuple(str(x) for x in i[:4]) for i in logind.ListInhibitors(dbus_interface=MANAGER)
            if str(i[1]) == "Tonehaven"]


def run_sleep_and_wake(exe, root):
    bus = Bus(root)
    try:
        logind = bus.mock("--template", "logind")
        played = os.path.join(root, "played.wav")
        song = os.path.join(root, "Schlaf é.wav")
        pw.tone(song, seconds=30)
        program = pw.start(exe, root, played, extra_env={"DBUS_SYSTEM_BUS_ADDRESS": bus.address})
        port = program.port()
        # Held from the start on, before any sleep is announced.
        pr.wait_until(lambda: our_inhibitors(logind), "the program's delay inhibitor")
        held = our_inhibitors(logind)
        if [(i[0], i[3]) for i in held] != [("sleep", "delay")] or not held[0][2]:
            pr.fail("inhibitors held: %r" % held)
        print("held:", held[0], flush=True)

        async def flow():
            ui = await pw.connect(port)
            await ui.register_all()
            await ui.send("setvalue", "Import/FilePath", "t", song)
            db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
            await asyncio.to_thread(pr.wait_until, lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip()
                                    == "1", "the song imported")
            await ui.key(pw.play_key(), "PlayerInformation/PlayerStatus", "0")
            await asyncio.to_thread(pr.wait_until, lambda: pw.seconds_of_tone(played) >= 1, "a second played")

            mark = len(ui.received)
            logind.EmitSignal(MANAGER, "PrepareForSleep", "b", [True], dbus_interface=MOCK)
            await ui.value("PlayerInformation/PlayerStatus", "1", start=mark)
            # The pause came first; the inhibitor goes once every observer has returned.
            await asyncio.to_thread(pr.wait_until, lambda: not our_inhibitors(logind), "the delay given back")
            print("sleep: paused, then the delay was given back", flush=True)

            logind.EmitSignal(MANAGER, "PrepareForSleep", "b", [False], dbus_interface=MOCK)
            await asyncio.to_thread(pr.wait_until, lambda: our_inhibitors(logind), "the delay taken again")
            print("wake: the delay is held again for the next sleep", flush=True)

            # A signal that is not logind's shape: ignored with a line, the program goes on.
            logind.EmitSignal(MANAGER, "PrepareForSleep", "s", ["yes"], dbus_interface=MOCK)
            await asyncio.to_thread(pr.wait_until, lambda: 'signature "s"' in program.output(),
                                    "the line about the signature")
            if await ui.get("PlayerInformation/PlayerStatus") != "1":
                pr.fail("the odd signal changed the player")
            # The bus goes away: a line, and the program still answers.
            bus.stop()
            await asyncio.to_thread(pr.wait_until, lambda: "lost the system bus" in program.output(),
                                    "the line about the lost bus")
            await ui.key(pw.play_key(), "PlayerInformation/PlayerStatus", "0")
            # Closing the only interface quits the program.
            await ui.close()

        asyncio.run(flow())
        code = program.wait()
        if code != 0:
            pr.fail("exit %d\n%s" % (code, program.output()))
    finally:
        bus.stop()


def run_refused_and_no_bus(exe, root):
    """logind refuses the inhibitor; then there is no system bus at all: one line each."""
    bus = Bus(root)
    try:
        logind = bus.mock(LOGIND, PATH, MANAGER)
        logind.AddMethod(MANAGER, "Inhibit", "ssss", "h",
                         'raise dbus.exceptions.DBusException("not for you", '
                         'name="org.freedesktop.DBus.Error.AccessDenied")', dbus_interface=MOCK)
        cases = [("refused", bus.address, "logind gave no sleep delay"),
                 ("no-bus", "unix:path=" + os.path.join(root, "nothing-here"), "no system bus")]
        for name, address, line in cases:
            run_root = os.path.join(root, name)
            os.makedirs(run_root)
            program = pr.Program(exe, run_root, ["TonehavenBrowser"],
                                 extra_env={"DBUS_SYSTEM_BUS_ADDRESS": address})
            program.port()
            pr.wait_until(lambda: line in program.output(), "the line: " + line)
            os.kill(program.pid(), signal.SIGTERM)
            code = program.wait()
            said = [text for text in program.output().splitlines() if "sleep" in text or "system bus" in text]
            if code != 0 or len(said) != 1:
                pr.fail("%s: exit %d, lines %r\n%s" % (name, code, said, program.output()))
            print("%s: %s" % (name, said[0]), flush=True)
    finally:
        bus.stop()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    exe = os.path.realpath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="tonehaven-sleep-") as root:
        try:
            for case in (run_sleep_and_wake, run_refused_and_no_bus):
                print("--", case.__name__, flush=True)
                folder = os.path.join(root, case.__name__)
                os.makedirs(folder)
                case(exe, folder)
        finally:
            pr.end_all()
    print("ok")


if __name__ == "__main__":
    main()
