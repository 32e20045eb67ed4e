"""A whole run of the built program as a user has it, driven over its parameter server as the
interface drives it: open, import, play, convert, quit; then the ways a run can end badly.
The output device is an ALSA file PCM whose bytes land in a WAV file of the test's own, so what
the program played is checked like what it converted: with numpy, ffprobe, flac and sqlite3.

Usage: program_whole_run.py PATH_TO_TONEHAVEN
"""
import asyncio
import os
import signal
import struct
import subprocess
import sys
import time
import unicodedata

import numpy
import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_run as pr  # noqa: E402

SEP = "\x1f"
RS = "\x1e"
WAIT = pr.WAIT
RATE = 44100
SECONDS = 10
FREQ = 1000.0
LEVEL_DB = -6.0


def start(exe, root, played, args=None, extra_env=None):
    """The program with the ALSA hardware layer and one device: the file PCM writing played."""
    env = {
        "TONEHAVEN_HAL": "alsa",
        "TONEHAVEN_ALSA_PCMS": "Whole Run Out=file:'%s',wav" % played,
    }
    if extra_env:
        env.update(extra_env)
    return pr.Program(exe, root, ["TonehavenBrowser"] + (args or []), extra_env=env, max_file_bytes=256 << 20)


def tone(path, seconds=SECONDS, rate=RATE, bits=24):
    subprocess.run(["sox", "-n", "-r", str(rate), "-b", str(bits), "-c", "2", path, "synth", str(seconds), "sine",
                    str(FREQ), "gain", str(LEVEL_DB)], check=True, timeout=WAIT)


