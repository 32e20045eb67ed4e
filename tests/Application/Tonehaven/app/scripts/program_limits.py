"""The built program at the edges of its system, seen from outside:

- Under a real file-size limit of 1 MiB (RLIMIT_FSIZE, as `prlimit --fsize` sets it), the export
  of a song whose WAV is larger fails that song and says so in "Alert/Message"; the program
  lives on (no SIGXFSZ), no file of the export is left in the output folder, and the program
  then quits with status 0.
- The hidden main window is known to the X server (xwininfo finds it by its title) and never
  mapped: its Map State is IsUnMapped.

Usage: program_limits.py PATH_TO_TONEHAVEN
"""
import asyncio
import os
import re
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_run as pr  # noqa: E402
import program_whole_run as pw  # noqa: E402

WAIT = pr.WAIT
LIMIT = 1048576


def localized(key):
    source = os.environ.get("TONEHAVEN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../../../.."))
    root = ET.parse(os.path.join(source, "resources", "LocalizableStrings")).getroot()
    for element in root:
        if element.tag.lower() == key.lower():
            return element.get("Text").replace("##", "\n")
    pr.fail("no text for " + key)


def start(exe, root, max_file_bytes):
    played = os.path.join(root, "played.wav")
    env = {"TONEHAVEN_HAL": "alsa", "TONEHAVEN_ALSA_PCMS": "Limits Out=file:'%s',wav" % played}
    return pr.Program(exe, root, ["TonehavenBrowser"], extra_env=env, max_file_bytes=max_file_bytes)


def run_file_size_limit(exe, root):
    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    song = os.path.join(songs, "Groß é.wav")
    # 10 s of 44.1 kHz stereo: 1.7 MB as 16-bit WAV, beyond the limit.
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", song, "synth", "10", "sine", "1000", "gain",
                    "-6"], check=True, timeout=WAIT)
    if os.path.getsize(song) <= LIMIT:
        pr.fail("the song is no larger than the limit")
    out = os.path.join(root, "Ausgabe")
    os.makedirs(out)
    program = start(exe, root, LIMIT)
    port = program.port()
    db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
    completed = localized("Export_Completed")
    failed_text = localized("Export_CannotOpenOutputFile").split("%")[0].strip()

    async def flow():
        ui = await pw.connect(port)
        await ui.register_all()
        await ui.send("setvalue", "Import/FilePath", "t", song)
        await asyncio.to_thread(pr.wait_until, lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() ==
                                "1", "the song imported")
        # The export converts the current song: playing makes it current.
        await ui.key(pw.play_key(), "PlayerInformation/PlayerStatus", "0")
        await ui.key(pw.export_key(), "Export/ShowExportWindow", "1")
        await ui.choose("Export/FileFormat", "WAV")
        await ui.set("Export/SelectedOutputFolder", "s", out)
        mark = len(ui.received)
        await ui.send("setvalue", "Export/Ok", "e", "1")
        message = await ui.wait_for(lambda f: f[:2] == ["value", "Alert/Message"] and len(f) > 3 and f[3] != "",
                                    "the export's message", start=mark)
        if program.proc.poll() is not None:
            pr.fail("the program ended (status %s) during the export\n%s" % (program.proc.returncode,
                                                                              program.output()))
        if message[3] == completed:
            pr.fail("an export beyond the file-size limit reported completion")
        if failed_text not in message[3]:
            pr.fail("Alert/Message: %r, not the failed song's message %r" % (message[3], failed_text))
        print("the export reported:", message[3].replace("\n", " / "), flush=True)
        # The box is answered as a click would; the export then ends.
        await ui.register("Alert/ButtonClick")
        await ui.send("setvalue", "Alert/ButtonClick", "i", "0")
        await ui.value("ProgressWindow/ShowProgressWindow", "0", start=mark)
        left = os.listdir(out)
        if left:
            pr.fail("left in the output folder: %r" % left)
        # Closing the only interface quits; the box ends by itself.
        await ui.close()
        code = await asyncio.to_thread(program.wait)
        if code != 0:
            pr.fail("exit %d after the failed export\n%s" % (code, program.output()))

    asyncio.run(flow())


def x_environment(pid):
    """DISPLAY and XAUTHORITY of the program, as xvfb-run gave them to it."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    env = {k.decode(): v.decode() for k, v in pairs}
    return {k: env[k] for k in ("DISPLAY", "XAUTHORITY") if k in env}


def run_hidden_window(exe, root):
    program = start(exe, root, 256 << 20)
    program.port()
    pid = program.pid()
    env = dict(os.environ)
    env.update(x_environment(pid))
    if "DISPLAY" not in env:
        pr.fail("the program has no DISPLAY")

    def window_id():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=WAIT)
        if tree.returncode != 0:
            pr.fail("xwininfo -root -tree: " + tree.stderr)
        for line in tree.stdout.splitlines():
            m = re.match(r"\s*(0x[0-9a-f]+) \"Tonehaven - untitled\.thsl\"", line)
            if m:
                return m.group(1)
        return None

    # The window is made in the second start-up step, after the server prints its address.
    found = []
    pr.wait_until(lambda: found.append(window_id()) or found[-1] is not None, "the main window on the X server")
    info = subprocess.run(["xwininfo", "-id", found[-1]], env=env, capture_output=True, text=True, timeout=WAIT)
    if info.returncode != 0:
        pr.fail("xwininfo -id: " + info.stderr)
    state = re.search(r"Map State: (\w+)", info.stdout)
    if state is None or state.group(1) != "IsUnMapped":
        pr.fail("the hidden main window is not unmapped:\n" + info.stdout)
    print("main window %s: %s" % (found[-1], state.group(1)), flush=True)
    os.kill(pid, signal.SIGINT)
    code = program.wait()
    if code != 0:
        pr.fail("exit %d\n%s" % (code, program.output()))


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    exe = os.path.realpath(sys.argv[1])
    for case in (run_file_size_limit, run_hidden_window):
        with tempfile.TemporaryDirectory(prefix="tonehaven-limits-") as root:
            try:
                print("--", case.__name__, flush=True)
                case(exe, root)
            finally:
                pr.end_all()
    print("ok")


if __name__ == "__main__":
    main()
