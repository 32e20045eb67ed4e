"""The interface page while the program plays, in headless Chromium (chromium-driver, Selenium):

1. Push latency: how long a pushed time value ("PlayerInformation/CurrentTime", sent every 50 ms)
   takes from the program's send to the page's paint. The send is taken as the moment a second
   client (python3-websockets, on this machine) receives the same push; the page stamps, with
   the Performance API, the end of the animation frame that drew the value (its paint follows in
   that frame) and the start of the next frame (by then the frame is on screen). Both clocks are
   the system's wall clock. p50 and p99 over all rounds (5 x 12 s = 60 s by default).
2. Scripting time per second of the page (Chromium's ScriptDuration) against an empty page that
   registers the same addresses and receives the same pushes, in the same run: ours / reference,
   median of the rounds with min and max.
3. The floor of both: a page that registers the same addresses, receives the same pushes and
   shows only the time text, each value written in the frame after its push and stamped as the
   interface's are. Its latency is what the browser on this machine gives any page that paints
   the time (the interface cannot beat it), and its scripting time is what painting a value
   20 times a second costs in itself (Chromium charges every frame a page asks for to the
   page's scripting time). Measured in the same rounds; printed beside ours.

Usage: interface_bench.py PATH_TO_TONEHAVEN [seconds per round, default 12]
"""
import asyncio
import json
import os
import shutil
import statistics
import subprocess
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

ROUNDS = 5
SEP = "\x1f"

# Stamps each time text the page handled with the frame that drew it.
STAMP = """
const { client } = window.tonehaven;
window.__stamps = [];
let pending = [];
client.onMessageHandled = (address, word, p) => {
  if (address === 'PlayerInformation/CurrentTime' && word === 'value') pending.push(p.valueText);
};
window.__frameHook = (await import('/js/frame.js')).onFrameRendered(() => {
  if (!pending.length) return;
  const drawn = performance.timeOrigin + performance.now();
  const texts = pending;
  pending = [];
  requestAnimationFrame((t) => {
    const shown = performance.timeOrigin + t;
    for (const text of texts) window.__stamps.push([text, drawn, shown]);
  });
});
"""

REFERENCE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>reference</title><link rel="icon" href="data:,">
<script type="module">
// Receives the same pushes as the interface and does nothing with them.
const addresses = await (await fetch('bench-addresses.json')).json();
const ws = new WebSocket(`ws://${location.host}/ws`);
ws.onopen = () => { for (const a of addresses) ws.send(['registparam', a].join('\\x1f')); window.__open = true; };
ws.onmessage = () => {};
</script></head><body></body></html>
"""

FLOOR = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>floor</title><link rel="icon" href="data:,">
<script type="module">
// Receives the same pushes as the interface and shows only the time text, once per frame.
const addresses = await (await fetch('bench-addresses.json')).json();
const text = document.getElementById('time').appendChild(document.createTextNode(''));
window.__stamps = [];
let pending = [], requested = false;
const draw = () => {
  requested = false;
  text.data = pending[pending.length - 1];
  const drawn = performance.timeOrigin + performance.now();
  const texts = pending;
  pending = [];
  requestAnimationFrame((t) => {
    const shown = performance.timeOrigin + t;
    for (const value of texts) window.__stamps.push([value, drawn, shown]);
  });
};
const ws = new WebSocket(`ws://${location.host}/ws`);
ws.onopen = () => { for (const a of addresses) ws.send(['registparam', a].join('\\x1f')); window.__open = true; };
ws.onmessage = (event) => {
  const fields = event.data.split('\\x1f');
  if (fields[0] !== 'value' || fields[1] !== 'PlayerInformation/CurrentTime') return;
  pending.push(fields[3]);
  if (!requested) { requested = true; requestAnimationFrame(draw); }
};
</script></head><body><span id="time"></span></body></html>
"""


def percentile(values, q):
    values = sorted(values)
    if not values:
        return float("nan")
    k = (len(values) - 1) * q
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


class Listener:
    """The second client: plays the song and notes when each time value was sent."""

    def __init__(self, port):
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.sent = {}
        self.ui = self.call(pw.connect(port))

    def call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(120)

    async def watch(self):
        await self.ui.register("PlayerInformation/CurrentTime")
        await self.ui.register("PlayerInformation/PlayerStatus")
        await self.ui.register("ShortcutKey/KeyCommand")
        self.ui.reader.cancel()
        self.ui.reader = asyncio.ensure_future(self.read())

    async def read(self):
        try:
            await self.read_all()
        except Exception:  # noqa: BLE001 - the program ends at the end of the bench
            pass

    async def read_all(self):
        async for message in self.ui.ws:
            now = time.time() * 1000.0
            fields = message.split(SEP)
            if fields[:2] == ["value", "PlayerInformation/CurrentTime"] and len(fields) > 3:
                self.sent.setdefault(fields[3], now)
            async with self.ui.changed:
                self.ui.received.append(fields)
                self.ui.changed.notify_all()


def scripting(driver):
    metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return {m["name"]: m["value"] for m in metrics}["ScriptDuration"]


