"""The running program's command target and export dialogs, seen from outside: a
python3-websockets client (fields joined by 0x1F) imports two songs into a real "Tonehaven.db",
sends the key text "32" and the library's first song (sqlite3 names it) plays through the hidden
window's command target into an ALSA file device; an export of that song by its keys ends with
the completion text in "Alert/Message". The client then goes away without answering: closing the
last page quits the program, so the box must end by itself for the program to end. At the end
the preference file holds the window's size (read with xmllint).

Usage: program_main_window.py PATH_TO_TONEHAVEN
"""
import asyncio
import os
import signal
import subprocess
import sys
import tempfile
import unicodedata
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_run as pr  # noqa: E402
import program_whole_run as pw  # noqa: E402

WAIT = pr.WAIT


def localized(key):
    """The English text of a key, as the program's resources hold it."""
    source = os.environ.get("TONEHAVEN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../../../.."))
    root = ET.parse(os.path.join(source, "resources", "LocalizableStrings")).getroot()
    for element in root:
        if element.tag.lower() == key.lower():
            return element.get("Text").replace("##", "\n")
    pr.fail("no text for " + key)


def xpath_int(path, key):
    out = subprocess.run(["xmllint", "--xpath", "string(//*[@key='%s'])" % key, path], capture_output=True, text=True,
                         timeout=WAIT)
    if out.returncode != 0 or not out.stdout.strip().lstrip("-").isdigit():
        pr.fail("xmllint %s: %r %r" % (key, out.stdout, out.stderr))
    return int(out.stdout.strip())


def run_main_window(exe, root):
    played = os.path.join(root, "played.wav")
    songs = os.path.join(root, "songs")
    os.makedirs(songs)
    paths = [os.path.join(songs, unicodedata.normalize("NFD", name)) for name in ("Zweite é.wav", "Erste.wav")]
    for path in paths:
        pw.tone(path, seconds=4)
    out = os.path.join(root, "Ausgabe é")
    os.makedirs(out)
    program = pw.start(exe, root, played)
    port = program.port()
    db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
    completed = localized("Export_Completed")

    async def flow():
        ui = await pw.connect(port)
        await ui.register_all()
        await ui.register("SongInformation/Title")
        await ui.send("setvalue", "Import/FilePath", "t", *paths)
        await asyncio.to_thread(pr.wait_until, lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() ==
                                "2", "both songs imported")
        first = pr.sqlite(db, "SELECT Title FROM \"Library\" ORDER BY PlayOrder, Id LIMIT 1").strip()
        await ui.key("32", "PlayerInformation/PlayerStatus", "0")
        title = await ui.get("SongInformation/Title")
        if title != first:
            pr.fail("playing %r, not the first song %r" % (title, first))
        await asyncio.to_thread(pr.wait_until, lambda: pw.seconds_of_tone(played) >= 1, "a second played")
        print("playing the first song:", first, flush=True)

        await ui.key(pw.export_key(), "Export/ShowExportWindow", "1")
        await ui.choose("Export/FileFormat", "FLAC")
        await ui.set("Export/SelectedOutputFolder", "s", out)
        mark = len(ui.received)
        await ui.send("setvalue", "Export/Ok", "e", "1")
        await ui.value("Alert/ShowAlertWindow", "1", start=mark)
        message = await ui.wait_for(lambda f: f[:2] == ["value", "Alert/Message"] and len(f) > 3 and f[3] != "",
                                    "the export's message", start=mark)
        if message[3] != completed:
            pr.fail("Alert/Message: %r, not %r" % (message[3], completed))
        made = await asyncio.to_thread(pw.wait_for_file, out, ".flac")
        test = subprocess.run(["flac", "-t", "-s", made], capture_output=True, timeout=WAIT)
        if test.returncode != 0:
            pr.fail("flac -t %s: %s" % (made, test.stderr))
        print("export completed:", message[3], flush=True)

        # The only interface goes without clicking. Closing its last page quits the program:
        # the box, waited for on the message thread, ends by itself, and the quit that follows
        # in the same dispatch still ends the program.
        await ui.close()
        code = await asyncio.to_thread(program.wait)
        if code != 0:
            pr.fail("exit %d after the interface went\n%s" % (code, program.output()))

    asyncio.run(flow())
    prefs = os.path.join(root, "config", "org.tonehaven.Tonehaven.xml")
    width, height = xpath_int(prefs, "MainWindowWidth"), xpath_int(prefs, "MainWindowHeight")
    if width != 699 or height < 533:
        pr.fail("stored window size %d x %d" % (width, height))
    print("stored window size: %d x %d" % (width, height), flush=True)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    exe = os.path.realpath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="tonehaven-window-") as root:
        try:
            print("-- run_main_window", flush=True)
            run_main_window(exe, root)
        finally:
            pr.end_all()
    print("ok")


if __name__ == "__main__":
    main()
