"""The library of the interface page in headless Chromium against the real program: songs made
by sox and ffmpeg imported by a drop on the page, sorting, search, selection, removal and undo,
a playlist filled by dragging, playing by a double-click and a title edited in the information
panel (checked with sqlite3 on the program's database); then bad input; then a library of
100,000 songs that the program imported itself.

Usage: interface_library.py PATH_TO_TONEHAVEN flows|bad_input|big
"""
import os
import struct
import subprocess
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_support as bs  # noqa: E402
import program_run as pr  # noqa: E402
import interface_browser as ib  # noqa: E402

WAIT = pr.WAIT
# Titles whose first letters give their order under any collation; the rest is not ASCII.
TITLES = ["Apfel Ärger", "Birke Ωmega", "Café Noir", "Dünen 夜", "Eis Über"]
# The order the files are written (and so imported) in, not the titles' order.
FILE_ORDER = [2, 4, 0, 3, 1]

SL = "SongListControl/"


def make_songs(folder):
    """Five songs of 30 s: three FLAC files by sox, two by ffmpeg (MP3 and FLAC)."""
    os.makedirs(folder)
    for n, i in enumerate(FILE_ORDER):
        title = TITLES[i]
        if n < 3:
            path = os.path.join(folder, "%d %s.flac" % (n, title))
            subprocess.run(["sox", "-n", "--comment", "TITLE=" + title, "--comment", "ARTIST=Quintett",
                            "-r", "44100", "-b", "16", "-c", "2", path, "synth", "30", "sine", str(300 + 60 * n),
                            "gain", "-12"], check=True, timeout=WAIT)
        else:
            path = os.path.join(folder, "%d %s.%s" % (n, title, "mp3" if n == 3 else "flac"))
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=frequency=%d:duration=30" % (400 + 50 * n), "-ac", "2", "-metadata",
                            "title=" + title, "-metadata", "artist=Quintett", path], check=True, timeout=WAIT)


def db_path(root):
    return os.path.join(root, "data", "Tonehaven", "Tonehaven.db")


def drop_paths(b, selector, paths):
    """A drop from the desktop as a file manager makes it: the paths as file URIs."""
    b.js("""const target = document.querySelector(arguments[0]);
            const dt = new DataTransfer();
            dt.setData('text/uri-list', arguments[1].map((p) => 'file://' + p.split('/').map(encodeURIComponent).join('/')).join('\\r\\n'));
            for (const type of ['dragenter', 'dragover', 'drop'])
              target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));""",
         selector, paths)


def drag_songs(b, row_selector, target_selector, at_top=False):
    """Drags the row's songs onto a target of the page, with the page's own drag events; with
    at_top, the drop is at the target's top edge."""
    b.js("""const row = document.querySelector(arguments[0]);
            const target = document.querySelector(arguments[1]);
            const r = target.getBoundingClientRect();
            const point = { clientX: r.left + r.width / 2, clientY: arguments[2] ? r.top + 1 : r.top + r.height / 2 };
            const dt = new DataTransfer();
            row.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true, cancelable: true }));
            for (const type of ['dragenter', 'dragover', 'drop'])
              target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, ...point }));
            row.dispatchEvent(new DragEvent('dragend', { dataTransfer: dt, bubbles: true }));""",
         row_selector, target_selector, at_top)


def rows(b):
    """[song number, title, selected] of the rows in the page, in song order."""
    return b.js("""return [...document.querySelectorAll('.song-row:not([hidden])')]
                     .map((r) => [Number(r.dataset.song), r.querySelector('.col-title').textContent, r.classList.contains('selected')])
                     .sort((a, b) => a[0] - b[0]);""")


def titles(b):
    return [r[1] for r in rows(b)]


def wait_titles(b, expected, what):
    b.until(lambda d: titles(b) == expected, "%s: %r (shown %r)" % (what, expected, titles(b)))


def title_sort(b):
    """How the title column sorts the list: "ascending", "descending" or "none"."""
    return b.js("return document.querySelector('.songlist-head [data-column=\"title\"]').getAttribute('aria-sort')")