def read_wav_samples(path):
    """The first channel of a WAV file of integer PCM as floats in [-1, 1), and the rate; the
    sizes in the header are not trusted (a file PCM still being written has none yet)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        pr.fail("not a WAV file: %r" % data[:16])
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[body:body + 16])
        elif cid == b"data":
            if fmt is None:
                pr.fail("data before fmt")
            channels, rate, bits = fmt[1], fmt[2], fmt[5]
            width = bits // 8
            raw = data[body:]
            frames = len(raw) // (width * channels)
            raw = raw[:frames * width * channels]
            if width == 3:
                b = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, 3)
                ints = (b[:, 0].astype(numpy.int32) | (b[:, 1].astype(numpy.int32) << 8) |
                        (b[:, 2].astype(numpy.int32) << 16))
                ints = numpy.where(ints >= 1 << 23, ints - (1 << 24), ints)
            else:
                ints = numpy.frombuffer(raw, dtype={2: "<i2", 4: "<i4"}[width]).astype(numpy.int64)
            samples = ints.reshape(-1, channels)[:, 0].astype(numpy.float64) / float(1 << (bits - 1))
            return samples, rate
        pos = body + size + (size & 1)
    pr.fail("no data chunk")


def seconds_of_tone(path):
    """How long the tone has sounded in the device's file so far (the device plays silence
    before and after it)."""
    if not os.path.exists(path) or os.path.getsize(path) < 1024:
        return 0
    samples, rate = read_wav_samples(path)
    loud = numpy.flatnonzero(numpy.abs(samples) > 0.1)
    return (loud[-1] - loud[0]) / rate if loud.size else 0


def tone_of(samples, rate):
    """Frequency (Hz) and level (dBFS of the sine's peak) of the steady tone in samples: the
    stretch between the first and last sample above a tenth of full scale, less its edges."""
    loud = numpy.flatnonzero(numpy.abs(samples) > 0.1)
    if loud.size < rate:
        pr.fail("less than a second of tone (%d samples above -20 dBFS)" % loud.size)
    first, last = loud[0] + rate // 10, loud[-1] - rate // 10
    x = samples[first:last]
    # Frequency: the spectral peak of a Hann-windowed stretch, refined by a quadratic fit of the
    # log magnitudes around it (far finer than 0.1 Hz for seconds of a clean tone).
    window = numpy.hanning(x.size)
    spectrum = numpy.abs(numpy.fft.rfft(x * window, n=4 * x.size))
    k = int(numpy.argmax(spectrum[1:-1])) + 1
    a, b, c = numpy.log(spectrum[k - 1:k + 2])
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    freq = (k + shift) * rate / (4.0 * x.size)
    # Level: the sine's peak from the RMS over whole periods.
    periods = int(x.size * freq / rate)
    n = int(round(periods * rate / freq))
    rms = numpy.sqrt(numpy.mean(x[:n] ** 2))
    return freq, 20 * numpy.log10(rms * numpy.sqrt(2))


def check_tone(samples, rate, what):
    freq, level = tone_of(samples, rate)
    if abs(freq - FREQ) > 0.1 or abs(level - LEVEL_DB) > 0.05:
        pr.fail("%s: %.4f Hz at %.4f dBFS" % (what, freq, level))
    return freq, level


class Interface:
    """A python3-websockets client speaking the parameter protocol; every message received is
    kept, so that a step can wait for a push that came while it was sending."""

    def __init__(self, ws):
        self.ws = ws
        self.received = []
        self.changed = asyncio.Condition()
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        try:
            async for message in self.ws:
                async with self.changed:
                    self.received.append(message.split(SEP))
                    self.changed.notify_all()
        except websockets.ConnectionClosed:
            pass

    async def send(self, *fields):
        await self.ws.send(SEP.join(fields))

    async def wait_for(self, match, what, timeout=WAIT, start=0):
        """The first message from index start on for which match(fields) holds."""
        deadline = time.monotonic() + timeout
        async with self.changed:
            while True:
                for fields in self.received[start:]:
                    if match(fields):
                        return fields
                left = deadline - time.monotonic()
                if left <= 0:
                    tail = [SEP.join(f)[:120] for f in self.received
                            if f[1:2] != ["PlayerInformation/CurrentTime"]][-15:]
                    pr.fail("timed out waiting for %s; last messages:\n%s" % (what, "\n".join(tail)))
                try:
                    await asyncio.wait_for(self.changed.wait(), left)
                except asyncio.TimeoutError:
                    pass

    async def register(self, address):
        mark = len(self.received)
        await self.send("registparam", address)
        return await self.wait_for(lambda f: f[:2] == ["registered", address], "registered " + address, start=mark)

    async def value(self, address, wanted, start=0):
        return await self.wait_for(lambda f: f[:2] == ["value", address] and f[3:4] == [wanted],
                                   "%s = %s" % (address, wanted), start=start)

    async def register_all(self):
        """What the cases use: the player, the import, the keys, the export window, the alerts."""
        for address in ("PlayerInformation/PlayerStatus", "Import/FilePath", "ShortcutKey/KeyCommand",
                        "Export/ShowExportWindow", "Export/FileFormat", "Export/SampleRate", "Export/BitDepth",
                        "Export/SelectedOutputFolder", "Export/Ok", "Alert/ShowAlertWindow", "Alert/Message",
                        "ProgressWindow/ShowProgressWindow"):
            await self.register(address)

    async def get(self, address):
        mark = len(self.received)
        await self.send("getvalue", address)
        fields = await self.wait_for(lambda f: f[:2] == ["value", address], "the value of " + address, start=mark)
        return fields[3] if len(fields) > 3 else ""

    async def choices(self, address):
        mark = len(self.received)
        await self.send("gettype", address)
        fields = await self.wait_for(lambda f: f[:2] == ["type", address], "type of " + address, start=mark)
        return fields[3:]

    async def choose(self, address, text):
        """Sets a list parameter to the choice whose text holds text, as the interface's menu does."""
        options = await self.choices(address)
        picked = [i for i, o in enumerate(options) if text in o]
        if len(picked) != 1:
            pr.fail("%s: no single choice %r in %s" % (address, text, options))
        await self.set(address, "l", str(picked[0]))

    async def set(self, address, kind, value):
        """Sets a parameter and waits for the value to come back as set. A value set to what it
        already was is not pushed again, so the value is also asked for: its answer, or the push of
        the change, ends the wait."""
        mark = len(self.received)
        await self.send("setvalue", address, kind, value)
        await self.send("getvalue", address)
        await self.value(address, value, start=mark)

    async def key(self, text, address, wanted):
        """Sends a key command text and waits for address to be pushed as wanted."""
        mark = len(self.received)
        await self.send("setvalue", "ShortcutKey/KeyCommand", "s", text)
        await self.value(address, wanted, start=mark)

    async def close(self):
        await self.ws.close()
        await self.reader


def play_key():
    return "32"


def export_key():
    return "69" + RS + "ctrlKey shiftKey"


async def connect(port):
    ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, ping_interval=None, open_timeout=WAIT,
                                  max_size=None)
    return Interface(ws)


