"""The current song's panel of the running program, seen from outside: a python3-websockets
client hears "SongInformation/Title" and the list's "SongListControl/CurrentSong" change
together with each press of the next song's key (Ctrl+Right, as the interface sends it) among
three songs, curl fetches the two waveform images
the server serves and a `struct` parse of their headers and numpy minima and maxima of the song's
samples check them, and the panel's picture is byte-equal (cmp) to the JPEG or PNG set as artwork.

Usage: program_song_panel.py PATH_TO_TONEHAVEN
"""
import asyncio
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unicodedata

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_run as pr  # noqa: E402
import program_whole_run as pw  # noqa: E402

WAIT = pr.WAIT
RS = "\x1e"
SPP = 220
# "jatm", samples per point, the two sample totals, points, 1, the rate, 16 reserved bytes.
HEADER = struct.Struct("<4sIQQIII16s")


def curl(url, path):
    subprocess.run(["curl", "-sS", "--fail", "--max-time", "30", "-o", path, url], check=True, timeout=WAIT)
    with open(path, "rb") as f:
        return f.read()


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b], timeout=WAIT).returncode == 0


def peaks_of(samples):
    """The (minimum, maximum) bytes of each whole point of 220 samples: the levels start from
    silence, scaled by 128, cut toward zero and held within a signed byte."""
    points = samples.size // SPP
    x = samples[:points * SPP].reshape(points, SPP)
    lo = numpy.minimum(x.min(axis=1), 0.0)
    hi = numpy.maximum(x.max(axis=1), 0.0)
    to_byte = lambda v: numpy.clip(numpy.trunc(v * 128.0), -128, 127).astype(numpy.int8)  # noqa: E731
    pairs = numpy.empty(points * 2, dtype=numpy.int8)
    pairs[0::2], pairs[1::2] = to_byte(lo), to_byte(hi)
    return pairs


def channels_of(path):
    """Both channels of a song as float32 in [-1, 1), decoded by sox into 16-bit WAV."""
    wav = path + ".check.wav"
    subprocess.run(["sox", path, "-b", "16", "-e", "signed-integer", wav], check=True, timeout=WAIT)
    with open(wav, "rb") as f:
        data = f.read()
    os.remove(wav)
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"data":
            ints = numpy.frombuffer(data[pos + 8:pos + 8 + size], dtype="<i2").reshape(-1, 2)
            return [ints[:, c].astype(numpy.float32) / numpy.float32(32768) for c in (0, 1)]
        pos += 8 + size + (size & 1)
    pr.fail("no data chunk in " + wav)