def sort_by_title(b):
    """Sorts the list by title, A to Z, with clicks on the title head as a person does. Each click
    waits until the head has changed and the rows follow it: rows the page still shows from before
    the click may already be in either order, and a click taken as done too early would leave
    the list reversed for what follows."""
    for _ in range(3):
        before = title_sort(b)
        if before == "ascending" and titles(b) == TITLES:
            return
        b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="title"]').click()
        b.until(lambda d: title_sort(b) != before and
                titles(b) == {"ascending": TITLES, "descending": TITLES[::-1]}.get(title_sort(b), titles(b)),
                "the title sort after a click on its head (was %s)" % before)
    if title_sort(b) != "ascending" or titles(b) != TITLES:
        pr.fail("three clicks on the title head left the list %s: %r" % (title_sort(b), titles(b)))


def row(b, n):
    return b.driver.find_element(By.CSS_SELECTOR, '.song-row[data-song="%d"]' % n)


def undo(b):
    ib.open_menu(b, "EditMenu")
    ib.menu_line(b, "EditMenu/Undo").click()


def library_named(b):
    """The all-songs list carries its name, which the program publishes once it has made the name
    lines (possibly after the page first asked for them)."""
    b.until("return document.querySelector('.sidebar-entry.library')?.textContent.includes('Library')",
            "the library entry's name")


def start(exe, root):
    program = pr.Program(exe, root, ["TonehavenBrowser"])
    return program, program.port()