def run_whole(exe, root):
    """Open, import, play, convert and quit, each step checked from outside."""
    played = os.path.join(root, "played.wav")

    async def flow():
        loop = asyncio.get_running_loop()
        # 1. open and 2. import (the library is checked before the import starts)
        program, pid, ui, db, out = await open_with_song(exe, root, played, opened=lambda db: pr.sqlite(
            db, "SELECT name FROM sqlite_master WHERE type='table'"))
        if "Library" not in ui.tables:
            pr.fail("no Library table")
        meters = ("LevelMeter/LevelMeterValueLch", "LevelMeter/LevelMeterValueRch")
        for address in ("PlayerInformation/CurrentTime", "Import/IsProcessing", "ViewMenu/SwitchView") + meters:
            await ui.register(address)
        # The import may end between two looks of the import manager, so that 1 is never
        # published; that it is 0 once the row is there is what the interface relies on.
        await asyncio.to_thread(pr.wait_until, lambda: asyncio.run_coroutine_threadsafe(
            ui.get("Import/IsProcessing"), loop).result() == "0", "the import to end")
        rows = pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip()
        if rows != "1":
            pr.fail("library rows: %s" % rows)
        print("play", flush=True)
        # Malformed messages on the way leave the run going.
        for bad in ("", SEP * 5, "setvalue", SEP.join(["setvalue", "ShortcutKey/KeyCommand"]),
                    SEP.join(["setvalue", "No/Such/Parameter", "s", "x" * 100000]),
                    SEP.join(["registparam", "\udcff".encode("utf-8", "surrogatepass").decode("latin-1")]),
                    SEP.join(["setvalue", "Export/FileFormat", "l", "99999999999999"])):
            await ui.ws.send(bad)
        await ui.ws.send(b"\xff\xfe binary")
        # 3. play: the status 0 (playing) pushed, the time moving on, the tone in the device's file
        mark = len(ui.received)
        await ui.key(play_key(), "PlayerInformation/PlayerStatus", "0")
        first = await ui.wait_for(lambda f: f[:2] == ["value", "PlayerInformation/CurrentTime"], "a time", start=mark)
        await ui.wait_for(lambda f: f[:2] == ["value", "PlayerInformation/CurrentTime"] and f[3:4] != first[3:4],
                          "the time advancing", start=mark)
        await asyncio.to_thread(pr.wait_until, lambda: seconds_of_tone(played) >= 3, "three seconds played")
        samples, rate = read_wav_samples(played)
        if rate != RATE:
            pr.fail("the device ran at %d Hz" % rate)
        print("played: %.4f Hz at %.4f dBFS" % check_tone(samples, rate, "played"), flush=True)
        # The meters of both channels show the tone (segment 0 is the top, 21 nothing). Its peak,
        # -6.0 dBFS, lies on the lower bound of segment 5 (-6 dB; a level must lie above a bound
        # to reach its segment), so that the rounding of the played samples decides between 5 and
        # 6; anything else is a wrong meter.
        for address in meters:
            await ui.wait_for(lambda f: f[:2] == ["value", address] and f[3:4] in (["5"], ["6"]),
                              "%s at the tone's segment" % address, start=mark)
        print("convert", flush=True)
        # 4. convert: the export window by its key, FLAC, 96 kHz, 24 bits and a folder chosen
        # by their texts, then Ok: playback stops for the conversion and comes back paused.
        await ui.key(export_key(), "Export/ShowExportWindow", "1")
        await ui.choose("Export/FileFormat", "FLAC")
        await ui.choose("Export/SampleRate", "96")
        await ui.choose("Export/BitDepth", "24")
        await ui.set("Export/SelectedOutputFolder", "s", out)
        mark = len(ui.received)
        await ui.send("setvalue", "Export/Ok", "e", "1")
        await ui.wait_for(lambda f: f[:2] == ["value", "PlayerInformation/PlayerStatus"] and f[3:4] != ["0"],
                          "playback stopped for the conversion", start=mark)
        # Stopped: both meters fall back to nothing.
        for address in meters:
            await ui.value(address, "21", start=mark)
        made = await asyncio.to_thread(wait_for_file, out, ".flac")
        await ui.value("PlayerInformation/PlayerStatus", "1", start=mark)
        check_flac(made)
        print("quit", flush=True)
        # 5. quit, with a song list of the user's shown: the next start brings it back.
        await ui.set("ViewMenu/SwitchView", "l", "0")
        for address in ("SideBar/CreatePlaylist", "SongListControl/SelectedSongList"):
            await ui.register(address)
        mark = len(ui.received)
        await ui.send("setvalue", "SideBar/CreatePlaylist", "e", "1")
        await ui.value("SongListControl/SelectedSongList", "1", start=mark)
        os.kill(pid, signal.SIGTERM)
        code = await asyncio.to_thread(program.wait)
        if code != 0:
            pr.fail("exit %d\n%s" % (code, program.output()))
        await ui.close()
        return db, out

    db, out = asyncio.run(flow())
    prefs = pr.prefs_text(root)
    if ">1<" not in prefs.split("AppHasNormallyQuit", 1)[1][:5]:
        pr.fail("AppHasNormallyQuit after SIGTERM: " + prefs)
    if ">0<" not in prefs.split("SwitchView", 1)[1][:5]:
        pr.fail("SwitchView after SIGTERM: " + prefs)
    if ">1<" not in prefs.split('"RecentTHPlayListKey"', 1)[-1][:5]:
        pr.fail("RecentTHPlayListKey after SIGTERM: " + prefs)
    if pr.sqlite(db, "PRAGMA integrity_check").strip() != "ok":
        pr.fail("integrity")
    left = sorted(os.listdir(out))
    if len(left) != 1 or not left[0].endswith(".flac"):
        pr.fail("the output folder holds %s" % left)