def check_image(image, samples, what):
    if len(image) < HEADER.size:
        pr.fail("%s: %d bytes" % (what, len(image)))
    magic, spp, total1, total2, points, one, rate, _ = HEADER.unpack_from(image)
    want = peaks_of(samples)
    if (magic, spp, points, one, rate) != (b"jatm", SPP, want.size // 2, 1, 44100):
        pr.fail("%s header: %r" % (what, (magic, spp, total1, total2, points, one, rate)))
    if total1 != points * SPP or total2 != total1 or len(image) != HEADER.size + 2 * points:
        pr.fail("%s: totals %d %d for %d points in %d bytes" % (what, total1, total2, points, len(image)))
    got = numpy.frombuffer(image[HEADER.size:], dtype=numpy.int8)
    differ = numpy.flatnonzero(got != want)
    if differ.size:
        pr.fail("%s: %d of %d bytes differ from numpy's, first at %d: %d, not %d" % (
            what, differ.size, want.size, differ[0], got[differ[0]], want[differ[0]]))
    return points


def run_song_panel(exe, root):
    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    # Two songs whose channels differ and whose level changes from point to point, each long
    # enough that neither ends (and the player goes back to the first) before the test pauses it,
    # however slow the machine.
    titles = {"a": "Erste Nummer é", "b": "Zweite Nummer", "c": "Dritte Nummer"}
    paths = {"a": os.path.join(songs, unicodedata.normalize("NFD", "eins é.flac")),
             "b": os.path.join(songs, "zwei.flac"), "c": os.path.join(songs, "drei.flac")}
    makes = {"a": ["synth", "14", "sine", "300", "sine", "520", "fade", "q", "0.7", "14", "1.1"],
             "b": ["synth", "12", "square", "110", "sine", "880", "fade", "t", "1.3", "12", "0.2", "gain", "-4"],
             "c": ["synth", "12", "sine", "660", "sine", "220"]}
    for key, path in paths.items():
        subprocess.run(["sox", "-n", "--comment", "TITLE=" + titles[key], "-r", "44100", "-b", "16", "-c", "2",
                        path] + makes[key], check=True, timeout=WAIT)
    pictures = os.path.join(root, "pictures")
    os.makedirs(pictures)
    jpg, png = os.path.join(pictures, "Umschlag é.jpg"), os.path.join(pictures, "cover.png")
    for path in (jpg, png):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                        "-frames:v", "1", path], check=True, timeout=WAIT)
    text = os.path.join(pictures, "notes.jpg")
    with open(text, "w") as f:
        f.write("not a picture\n")

    played = os.path.join(root, "played.wav")
    program = pw.start(exe, root, played)
    port = program.port()
    pid = program.pid()
    db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
    base = "http://127.0.0.1:%d" % port
    got = os.path.join(root, "got")

    async def flow():
        ui = await pw.connect(port)
        await ui.register_all()
        for address in ("SongInformation/Title", "SongInformation/Channel", "SongInformation/SelectedArtwork",
                        "SongListControl/CurrentSong"):
            await ui.register(address)
        await ui.send("setvalue", "Import/FilePath", "t", paths["a"], paths["b"], paths["c"])
        await asyncio.to_thread(pr.wait_until, lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() ==
                                "3", "the three songs imported")

        # The list's first row clicked, then playing: each press of the next song's key moves the
        # player and the list's current row together, the song playing on.
        def a_new_title(seen):
            return lambda f: (f[:2] == ["value", "SongInformation/Title"] and len(f) > 3 and
                              f[3] in titles.values() and f[3] not in seen)
        mark = len(ui.received)
        await ui.send("setvalue", "SongListControl/CurrentSong", "i", "0")
        seen = [(await ui.wait_for(a_new_title([]), "the first row's title", start=mark))[3]]
        await ui.key(pw.play_key(), "PlayerInformation/PlayerStatus", "0")
        for row in (1, 2):
            mark = len(ui.received)
            await ui.send("setvalue", "ShortcutKey/KeyCommand", "s", "39" + RS + "ctrlKey")
            await ui.value("SongListControl/CurrentSong", str(row), start=mark)
            seen.append((await ui.wait_for(a_new_title(seen), "the title of row %d" % row, start=mark))[3])
            if await ui.get("SongListControl/CurrentSong") != str(row):
                pr.fail("the list's current row after the key: not %d" % row)
            print("the key moved the list to row %d, the player to %s" % (row, seen[-1]), flush=True)
        # The change passes through the player's stop while it opens the next song: what
        # counts is that it plays again, not the moment the title came.
        deadline = time.monotonic() + WAIT
        while await ui.get("PlayerInformation/PlayerStatus") != "0":
            if time.monotonic() > deadline:
                pr.fail("the song change stopped the player")
            await asyncio.sleep(0.05)
        other = [key for key, title in titles.items() if title == seen[-1]][0]
        if await ui.get("SongInformation/Channel") != "STEREO":
            pr.fail("channel text of a stereo song")
        # Not playing, so that the waveform generation goes on at full pace.
        if await ui.get("PlayerInformation/PlayerStatus") == "0":
            await ui.key(pw.play_key(), "PlayerInformation/PlayerStatus", "1")

        # Both images of the current song, once its peak files are there.
        left, right = channels_of(paths[other])
        want_bytes = HEADER.size + 2 * (left.size // SPP)

        def images_ready():
            return all(len(curl(base + "/WaveformCh%d.data" % c, got)) == want_bytes for c in (1, 2))

        await asyncio.to_thread(pr.wait_until, images_ready, "both waveform images of the current song")
        for channel, samples in ((1, left), (2, right)):
            image = curl(base + "/WaveformCh%d.data" % channel, got)
            points = check_image(image, samples, "channel %d" % channel)
            print("channel %d: %d points agree with numpy" % (channel, points), flush=True)

        # The panel's picture: a JPEG, a PNG, then a file that is no picture (no picture shown).
        picture = base + "/SongInformationArtwork.img"
        for path in (jpg, png):
            await ui.set("SongInformation/SelectedArtwork", "s", path)
            await asyncio.to_thread(pr.wait_until, lambda: curl(picture, got) is not None and same_file(got, path),
                                    "the picture of " + os.path.basename(path))
        await ui.set("SongInformation/SelectedArtwork", "s", text)
        await asyncio.to_thread(pr.wait_until, lambda: curl(picture, got) == b"", "no picture for a text file")

        os.kill(pid, signal.SIGTERM)
        code = await asyncio.to_thread(program.wait)
        if code != 0:
            pr.fail("exit %d\n%s" % (code, program.output()))
        await ui.close()

    asyncio.run(flow())


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    exe = os.path.realpath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="tonehaven-panel-") as root:
        try:
            print("-- run_song_panel", flush=True)
            run_song_panel(exe, root)
        finally:
            pr.end_all()
    print("ok")


if __name__ == "__main__":
    main()
