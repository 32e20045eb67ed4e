"""What imports and exports leave behind, from outside the built program: the dates of tagged
files as the library stores them, and runs killed with SIGKILL in
the middle of an export or an import, and a file name that is not UTF-8. Files are made by
metaflac, ffmpeg, flac, sox and mutagen;
the library is read with sqlite3; the program is driven over its parameter server.

Usage: program_import_export_recovery.py PATH_TO_TONEHAVEN [CASE ...]
"""
import asyncio
import os
import signal
import struct
import subprocess
import sys
import wave

import mutagen.id3
import mutagen.mp4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_run as pr  # noqa: E402
import program_limits as pl  # noqa: E402
import program_whole_run as wr  # noqa: E402

WAIT = pr.WAIT
RS = "\x1e"


def db_of(root):
    return os.path.join(root, "data", "Tonehaven", "Tonehaven.db")


def rows(db, columns):
    """The library's rows as lists of the columns, FilePaths' character references resolved."""
    import html
    out = subprocess.run(["sqlite3", "-separator", "\x1f", "-newline", "\x1e", db,
                          "SELECT %s FROM \"Library\" ORDER BY Id" % ", ".join(columns)],
                         capture_output=True, text=True, check=True, timeout=WAIT).stdout
    return [[html.unescape(f) for f in line.split("\x1f")] for line in out.split("\x1e") if line]


def row_count(db):
    return int(pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() or "0")


