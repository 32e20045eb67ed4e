"""The interface page in a real browser against the real program: headless Chromium driven by
Selenium, the program started with its own XDG folders and the simulated devices, songs made by
sox and handed to it on a second start's command line, and a second client (python3-websockets)
that watches and changes what the page shows.

Usage: interface_browser.py PATH_TO_TONEHAVEN flows|bad_input
"""
import asyncio
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_support as bs  # noqa: E402
import program_run as pr  # noqa: E402
import program_whole_run as pw  # noqa: E402

WAIT = pr.WAIT
SECONDS = 20
TITLES = ["Erste Nummer é", "Zweite Nummer", "Dritte Nummer"]
ARTIST = "Quartett Nord"


class SecondClient:
    """A python3-websockets client of the parameter protocol on a loop of its own."""

    def __init__(self, port):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.ui = self.call(pw.connect(port))

    def call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(WAIT * 2)

    def register(self, *addresses):
        for address in addresses:
            self.call(self.ui.register(address))

    def mark(self):
        return len(self.ui.received)

    def wait_value(self, address, match, what, start=0):
        return self.call(self.ui.wait_for(lambda f: f[:2] == ["value", address] and match(f[3] if len(f) > 3 else ""),
                                          what, start=start))

    def set(self, address, kind, value):
        self.call(self.ui.send("setvalue", address, kind, value))

    def close(self):
        try:
            self.call(self.ui.close())
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(WAIT)


def make_songs(folder):
    os.makedirs(folder)
    paths = []
    for i, title in enumerate(TITLES):
        path = os.path.join(folder, "%d %s.flac" % (i + 1, title))
        subprocess.run(["sox", "-n", "--comment", "TITLE=" + title, "--comment", "ARTIST=" + ARTIST, "-r", "44100",
                        "-b", "16", "-c", "2", path, "synth", str(SECONDS), "sine", str(300 + 110 * i), "sine",
                        str(520 + 70 * i), "gain", "-9"], check=True, timeout=WAIT)
        paths.append(path)
    return paths


def hand_over(program, paths):
    """A second start of the program with the paths on its command line, as a user's."""
    subprocess.run([program.exe] + paths, env=program.env, timeout=WAIT, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start(exe, root, songs=True):
    program = pr.Program(exe, root, ["TonehavenBrowser"])
    port = program.port()
    paths = make_songs(os.path.join(root, "songs")) if songs else []
    if paths:
        hand_over(program, paths)
        db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
        pr.wait_until(lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() == str(len(paths)),
                      "the songs imported")
    return program, port


def seconds(text):
    """Seconds of a time text hh:mm:ss.mmm, None for anything else."""
    try:
        h, m, s = text.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)
    except (AttributeError, ValueError):
        return None


def status(b):
    return b.text(".player-status")


def open_menu(b, prefix):
    """Opens a menu of the bar and waits until the list its opening asked for has come (the menu
    is drawn again then, so lines found earlier would be gone)."""
    b.js("""window.__lists = 0;
            if (!window.__counting) window.__counting = {};
            if (!window.__counting[arguments[0]]) {
              window.__counting[arguments[0]] = true;
              tonehaven.client.subscribe(arguments[0] + '/MenuList', (p, what) => { if (what === 'type') window.__lists++; });
            }""", prefix)
    b.driver.find_element(By.CSS_SELECTOR, '.menu-title[data-menu="%s"]' % prefix).click()
    b.until("return window.__lists >= 1 && document.querySelectorAll('#layers > .menu:not(.empty) li').length > 0",
            "the %s menu" % prefix)


def menu_line(b, address):
    return b.driver.find_element(By.CSS_SELECTOR, '#layers > .menu li[data-address="%s"]' % address)


