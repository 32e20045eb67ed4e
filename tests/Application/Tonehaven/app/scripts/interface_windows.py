"""The interface's windows in a real browser against the real program (headless Chromium through
Selenium, the program on the simulated devices with its own XDG folders): the information
editor (checked with sqlite3, undone from the Edit menu) with its playback controls, the Edit
menu's commands on the selection (marks, divide, combine, channel link, crop), each undone from
the menu, the export window (its files checked with ffprobe and flac -t), the keep-gains
question, the preferences' device choice, recording, the disc-burn window to the CD image drive;
then bad input (among it a disc too small and a device pulled out from outside the program).

Usage: interface_windows.py PATH_TO_TONEHAVEN flows|bad_input
"""
import http.client
import json
import os
import struct
import subprocess
import sys
import time

import numpy

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_support as bs  # noqa: E402
import interface_browser as ib  # noqa: E402
import program_run as pr  # noqa: E402

WAIT = pr.WAIT
DEVICES = "builtin,dac,interface"


def write_dsf(path, seconds=2, rate=2822400):
    """A stereo DSF file of a tone, modulated by a fixed-seed first-order sigma-delta loop
    (vectorised: the loop's integrator as a cumulative sum, which is exact for one bit)."""
    n = rate * seconds // 8 * 8
    t = numpy.arange(n) / rate
    channels = []
    for freq in (441.0, 661.5):
        u = 0.4 * numpy.sin(2 * numpy.pi * freq * t)
        # First order: bit k is 1 where the running sum of (u + 1) / 2 crosses an integer.
        s = numpy.cumsum((u + 1.0) / 2.0)
        bits = numpy.diff(numpy.floor(s), prepend=0.0).astype(numpy.uint8)
        channels.append(numpy.packbits(bits, bitorder="little").tobytes())
    block = 4096
    size = len(channels[0])
    blocks = (size + block - 1) // block
    data = b"".join(channels[c][k * block:(k + 1) * block].ljust(block, b"\0")
                    for k in range(blocks) for c in range(2))
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 2, 2, rate, 1, n, block, 0)
    chunk = struct.pack("<4sQ", b"data", 12 + len(data)) + data
    head = struct.pack("<4sQQQ", b"DSD ", 28, 28 + len(fmt) + len(chunk), 0)
    with open(path, "wb") as f:
        f.write(head + fmt + chunk)


def start(exe, root, devices=DEVICES, env=None):
    program = pr.Program(exe, root, ["TonehavenBrowser"], extra_env=dict({
        "TONEHAVEN_HAL_DEVICES": devices, "TONEHAVEN_DISC_IMAGES": os.path.join(root, "images")}, **(env or {})))
    port = program.port()
    songs = os.path.join(root, "songs é")
    os.makedirs(songs)
    wav = os.path.join(songs, "Erste Nummer.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "3", "sine", "440", "sine", "660",
                    "gain", "-12"], check=True, timeout=WAIT)
    dsf = os.path.join(songs, "Zweite Nummer.dsf")
    write_dsf(dsf)
    ib.hand_over(program, [wav, dsf])
    db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
    pr.wait_until(lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() == "2", "the songs imported")
    return program, port, db, [wav, dsf]


def new_song_list(b, paths):
    """A new song list holding the songs, as the side bar and a drop make it: the export takes
    a song list other than the library."""
    b.js("""const c = tonehaven.client;
            for (const a of ['SongListControl/NumOfSong', 'SongListControl/NumOfSongList', 'Import/FilePath'])
              c.subscribe(a, () => {});""")
    b.until("return tonehaven.client.parameter('SongListControl/NumOfSongList').registered", "the song lists")
    lists = b.js("return tonehaven.client.parameter('SongListControl/NumOfSongList').value")
    b.js("tonehaven.client.execute('SideBar/CreatePlaylist')")
    b.until("return tonehaven.client.parameter('SongListControl/NumOfSongList').value === %d && "
            "tonehaven.client.parameter('SongListControl/NumOfSong').value === 0" % (lists + 1), "the new song list")
    b.js("tonehaven.client.sendStringSet('Import/FilePath', arguments[0])", paths)
    b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').value === %d" % len(paths),
            "the songs in the new list")
    import_over(b)


def import_over(b):
    """Waits until the import has ended: the rows come before it ends (a DSD song is still read
    through once), and the commands that change songs stay off until then."""
    b.js("tonehaven.client.subscribe('Import/IsProcessing', () => {})")
    b.until("const p = tonehaven.client.parameter('Import/IsProcessing'); return p.registered && !p.on",
            "the import's end")


def rows(db, column):
    """The column of the two songs the test started with (each text between brackets, so that
    empty texts keep their line)."""
    out = pr.sqlite(db, "SELECT '[' || coalesce(\"%s\", '') || ']' FROM \"Library\" ORDER BY Id LIMIT 2" % column)
    return [line[1:-1] for line in out.strip().split("\n")]


def window_open(b, name):
    b.until("return !document.querySelector('.%s-window').hidden" % name, "the %s window" % name)


def window_closed(b, name):
    b.until("return document.querySelector('.%s-window').hidden" % name, "the %s window closed" % name)


def field(b, name, address, tag="input"):
    return b.driver.find_element(By.CSS_SELECTOR, '.%s-window .window-field[data-address="%s"] %s' % (name, address, tag))


def button(b, name, address):
    return b.driver.find_element(By.CSS_SELECTOR, '.%s-window .modal-buttons button[data-address="%s"]' % (name, address))


def choose(b, name, address, text):
    """Picks the one option of a window's list whose text holds text, as a person does."""
    b.until("""const s = document.querySelector('.%s-window .window-field[data-address="%s"] select');
               return s && [...s.options].some((o) => o.textContent.includes(%s) && !o.disabled);""" %
            (name, address, json.dumps(text)),
            # The module may enable a line a moment after it shows it (the window refreshed after
            # the song list changed): the person waits for it as well.
            "the enabled choice %r of %s" % (text, address))
    select = field(b, name, address, "select")
    options = [o.text for o in select.find_elements(By.TAG_NAME, "option")]
    picked = [i for i, o in enumerate(options) if text in o]
    if len(picked) != 1:
        bs.fail("%s: no single choice %r in %s" % (address, text, options))
    if not select.find_elements(By.TAG_NAME, "option")[picked[0]].is_enabled():
        bs.fail("%s: the choice %r is disabled: %r" % (address, text, b.js("return tonehaven.client.parameter(arguments[0]).choices", address)))
    select.click()
    select.find_elements(By.TAG_NAME, "option")[picked[0]].click()
    b.until(lambda d: b.js("return tonehaven.client.parameter(arguments[0]).index", address) == picked[0],
            "%s at %r" % (address, text))


def type_into(b, element, text):
    element.click()
    element.send_keys(Keys.CONTROL, "a")
    element.send_keys(text)
    element.send_keys(Keys.ENTER)