def run(args, **kw):
    subprocess.run(args, check=True, timeout=WAIT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def short_tone(path, seconds=0.2):
    run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", str(seconds), "sine", "440", "gain", "-6"])


def ffmpeg(*args):
    run(["ffmpeg", "-v", "error", "-y"] + list(args))


async def started(exe, root, played=None):
    """A started program with the interface connected and the cases' addresses registered."""
    program = wr.start(exe, root, played or os.path.join(root, "played.wav"))
    port = program.port()
    pid = program.pid()
    ui = await wr.connect(port)
    await ui.register_all()
    for address in ("Import/Message", "Import/IsProcessing", "Alert/ButtonClick", "Export/Source"):
        await ui.register(address)
    return program, pid, ui


async def poll(ui, address, good, what):
    """The value of address once good(value) holds."""
    deadline = asyncio.get_running_loop().time() + WAIT
    while True:
        value = await ui.get(address)
        if good(value):
            return value
        if asyncio.get_running_loop().time() > deadline:
            pr.fail("timed out waiting for %s; %s is %r" % (what, address, value))
        await asyncio.sleep(0.1)


async def quit_program(program, pid, ui):
    os.kill(pid, signal.SIGTERM)
    code = await asyncio.to_thread(program.wait)
    if code != 0:
        pr.fail("exit %d\n%s" % (code, program.output()))
    await ui.close()


def run_tag_dates(exe, root):
    """Each format's date lands in the library row as that format's reader stores it: FLAC
    keeps the year of DATE (its month and day are blank), a WAV's ICRD and an MPEG-4 ©day are
    taken whole, and an MPEG-4 file that gives only its year shows that year rather than no date."""
    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    source = os.path.join(root, "source.wav")
    short_tone(source)

    def metaflac(name, date):
        path = os.path.join(songs, name)
        run(["flac", "-s", "-f", "-o", path, source])
        run(["metaflac", "--set-tag=DATE=" + date, path])
        return path

    def ffmpeg_tagged(name, date, codec):
        path = os.path.join(songs, name)
        ffmpeg("-i", source, "-metadata", "date=" + date, "-c:a", codec, path)
        return path

    def mutagen_mp4(name, date):
        path = os.path.join(songs, name)
        ffmpeg("-i", source, "-map_metadata", "-1", "-c:a", "aac", path)
        tags = mutagen.mp4.MP4(path)
        tags["\xa9day"] = [date]
        tags.save()
        return path

    def mutagen_flac(name, date):
        import mutagen.flac
        path = os.path.join(songs, name)
        run(["flac", "-s", "-f", "-o", path, source])
        tags = mutagen.flac.FLAC(path)
        tags["date"] = [date]
        tags.save()
        return path

    def mutagen_mp3(name, date):
        path = os.path.join(songs, name)
        ffmpeg("-i", source, "-map_metadata", "-1", "-c:a", "libmp3lame", "-b:a", "128k", path)
        tags = mutagen.id3.ID3()
        tags.add(mutagen.id3.TDRC(encoding=3, text=[date]))
        tags.save(path, v2_version=4)
        return path

    # (file, what the library row's RecDate holds)
    cases = [
        (metaflac("metaflac full date.flac", "2014-05-06"), "2014-  -  -"),
        (metaflac("metaflac year.flac", "1999"), "1999-  -  -"),
        (mutagen_flac("mutagen lower-case date.flac", "2003-02-01"), "2003-  -  -"),
        (ffmpeg_tagged("ffmpeg year.m4a", "2019", "aac"), "2019-  -  -"),
        (ffmpeg_tagged("ffmpeg full date.m4a", "2020-03-04", "aac"), "2020-03-04"),
        (ffmpeg_tagged("ffmpeg alac year.m4a", "1987", "alac"), "1987-  -  -"),
        (mutagen_mp4("mutagen year.m4a", "2011"), "2011-  -  -"),
        (mutagen_mp4("mutagen full date.m4a", "2012-10-11"), "2012-10-11"),
        (mutagen_mp3("mutagen id3v2.4.mp3", "2018-02-03"), "2018-02-03"),
        (ffmpeg_tagged("ffmpeg.wav", "2021-07-04", "pcm_s16le"), "2021-07-04"),
    ]

    async def flow():
        program, pid, ui = await started(exe, root)
        db = db_of(root)
        await ui.send("setvalue", "Import/FilePath", "t", *[c[0] for c in cases])
        await asyncio.to_thread(pr.wait_until, lambda: row_count(db) == len(cases), "every tagged file's row")
        await quit_program(program, pid, ui)
        return db

    db = asyncio.run(flow())
    stored = {}
    for paths, date in rows(db, ["FilePaths", "RecDate"]):
        for path, _ in cases:
            if os.path.basename(path) in paths:
                stored[path] = date
    failed = ["%s: %r, not %r" % (os.path.basename(p), stored.get(p), want) for p, want in cases if stored.get(p) != want]
    for p, want in cases:
        print("%-32s %r" % (os.path.basename(p), stored.get(p)), flush=True)
    if failed:
        pr.fail("dates:\n" + "\n".join(failed))


def run_export_killed(exe, root):
    """SIGKILL during an export leaves its hidden temporary file in the output folder; the next
    start removes it, and nothing else: a file of the same pattern that no export made stays."""
    async def first():
        program, pid, ui, db, out = await wr.open_with_song(exe, root, os.path.join(root, "played.wav"))
        await wr.start_slow_conversion(ui, out)
        await asyncio.to_thread(pr.wait_until, lambda: any(n.endswith(".tmp") and os.path.getsize(
            os.path.join(out, n)) > 0 for n in os.listdir(out)), "the export's temporary file to be written")
        os.kill(pid, signal.SIGKILL)
        program.wait()
        await ui.close()
        return out

    out = asyncio.run(first())
    left = [n for n in os.listdir(out) if n.endswith(".tmp")]
    if len(left) != 1 or not left[0].startswith("."):
        pr.fail("after the kill the output folder holds %s" % os.listdir(out))
    journal = os.path.join(root, "data", "Tonehaven", "Export Temporary Files")
    if not os.listdir(journal):
        pr.fail("no record of the temporary file")
    stranger = os.path.join(out, ".Someone else.dsf.0123abcd.tmp")
    with open(stranger, "w") as f:
        f.write("not the export's")

    async def second():
        program, pid, ui = await started(exe, root)
        await asyncio.to_thread(pr.wait_until, lambda: not os.path.exists(os.path.join(out, left[0])),
                                "the clean-up of the killed export's file")
        await quit_program(program, pid, ui)

    asyncio.run(second())
    if sorted(os.listdir(out)) != [os.path.basename(stranger)]:
        pr.fail("after the clean-up the output folder holds %s" % os.listdir(out))
    if os.listdir(journal):
        pr.fail("records left: %s" % os.listdir(journal))


def run_import_killed(exe, root):
    """SIGKILL in the middle of a folder's import; the next start says in the import window's
    message how many of its files were not imported, and asks whether to import them again;
    Yes brings exactly those into the library."""
    count = 1500
    folder = os.path.join(root, "many")
    os.makedirs(folder)
    frames = struct.pack("<4h", 1000, -1000, 2000, -2000) * 50
    for i in range(count):
        with wave.open(os.path.join(folder, "song %04d.wav" % i), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(frames)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not audio: never counted")
    db = db_of(root)

    async def first():
        program, pid, ui = await started(exe, root)
        await ui.send("setvalue", "Import/FilePath", "t", folder)
        # The first batch is in; the rest of the folder is still being read.
        await asyncio.to_thread(pr.wait_until, lambda: row_count(db) >= 100, "the first rows of the folder")
        os.kill(pid, signal.SIGKILL)
        program.wait()
        await ui.close()

    asyncio.run(first())
    imported = row_count(db)
    if imported >= count:
        pr.fail("the import ended before the kill (%d rows)" % imported)
    left = count - imported
    print("imported before the kill: %d, left: %d" % (imported, left), flush=True)

    async def second():
        program, pid, ui = await started(exe, root)
        # Said and asked at start-up, perhaps before this interface connected: read, not pushed.
        said = await poll(ui, "Import/Message", lambda v: (" %d " % left) in v, "the import window's message")
        await poll(ui, "Alert/ShowAlertWindow", lambda v: v == "1", "the question's box")
        asked = await poll(ui, "Alert/Message", lambda v: (" %d " % left) in v, "the question")
        await ui.send("setvalue", "Alert/ButtonClick", "i", "1")
        await asyncio.to_thread(pr.wait_until, lambda: row_count(db) == count, "the rest of the folder", timeout=8 * WAIT)
        await ui.value("Import/IsProcessing", "0")
        await quit_program(program, pid, ui)
        return said, asked

    said, asked = asyncio.run(second())
    print("said: %r\nasked: %r" % (said, asked), flush=True)
    names = pr.sqlite(db, "SELECT count(DISTINCT FilePaths) FROM \"Library\"").strip()
    if names != str(count):
        pr.fail("%s distinct songs for %d files" % (names, count))
    if os.listdir(os.path.join(root, "data", "Tonehaven", "Unfinished Imports")):
        pr.fail("import records left")

    async def third():
        # Answered once: the next start asks nothing.
        program, pid, ui = await started(exe, root)
        message = await ui.get("Import/Message")
        if message:
            pr.fail("a later start says %r" % message)
        await quit_program(program, pid, ui)

    asyncio.run(third())


def probe(path):
    """ffprobe's stream and format facts of a file, as a dict."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:"
                          "format=duration", "-of", "default=noprint_wrappers=1", path],
                         capture_output=True, text=True, timeout=WAIT)
    if out.returncode != 0:
        pr.fail("ffprobe cannot read %r: %s" % (path, out.stderr))
    return dict(line.split("=", 1) for line in out.stdout.splitlines() if "=" in line)


async def export_current(ui, out, file_format, source=0):
    """Opens the export window, chooses the format, the output folder and the source (0 the
    current song, 1 the selected playlist) and presses Ok; returns the mark before Ok."""
    await ui.key(wr.export_key(), "Export/ShowExportWindow", "1")
    await ui.choose("Export/FileFormat", file_format)
    await ui.set("Export/Source", "l", str(source))
    await ui.set("Export/SelectedOutputFolder", "s", out)
    mark = len(ui.received)
    await ui.send("setvalue", "Export/Ok", "e", "1")
    return mark


def run_name_not_utf8(exe, root):
    """A file whose name is Latin-1 ("café" with the byte 0xE9) is imported from its folder; the
    library's FilePaths names it with exactly its bytes, its shown title carries a replacement
    character, and the song plays (its file opens again from the row). Its export reads the file
    by those bytes and names the output as the song is shown ("caf\ufffd.flac", valid UTF-8);
    ffprobe reads the whole song from it."""
    songs = os.path.join(root, "songs").encode()
    os.makedirs(songs)
    name = b"caf\xe9.wav"
    path = os.path.join(songs, name)
    run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", "2", "sine", "440", "gain", "-6"])
    db = db_of(root)
    out = os.path.join(root, "out")
    os.makedirs(out)

    async def flow():
        program, pid, ui = await started(exe, root)
        await ui.send("setvalue", "Import/FilePath", "t", songs.decode())
        await asyncio.to_thread(pr.wait_until, lambda: row_count(db) == 1, "the Latin-1 file's row")
        # The song opens again from its row: it plays.
        await ui.key(wr.play_key(), "PlayerInformation/PlayerStatus", "0")
        mark = await export_current(ui, out, "FLAC")
        await ui.value("Alert/ShowAlertWindow", "1", start=mark)
        said = await ui.wait_for(lambda f: f[:2] == ["value", "Alert/Message"], "the export's end", start=mark)
        if said[3] != pl.localized("Export_Completed"):
            pr.fail("the export says %r" % said[3])
        await ui.send("setvalue", "Alert/ButtonClick", "i", "0")
        await quit_program(program, pid, ui)

    asyncio.run(flow())
    raw = subprocess.run(["sqlite3", db, "SELECT FilePaths FROM \"Library\""], capture_output=True, check=True,
                         timeout=WAIT).stdout
    import re
    text = re.sub(r"&#(\d+);", lambda m: chr(int(m.group(1))),
                  re.sub(r"&#x([0-9a-fA-F]+);", lambda m: chr(int(m.group(1), 16)),
                         raw.decode("utf-8", "surrogatepass")))
    text = text.replace("&amp;", "&").replace("&quot;", '"').replace("&apos;", "'").replace("&lt;", "<").replace(
        "&gt;", ">")
    stored = [os.fsencode(p) for p in re.findall(r">(/[^<]*)<", text)]
    if path not in stored:
        pr.fail("FilePaths does not name %r byte for byte: %r" % (path, raw))
    title = subprocess.run(["sqlite3", db, "SELECT Title FROM \"Library\""], capture_output=True, check=True,
                           timeout=WAIT).stdout.strip()
    if title != "caf\ufffd".encode():
        pr.fail("title %r" % title)
    print("stored %r, title %r" % (path, title), flush=True)
    made = os.listdir(out.encode())
    if made != ["caf\ufffd.flac".encode()]:
        pr.fail("the output folder holds %r" % made)
    facts = probe(os.path.join(out.encode(), made[0]))
    if facts.get("codec_name") != "flac" or facts.get("sample_rate") != "44100" or facts.get("channels") != "2" or \
            abs(float(facts.get("duration", "0")) - 2.0) > 0.01:
        pr.fail("the exported file: %r" % facts)
    print("exported %r: %r" % (made[0], facts), flush=True)


def run_empty_files(exe, root):
    """Files that are there but hold no samples are not "cannot be found" at export: each empty
    file, made by sox, flac and ffmpeg over a song that was imported whole, is named in the
    question about empty files, a file that is gone in the question about missing files, and a
    song that is whole in neither; after both questions the whole song is exported."""
    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    out = os.path.join(root, "out")
    os.makedirs(out)
    empty_wav = os.path.join(root, "empty.wav")
    run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", empty_wav, "trim", "0", "0"])

    def sox_aiff(path):
        run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "trim", "0", "0"])

    def flac_empty(path):
        # flac refuses a WAV without samples; raw input of no bytes gives a stream of 0 samples.
        with open(os.devnull, "rb") as nothing:
            run(["flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                 "--bps=16", "--sample-rate=44100", "-o", path, "-"], stdin=nothing)

    def ffmpeg_wav(path):
        ffmpeg("-i", empty_wav, "-c:a", "pcm_s24le", path)

    def removed(path):
        os.remove(path)

    # (name, how the whole file is replaced after its import, the question that names it)
    cases = [
        ("sox 0 frames.aiff", sox_aiff, "Export_FileEmpty"),
        ("flac 0 samples.flac", flac_empty, "Export_FileEmpty"),
        ("ffmpeg 0 frames.wav", ffmpeg_wav, "Export_FileEmpty"),
        ("gone.wav", removed, "Export_FileNotFound"),
    ]
    whole = os.path.join(songs, "whole.wav")
    short_tone(whole)
    for name, _, _ in cases:
        path = os.path.join(songs, name)
        if name.endswith(".flac"):
            run(["flac", "-s", "-f", "-o", path, whole])
        else:
            run(["sox", whole, path])
    db = db_of(root)

    async def flow():
        program, pid, ui = await started(exe, root)
        # The whole song first: it is the current song that plays.
        await ui.send("setvalue", "Import/FilePath", "t", whole)
        await asyncio.to_thread(pr.wait_until, lambda: row_count(db) == 1, "the whole song's row")
        await ui.key(wr.play_key(), "PlayerInformation/PlayerStatus", "0")
        # A new song list of all of them, as the side bar makes it: the export's source.
        for address in ("SongListControl/NumOfSong", "SongListControl/NumOfSongList", "SideBar/CreatePlaylist"):
            await ui.register(address)
        lists = int(await ui.get("SongListControl/NumOfSongList") or "0")
        await ui.send("setvalue", "SideBar/CreatePlaylist", "e", "1")
        await poll(ui, "SongListControl/NumOfSongList", lambda v: int(v or "0") > lists, "the new song list")
        await ui.send("setvalue", "Import/FilePath", "t", whole, *[os.path.join(songs, c[0]) for c in cases])
        await poll(ui, "SongListControl/NumOfSong", lambda v: v == str(1 + len(cases)), "every song in the list")
        for name, spoil, _ in cases:
            spoil(os.path.join(songs, name))
        mark = await export_current(ui, out, "FLAC", source=1)
        asked = {}
        for _ in range(2):
            await ui.value("Alert/ShowAlertWindow", "1", start=mark)
            said = await ui.wait_for(lambda f: f[:2] == ["value", "Alert/Message"], "a question", start=mark)
            text = said[3]
            key = next((k for k in ("Export_FileEmpty", "Export_FileNotFound") if text.startswith(pl.localized(k))),
                       None)
            if key is None or key in asked:
                pr.fail("asked %r" % text)
            asked[key] = text
            mark = len(ui.received)
            # Yes: export the other songs.
            await ui.send("setvalue", "Alert/ButtonClick", "i", "1")
        print("asked: %r" % asked, flush=True)
        await asyncio.to_thread(pr.wait_until, lambda: os.listdir(out) == ["whole.flac"],
                                "the whole song's file (the output folder holds %r)" % os.listdir(out))
        await quit_program(program, pid, ui)
        return asked

    asked = asyncio.run(flow())
    for key, text in asked.items():
        print("%s: %r" % (key, text), flush=True)
    for name, _, key in cases:
        title = os.path.splitext(name)[0]
        if title not in asked[key]:
            pr.fail("%s is not named in the question %s: %r" % (name, key, asked[key]))
        other = [k for k in asked if k != key][0]
        if title in asked[other]:
            pr.fail("%s is named in the question %s too" % (name, other))
    if any("whole" in text for text in asked.values()):
        pr.fail("the whole song is named in a question: %r" % asked)
    facts = probe(os.path.join(out, "whole.flac"))
    if abs(float(facts.get("duration", "0")) - 0.2) > 0.01:
        pr.fail("the exported file: %r" % facts)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    pr.run_cases("tonehaven-recovery-",
                 [run_tag_dates, run_name_not_utf8, run_empty_files, run_export_killed, run_import_killed],
                 sys.argv[2:])

if __name__ == "__main__":
    main()