def main():
    exe = os.path.realpath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 12.0
    built = os.path.join(os.path.dirname(exe), "Resources")
    with tempfile.TemporaryDirectory(prefix="tonehaven-uibench-") as root:
        resources = os.path.join(root, "Resources")
        shutil.copytree(built, resources)
        with open(os.path.join(resources, "html", "bench-reference.html"), "w") as f:
            f.write(REFERENCE)
        with open(os.path.join(resources, "html", "bench-floor.html"), "w") as f:
            f.write(FLOOR)
        song = os.path.join(root, "long.flac")
        subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", song, "synth",
                        str(int(seconds * ROUNDS * 2 + 120)), "sine", "440", "sine", "660", "tremolo", "3", "80",
                        "gain", "-3"], check=True)
        program = pr.Program(exe, root, ["TonehavenBrowser"], extra_env={"TONEHAVEN_RESOURCES": resources})
        port = program.port()
        db = os.path.join(root, "data", "Tonehaven", "Tonehaven.db")
        subprocess.run([exe, song], env=program.env, check=True, timeout=60)
        pr.wait_until(lambda: pr.sqlite(db, "SELECT count(*) FROM \"Library\"").strip() == "1", "the song imported")
        listener = Listener(port)
        listener.call(listener.watch())
        browser = bs.Browser(1280, 800)
        try:
            driver = browser.driver
            driver.execute_cdp_cmd("Performance.enable", {"timeDomain": "threadTicks"})
            browser.open_page(port)
            listener.call(listener.ui.key("32", "PlayerInformation/PlayerStatus", "0"))
            addresses = browser.js("return tonehaven.client.addresses()")
            with open(os.path.join(resources, "html", "bench-addresses.json"), "w") as f:
                json.dump(addresses, f)
            drawn, shown, ratios, ours_rates, ref_rates = [], [], [], [], []
            floor_drawn, floor_shown, floor_rates, floor_ratios, over_floor = [], [], [], [], []

            def play_round(open_page):
                open_page()
                a = scripting(driver)
                start = time.monotonic()
                browser.until(lambda d: time.monotonic() - start >= seconds, "the round", timeout=seconds + 30)
                return (scripting(driver) - a) / (time.monotonic() - start)

            def latencies(into_drawn, into_shown):
                stamps = browser.js("return window.__stamps")
                for text, d, s in stamps:
                    if text in listener.sent:
                        into_drawn.append(d - listener.sent[text])
                        into_shown.append(s - listener.sent[text])
                return len(stamps)

            def open_ours():
                browser.open_page(port)
                browser.js("return (async () => {" + STAMP + "})()")

            def open_other(name):
                driver.get("http://127.0.0.1:%d/%s" % (port, name))
                browser.until("return window.__open === true", name)

            for r in range(ROUNDS):
                ours = play_round(open_ours)
                count = latencies(drawn, shown)
                ref = play_round(lambda: open_other("bench-reference.html"))
                floor = play_round(lambda: open_other("bench-floor.html"))
                floor_count = latencies(floor_drawn, floor_shown)
                ours_rates.append(ours * 1000.0)
                ref_rates.append(ref * 1000.0)
                floor_rates.append(floor * 1000.0)
                ratios.append(ours / ref if ref > 0 else float("inf"))
                floor_ratios.append(floor / ref if ref > 0 else float("inf"))
                over_floor.append(ours / floor if floor > 0 else float("inf"))
                print("round %d: %d values drawn (floor page %d); scripting %.2f ms/s, reference %.2f ms/s, "
                      "floor %.2f ms/s; load average %.1f" % (
                          r + 1, count, floor_count, ours * 1000.0, ref * 1000.0, floor * 1000.0,
                          os.getloadavg()[0]), flush=True)
            browser.check_clean("bench")
        finally:
            browser.quit()
            os.kill(program.pid(), 15)
            program.wait()
            pr.end_all()
        total = seconds * ROUNDS
        print("push latency over %.0f s of playing (%d time values), program send to page:" % (total, len(drawn)))
        print("  drawn in a frame:   p50 %.1f ms, p99 %.1f ms, max %.1f ms" % (
            percentile(drawn, 0.5), percentile(drawn, 0.99), max(drawn) if drawn else float("nan")))
        print("  on screen (next frame started): p50 %.1f ms, p99 %.1f ms (target p99 <= 33 ms)" % (
            percentile(shown, 0.5), percentile(shown, 0.99)))
        print("  floor page (shows only the time), same rounds (%d values): drawn p50 %.1f ms, p99 %.1f ms;"
              " on screen p50 %.1f ms, p99 %.1f ms" % (
                  len(floor_drawn), percentile(floor_drawn, 0.5), percentile(floor_drawn, 0.99),
                  percentile(floor_shown, 0.5), percentile(floor_shown, 0.99)))
        print("scripting time per second while playing: ours %.2f ms/s [%.2f-%.2f], empty page %.2f ms/s [%.2f-%.2f],"
              " floor page %.2f ms/s [%.2f-%.2f]" % (
                  statistics.median(ours_rates), min(ours_rates), max(ours_rates),
                  statistics.median(ref_rates), min(ref_rates), max(ref_rates),
                  statistics.median(floor_rates), min(floor_rates), max(floor_rates)))
        print("  ours / reference: %.2f [%.2f-%.2f] (target <= 2)" % (
            statistics.median(ratios), min(ratios), max(ratios)))
        print("  floor / reference: %.2f [%.2f-%.2f] (what painting the time alone costs)" % (
            statistics.median(floor_ratios), min(floor_ratios), max(floor_ratios)))
        print("  ours / floor: %.2f [%.2f-%.2f] (what the interface adds to painting the time)" % (
            statistics.median(over_floor), min(over_floor), max(over_floor)))
        print("  load average at the end: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