def select_songs(b, *positions):
    """Selects rows of the song list as the song list sends it: the first, then the others added.
    The rows must be in the list first (an import may still be filling it: a selection of rows
    that are not there yet is dropped), and the selection is awaited as the rows show it."""
    b.js("""const c = tonehaven.client;
            for (const a of ['SongListControl/SetSelectedSong', 'SongListControl/AddSelectedSong',
                             'SongListControl/NumOfSong'])
              c.subscribe(a, () => {});""")
    b.until("return tonehaven.client.parameter('SongListControl/AddSelectedSong').registered && "
            "tonehaven.client.parameter('SongListControl/NumOfSong').value > %d" % max(positions),
            "the selection parameters and rows %s" % (positions,))
    b.js("tonehaven.client.set('SongListControl/SetSelectedSong', arguments[0])", positions[0])
    for p in positions[1:]:
        b.js("tonehaven.client.set('SongListControl/AddSelectedSong', arguments[0])", p)
    b.until("const wanted = %s; return wanted.every((p) => { const r = document.querySelector("
            "'.song-row[data-song=\"' + p + '\"]'); return r !== null && r.classList.contains('selected'); })"
            % json.dumps(list(positions)), "the rows %s selected" % (positions,))


DROP = """
const [input, selector] = arguments;
const transfer = new DataTransfer();
for (const file of input.files) transfer.items.add(file);
const target = document.querySelector(selector);
for (const type of ['dragenter', 'dragover', 'drop'])
  target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
input.remove();
"""


def drop_file(b, selector, path):
    """Drops a file from the disk on the element, as a file manager's drag does: the page gets the
    file's bytes and name, never its path."""
    b.js("const i = document.createElement('input'); i.type = 'file'; i.id = 'test-drop'; i.style.display = 'none';"
         "document.body.appendChild(i);")
    b.driver.find_element(By.ID, "test-drop").send_keys(path)
    b.js(DROP, b.driver.find_element(By.ID, "test-drop"), selector)


def show_pages(b, name):
    """Each page of a window in turn, a screenshot of each; back on the first page at the end."""
    tabs = b.driver.find_elements(By.CSS_SELECTOR, ".%s-window .window-tab" % name)
    for k in list(range(1, len(tabs))) + [0]:
        tabs[k].click()
        b.until("return !document.querySelector('.%s-window .window-page[data-page=\"%d\"]').hidden" % (name, k),
                "page %d of the %s window" % (k, name))
        if k:
            b.shot("window-%s-page%d" % (name, k))
    b.shot("window-%s" % name)


def make_current(b, position):
    """Makes a row of the song list the current song, as the song list sends it."""
    b.js("tonehaven.client.subscribe('SongListControl/CurrentSong', () => {})")
    b.until("return tonehaven.client.parameter('SongListControl/CurrentSong').registered", "the current-song parameter")
    b.js("tonehaven.client.set('SongListControl/CurrentSong', arguments[0])", position)
    b.until("return document.querySelector('.song-title').textContent !== '' && "
            "tonehaven.client.parameter('SongListControl/CurrentSong').value === %d" % position, "a current song")


def menu(b, prefix, address):
    """Chooses a menu's line. A menu shows the states of the moment it opened, as a desktop menu
    does: a line that the state of a moment ago still holds off is tried again by closing and
    opening the menu, as a person would."""
    enabled = """const li = document.querySelector('#layers > .menu li[data-address="%s"]');
                 return li && !li.classList.contains('disabled');""" % address
    deadline = time.monotonic() + WAIT
    while True:
        ib.open_menu(b, prefix)
        if b.js(enabled):
            break
        if time.monotonic() > deadline:
            lines = b.js("return tonehaven.client.parameter(arguments[0] + '/MenuList').choices", prefix)
            bs.fail("the line %s stays disabled: %s" % (address, [l.split("\x1e")[:3] for l in lines]))
        print("menu %s: %s disabled, opened again" % (prefix, address), flush=True)
        b.driver.find_element(By.CSS_SELECTOR, '.menu-title[data-menu="%s"]' % prefix).click()
        b.until("return document.querySelectorAll('#layers > .menu li').length === 0", "the %s menu closed" % prefix)
    # A later list (the menu's state changing meanwhile) draws the lines again.
    click_fresh(b, '#layers > .menu li[data-address="%s"]' % address)


def click_fresh(b, selector):
    """Clicks the element of the selector in a box that is drawn again on every push (its
    progress): found and clicked anew until a click lands."""
    for attempt in range(50):
        try:
            b.driver.find_element(By.CSS_SELECTOR, selector).click()
            return
        except StaleElementReferenceException:
            continue
    bs.fail("could not click " + selector)


def answer_alert(b, caption_key=None):
    """Waits for the program's alert and clicks its button (the one with the key's text, else the last)."""
    b.until("return !document.querySelector('.modal-layer.alert').hidden && "
            "document.querySelectorAll('.alert .modal-buttons button:not([disabled])').length > 0", "an alert")
    caption = b.localized(caption_key) if caption_key else None
    for attempt in range(20):
        # The box is drawn again on each push of the alert's parameters: find and click anew.
        try:
            message = b.text(".alert .modal-message")
            buttons = b.driver.find_elements(By.CSS_SELECTOR, ".alert .modal-buttons button")
            target = buttons[-1]
            if caption:
                named = [x for x in buttons if x.text == caption]
                if not named:
                    bs.fail("no button %r in the alert %r" % (caption, [x.text for x in buttons]))
                target = named[0]
            target.click()
            break
        except StaleElementReferenceException:
            continue
    b.until("return document.querySelector('.modal-layer.alert').hidden || "
            "document.querySelectorAll('.alert .modal-buttons button:not([disabled])').length > 0", "the alert answered")
    return message


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,sample_rate,bits_per_raw_sample", "-of", "default=nw=1", path],
                         capture_output=True, text=True, timeout=WAIT)
    if out.returncode != 0:
        bs.fail("ffprobe %s: %s" % (path, out.stderr))
    return dict(line.split("=", 1) for line in out.stdout.strip().split("\n"))


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=WAIT)
    if out.returncode != 0:
        bs.fail("ffprobe %s: %s" % (path, out.stderr))
    return out.stdout.strip()


def check_flac(path, rate, bits):
    facts = probe(path)
    if facts.get("codec_name") != "flac" or facts.get("sample_rate") != str(rate) or \
            facts.get("bits_per_raw_sample") != str(bits):
        bs.fail("%s: %s" % (path, facts))
    test = subprocess.run(["flac", "-t", "-s", path], capture_output=True, timeout=WAIT)
    if test.returncode != 0:
        bs.fail("flac -t %s: %s" % (path, test.stderr))


def export(b, folder, normalize_key):
    """Opens File → Export, makes every choice of the test there and presses OK."""
    menu(b, "FileMenu", "FileMenu/Export")
    window_open(b, "export")
    choose(b, "export", "Export/Source", b.localized("Export_Source_SelectedPlaylist"))
    choose(b, "export", "Export/FileFormat", "FLAC")
    choose(b, "export", "Export/SampleRate", "48")
    choose(b, "export", "Export/BitDepth", "24")
    choose(b, "export", "Export/Normalize", b.localized(normalize_key))
    type_into(b, field(b, "export", "Export/SelectedOutputFolder", "input"), folder)
    b.until(lambda d: b.value("Export/SelectedOutputFolder")[1] == folder, "the folder taken")
    button(b, "export", "Export/Ok").click()
    window_closed(b, "export")