async def open_with_song(exe, root, played, name="Tonleiter é.wav", opened=None):
    """A started program with one imported song (its name in NFD) and its interface connected
    (every address the cases use registered); returns (program, pid, interface, database,
    output folder). opened(database) runs once the server is up, before the import; its result
    is kept as the interface's `tables`."""
    program = start(exe, root, played)
    port = program.port()
    pid = program.pid()
    db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
    tables = opened(db) if opened else None
    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    song = os.path.join(songs, unicodedata.normalize("NFD", name))
    tone(song)
    out = os.path.join(root, unicodedata.normalize("NFC", "Ausgabe é"))
    os.makedirs(out)
    ui = await connect(port)
    ui.tables = tables
    await ui.register_all()
    await ui.send("setvalue", "Import/FilePath", "t", song)
    base = unicodedata.normalize("NFC", os.path.basename(song))
    await asyncio.to_thread(pr.wait_until, lambda: base in pr.library_paths(db), "the imported row")
    return program, pid, ui, db, out


async def start_slow_conversion(ui, out):
    """Plays the song and converts it to the costliest DSD file, so that the conversion runs
    for a while; returns once its progress window is shown."""
    await ui.key(play_key(), "PlayerInformation/PlayerStatus", "0")
    await ui.key(export_key(), "Export/ShowExportWindow", "1")
    await ui.choose("Export/FileFormat", "DSF")
    rates = await ui.choices("Export/SampleRate")
    await ui.set("Export/SampleRate", "l", str(len(rates) - 1))
    await ui.set("Export/SelectedOutputFolder", "s", out)
    mark = len(ui.received)
    await ui.send("setvalue", "Export/Ok", "e", "1")
    await ui.value("ProgressWindow/ShowProgressWindow", "1", start=mark)


def check_quit_cleanly(program, root, db, out, may_finish=False):
    """may_finish: the program waits a while for a page to come back before it quits, so a
    conversion may end in that time; then its file is whole (ffprobe reads it) and nothing
    temporary is left beside it."""
    code = program.wait()
    if code != 0:
        pr.fail("exit %d\n%s" % (code, program.output()))
    if ">1<" not in pr.prefs_text(root).split("AppHasNormallyQuit", 1)[1][:5]:
        pr.fail("AppHasNormallyQuit after the quit")
    if pr.sqlite(db, "PRAGMA integrity_check").strip() != "ok":
        pr.fail("integrity")
    left = os.listdir(out)
    if may_finish and left and not any(name.startswith(".") for name in left):
        for name in left:
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                    os.path.join(out, name)], capture_output=True, text=True)
            if probe.returncode != 0 or not probe.stdout.strip() or float(probe.stdout) <= 0:
                pr.fail("a finished conversion left an unreadable %s: %s" % (name, probe.stderr))
        left = []
    if left:
        pr.fail("the cancelled conversion left %s" % left)


