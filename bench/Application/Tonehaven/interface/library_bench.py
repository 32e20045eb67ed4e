"""The interface page's library with 100,000 songs (imported by the program itself from a drop of
a folder of tiny WAV files), in headless Chromium (chromium-driver, Selenium), beside a plain
python3-websockets client of the same program in the same run:

1. First rows: from the page's WebSocket opening to the frame that shows every visible row;
   reference: a client that sends the same registrations (those the page sent before that
   frame, in the order the page sent them) until it has received every line of the song window.
2. Jump: from setting the list's scroll position to a random row to the frame that shows that
   row in view; reference: writing the matching "SongListControl/LineOffset" until the window's
   last line has come.
3. Sort: from a click on the title head to the frame that shows the new first row; reference:
   writing "SongListControl/SortByTitle" until line 0 carries the new first song.
4. Search: from a keyword typed into the search field to the frame that shows the first match;
   reference: writing "SongListControl/SearchKeyword" until line 0 carries it.

p50 and p95 of each over the runs (20 by default), ours / reference (below 1 = faster). Then
the page's JS heap after a scroll through the whole list against before (target <= 1.2).

Usage: library_bench.py PATH_TO_TONEHAVEN [runs, default 20]
"""
import asyncio
import os
import random
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "..", "..", "tests", "Application", "Tonehaven", "app", "scripts")
sys.path.insert(0, os.path.realpath(SCRIPTS))
import browser_support as bs  # noqa: E402
import program_run as pr  # noqa: E402
import program_whole_run as pw  # noqa: E402
import interface_library as il  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SL = "SongListControl/"
N = 100000
ROW = 24
MARGIN = 12

# Notes when the page's WebSocket opens, and the addresses the page registers in the order they
# go out on the wire; those sent before the first rows were shown are the reference's.
HOOK = """
const Native = window.WebSocket;
window.__registrations = [];
window.WebSocket = class extends Native {
  constructor(...args) {
    super(...args);
    this.addEventListener('open', () => { window.__wsOpen = performance.now(); });
  }
  send(message) {
    if (typeof message === 'string' && message.startsWith('registparam\\x1f')) {
      const address = message.slice(12);
      if (!window.__registrations.includes(address)) window.__registrations.push(address);
    }
    super.send(message);
  }
};
const firstScreen = new Function(%r);
const poll = () => {
  if (window.__wsOpen !== undefined && document.querySelector('.songlist-scroller') && firstScreen()) {
    window.__firstScreen = performance.now();
    window.__firstRegistrations = window.__registrations.slice();
    return;
  }
  requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
"""

# Resolves with the time from action() to the end of the frame whose drawing made check() true
# (checked right after the page's own drawing in every frame, and in every animation frame).
UNTIL = """
const done = arguments[arguments.length - 1];
const action = new Function(arguments[0]);
const check = new Function(arguments[1]);
import('/js/frame.js').then(({ onFrameRendered }) => {
  let finished = false, stop = null;
  const start = performance.now();
  const test = () => {
    if (finished) return;
    if (check()) { finished = true; stop(); done(performance.now() - start); return; }
    if (performance.now() - start > 25000) { finished = true; stop(); done(-1); }
  };
  stop = onFrameRendered(test);
  const poll = () => { test(); if (!finished) requestAnimationFrame(poll); };
  action();
  requestAnimationFrame(poll);
});
"""

ROW_SHOWN = """
const r = document.querySelector('.song-row[data-song="%d"]');
if (!r || r.hidden || r.querySelector('.col-title').textContent !== %r) return false;
const s = document.querySelector('.songlist-scroller').getBoundingClientRect();
const y = r.getBoundingClientRect();
return y.top >= s.top - 1 && y.bottom <= s.bottom + 1;
"""

FIRST_SCREEN = """
const s = document.querySelector('.songlist-scroller');
const visible = Math.min(Math.floor(s.clientHeight / 24), 100000);
if (!visible) return false;
for (let n = 0; n < visible; n++) {
  const r = document.querySelector('.song-row[data-song="' + n + '"]');
  if (!r || r.hidden || r.querySelector('.col-title').textContent === '') return false;
}
return true;
"""


def title(n):
    return "Song %06d" % n


def percentile(values, q):
    values = sorted(values)
    k = (len(values) - 1) * q
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