def run_flows(exe, root):
    program, port = start(exe, root)
    pid = program.pid()
    other = SecondClient(port)
    other.register("MasterVolume/Volume", "Alert/ShowAlertWindow", "Alert/ButtonClick",
                   "AboutWindow/ShowAboutWindow", "PlayerInformation/PlayerStatus")
    b = bs.Browser(1280, 800)
    try:
        b.open_page(port)
        b.until("return document.querySelector('.volume-text').textContent !== ''", "the volume text")
        b.no_overflow("at start, 1280x800")
        b.shot("interface-start-1280x800")
        b.check_clean("start")

        # Play: the status says so, the title is one of the songs, the time runs.
        b.driver.find_element(By.CSS_SELECTOR, ".icon-button.primary").click()
        playing = b.localized("UI_Status_Playing")
        b.until(lambda d: status(b) == playing, "the playing status")
        b.until(lambda d: b.text(".song-title") in TITLES, "the current song's title")
        if b.text(".song-artist") != ARTIST:
            bs.fail("artist %r" % b.text(".song-artist"))
        first = seconds(b.text(".current-time"))
        b.until(lambda d: (seconds(b.text(".current-time")) or 0) > (first or 0) + 0.3, "the time to run")
        b.until("return document.querySelector('.song-format').textContent.includes('FLAC')", "the format line")
        b.no_overflow("playing")
        b.shot("interface-playing-1280x800")

        # Pause, then seek by a click at three quarters of the bar: the time jumps there.
        b.driver.find_element(By.CSS_SELECTOR, ".icon-button.primary").click()
        paused = b.localized("UI_Status_Paused")
        b.until(lambda d: status(b) == paused, "the paused status")
        before = seconds(b.text(".current-time"))
        bar = b.driver.find_element(By.CSS_SELECTOR, ".seek-track")
        ActionChains(b.driver).move_to_element_with_offset(bar, int(bar.size["width"] * 0.25), 0).click().perform()
        b.until(lambda d: abs((seconds(b.text(".current-time")) or 0) - 0.75 * SECONDS) < 1.0,
                "the time to jump to three quarters (it was %s)" % before)
        if status(b) != paused:
            bs.fail("seeking changed the status to %r" % status(b))
        b.check_clean("play, pause and seek")

        # The volume slider sets "MasterVolume/Volume"; the second client's change moves it.
        mark = other.mark()
        slider = b.driver.find_element(By.CSS_SELECTOR, ".volume-slider")
        ActionChains(b.driver).move_to_element_with_offset(slider, -int(slider.size["width"] * 0.3), 0).click().perform()
        other.wait_value("MasterVolume/Volume", lambda v: 0.1 < float(v) < 0.35, "the page's volume", start=mark)
        b.until("return document.querySelector('.volume-text').textContent.endsWith('dB')", "the level text")
        other.set("MasterVolume/Volume", "f", "0.8")
        b.until("return Math.abs(document.querySelector('.volume-slider').value - 0.8) < 0.006", "the slider at 0.8")
        b.until("return document.querySelector('.volume-text').textContent === '-2.6dB'", "the text of 0.8")

        # Menus: a disabled line does nothing and leaves the menu open; an enabled line runs.
        open_menu(b, "EditMenu")
        disabled = b.js("""const li = [...document.querySelectorAll('#layers > .menu li[aria-disabled="true"]')]
                             .find((e) => !e.dataset.address.startsWith('InfoEditor/'));
                           return li ? li.dataset.address : null;""")
        if not disabled:
            bs.fail("no disabled line in the Edit menu")
        other.register(disabled)
        mark = other.mark()
        menu_line(b, disabled).click()
        if not b.js("return document.querySelectorAll('#layers > .menu').length === 1"):
            bs.fail("a disabled line closed its menu")
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        open_menu(b, "HelpMenu")
        b.shot("interface-help-menu-1280x800")
        menu_line(b, "HelpMenu/AboutTonehaven").click()
        # The program handles requests in order: had the undo line sent anything, its push came first.
        other.wait_value("AboutWindow/ShowAboutWindow", lambda v: v == "1", "the about window", start=mark)
        if any(f[:2] == ["value", disabled] for f in other.ui.received[mark:]):
            bs.fail("the disabled line %s was executed" % disabled)
        b.until("return document.querySelector('.about-version') && document.querySelector('.about-version')"
                ".textContent.includes('4.6.1')", "the about window's version")
        b.shot("interface-about-1280x800")
        b.driver.find_element(By.CSS_SELECTOR, ".about .text-button").click()
        b.until("return document.querySelector('.modal-layer.about').hidden", "the about window closed")

        # A shortcut key: Space plays and pauses.
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.SPACE)
        b.until(lambda d: status(b) == playing, "Space to play")
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.SPACE)
        b.until(lambda d: status(b) == paused, "Space to pause")
        # Help → the list of shortcut keys.
        open_menu(b, "HelpMenu")
        menu_line(b, "HelpMenu/ListOfShortcutKeys").click()
        b.until("return document.querySelectorAll('.shortcut-row').length > 10", "the list of shortcut keys")
        b.shot("interface-shortcuts-1280x800")
        b.driver.find_element(By.CSS_SELECTOR, ".shortcuts .text-button").click()
        b.until("return document.querySelector('.modal-layer.shortcuts').hidden", "the shortcut list closed")
        b.check_clean("volume, menus and keys")

        # A damaged song list: the program's alert is shown, and its button answers it.
        damaged = os.path.join(root, "songs", "kaputt é.thsl")
        with open(damaged, "w", encoding="utf-8") as f:
            f.write("<?xml version=\"1.0\"?><SongList><Track><Path>")
        mark = other.mark()
        hand_over(program, [damaged])
        other.wait_value("Alert/ShowAlertWindow", lambda v: v == "1", "the alert", start=mark)
        b.until("return !document.querySelector('.modal-layer.alert').hidden && "
                "document.querySelector('.alert .modal-title').textContent !== ''", "the alert box")
        title = b.text(".alert .modal-title")
        if title != b.localized("Songlist_Invalid"):
            bs.fail("alert title %r" % title)
        b.no_overflow("alert")
        b.shot("interface-alert-1280x800")
        b.driver.find_element(By.CSS_SELECTOR, ".alert .text-button").click()
        other.wait_value("Alert/ButtonClick", lambda v: v == "0", "the button's answer", start=mark)
        other.wait_value("Alert/ShowAlertWindow", lambda v: v == "0", "the alert closed", start=mark)
        b.until("return document.querySelector('.modal-layer.alert').hidden", "the alert box gone")

        # A reload, with the page as the program's only connection: the program keeps running
        # past its wait for a page, and the page shows the same song again.
        other.close()
        other = None
        song = b.text(".song-title")
        b.driver.refresh()
        reloaded = time.monotonic()
        b.until("return !!(window.tonehaven && tonehaven.client.state === 'open' &&"
                " document.querySelector('.menu-title').textContent !== '')", "the reloaded page connected")
        b.until(lambda d: b.text(".song-title") == song, "the same song after the reload")
        b.until(lambda d: time.monotonic() - reloaded > 5 or program.proc.poll() is not None,
                "the end of the program's wait for a page")
        if program.proc.poll() is not None:
            bs.fail("the program ended at the reload:\n" + program.output())
        os.kill(pid, 0)
        b.check_clean("reload")

        # The smaller window: everything still fits; a menu open on it.
        b.size(900, 600)
        b.until("return innerWidth === 900 && innerHeight === 600", "the 900x600 viewport")
        b.no_overflow("900x600")
        open_menu(b, "ControlMenu")
        b.shot("interface-control-menu-900x600")
        # A Control line runs its command: Play.
        menu_line(b, "ControlMenu/PlayPause").click()
        b.until(lambda d: status(b) == playing, "Control → Play")
        b.shot("interface-playing-900x600")

        # File → Quit: the handshake ends the program with status 0 and the page says so.
        open_menu(b, "FileMenu")
        menu_line(b, "ProcessControl/QuitRequest").click()
        code = program.wait()
        if code != 0:
            bs.fail("exit %d\n%s" % (code, program.output()))
        b.until("return document.body.classList.contains('ended') && "
                "!document.querySelector('.ended-layer').hidden", "the page to say the program ended")
        if b.text(".ended .modal-message") != b.js("return tonehaven.strings.get('UI_ProgramEnded')") or \
                b.text(".ended .modal-message") == "":
            bs.fail("ended text %r" % b.text(".ended .modal-message"))
        b.shot("interface-ended-900x600")
        b.check_clean("quit")
    finally:
        b.quit()
        if other is not None:
            other.close()