def fake_folder_dialog(root):
    """A zenity of the test's, first on the program's PATH: it answers the folder written last
    with pick_folder, as a person picking it in the dialog would. The environment that puts it
    there, for start()."""
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    script = os.path.join(bin_dir, "zenity")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ncat '%s'\n" % os.path.join(root, "zenity-answer"))
    os.chmod(script, 0o755)
    return {"PATH": bin_dir + ":/usr/bin:/bin", "TONEHAVEN_FOLDER_CHOOSER": "zenity"}


def click_chooser(b, root, name, address, folder):
    """Clicks the window's Choose button of its folder field; the dialog will answer folder."""
    with open(os.path.join(root, "zenity-answer"), "w", encoding="utf-8") as f:
        f.write(folder + "\n")
    chooser = b.driver.find_element(By.CSS_SELECTOR, ".%s-window .window-field[data-address=\"%s\"] .folder-choose"
                                    % (name, address))
    if chooser.text != b.localized("UI_Button_ChooseFolder"):
        bs.fail("the folder button of %s reads %r" % (address, chooser.text))
    chooser.click()


def pick_folder(b, root, name, folder, address):
    """Picks the folder with the field's Choose button; the program takes it into the field as
    if typed there."""
    click_chooser(b, root, name, address, folder)
    b.until(lambda d: b.value(address)[1] == folder and
            field(b, name, address, "input").get_attribute("value") == folder, "the folder chosen for " + address)


def fade_choices_are_words(b):
    """The information editor's fade curves show the program's texts of the curve keys, not the
    keys or their numbers."""
    for address, keys in (("InfoEditor/FadeInType", ("FadeInOff", "FadeInType1", "FadeInType2")),
                          ("InfoEditor/FadeOutType", ("FadeOutOff", "FadeOutType1", "FadeOutType2"))):
        words = [b.localized(k) for k in keys]
        b.until(lambda d: [o.text for o in field(b, "infoeditor", address, "select").find_elements(By.TAG_NAME, "option")]
                == words, "the words of " + address)
        for word, key in zip(words, keys):
            if word == key or any(c.isdigit() for c in word):
                bs.fail("%s shows %r for %s" % (address, word, key))


def choose_index(b, name, address, index):
    """Picks the choice at index of a window's list, as a person does."""
    b.until("""const s = document.querySelector('.%s-window .window-field[data-address="%s"] select');
               return s && s.options.length > %d && !s.options[%d].disabled;""" % (name, address, index, index),
            "the choice %d of %s" % (index, address))
    select = field(b, name, address, "select")
    select.click()
    select.find_elements(By.TAG_NAME, "option")[index].click()
    b.until(lambda d: b.js("return tonehaven.client.parameter(arguments[0]).index", address) == index,
            "%s at %d" % (address, index))


def show_page(b, name, k):
    b.driver.find_elements(By.CSS_SELECTOR, ".%s-window .window-tab" % name)[k].click()
    b.until("return !document.querySelector('.%s-window .window-page[data-page=\"%d\"]').hidden" % (name, k),
            "page %d of the %s window" % (k, name))


def tick(b, address):
    """Clicks a check box of the information editor and waits until the program holds it."""
    before = b.js("return tonehaven.client.parameter(arguments[0]).on", address)
    field(b, "infoeditor", address).click()
    b.until(lambda d: b.js("return tonehaven.client.parameter(arguments[0]).on", address) != before,
            "%s ticked" % address)


def numbers(db, *columns):
    """The columns of the two songs the test started with, as numbers (None for NULL)."""
    out = pr.sqlite(db, "SELECT %s FROM \"Library\" ORDER BY Id LIMIT 2" %
                    ", ".join("coalesce(\"%s\", 'null')" % c for c in columns))
    return [tuple(None if v == "null" else round(float(v), 3) for v in line.split("|"))
            for line in out.strip().split("\n")]


# The playback controls of the information editor, opened from the Edit menu over both songs:
# (what, the steps on the window's controls page, the columns the edit changes, the values both
# songs then hold). Each is applied by OK and taken back by Edit -> Undo.
CONTROL_EDITS = [
    ("gain", lambda b: type_into(b, field(b, "infoeditor", "InfoEditor/GaindB"), "-6.5"), ("Gain",), (-6.5,)),
    ("balance", lambda b: type_into(b, field(b, "infoeditor", "InfoEditor/Balance"), "r30"), ("Balance",), (0.3,)),
    ("fade in", lambda b: (choose_index(b, "infoeditor", "InfoEditor/FadeInType", 2),
                           type_into(b, field(b, "infoeditor", "InfoEditor/FadeInTimeSec"), "1.5")),
     ("FadeInType", "FadeInTime"), (2, 1.5)),
    ("fade out", lambda b: (choose_index(b, "infoeditor", "InfoEditor/FadeOutType", 1),
                            type_into(b, field(b, "infoeditor", "InfoEditor/FadeOutTimeSec"), "0.8")),
     ("FadeOutType", "FadeOutTime"), (1, 0.8)),
    ("DC cut", lambda b: tick(b, "InfoEditor/DCCut"), ("DCCut",), (1,)),
    ("phono equalisation", lambda b: choose_index(b, "infoeditor", "InfoEditor/PhonoEQType", 1), ("PhonoEQType",), (1,)),
    ("phase invert", lambda b: tick(b, "InfoEditor/InvertPhase"), ("InvertPhase",), (1,)),
]