class Reference:
    """A python3-websockets client of the parameter protocol on a loop of its own."""

    def __init__(self, port):
        self.port = port
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.ui = None

    def call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(300)

    async def open(self, addresses):
        self.ui = await pw.connect(self.port)
        for address in addresses:
            await self.ui.register(address)

    async def close(self):
        if self.ui:
            await self.ui.close()
        self.ui = None

    async def first_rows(self, addresses, window):
        """From the opening to every line of the window received, for the page's registrations."""
        ui = await pw.connect(self.port)
        opened = time.perf_counter()
        lines = {"%sSongLine%d" % (SL, k) for k in range(window)}
        for address in addresses:
            await ui.send("registparam", address)
        seen = set()
        await ui.wait_for(lambda f: f[0] == "value" and f[1] in lines and (seen.add(f[1]) or len(seen) == len(lines)),
                          "every line", timeout=60)
        took = time.perf_counter() - opened
        await ui.close()
        return took * 1000.0

    async def write_until(self, address, letter, value, line, text):
        """From a write to the push of the line with the text."""
        ui = self.ui
        mark = len(ui.received)
        start = time.perf_counter()
        await ui.send("setvalue", address, letter, value)
        await ui.wait_for(lambda f: f[:2] == ["value", line] and len(f) > 3 and (f[3].split("\x1e") + [""] * 5)[4] == text,
                          "%s with %s" % (line, text), timeout=60, start=mark)
        return (time.perf_counter() - start) * 1000.0


def page_until(b, action, check):
    took = b.driver.execute_async_script(UNTIL, action, check)
    if took < 0:
        bs.fail("the page never showed it: " + check[:200])
    return took


def report(name, ours, ref):
    o50, o95 = percentile(ours, 0.5), percentile(ours, 0.95)
    r50, r95 = percentile(ref, 0.5), percentile(ref, 0.95)
    print("%-11s ours p50 %7.1f ms p95 %7.1f ms [%.1f-%.1f]; reference p50 %7.1f ms p95 %7.1f ms [%.1f-%.1f]; "
          "ours / reference p50 %.2f p95 %.2f (target <= 1.5)" % (
              name, o50, o95, min(ours), max(ours), r50, r95, min(ref), max(ref), o50 / r50, o95 / r95), flush=True)