BAD_INPUT = r"""
const c = tonehaven.client, FS = '\x1f', RS = '\x1e';
const push = (...f) => c.receive(f.join(FS));
// Values beyond their ranges and choices that do not exist.
push('value', 'LevelMeter/LevelMeterValueLch', 'i', '-40');
push('value', 'LevelMeter/PeakHoldIndexRch', 'i', '999');
push('value', 'MasterVolume/Volume', 'f', '7.5');
push('value', 'PlayerInformation/CurrentTimeBarPosition', 'f', 'NaN');
push('value', 'PlayerInformation/PlayerStatus', 'l', '9');
push('value', 'PlayerInformation/Repeat', 'l', '-3');
push('value', 'LevelMeter/ClipStatus', 'l', '17');
// A mark list of broken lines.
push('type', 'Mark/MarkList', 'l', 'x', '0.5' + RS + '1', 'abc' + RS + '0' + RS + 'M1' + RS + 't');
// A background whose picture is no picture.
push('type', 'BackgroundImage/Image', 'l', 'default' + RS + RS, 'broken' + RS + 'CREDIT' + RS + '/WaveformCh1.data');
push('value', 'BackgroundImage/Image', 'l', '1');
// A message of 1 MB: a title.
push('value', 'SongInformation/Title', 's', 'T'.repeat(1 << 20));
push('garbage');
push('value');
return true;
"""