def run_flows(exe, root):
    program, port = start(exe, root)
    folder = os.path.join(root, "Neue Lieder ü")
    make_songs(folder)
    b = bs.Browser(1280, 800)
    try:
        b.open_page(port)
        b.until("return document.querySelector('.sidebar-entry.library.selected') !== null", "the library chosen")
        library_named(b)

        # A drop of the folder from the desktop imports its five songs into the list shown.
        drop_paths(b, "#songlist", [folder])
        b.until(lambda d: len(rows(b)) == 5, "five rows after the drop")
        db = db_path(root)
        pr.wait_until(lambda: pr.sqlite(db, 'SELECT count(*) FROM "Library"').strip() == "5", "five rows in the database")
        b.shot("library-imported")
        b.check_clean("import by drop")

        # Sorting by title, then the same head again reverses it.
        b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="title"]').click()
        wait_titles(b, TITLES, "sorted by title")
        b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="title"]').click()
        wait_titles(b, TITLES[::-1], "sorted by title, reversed")
        b.shot("library-sorted-reversed")
        b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="title"]').click()
        wait_titles(b, TITLES, "sorted by title again")

        # The search narrows the list as the person types, and gives all back when cleared.
        search = b.driver.find_element(By.CSS_SELECTOR, ".songlist-search")
        search.send_keys("Ωme")
        wait_titles(b, [TITLES[1]], "the search for Ωme")
        b.shot("library-search")
        search.send_keys(Keys.ESCAPE)
        wait_titles(b, TITLES, "all songs after the search")

        # The keys of a desktop list: End, Home, Shift+Down twice, then Ctrl+A.
        selected = lambda: [r[2] for r in rows(b)]  # noqa: E731
        row(b, 0).click()
        b.until(lambda d: selected() == [True, False, False, False, False], "the first row selected")
        scroller = b.driver.find_element(By.CSS_SELECTOR, ".songlist-scroller")
        scroller.send_keys(Keys.END)
        b.until(lambda d: selected() == [False, False, False, False, True], "End")
        scroller.send_keys(Keys.HOME)
        b.until(lambda d: selected() == [True, False, False, False, False], "Home")
        ActionChains(b.driver).key_down(Keys.SHIFT).send_keys(Keys.DOWN).send_keys(Keys.DOWN).key_up(Keys.SHIFT).perform()
        b.until(lambda d: selected() == [True, True, True, False, False], "Shift+Down twice")
        ActionChains(b.driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).perform()
        b.until(lambda d: selected() == [True] * 5, "Ctrl+A")

        # Click, then Shift-click two rows further: three selected.
        row(b, 1).click()
        ActionChains(b.driver).key_down(Keys.SHIFT).click(row(b, 3)).key_up(Keys.SHIFT).perform()
        b.until(lambda d: [r[2] for r in rows(b)] == [False, True, True, True, False], "three rows selected")
        b.shot("library-three-selected")

        # Delete removes them; Edit → Undo brings all three back.
        b.driver.find_element(By.CSS_SELECTOR, ".songlist-scroller").send_keys(Keys.DELETE)
        wait_titles(b, [TITLES[0], TITLES[4]], "two songs after the removal")
        pr.wait_until(lambda: pr.sqlite(db, 'SELECT count(*) FROM "Library"').strip() == "2", "two rows in the database")
        undo(b)
        wait_titles(b, TITLES, "the three songs back after undo")
        pr.wait_until(lambda: pr.sqlite(db, 'SELECT count(*) FROM "Library"').strip() == "5", "five rows again")
        b.check_clean("remove and undo")

        # A new playlist; back in the library two songs are dragged onto it.
        b.driver.find_element(By.CSS_SELECTOR, ".sidebar-create").click()
        b.until("return document.querySelectorAll('.sidebar-entry.playlist').length === 1", "the new playlist")
        b.until("return document.querySelector('.sidebar-entry.playlist.selected') !== null", "the new playlist chosen")
        name = b.text(".sidebar-entry.playlist .sidebar-name")
        b.driver.find_element(By.CSS_SELECTOR, ".sidebar-entry.library").click()
        b.until(lambda d: len(rows(b)) == 5, "the library's five rows")
        sort_by_title(b)
        row(b, 0).click()
        ActionChains(b.driver).key_down(Keys.CONTROL).click(row(b, 2)).key_up(Keys.CONTROL).perform()
        b.until(lambda d: [r[2] for r in rows(b)] == [True, False, True, False, False], "two rows selected")
        # The song menu is the program's, for the selection; Escape closes it.
        ActionChains(b.driver).context_click(row(b, 2)).perform()
        b.until("""const li = document.querySelector('#layers > .menu li[data-address="SongContextMenu/Delete"]');
                   return li !== null && !li.classList.contains('disabled');""", "the song menu")
        b.shot("library-song-menu")
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        b.until("return document.querySelectorAll('#layers > .menu').length === 0", "the song menu closed")
        drag_songs(b, '.song-row[data-song="2"]', ".sidebar-entry.playlist")
        try:
            pr.wait_until(lambda: sorted(pr.sqlite(db, 'SELECT Title FROM "%s"' % name).split("\n")[:-1]) ==
                          [TITLES[0], TITLES[2]], "the playlist's two songs in the database")
        except AssertionError:
            b.shot("library-dragged-to-playlist")
            pr.fail("the playlist %r holds %r after the drag; the page shows %r, its side bar %r" %
                    (name, pr.sqlite(db, 'SELECT Title FROM "%s"' % name).split("\n")[:-1], rows(b),
                     b.js("return [...document.querySelectorAll('.sidebar-entry')].map((e) => e.className + ' ' + e.textContent)")))
        b.driver.find_element(By.CSS_SELECTOR, ".sidebar-entry.playlist").click()
        b.until(lambda d: sorted(titles(b)) == [TITLES[0], TITLES[2]], "the playlist's two rows")
        b.shot("library-playlist")

        # In the playlist, sorted by play order, the second song dragged above the first moves.
        # (A list shown anew is in its stored sort, the play order: a click may turn it round.)
        ascending = ("return document.querySelector('.songlist-head .sorted')?.dataset.column === 'order' && "
                     "!document.querySelector('.songlist-head .sorted').classList.contains('descending') && "
                     "[...document.querySelectorAll('.song-row:not([hidden]) .col-order')].map((c) => c.textContent)"
                     ".join() === '1,2'")
        if not b.js(ascending):
            b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="order"]').click()
            b.until("return document.querySelector('.songlist-head .sorted')?.dataset.column === 'order'", "a play order sort")
            if not b.js(ascending):
                b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="order"]').click()
        b.until(ascending, "the ascending play order")
        before = titles(b)
        row(b, 1).click()
        b.until(lambda d: [r[2] for r in rows(b)] == [False, True], "the second row selected")
        drag_songs(b, '.song-row[data-song="1"]', '.song-row[data-song="0"]', at_top=True)
        wait_titles(b, before[::-1], "the rows moved")
        pr.wait_until(lambda: pr.sqlite(db, 'SELECT Title FROM "%s" ORDER BY PlayOrder' % name).split("\n")[:-1] ==
                      before[::-1], "the new play order in the database")

        # Double-click plays a song: the transport shows it, the row is marked current.
        row(b, 1).click()
        ActionChains(b.driver).double_click(row(b, 1)).perform()
        played = titles(b)[1]
        b.until(lambda d: b.text(".song-title") == played, "the transport showing the song")
        playing = b.localized("UI_Status_Playing")
        b.until(lambda d: b.text(".player-status") == playing, "the song playing")
        # Paused, the song stays the current one while the panel is edited.
        b.driver.find_element(By.CSS_SELECTOR, ".icon-button.primary").click()
        paused = b.localized("UI_Status_Paused")
        b.until(lambda d: b.text(".player-status") == paused, "the song paused")
        if b.text(".song-title") != played:
            bs.fail("the current song changed to %r" % b.text(".song-title"))
        b.until("return document.querySelector('.song-row.current .col-title')?.textContent === arguments[0]"
                .replace("arguments[0]", repr(played)), "the current row")
        b.shot("library-playing")

        # The title edited in the panel reaches the database; undo puts it back.
        b.until(lambda d: b.js("return document.querySelector('.field-Title input').value") == played, "the panel's title")
        field = b.driver.find_element(By.CSS_SELECTOR, ".field-Title input")
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        edited = "Neu bearbeitet ẞ"
        field.send_keys(edited, Keys.ENTER)
        pr.wait_until(lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\" WHERE Title = '%s'" % edited).strip() == "1",
                      "the edited title in the database")
        b.until(lambda d: edited in titles(b), "the edited title in the list")
        b.shot("library-title-edited")
        # Escape leaves the published title.
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("verworfen", Keys.ESCAPE)
        b.until(lambda d: b.js("return document.querySelector('.field-Title input').value") == edited, "Escape")
        undo(b)
        pr.wait_until(lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\" WHERE Title = '%s'" % played).strip() == "1",
                      "the title back after undo")
        b.until(lambda d: b.js("return document.querySelector('.field-Title input').value") == played, "the panel after undo")

        # The playlist renamed in place, then removed from its context menu after the question.
        entry = b.driver.find_element(By.CSS_SELECTOR, ".sidebar-entry.playlist")
        ActionChains(b.driver).double_click(entry).perform()
        b.until("return document.querySelector('.sidebar-rename') !== null", "the rename field")
        field = b.driver.find_element(By.CSS_SELECTOR, ".sidebar-rename")
        field.send_keys(Keys.CONTROL, "a")
        renamed = "Meine Liste ✓"
        field.send_keys(renamed, Keys.ENTER)
        b.until(lambda d: b.text(".sidebar-entry.playlist .sidebar-name") == renamed, "the new name")
        tables = lambda: pr.sqlite(db, "SELECT name FROM sqlite_master WHERE type = 'table'").split("\n")  # noqa: E731
        pr.wait_until(lambda: renamed in tables() and name not in tables(), "the renamed table")
        ActionChains(b.driver).context_click(b.driver.find_element(By.CSS_SELECTOR, ".sidebar-entry.playlist")).perform()
        b.until("""const li = document.querySelector('#layers > .menu li[data-address="PlaylistContextMenu/RemovePlaylist"]');
                   return li !== null && !li.classList.contains('disabled');""", "the playlist menu")
        b.shot("library-playlist-menu")
        ib.menu_line(b, "PlaylistContextMenu/RemovePlaylist").click()
        b.until("return document.querySelector('.library-question') !== null", "the question")
        b.shot("library-remove-question")
        b.driver.find_element(By.CSS_SELECTOR, '.library-question [data-answer="yes"]').click()
        b.until("return document.querySelectorAll('.sidebar-entry.playlist').length === 0", "the playlist removed")
        pr.wait_until(lambda: renamed not in tables(), "the table dropped")
        b.check_clean("flows")
    finally:
        b.quit()