def main():
    exe = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rng = random.Random(20261217)
    with tempfile.TemporaryDirectory(prefix="tonehaven-libbench-") as root:
        folder = os.path.join(root, "songs")
        il.make_many(folder, N)
        program = pr.Program(exe, root, ["TonehavenBrowser"])
        port = program.port()
        b = bs.Browser(1280, 800)
        ref = Reference(port)
        try:
            b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOOK % FIRST_SCREEN})
            b.open_page(port)
            il.drop_paths(b, "#songlist", [folder])
            started = time.monotonic()
            b.until("return tonehaven.client.parameter('SongListControl/NumOfSong').valueText === '%d'" % N,
                    "the import", timeout=900)
            print("import of %d songs by a drop: %.0f s" % (N, time.monotonic() - started), flush=True)
            head = b.driver.find_element(By.CSS_SELECTOR, '.songlist-head [data-column="title"]')
            head.click()
            b.until("return document.querySelector('.songlist-head .sorted')?.dataset.column === 'title'", "the sort")
            if b.js("return document.querySelector('.songlist-head .sorted').classList.contains('descending')"):
                head.click()
            b.until(ROW_SHOWN % (0, title(0)), "row 0")
            addresses = b.js("return window.__registrations")
            if sorted(addresses) != sorted(b.js("return tonehaven.client.addresses()")):
                bs.fail("the registrations seen on the wire are not the page's addresses")
            window = b.js("return tonehaven.views.songlist.windowSize")

            # 1. First rows after the connection opens.
            ours, theirs = [], []
            for _ in range(runs):
                b.driver.refresh()
                b.until("return window.__firstScreen !== undefined", "the first rows")
                took = b.js("return window.__firstScreen - window.__wsOpen")
                ours.append(took)
                first = b.js("return window.__firstRegistrations")
                first += ["%sSongLine%d" % (SL, k) for k in range(window) if "%sSongLine%d" % (SL, k) not in first]
                theirs.append(ref.call(ref.first_rows(first, window)))
            report("first rows", ours, theirs)

            ref.call(ref.open(["%sLineOffset" % SL, "%sWindowSize" % SL, "%sSortByTitle" % SL, "%sSearchKeyword" % SL] +
                              ["%sSongLine%d" % (SL, k) for k in range(window)]))
            visible = b.js("return Math.floor(document.querySelector('.songlist-scroller').clientHeight / 24)")

            # 2. A jump to a random row.
            ours, theirs = [], []
            for _ in range(runs):
                n = rng.randrange(MARGIN + 1, N - visible - MARGIN)
                ours.append(page_until(b, "document.querySelector('.songlist-scroller').scrollTop = %d;" % (n * ROW),
                                       ROW_SHOWN % (n, title(n))))
                m = rng.randrange(0, N - window)
                theirs.append(ref.call(ref.write_until("%sLineOffset" % SL, "i", str(m), "%sSongLine%d" % (SL, window - 1),
                                                       title(m + window - 1))))
            report("jump", ours, theirs)

            # 3. Sorting by title, each run the other way round. A page opened anew knows no sort
            # in force: its first click sorts ascending.
            page_until(b, "document.querySelector('.songlist-scroller').scrollTop = 0;", ROW_SHOWN % (0, title(0)))
            page_until(b, "document.querySelector('.songlist-head [data-column=\"title\"]').click();",
                       "return document.querySelector('.songlist-head .sorted')?.dataset.column === 'title' && "
                       "(() => {" + ROW_SHOWN % (0, title(0)) + "})()")
            ours, theirs = [], []
            descending = False
            for _ in range(runs):
                descending = not descending
                first = title(N - 1) if descending else title(0)
                ours.append(page_until(b, "document.querySelector('.songlist-head [data-column=\"title\"]').click();",
                                       ROW_SHOWN % (0, first)))
                descending = not descending
                first = title(N - 1) if descending else title(0)
                theirs.append(ref.call(ref.write_until("%sSortByTitle" % SL, "i", "1" if descending else "0",
                                                       "%sSongLine0" % SL, first)))
                # The page's next click turns the order the page knows round: it must have heard
                # of the reference's sort and shown it first.
                b.until("return tonehaven.client.parameter('%sSortByTitle').valueText === '%d' && (() => {%s})()" % (
                    SL, 1 if descending else 0, ROW_SHOWN % (0, first)), "the reference's sort in the page")
            if descending:
                page_until(b, "document.querySelector('.songlist-head [data-column=\"title\"]').click();",
                           ROW_SHOWN % (0, title(0)))
            report("sort", ours, theirs)

            # 4. A search, typed into the field; each keyword matches 100 songs.
            ours, theirs = [], []
            keywords = rng.sample(range(1000), 2 * runs)
            for i in range(runs):
                k = keywords[2 * i]
                ours.append(page_until(b, """const s = document.querySelector('.songlist-search');
                                             s.value = 'Song 0%03d'; s.dispatchEvent(new Event('input'));""" % k,
                                       ROW_SHOWN % (0, title(k * 100))))
                k = keywords[2 * i + 1]
                theirs.append(ref.call(ref.write_until("%sSearchKeyword" % SL, "s", "Song 0%03d" % k,
                                                       "%sSongLine0" % SL, title(k * 100))))
            report("search", ours, theirs)
            page_until(b, """const s = document.querySelector('.songlist-search');
                             s.value = ''; s.dispatchEvent(new Event('input'));""",
                       "return tonehaven.client.parameter('SongListControl/NumOfSong').valueText === '%d'" % N)

            # 5. The heap after a scroll through the whole list.
            page_until(b, "document.querySelector('.songlist-scroller').scrollTop = 0;", ROW_SHOWN % (0, title(0)))
            before = il.heap(b)
            for n in list(range(0, N - visible, 997)) + [N - visible]:
                page_until(b, "document.querySelector('.songlist-scroller').scrollTop = %d;" % (n * ROW),
                           ROW_SHOWN % (n, title(n)))
            after = il.heap(b)
            print("JS heap: before %d bytes, after a scroll through the list %d bytes: %.3f (target <= 1.2)" % (
                before, after, after / before), flush=True)
            b.check_clean("bench")
        finally:
            try:
                ref.call(ref.close())
            except Exception:  # noqa: BLE001 - the program may be gone
                pass
            b.quit()
            pr.end_all()


if __name__ == "__main__":
    main()