def control_edits(b, db):
    select_songs(b, 0, 1)
    for what, steps, columns, wanted in CONTROL_EDITS:
        before = numbers(db, *columns)
        if before[0] == wanted:
            bs.fail("%s: the songs hold %s already" % (what, wanted))
        menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
        window_open(b, "infoeditor")
        show_page(b, "infoeditor", 1)
        if what == "fade in":
            fade_choices_are_words(b)
        steps(b)
        if what == "balance":
            # The program writes the balance back in its own form.
            b.until(lambda d: field(b, "infoeditor", "InfoEditor/Balance").get_attribute("value") == "R30",
                    "the balance in the program's form")
            b.shot("window-infoeditor-controls")
        button(b, "infoeditor", "InfoEditor/Ok").click()
        window_closed(b, "infoeditor")
        pr.wait_until(lambda: numbers(db, *columns) == [wanted, wanted], "both songs with the %s" % what)
        menu(b, "EditMenu", "EditMenu/Undo")
        pr.wait_until(lambda: numbers(db, *columns) == before, "the %s undone" % what)

    # A control edited for one song does not reach the others through a later edit of another
    # field over both: every opening starts with the controls' boxes clear.
    gains = numbers(db, "Gain")
    select_songs(b, 0)
    menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
    window_open(b, "infoeditor")
    show_page(b, "infoeditor", 1)
    type_into(b, field(b, "infoeditor", "InfoEditor/GaindB"), "-6.5")
    button(b, "infoeditor", "InfoEditor/Ok").click()
    window_closed(b, "infoeditor")
    pr.wait_until(lambda: numbers(db, "Gain") == [(-6.5,), gains[1]], "the first song's gain")
    select_songs(b, 0, 1)
    menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
    window_open(b, "infoeditor")
    b.until("return %s.every((a) => !tonehaven.client.parameter(a).on) && "
            "[...document.querySelectorAll('.infoeditor-window .field-check.gate input')].every((i) => !i.checked)"
            % json.dumps(["InfoEditor/%s/CheckBoxState" % n for n in
                          ("FadeIn", "FadeOut", "GaindB", "Balance", "DCCut", "PhonoEQType", "InvertPhase")]),
            "the controls' boxes clear")
    show_page(b, "infoeditor", 0)
    type_into(b, field(b, "infoeditor", "InfoEditor/Genre"), "Probe")
    button(b, "infoeditor", "InfoEditor/Ok").click()
    window_closed(b, "infoeditor")
    pr.wait_until(lambda: rows(db, "Genre") == ["Probe", "Probe"], "the genre of both songs")
    if numbers(db, "Gain") != [(-6.5,), gains[1]]:
        bs.fail("the genre's edit changed the gains: %s" % numbers(db, "Gain"))
    for undone in (lambda: rows(db, "Genre") != ["Probe", "Probe"], lambda: numbers(db, "Gain") == gains):
        menu(b, "EditMenu", "EditMenu/Undo")
        pr.wait_until(undone, "the edit undone")
    b.check_clean("control edits")


def export_over(b):
    """Waits until the program has left its export mode: an export or burn stops the player and
    its end pauses it again, and a seek made before that end is dropped by design."""
    b.js("tonehaven.client.subscribe('PlayerInformation/PlayerStatus', () => {})")
    b.until("return tonehaven.client.parameter('PlayerInformation/PlayerStatus').value === 1",
            "the export over (the player paused again)")


def seek_click(b, offset, near, what):
    """Clicks the seek bar at the offset from its middle (a fraction of its width) until the
    current time is near the wanted one. A song made current a moment ago is still being opened
    by the player, and opening it puts the player at its start: a person clicks again."""
    bar = b.driver.find_element(By.CSS_SELECTOR, ".seek-track")
    deadline = time.monotonic() + WAIT
    while True:
        ActionChains(b.driver).move_to_element_with_offset(bar, int(bar.size["width"] * offset), 0).click().perform()
        try:
            WebDriverWait(b.driver, 3, poll_frequency=0.05).until(
                lambda d: near(ib.seconds(b.text(".current-time")) or 0))
            return
        except TimeoutException:
            if time.monotonic() > deadline:
                b.until(lambda d: near(ib.seconds(b.text(".current-time")) or 0), what, timeout=1)
            print("seek bar: %s not reached at %s, clicked again" % (what, b.text(".current-time")), flush=True)


def song_count(b, n, what):
    b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').value === %d" % n, what)


def other_edits(b, root, db, long_song):
    """The rest of the Edit menu's commands on the selection, each undone from the menu: Divide
    at the play position, Channel Link of two mono songs, and the song list's crop."""
    new_song_list(b, [long_song])
    make_current(b, 0)
    # Two fifths along: the middle holds the mark that the divide above left on this file, and a
    # click there chooses the mark instead of a position.
    seek_click(b, -0.1, lambda t: 5 < t < 55, "a position inside the song")
    menu(b, "EditMenu", "EditMenu/Divide")
    song_count(b, 2, "two songs after Divide")
    menu(b, "EditMenu", "EditMenu/Undo")
    song_count(b, 1, "one song after undoing Divide")

    # Two mono songs linked into one of two channels, the new song's record checked in sqlite3.
    mono = []
    for k, freq in enumerate((330, 550)):
        mono.append(os.path.join(root, "songs é", "Mono %d.wav" % (k + 1)))
        subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "1", mono[-1], "synth", "2", "sine", str(freq)],
                       check=True, timeout=WAIT)
    new_song_list(b, mono)
    newest = "SELECT NumChannels FROM \"Library\" ORDER BY Id DESC LIMIT 1"
    select_songs(b, 0, 1)
    menu(b, "EditMenu", "EditMenu/ChannelLink")
    song_count(b, 1, "one song after Channel Link")
    pr.wait_until(lambda: pr.sqlite(db, newest).strip() == "2", "the linked song of two channels")
    menu(b, "EditMenu", "EditMenu/Undo")
    song_count(b, 2, "two songs after undoing Channel Link")
    pr.wait_until(lambda: pr.sqlite(db, newest).strip() == "1", "the linked song gone")

    # Crop (the song list's menu keeps the selected song only), undone from the Edit menu.
    select_songs(b, 1)
    b.until("return document.querySelector('.song-row[data-song=\"1\"]') !== null", "the second row")
    ActionChains(b.driver).context_click(b.driver.find_element(By.CSS_SELECTOR, '.song-row[data-song="1"]')).perform()
    b.until("""const li = document.querySelector('#layers > .menu li[data-address="SongContextMenu/CropSongs"]');
               return li && !li.classList.contains('disabled');""", "the crop line")
    ib.menu_line(b, "SongContextMenu/CropSongs").click()
    song_count(b, 1, "one song after Crop")
    menu(b, "EditMenu", "EditMenu/Undo")
    song_count(b, 2, "two songs after undoing Crop")