def run_bad_input(exe, root):
    program, port = start(exe, root)
    b = bs.Browser(1100, 700)
    other = None
    try:
        # An empty library: a page with no rows and nothing thrown.
        b.open_page(port)
        b.until("return document.querySelector('.sidebar-entry.library') !== null", "the library entry")
        library_named(b)
        if rows(b):
            bs.fail("rows in an empty library")
        b.shot("library-empty")
        # A folder with nothing importable changes nothing.
        empty = os.path.join(root, "nichts")
        os.makedirs(empty)
        with open(os.path.join(empty, "notiz.txt"), "w") as f:
            f.write("kein Lied")
        drop_paths(b, "#sidebar", [empty])
        db = db_path(root)
        b.check_clean("empty library, empty drop")

        # Titles of 10,000 characters, right-to-left and combining texts.
        folder = os.path.join(root, "seltsam")
        os.makedirs(folder)
        odd = ["L" * 10000, "שיר בעברית عربي", "e\u0301\u0308\u0323 Kombi"]
        for i, title in enumerate(odd):
            subprocess.run(["sox", "-n", "--comment", "TITLE=" + title, "-r", "44100", "-b", "16", "-c", "1",
                            os.path.join(folder, "%d.flac" % i), "synth", "1", "sine", "440"], check=True, timeout=WAIT)
        # File → Add Audio Files takes the folder's path as text.
        ib.open_menu(b, "FileMenu")
        ib.menu_line(b, "FileMenu/AddAudioFiles").click()
        b.until("return document.querySelector('.import-box textarea') !== null", "the import box")
        b.driver.find_element(By.CSS_SELECTOR, ".import-box textarea").send_keys(folder)
        b.driver.find_element(By.CSS_SELECTOR, ".import-box .text-button.primary").click()
        b.until(lambda d: len(rows(b)) == 3, "the three odd songs")
        width = b.js("return document.querySelector('.song-row').scrollWidth <= document.querySelector('.songlist-scroller').clientWidth")
        if not width:
            bs.fail("a long title widens the row")
        b.no_overflow("odd titles")
        b.shot("library-odd-titles")
        pr.wait_until(lambda: pr.sqlite(db, 'SELECT count(*) FROM "Library"').strip() == "3", "three rows in the database")

        # A playlist removed by a second client while the page shows it.
        b.driver.find_element(By.CSS_SELECTOR, ".sidebar-create").click()
        b.until("return document.querySelector('.sidebar-entry.playlist.selected') !== null", "the new playlist chosen")
        other = ib.SecondClient(port)
        other.register("SideBar/RemovePlaylist")
        other.set("SideBar/RemovePlaylist", "i", "1")
        b.until("return document.querySelectorAll('.sidebar-entry.playlist').length === 0", "the playlist gone")
        b.until("return document.querySelector('.sidebar-entry.selected') !== null", "a list chosen again")
        b.shot("library-playlist-removed-elsewhere")
        b.check_clean("bad input")
    finally:
        b.quit()
        if other is not None:
            other.close()