def run_signals_during_conversion(exe, root):
    """SIGTERM during a conversion asks whether to cancel it and quit; a second SIGTERM answers
    Yes: the conversion is cancelled, its partial file removed, and the program ends with 0."""
    async def flow():
        program, pid, ui, db, out = await open_with_song(exe, root, os.path.join(root, "played.wav"))
        await start_slow_conversion(ui, out)
        mark = len(ui.received)
        os.kill(pid, signal.SIGTERM)
        await ui.value("Alert/ShowAlertWindow", "1", start=mark)
        message = await ui.wait_for(lambda f: f[:2] == ["value", "Alert/Message"], "the question", start=mark)
        print("asked:", message[3:], flush=True)
        if program.proc.poll() is not None:
            pr.fail("the program quit without asking")
        os.kill(pid, signal.SIGTERM)
        await asyncio.to_thread(check_quit_cleanly, program, root, db, out)
        await ui.close()

    asyncio.run(flow())


def run_interface_gone_during_conversion(exe, root):
    """The interface closing during a conversion (nobody left to ask) quits as a Yes would."""
    async def flow():
        program, pid, ui, db, out = await open_with_song(exe, root, os.path.join(root, "played.wav"))
        await start_slow_conversion(ui, out)
        await ui.close()
        await asyncio.to_thread(check_quit_cleanly, program, root, db, out, True)

    asyncio.run(flow())


def run_killed_while_playing(exe, root):
    """A kill -9 while playing, then a start: the crash clean-up removes the conversions' left
    temporary files (only those), and the library is whole."""
    played = os.path.join(root, "played.wav")

    async def first():
        program, pid, ui, db, out = await open_with_song(exe, root, played)
        await ui.key(play_key(), "PlayerInformation/PlayerStatus", "0")
        await asyncio.to_thread(pr.wait_until, lambda: seconds_of_tone(played) >= 1, "a second played")
        os.kill(pid, signal.SIGKILL)
        program.wait()
        await ui.close()
        return db

    db = asyncio.run(first())
    tmp = os.path.join(root, "tmp")
    left, kept = os.path.join(tmp, "TonehavenTempFile.a1b.tmp"), os.path.join(tmp, "other.tmp")
    for path in (left, kept):
        with open(path, "w") as f:
            f.write("left behind")
    program = start(exe, root, played)
    pid = program.pid()
    program.port()
    pr.wait_until(lambda: not os.path.exists(left), "the crash clean-up")
    if not os.path.exists(kept):
        pr.fail("the clean-up removed a file that was not its own")
    if pr.sqlite(db, "PRAGMA integrity_check").strip() != "ok" or \
            pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() != "1":
        pr.fail("the library after a kill")
    os.kill(pid, signal.SIGTERM)
    if program.wait() != 0:
        pr.fail(program.output())