def run_flows(exe, root):
    program, port, db, songs = start(exe, root, env=fake_folder_dialog(root))
    b = bs.Browser(1280, 800)
    try:
        b.open_page(port)
        import_over(b)

        # The information editor over both songs: the artist set for both, one undo step.
        select_songs(b, 0, 1)
        menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
        window_open(b, "infoeditor")
        b.until("return document.querySelector('.infoeditor-window .window-title').textContent !== ''", "its title")
        before = rows(db, "Artist")
        artist = "Quartett Süd"
        type_into(b, field(b, "infoeditor", "InfoEditor/Artist"), artist)
        # A picture dropped on the artwork: the page shows it, and OK gives it to both songs.
        picture = os.path.join(root, "Bild ö.png")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=96x96", "-frames:v", "1", picture],
                       check=True, timeout=WAIT)
        drop_file(b, ".infoeditor-window .artwork-drop", picture)
        b.until("const i = document.querySelector('.infoeditor-window .artwork-drop img');"
                "return !i.hidden && i.naturalWidth === 96", "the dropped picture shown")
        b.shot("window-infoeditor")
        button(b, "infoeditor", "InfoEditor/Ok").click()
        window_closed(b, "infoeditor")
        pr.wait_until(lambda: rows(db, "Artist") == [artist, artist], "both rows with the artist")
        pictures = rows(db, "AttachedPicturePath")
        if len(set(pictures)) != 1 or not os.path.isfile(pictures[0]) or \
                subprocess.run(["cmp", "-s", picture, pictures[0]]).returncode != 0:
            bs.fail("the songs' artwork: %s" % pictures)
        menu(b, "EditMenu", "EditMenu/Undo")
        pr.wait_until(lambda: rows(db, "Artist") == before, "the artists undone")
        if rows(db, "AttachedPicturePath") == pictures:
            bs.fail("the undo kept the artwork")
        # Cancel changes nothing; an artwork given and then removed leaves none.
        menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
        window_open(b, "infoeditor")
        type_into(b, field(b, "infoeditor", "InfoEditor/Title"), "Nie gespeichert")
        show_pages(b, "infoeditor")
        button(b, "infoeditor", "InfoEditor/Cancel").click()
        window_closed(b, "infoeditor")
        titles = rows(db, "Title")
        menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
        window_open(b, "infoeditor")
        if "Nie gespeichert" in titles:
            bs.fail("Cancel wrote the title")
        drop_file(b, ".infoeditor-window .artwork-drop", picture)
        b.until("return !document.querySelector('.infoeditor-window .artwork-drop img').hidden", "the picture again")
        b.driver.find_element(By.CSS_SELECTOR, ".infoeditor-window .artwork-remove").click()
        b.until("return document.querySelector('.infoeditor-window .artwork-drop img').hidden", "the picture removed")
        button(b, "infoeditor", "InfoEditor/Ok").click()
        window_closed(b, "infoeditor")
        if rows(db, "AttachedPicturePath") != ["", ""] or rows(db, "Title") != titles:
            bs.fail("after removing the artwork: %s %s" % (rows(db, "AttachedPicturePath"), rows(db, "Title")))
        b.check_clean("information editor")

        # Each playback control of the Edit menu's information editor, applied and undone.
        control_edits(b, db)

        new_song_list(b, songs)
        make_current(b, 0)
        # Export both songs (one WAV, one DSF) to FLAC 48 kHz / 24 bit through the window.
        out = os.path.join(root, "Ausgabe ü")
        os.makedirs(out)
        export(b, out, "Export_Normalize_Off")
        b.shot("window-export-progress") if b.js("return !document.querySelector('.modal-layer.progress').hidden") else None
        message = answer_alert(b)
        if b.localized("Export_Completed") not in message:
            bs.fail("export ended with %r" % message)
        made = sorted(f for f in os.listdir(out) if f.endswith(".flac"))
        if len(made) != 2:
            bs.fail("exported %s" % made)
        for name in made:
            check_flac(os.path.join(out, name), 48000, 24)
        b.check_clean("export")

        # With normalisation: the program asks whether the songs keep the normalised gains;
        # the page answers Apply, and the songs of the list carry a gain then.
        out2 = os.path.join(root, "Normalisiert")
        os.makedirs(out2)
        export(b, out2, "Export_Normalize_Each")
        question = answer_alert(b, "Button_Apply")
        if b.localized("Export_ApplyNormalizedGain") not in question or b.localized("Export_Completed") not in question:
            bs.fail("the normalised export asked %r" % question)
        b.js("tonehaven.client.subscribe('SongInformation/GaindB', () => {})")
        b.until("return tonehaven.client.parameter('SongInformation/GaindB').valueText !== '' && "
                "Math.abs(tonehaven.client.parameter('SongInformation/GaindB').value) > 0.05",
                "the current song's normalised gain")
        if len([f for f in os.listdir(out2) if f.endswith(".flac")]) != 2:
            bs.fail("normalised export made %s" % os.listdir(out2))

        # A long export (DSF at the highest rate) shows the progress window, whose Cancel ends it
        # and leaves no file behind.
        # A long song, alone in a list of its own, converted to the costliest DSF: the export
        # runs for many seconds, far longer than a click takes.
        out3 = os.path.join(root, "Abgebrochen")
        os.makedirs(out3)
        long_song = os.path.join(root, "songs é", "Lange Nummer.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", long_song, "synth", "60", "sine", "500",
                        "gain", "-12"], check=True, timeout=WAIT)
        new_song_list(b, [long_song])
        make_current(b, 0)
        menu(b, "FileMenu", "FileMenu/Export")
        window_open(b, "export")
        choose(b, "export", "Export/Normalize", b.localized("Export_Normalize_Off"))
        choose(b, "export", "Export/FileFormat", "DSF")
        rates = b.js("return tonehaven.client.parameter('Export/SampleRate').choices")
        choose(b, "export", "Export/SampleRate", rates[-1].split("\x1e")[-1])
        # The folder from the folder dialog behind the field's Choose button.
        pick_folder(b, root, "export", out3, "Export/SelectedOutputFolder")
        b.shot("window-export")
        button(b, "export", "Export/Ok").click()
        b.until("return !document.querySelector('.modal-layer.progress').hidden && "
                "document.querySelectorAll('.progress .modal-buttons button').length === 1", "the progress window")
        b.shot("window-export-progress")
        click_fresh(b, ".progress .modal-buttons button")
        # A cancelled export ends without a message.
        b.until("return document.querySelector('.modal-layer.progress').hidden", "the export cancelled")
        left = [f for f in os.listdir(out3) if f.endswith(".dsf")]
        if left:
            bs.fail("a cancelled export left %s" % left)
        b.check_clean("export cancelled")
        export_over(b)

        # A mark in the middle of the long song, then Edit → Divide at Marks: the list shows two
        # songs; Edit → Undo makes it one again.
        b.js("tonehaven.client.subscribe('Mark/MarkList', () => {})")
        seek_click(b, 0.0, lambda t: abs(t - 30) < 2, "the middle of the song")
        b.driver.find_element(By.CSS_SELECTOR, ".mark-buttons button").click()
        marks = "return tonehaven.client.parameter('Mark/MarkList').choices.filter((c) => c !== '').length === %d"
        b.until(marks % 1, "the mark")
        # Edit -> Remove All Marks, then Undo gives the mark back.
        menu(b, "EditMenu", "EditMenu/RemoveAllMarks")
        b.until(marks % 0, "the marks removed")
        menu(b, "EditMenu", "EditMenu/Undo")
        b.until(marks % 1, "the mark back")
        menu(b, "EditMenu", "EditMenu/DivideAtMarks")
        b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').value === 2", "two songs after dividing")
        # The two parts selected and combined again, then both steps undone from the menu.
        select_songs(b, 0, 1)
        menu(b, "EditMenu", "EditMenu/Combine")
        b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').value === 1", "one song combined")
        menu(b, "EditMenu", "EditMenu/Undo")
        b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').value === 2", "two songs again")
        menu(b, "EditMenu", "EditMenu/Undo")
        b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').value === 1", "one song after the undo")
        make_current(b, 0)
        b.check_clean("divide")

        # Preferences: another simulated output device, kept by OK; the device's rate in the
        # status line follows, and its menu sets another rate.
        menu(b, "EditMenu", "EditMenu/Preferences")
        window_open(b, "preferences")
        b.until("return tonehaven.client.parameter('Preferences/DriverName').choices.length > 2", "the output devices")
        outputs = b.js("return tonehaven.client.parameter('Preferences/DriverName').choices")
        print("outputs:", outputs, "inputs:", b.js("return tonehaven.client.parameter('Preferences/InputDriverName').choices"),
              flush=True)
        current = b.js("return tonehaven.client.parameter('Preferences/DriverName').choice")
        other = [o for o in outputs[1:] if o != current and "Qx" in o][0]
        choose(b, "preferences", "Preferences/DriverName", other)
        b.until(lambda d: b.js("return tonehaven.client.parameter('Preferences/DriverName').choice") == other,
                "the new output device")
        show_pages(b, "preferences")
        button(b, "preferences", "Preferences/Ok").click()
        window_closed(b, "preferences")
        menu(b, "EditMenu", "EditMenu/Preferences")
        window_open(b, "preferences")
        b.until(lambda d: field(b, "preferences", "Preferences/DriverName", "select").get_attribute("value") ==
                str(outputs.index(other)), "the new device shown again")
        # The disc images' folder from the folder dialog.
        burn_temp = os.path.join(root, "Brennordner ö")
        os.makedirs(burn_temp)
        show_page(b, "preferences", 2)
        pick_folder(b, root, "preferences", burn_temp, "Preferences/SelectedTempFolder")
        show_page(b, "preferences", 0)
        button(b, "preferences", "Preferences/Ok").click()
        window_closed(b, "preferences")
        b.check_clean("preferences")

        # The device's rate in the status line is a menu of the device's rates.
        b.until("return document.querySelector('.device-rate').textContent.includes('44.1')", "the device at 44.1 kHz")
        b.driver.find_element(By.CSS_SELECTOR, ".device-rate").click()
        b.until("return [...document.querySelectorAll('#layers > .menu li')].some((li) => li.textContent.includes('48'))",
                "the rate menu")
        [li for li in b.driver.find_elements(By.CSS_SELECTOR, "#layers > .menu li") if "48" in li.text][0].click()
        b.until("return document.querySelector('.device-rate').textContent.startsWith('48')", "the device at 48 kHz")
        b.check_clean("device rate menu")

        # Recording: the settings window from the status line (a folder of its own), then record
        # from the simulated interface for two seconds and stop: a new song is in the library.
        takes = os.path.join(root, "Aufnahmen ä")
        os.makedirs(takes)
        count = int(pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip())
        b.driver.find_element(By.CSS_SELECTOR, ".recorder-settings").click()
        window_open(b, "recording")
        pick_folder(b, root, "recording", takes, "RecSetting/SelectedOutputFolder")
        choose(b, "recording", "RecSetting/FileFormat", "WAV")
        b.shot("window-recording")
        button(b, "recording", "RecSetting/Ok").click()
        window_closed(b, "recording")
        b.driver.find_element(By.CSS_SELECTOR, ".recorder-button.record").click()
        b.until("return document.querySelector('.recorder').dataset.state === '2'", "recording")
        b.until(lambda d: (ib.seconds(b.text(".current-time")) or 0) >= 2.0, "two seconds recorded")
        b.shot("recorder-recording")
        b.driver.find_element(By.CSS_SELECTOR, ".recorder-button.stop").click()
        b.until("return document.querySelector('.recorder').dataset.state === '0'", "the recorder stopped")
        pr.wait_until(lambda: int(pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip()) == count + 1,
                      "the recording in the library")
        # The file may lag the shown time by the last device buffer.
        recorded = [f for f in os.listdir(takes) if f.endswith(".wav")]
        if len(recorded) != 1 or float(probe_duration(os.path.join(takes, recorded[0]))) < 1.9:
            bs.fail("recorded %s" % recorded)
        b.check_clean("recording")

        # Disc burn: an audio CD of the current list to the CD image drive, with an album title;
        # the completion asks for another copy, answered Burn once and then Don't Burn.
        images = os.path.join(root, "images")
        menu(b, "FileMenu", "FileMenu/BurnDisc")
        window_open(b, "burn")
        choose(b, "burn", "DiscBurn/DiscDrive", "CD Image")
        choose(b, "burn", "DiscBurn/DiscType", b.localized("DiscBurn_DiscFormat_AudioCD"))
        choose(b, "burn", "DiscBurn/Source", b.localized("Export_Source_SelectedPlaylist"))
        b.until("return !document.querySelector('.burn-window .window-field[data-address=\"DiscBurn/AlbumTitle\"]').hidden",
                "the album title field")
        type_into(b, field(b, "burn", "DiscBurn/AlbumTitle"), "Probe Album")
        b.until(lambda d: b.value("DiscBurn/AlbumTitle")[1] == "Probe Album", "the album title taken")
        b.until("return document.querySelector('.burn-window .window-field[data-address=\"DiscBurn/IsBlancDisc\"] "
                ".window-display').textContent !== ''", "the disc's description")
        b.shot("window-burn")
        button(b, "burn", "DiscBurn/Burn").click()
        # A warning of the burn (the songs' lengths on a CD) is answered Continue.
        b.until("return !document.querySelector('.modal-layer.alert').hidden", "the burn's alert")
        if b.localized("DiscBurn_Completed") not in b.text(".alert .modal-message"):
            print("burn warning:", answer_alert(b, "Button_Continue"), flush=True)
        answer = answer_alert(b, "Button_Burn")
        if b.localized("DiscBurn_Completed") not in answer:
            bs.fail("the burn ended with %r" % answer)
        answer = answer_alert(b, "Button_DontBurn")
        if b.localized("DiscBurn_Completed") not in answer:
            bs.fail("the second burn ended with %r" % answer)
        cues = sorted(f for f in os.listdir(images) if f.endswith(".cue"))
        if len(cues) != 2:
            bs.fail("disc images %s" % os.listdir(images))
        for cue in cues:
            out = subprocess.run(["cueprint", os.path.join(images, cue)], capture_output=True, text=True, timeout=WAIT)
            if out.returncode != 0 or "Probe Album" not in out.stdout:
                bs.fail("cueprint %s: %s %s" % (cue, out.stdout, out.stderr))
        b.check_clean("disc burn")
        export_over(b)

        other_edits(b, root, db, long_song)
        b.check_clean("edit commands")
    finally:
        b.quit()