# A program that takes the connection and never answers: the page hears nothing, and notes when
# the connection opened and when the first message of a view other than the song list went out.
SILENT_PROGRAM = """
const Native = window.WebSocket;
window.__silent = {};
const isFirst = (address) => /^SongListControl\\/(NumOfSong|LineOffset|WindowSize|SongLine\\d+)$/.test(address);
window.WebSocket = class extends Native {
  constructor(...args) {
    super(...args);
    this.addEventListener('open', () => { window.__silent.open = performance.now(); });
  }
  set onmessage(handler) {}
  get onmessage() { return null; }
  send(message) {
    const address = String(message).split('\\x1f')[1] || '';
    if (window.__silent.other === undefined && !isFirst(address)) window.__silent.other = performance.now();
    super.send(message);
  }
};
"""


def run_bad_input(exe, root):
    program, port = start(exe, root, songs=False)
    pid = program.pid()
    b = bs.Browser(900, 600)
    try:
        b.open_page(port)
        # A text of nearly 1 MB set by a second client comes back to the page as a push of that size.
        other = SecondClient(port)
        other.register("PlayerInformation/CurrentTime")
        other.set("PlayerInformation/CurrentTime", "s", "9" * ((1 << 20) - 200))
        other.close()
        b.js(BAD_INPUT)
        b.until("return document.querySelector('.song-title').textContent.length === (1 << 20)", "the long title")
        b.until("return document.querySelector('.volume-slider').value === document.querySelector('.volume-slider').max",
                "the slider at its top")
        b.until("return document.querySelector('.player-status').textContent === ''", "no status for no choice")
        # An empty file menu list, pushed once the open menu's own refresh has come: only the
        # page's quit line is left.
        open_menu(b, "FileMenu")
        b.js("tonehaven.client.receive(['type', 'FileMenu/MenuList', 'l'].join('\\x1f'))")
        b.until("return [...document.querySelectorAll('#layers > .menu li')].map((li) => li.dataset.address)"
                ".join() === 'ProcessControl/QuitRequest'", "the empty file menu")
        b.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        b.until("return document.querySelectorAll('.seek-marks .mark').length === 0", "no marks of broken lines")
        # The meters are inside their bars whatever the index.
        widths = b.js("""return [...document.querySelectorAll('.meter-level')].map((e) => e.getBoundingClientRect().width <=
                         e.parentElement.getBoundingClientRect().width + 0.5);""")
        if not all(widths):
            bs.fail("a meter leaves its bar")
        b.no_overflow("bad input")
        b.shot("interface-bad-input-900x600")
        b.check_clean("bad input")

        # A program that never answers: the song list's rows never come, and the other views'
        # registrations, held back for them, go out once nothing has gone either way for 3 s.
        silent = b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": SILENT_PROGRAM})
        b.driver.refresh()
        b.until("return window.__silent && window.__silent.other !== undefined", "the held registrations sent", 30)
        held_for = b.js("return window.__silent.other - window.__silent.open")
        if held_for < 2900:
            bs.fail("the held registrations went out %.0f ms after the connection opened" % held_for)
        b.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": silent["identifier"]})
        b.open_page(port)

        # The program ends without a word to the page: the page says so and takes the controls away.
        b.check_clean("before the program ends")
        os.kill(pid, signal.SIGTERM)
        code = program.wait()
        if code != 0:
            bs.fail("exit %d after SIGTERM" % code)
        b.until("return document.body.classList.contains('ended') && !document.querySelector('.ended-layer').hidden",
                "the ended notice")
        covered = b.js("""const e = document.elementFromPoint(innerWidth / 2, 60);
                          return !!e && !!e.closest('.ended-layer');""")
        if not covered:
            bs.fail("the controls are still reachable after the program ended")
        b.shot("interface-program-gone-900x600")
        # A file the page was still loading (a waveform) fails at the connection when the program
        # goes: the browser logs that load as severe, which is expected here.
        b.check_clean("program gone", allowed=r"Failed to load resource: net::ERR_")
    finally:
        b.quit()


def run_case(prefix, cases):
    """Runs the case the command line names (its second argument; the first is the program) in a
    temporary folder of its own, ending every program it started, whatever happens."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    exe = os.path.realpath(sys.argv[1])
    case = sys.argv[2]
    with tempfile.TemporaryDirectory(prefix=prefix) as root:
        try:
            print("--", case, flush=True)
            cases[case](exe, root)
        finally:
            pr.end_all()
    print("ok")


def main():
    run_case("tonehaven-ui-", {"flows": run_flows, "bad_input": run_bad_input})


if __name__ == "__main__":
    main()