def make_many(folder, count):
    """count tiny WAV songs named "Song 000000.wav" on: hard links of a few files (a file system
    allows some tens of thousands of links to one file), so that a library of 100,000 songs costs
    seconds and no disk."""
    os.makedirs(folder)
    rate, samples = 44100, 441
    data = b"\0\0" * samples
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)))
    source = None
    for i in range(count):
        if i % 30000 == 0:
            source = os.path.join(folder, "..", "source-%d.wav" % i)
            with open(source, "wb") as f:
                f.write(header + data)
        os.link(source, os.path.join(folder, "Song %06d.wav" % i))


def heap(b):
    """The page's JS heap in use after a full collection."""
    b.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    return b.driver.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]


def show_row(b, n):
    """Scrolls as a drag of the thumb does and waits until song n is drawn in view."""
    b.js("const s = document.querySelector('.songlist-scroller'); s.scrollTop = arguments[0] * 24;", n)
    b.until(lambda d: b.js("""const r = document.querySelector('.song-row[data-song="' + arguments[0] + '"]');
                              if (!r || r.hidden) return false;
                              const s = document.querySelector('.songlist-scroller').getBoundingClientRect();
                              const y = r.getBoundingClientRect();
                              return y.top >= s.top - 1 && y.bottom <= s.bottom + 1 &&
                                     r.querySelector('.col-title').textContent === arguments[1];""", n, "Song %06d" % n),
            "row %d in view" % n)


BIG = 100000