def write_whole(path, text):
    """Writes a file as one step (a new file renamed over the old one), so that a program that
    watches it never reads half of it."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def run_bad_input(exe, root):
    # The simulation's devices can be pulled out from here through the file, and the CD image
    # drive holds a disc of 300 sectors (4 s), smaller than the two songs.
    unplugged = os.path.join(root, "unplugged")
    program, port, db, songs = start(exe, root, env=dict(fake_folder_dialog(root), **{
        "TONEHAVEN_HAL_UNPLUGGED": unplugged, "TONEHAVEN_CD_IMAGE_SECTORS": "300"}))
    b = bs.Browser(900, 600)
    other = None
    try:
        b.open_page(port)
        new_song_list(b, songs)
        make_current(b, 0)

        # Export folders that cannot be: one that does not exist and a file. The module puts its
        # own choice in their place (the last good folder, else the music folder), the page shows
        # that one, and nothing is made at the bad paths.
        menu(b, "FileMenu", "FileMenu/Export")
        window_open(b, "export")
        for bad in (os.path.join(root, "gibt es nicht", "tiefer"), songs[0]):
            type_into(b, field(b, "export", "Export/SelectedOutputFolder", "input"), bad)
            b.until(lambda d: b.value("Export/SelectedOutputFolder")[1] not in ("", bad) and
                    field(b, "export", "Export/SelectedOutputFolder", "input").get_attribute("value") ==
                    b.value("Export/SelectedOutputFolder")[1], "the folder refused: " + bad)
        if os.path.exists(os.path.join(root, "gibt es nicht")):
            bs.fail("a refused folder was made")
        # The folder dialog answers a file: refused as a typed one is (the program's log says
        # so), and the field keeps its folder. Then no dialog at all (no zenity): the log says
        # there is no folder chooser, and nothing changes either.
        kept = b.value("Export/SelectedOutputFolder")[1]
        refused = program.output().count("refused output folder")
        click_chooser(b, root, "export", "Export/SelectedOutputFolder", songs[0])
        pr.wait_until(lambda: program.output().count("refused output folder") > refused, "the chosen file refused")
        os.remove(os.path.join(root, "bin", "zenity"))
        click_chooser(b, root, "export", "Export/SelectedOutputFolder", songs[0])
        pr.wait_until(lambda: "no folder chooser" in program.output(), "no folder chooser said")
        if b.value("Export/SelectedOutputFolder")[1] != kept or \
                field(b, "export", "Export/SelectedOutputFolder", "input").get_attribute("value") != kept:
            bs.fail("the folder after refused choices: %r" % (b.value("Export/SelectedOutputFolder"),))
        # A folder that goes away after it was chosen: the program's message, nothing written.
        gone = os.path.join(root, "Weg")
        os.makedirs(gone)
        choose(b, "export", "Export/FileFormat", "FLAC")
        type_into(b, field(b, "export", "Export/SelectedOutputFolder", "input"), gone)
        b.until(lambda d: b.value("Export/SelectedOutputFolder")[1] == gone, "the folder taken")
        os.rmdir(gone)
        button(b, "export", "Export/Ok").click()
        message = answer_alert(b)
        if b.localized("Export_DestinationNotFound").split("%")[0].strip()[:12] not in message:
            bs.fail("a folder gone gave %r" % message)
        if os.path.exists(gone):
            bs.fail("the export made the folder that was gone")
        b.until("return document.querySelector('.modal-layer.alert').hidden && "
                "document.querySelector('.modal-layer.progress').hidden", "the export over")
        b.check_clean("export folders")

        # Discs that cannot take the songs: an audio CD of the two songs (5 s and a pre-gap) on
        # the image drive's disc of 4 s gives the program's "too small" message; a DSD disc on
        # its CD-R is refused as a disc the drive cannot write. No image is written.
        images = os.path.join(root, "images")
        menu(b, "FileMenu", "FileMenu/BurnDisc")
        window_open(b, "burn")
        choose(b, "burn", "DiscBurn/DiscDrive", "CD Image")
        refusals = {"DiscBurn_DiscFormat_AudioCD": ["DiscBurn_OverDiscSize"],
                    "DiscBurn_DiscFormat_DsdDisc28": ["DiscBurn_UnsuitableForDSDDisc", "DiscBurn_DriveCannotBurnDSDDisc",
                                                      "DiscBurn_DriveCannotBurnThisTypeOfDisc"]}
        for disc_type, keys in refusals.items():
            if b.js("return document.querySelector('.burn-window').hidden"):
                menu(b, "FileMenu", "FileMenu/BurnDisc")
                window_open(b, "burn")
            choose(b, "burn", "DiscBurn/DiscType", b.localized(disc_type))
            if disc_type == "DiscBurn_DiscFormat_AudioCD":
                choose(b, "burn", "DiscBurn/Source", b.localized("Export_Source_SelectedPlaylist"))
            button(b, "burn", "DiscBurn/Burn").click()
            texts = [b.localized(k).split("%")[0][:20] for k in keys]
            # The refusal comes as an alert, or, for a disc too small, as the burn's wait for
            # another disc (the progress window, with Cancel). A warning of the burn before it
            # (songs shorter than a CD's least) is answered Continue.
            shown = """const a = document.querySelector('.modal-layer.alert'), p = document.querySelector('.modal-layer.progress');
                       return !a.hidden ? 'alert:' + a.querySelector('.modal-message').textContent :
                              !p.hidden && p.querySelector('.modal-message') ? 'progress:' + p.querySelector('.modal-message').textContent : '';"""
            b.until(lambda d: b.js(shown).startswith("alert:") or any(t in b.js(shown) for t in texts),
                    "the burn's first answer")
            if not any(t in b.js(shown) for t in texts):
                print("burn warning:", answer_alert(b, "Button_Continue"), flush=True)
            b.until(lambda d: any(t in b.js(shown) for t in texts), "the burn refused")
            b.shot("window-burn-refused-%s" % disc_type.rsplit("_", 1)[-1].lower())
            message = b.js(shown)
            if message.startswith("alert:"):
                answer_alert(b)
            else:
                click_fresh(b, ".progress .modal-buttons button")
                b.until("return document.querySelector('.modal-layer.progress').hidden", "the wait for a disc cancelled")
                # A cancelled burn may end with a message of its own.
                if not b.js("return document.querySelector('.modal-layer.alert').hidden"):
                    print("after the cancel:", answer_alert(b), flush=True)
            print("refused burn:", message, flush=True)
            made = [f for f in os.listdir(images)] if os.path.isdir(images) else []
            if made:
                bs.fail("a refused burn wrote %s" % made)
        if not b.js("return document.querySelector('.burn-window').hidden"):
            button(b, "burn", "DiscBurn/Cancel").click()
        window_closed(b, "burn")
        b.check_clean("a disc that cannot take the songs")

        # A text of 100,000 characters pasted into the information editor's title: kept whole for
        # the song and shown again, or refused; the page stays whole either way.
        select_songs(b, 0)
        menu(b, "EditMenu", "InfoEditor/ShowInfoEditorWindow")
        window_open(b, "infoeditor")
        title = field(b, "infoeditor", "InfoEditor/Title")
        b.js("arguments[0].focus(); arguments[0].value = 'Ä' + 'x'.repeat(99999);"
             "arguments[0].dispatchEvent(new Event('change'));", title)
        b.until(lambda d: len(b.value("InfoEditor/Title")[1]) == 100000, "the long title in the editor")
        button(b, "infoeditor", "InfoEditor/Ok").click()
        window_closed(b, "infoeditor")
        b.js("tonehaven.client.subscribe('SongInformation/Title', () => {})")
        b.until("return tonehaven.client.parameter('SongInformation/Title').valueText.length === 100000",
                "the long title as the current song's")
        b.no_overflow("a title of 100,000 characters")
        b.check_clean("a long text")

        # The output device pulled out while the preferences are shown: the list loses it and
        # the window shows what the program holds then (no output device: the program does not
        # choose another by itself); plugged in again, it is in the list, and a person's choice
        # of it opens it again.
        menu(b, "EditMenu", "EditMenu/Preferences")
        window_open(b, "preferences")
        dac = "2ch 1bit"
        choose(b, "preferences", "Preferences/DriverName", dac)
        driver = "tonehaven.client.parameter('Preferences/DriverName')"
        shown = ".preferences-window .window-field[data-address=\"Preferences/DriverName\"] select"
        write_whole(unplugged, "dac\n")
        b.until("const p = %s, s = document.querySelector('%s');"
                "return !p.choices.some((c) => c.includes('%s')) && s.selectedIndex === p.index && "
                "s.options.length === p.choices.length && ![...s.options].some((o) => o.textContent.includes('%s'));"
                % (driver, shown, dac, dac), "the device gone from the list")
        # The program says the rate is gone before it says the device is: when the page sees the
        # one, it has the other.
        rate_then = b.value("DeviceSampleRateMenu/SampleRate")[1]
        if rate_then != "No Device":
            bs.fail("the device's rate after it went: %r" % rate_then)
        after = b.js("return [%s.index, %s.choice, %s.choices]" % (driver, driver, driver))
        print("after the unplug:", after, flush=True)
        if after[0] < 0 or after[1] != after[2][after[0]]:
            bs.fail("the output after the device went: %r" % (after,))
        # No device runs any more: no rate to show, neither in the window nor in the status line,
        # and no rates to choose.
        rate_shown = ".preferences-window .window-field[data-address=\"DeviceSampleRateMenu/SampleRate\"] .window-display"
        b.until("return document.querySelector('%s').textContent === 'No Device' && "
                "document.querySelector('.device-rate').textContent === 'No Device' && "
                "tonehaven.client.parameter('Preferences/SampleRate').choices.length === 0" % rate_shown,
                "no rate shown for the device that went")
        if not b.js("return document.querySelector('.preferences-window .window-field[data-address=\"Preferences/DriverName\"] "
                    ".window-note').hidden"):
            bs.fail("a device that went is shown as a refused choice")
        b.driver.find_element(By.CSS_SELECTOR, ".preferences-window .window-title").click()
        b.shot("window-preferences-unplugged")
        write_whole(unplugged, "")
        b.until("const s = document.querySelector('%s');"
                "return %s.choices.some((c) => c.includes('%s')) && [...s.options].some((o) => o.textContent.includes('%s'))"
                % (shown, driver, dac, dac), "the device back in the list")
        # The program takes the choice (a refused one would come back as the old setting).
        choose(b, "preferences", "Preferences/DriverName", dac)
        b.until("return document.querySelector('.device-rate').textContent.includes('Hz') && "
                "document.querySelector('.preferences-window .window-field[data-address=\"Preferences/DriverName\"] "
                ".window-note').hidden && %s.choice.includes('%s')" % (driver, dac), "the device running again")
        button(b, "preferences", "Preferences/Ok").click()
        window_closed(b, "preferences")
        b.check_clean("a device pulled out")

        # A choice the device manager refuses ("--", no output device, which would close the
        # device): the old setting stays and the page says so beside the field.
        menu(b, "EditMenu", "EditMenu/Preferences")
        window_open(b, "preferences")
        before = b.js("return tonehaven.client.parameter('Preferences/DriverName').index")
        if before <= 0:
            bs.fail("no output device to keep")
        select = field(b, "preferences", "Preferences/DriverName", "select")
        select.click()
        select.find_elements(By.TAG_NAME, "option")[0].click()
        note = ".preferences-window .window-field[data-address=\"Preferences/DriverName\"] .window-note"
        b.until("return !document.querySelector('%s').hidden" % note, "the refusal note")
        if b.text(note) != b.localized("UI_Device_Refused"):
            bs.fail("the refusal note reads %r" % b.text(note))
        b.until(lambda d: select.get_attribute("value") == str(before), "the old output device shown")
        if b.js("return tonehaven.client.parameter('Preferences/DriverName').index") != before:
            bs.fail("the refused output device was kept")
        if not b.js("return document.querySelector('.device-rate').textContent.includes('Hz')"):
            bs.fail("the device stopped at a refused choice: %r" % b.text(".device-rate"))
        b.driver.find_element(By.CSS_SELECTOR, ".preferences-window .window-title").click()
        b.shot("window-preferences-refused")
        b.check_clean("a refused device")

        # Two clients open two windows at once: the page shows what the program says is open,
        # and a window closed by the other client closes here too.
        other = ib.SecondClient(port)
        other.register("Export/ShowExportWindow", "DiscBurn/ShowDiscBurnWindow", "Preferences/Cancel")
        other.set("Export/ShowExportWindow", "o", "1")
        window_open(b, "export")
        window_open(b, "preferences")
        other.set("Preferences/Cancel", "e", "1")
        window_closed(b, "preferences")
        # Escape is the window's Cancel, also with the focus nowhere.
        b.js("document.activeElement && document.activeElement.blur()")
        ActionChains(b.driver).send_keys(Keys.ESCAPE).perform()
        window_closed(b, "export")
        b.no_overflow("after two clients")
        b.check_clean("two clients")

        # The artwork the page posts: only the page's own origin, only a JPEG or PNG, only up to
        # 16 MB; refused ones leave nothing in the artwork folder.
        png = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=16x16", "-frames:v", "1",
                              "-f", "image2pipe", "-c:v", "png", "-"], check=True, capture_output=True,
                             timeout=WAIT).stdout
        own = "http://127.0.0.1:%d" % port
        # (origin, body, length announced, status): the too-large one announces more than it sends,
        # and the program answers it without reading on.
        cases = [(own, png, len(png), 200), ("http://example.org", png, len(png), 403),
                 (own, b"GIF89a not a picture we keep", 28, 415), (own, b"\xff\xd8\xff", (16 << 20) + 1, 413)]
        for origin, body, length, wanted in cases:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
            connection.putrequest("POST", "/Artwork")
            connection.putheader("Origin", origin)
            connection.putheader("Content-Length", str(length))
            connection.endheaders()
            if length == len(body):
                connection.send(body)
            status = connection.getresponse().status
            connection.close()
            if status != wanted:
                bs.fail("artwork from %s (%d bytes): %d, not %d" % (origin, length, status, wanted))
        kept = os.listdir(os.path.join(root, "data", "Tonehaven", "Artwork"))
        if len(kept) != 1 or not kept[0].endswith(".png"):
            bs.fail("the artwork folder holds %s" % kept)
    finally:
        b.quit()
        if other is not None:
            other.close()


def main():
    ib.run_case("tonehaven-windows-", {"flows": run_flows, "bad_input": run_bad_input})


if __name__ == "__main__":
    main()