def run_odd_titles(exe, root):
    """Songs titled "..", ".", "" or holding "/" are converted into files inside the chosen
    folder; a file already there is never overwritten. Each song is the only one of a run of
    its own (the current song is what gets converted)."""
    titles = ["..", ".", "", "a/../../b", "Title"]
    out = os.path.join(root, "shared out")
    os.makedirs(out)
    with open(os.path.join(out, "Title.flac"), "wb") as f:
        f.write(b"not to be overwritten")
    tagged = os.path.join(root, "tagged")
    os.makedirs(tagged)
    before = set(os.listdir(root))

    async def convert(run_root, song):
        program = start(exe, run_root, os.path.join(run_root, "played.wav"))
        port = program.port()
        pid = program.pid()
        db = os.path.join(run_root, "data", "Tonehaven", "Tonehaven.db")
        ui = await connect(port)
        await ui.register_all()
        await ui.send("setvalue", "Import/FilePath", "t", song)
        await asyncio.to_thread(pr.wait_until, lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() ==
                                "1", "the tagged song")
        await ui.key(play_key(), "PlayerInformation/PlayerStatus", "0")
        await ui.key(export_key(), "Export/ShowExportWindow", "1")
        await ui.choose("Export/FileFormat", "FLAC")
        await ui.set("Export/SelectedOutputFolder", "s", out)
        count = len(os.listdir(out))
        mark = len(ui.received)
        await ui.send("setvalue", "Export/Ok", "e", "1")
        await ui.value("ProgressWindow/ShowProgressWindow", "1", start=mark)
        await ui.value("ProgressWindow/ShowProgressWindow", "0", start=mark)
        await asyncio.to_thread(pr.wait_until, lambda: len(os.listdir(out)) == count + 1, "the converted file")
        os.kill(pid, signal.SIGTERM)
        if await asyncio.to_thread(program.wait) != 0:
            pr.fail(program.output())
        await ui.close()

    runs = os.path.join(root, "runs")
    for i, title in enumerate(titles):
        song = os.path.join(tagged, "%d.flac" % i)
        subprocess.run(["sox", "-n", "--comment", "TITLE=" + title, "-r", str(RATE), "-b", "16", "-c", "2", song,
                        "synth", "1", "sine", str(FREQ), "gain", str(LEVEL_DB)], check=True, timeout=WAIT)
        run_root = os.path.join(runs, str(i))
        os.makedirs(run_root)
        asyncio.run(convert(run_root, song))
    made = sorted(os.listdir(out))
    print("made:", made, flush=True)
    if set(os.listdir(root)) != before | {"runs"}:
        pr.fail("something was written beside the output folder: %s" % (set(os.listdir(root)) - before))
    with open(os.path.join(out, "Title.flac"), "rb") as f:
        if f.read() != b"not to be overwritten":
            pr.fail("an existing file was overwritten")
    if "Title.1.flac" not in made or len(made) != len(titles) + 1:
        pr.fail("files made: %s" % made)
    for name in made:
        if name != "Title.flac":
            test = subprocess.run(["flac", "-t", "-s", os.path.join(out, name)], capture_output=True, timeout=WAIT)
            if test.returncode != 0:
                pr.fail("flac -t %s: %s" % (name, test.stderr))


def wait_for_file(folder, suffix, timeout=WAIT):
    """The one finished file of folder with the suffix: present and no longer growing once the
    folder holds no other entry (the conversion writes beside it under another name first)."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        names = os.listdir(folder)
        done = [n for n in names if n.endswith(suffix)]
        if len(done) == 1 and len(names) == 1:
            path = os.path.join(folder, done[0])
            size = os.path.getsize(path)
            if size > 0 and size == last:
                return path
            last = size
        time.sleep(0.2)
    pr.fail("no finished %s file in %s: %s" % (suffix, folder, os.listdir(folder)))


def check_flac(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=codec_name,sample_rate,bits_per_raw_sample,channels,duration_ts",
                            "-of", "default=noprint_wrappers=1", path], capture_output=True, text=True, timeout=WAIT)
    facts = dict(line.split("=", 1) for line in probe.stdout.split())
    want = {"codec_name": "flac", "sample_rate": "96000", "bits_per_raw_sample": "24", "channels": "2"}
    if any(facts.get(k) != v for k, v in want.items()):
        pr.fail("ffprobe: %s" % facts)
    frames = int(facts["duration_ts"])
    if abs(frames - SECONDS * 96000) > 96:
        pr.fail("length %d frames, not %d ± 1 ms" % (frames, SECONDS * 96000))
    test = subprocess.run(["flac", "-t", "-s", path], capture_output=True, text=True, timeout=WAIT)
    if test.returncode != 0:
        pr.fail("flac -t: " + test.stderr)
    decoded = path + ".check.wav"
    subprocess.run(["flac", "-d", "-s", "-f", "-o", decoded, path], check=True, timeout=WAIT)
    samples, rate = read_wav_samples(decoded)
    os.remove(decoded)
    print("converted: %.4f Hz at %.4f dBFS" % check_tone(samples, rate, "converted"), flush=True)


def main():
    # Ended from outside (a time-out): end the programs started too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    pr.run_cases("tonehaven-whole-", [run_whole, run_signals_during_conversion, run_interface_gone_during_conversion,
                                      run_killed_while_playing, run_odd_titles], sys.argv[2:])

if __name__ == "__main__":
    main()