# Keeps every message the page sends on its WebSocket, in order.
WIRE = """
const Native = window.WebSocket;
window.__sent = [];
const isOwn = (address) => /^SongListControl\\/(NumOfSong|LineOffset|WindowSize|SongLine\\d+)$/.test(address);
// Whether every visible row showed its song when the first message of another view went out.
const rowsDrawn = () => {
  const s = document.querySelector('.songlist-scroller');
  const visible = Math.floor(s.clientHeight / 24);
  for (let n = 0; n < visible; n++) {
    const r = document.querySelector('.song-row[data-song="' + n + '"]');
    if (!r || r.hidden || r.querySelector('.col-title').textContent === '') return false;
  }
  return visible > 0;
};
window.WebSocket = class extends Native {
  send(message) {
    message = String(message);
    if (window.__othersWithRows === undefined && !isOwn(message.split('\\x1f')[1])) window.__othersWithRows = rowsDrawn();
    window.__sent.push(message);
    super.send(message);
  }
};
"""


def run_big(exe, root):
    folder = os.path.join(root, "viele Lieder")
    make_many(folder, BIG)
    program, port = start(exe, root)
    b = bs.Browser(1280, 800)
    try:
        b.open_page(port)
        b.until("return document.querySelector('.sidebar-entry.library.selected') !== null", "the library chosen")
        drop_paths(b, "#songlist", [folder])
        # The list grows while the program imports, without a reload.
        b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').valueText === '%d'" % BIG,
                "%d songs in the list" % BIG, timeout=600)
        b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="title"]').click()
        b.until("return document.querySelector('.songlist-head .sorted')?.dataset.column === 'title'", "the title sort")
        show_row(b, 0)
        before = heap(b)
        show_row(b, 99000)
        b.shot("library-100k-row-99000")
        # Only the rows of the program's window, a screenful and a margin, are ever in the page.
        bound = b.js("return tonehaven.views.songlist.windowSize")
        visible = b.js("return Math.ceil(document.querySelector('.songlist-scroller').clientHeight / 24)")
        if bound > visible + 30:
            bs.fail("a window of %d rows for %d visible" % (bound, visible))
        for n in list(range(0, BIG, 2477)) + [BIG - 1]:
            show_row(b, n)
            rows_in_page = b.js("return document.querySelectorAll('.song-row').length")
            if rows_in_page > bound:
                bs.fail("%d rows in the page at row %d (window %d)" % (rows_in_page, n, bound))
        after = heap(b)
        print("heap before %d, after the scroll through the list %d: %.3f" % (before, after, after / before), flush=True)
        if after > 1.2 * before:
            bs.fail("the heap grew from %d to %d while scrolling" % (before, after))
        b.shot("library-100k-end")
        b.check_clean("100,000 songs")

        # A reload: the song list asks for its window and its lines before any other view's
        # registrations, which wait until the first rows are drawn, and asks for none of them
        # twice; every view's registration goes out all the same.
        show_row(b, 0)
        registered = b.js("return tonehaven.client.addresses().filter((a) => tonehaven.client.parameter(a).registered)")
        b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WIRE})
        b.driver.refresh()
        show_row(b, 0)
        sent = b.js("return window.__sent")
        registrations = [m.split("\x1f")[1] for m in sent if m.startswith("registparam\x1f")]
        own = [a for a in registrations if a.startswith(SL + "SongLine") or
               a in (SL + "NumOfSong", SL + "LineOffset", SL + "WindowSize")]
        twice = sorted({a for a in own if own.count(a) > 1})
        if twice:
            bs.fail("registered twice after a reload: %r" % twice[:10])
        lines = ["%sSongLine%d" % (SL, k) for k in range(bound)]
        first = registrations[:3 + bound]
        if first[:3] != [SL + "NumOfSong", SL + "LineOffset", SL + "WindowSize"] or first[3:] != lines:
            bs.fail("the first registrations after a reload are not the song list's window: %r" % first[:8])
        if b.js("return window.__othersWithRows") is not True:
            bs.fail("another view's message went out before the first rows were drawn")
        b.until(lambda d: d.execute_script("return arguments[0].every((a) => tonehaven.client.parameter(a).registered)",
                                           registered),
                "every parameter registered before the reload registered again")
        b.shot("library-100k-reloaded")
        b.check_clean("100,000 songs, reloaded")
    finally:
        b.quit()


def main():
    ib.run_case("tonehaven-lib-", {"flows": run_flows, "bad_input": run_bad_input, "big": run_big})


if __name__ == "__main__":
    main()
