"""Drives the interface page in Debian's Chromium through chromium-driver and Selenium, headless,
with a fresh profile: waits on conditions of the page, reads its log (a SEVERE entry fails the
test) and saves screenshots into the artifacts folder.
"""
import os
import re
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 60
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--force-device-scale-factor=1", "--lang=en-US"]

# Collects what the page threw and did not catch, from its first script on.
CATCH_ERRORS = """
window.__uncaught = [];
window.addEventListener('error', (e) => window.__uncaught.push(String(e.message || e)));
window.addEventListener('unhandledrejection', (e) => window.__uncaught.push(String(e.reason)));
"""


def fail(message):
    raise AssertionError(message)


class Browser:
    def __init__(self, width=1280, height=800):
        self.profile = tempfile.mkdtemp(prefix="tonehaven-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in FLAGS:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + self.profile)
        options.add_argument("--window-size=%d,%d" % (width, height))
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": CATCH_ERRORS})
        self.artifacts = os.environ.get("TONEHAVEN_ARTIFACTS") or os.path.join(os.getcwd(), "test-artifacts")
        os.makedirs(self.artifacts, exist_ok=True)
        self.log = []
        self.size(width, height)

    def size(self, width, height):
        """The page's viewport at exactly width x height."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def until(self, condition, what, timeout=WAIT):
        """Waits until condition(driver) is true (a script text is run in the page)."""
        check = condition
        if isinstance(condition, str):
            check = lambda d: d.execute_script(condition)  # noqa: E731
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: check(d))
        except Exception as e:  # noqa: BLE001 - the report names what did not come
            self.shot("timeout")
            fail("timed out waiting for %s (%s)\nlog: %s" % (what, type(e).__name__, self.read_log()[-20:]))

    def read_log(self):
        self.log.extend(self.driver.get_log("browser"))
        return self.log

    def check_clean(self, what, allowed=None):
        """No severe entry in the browser's log and nothing uncaught in the page so far. allowed: a
        regular expression for severe entries that are expected (check once without it first)."""
        severe = [e for e in self.read_log() if e.get("level") == "SEVERE" and
                  not (allowed and re.search(allowed, e.get("message", "")))]
        if severe:
            fail("%s: severe browser log entries: %s" % (what, severe))
        uncaught = self.js("return window.__uncaught || []")
        if uncaught:
            fail("%s: uncaught errors in the page: %s" % (what, uncaught))

    def shot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        self.driver.save_screenshot(path)
        print("screenshot:", path, flush=True)
        return path

    def open_page(self, port):
        self.driver.get("http://127.0.0.1:%d/" % port)
        self.until("return !!(window.tonehaven && tonehaven.client.state === 'open' &&"
                   " document.querySelector('.menu-title').textContent !== '')", "the page connected")

    def value(self, address):
        """What the page knows of a parameter: [registered, value text]."""
        return self.js("const p = tonehaven.client.parameter(arguments[0]); return [p.registered, p.valueText];", address)

    def localized(self, key):
        """The program's text of a localisation key, as the page reads it."""
        script = "return tonehaven.strings.get(arguments[0])"
        self.until(lambda d: d.execute_script(script, key) != "", "the text of " + key)
        return self.js(script, key)

    def text(self, selector):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)

    def no_overflow(self, what):
        """Nothing sticks out of the window, and no control runs over another in the transport bar."""
        report = self.js("""
            const out = [];
            const de = document.documentElement;
            if (de.scrollWidth > innerWidth || de.scrollHeight > innerHeight)
              out.push('page ' + de.scrollWidth + 'x' + de.scrollHeight);
            for (const e of document.querySelectorAll('#app *')) {
              const r = e.getBoundingClientRect();
              if (r.width === 0 || e.closest('[hidden]')) continue;
              if (r.right > innerWidth + 0.5 || r.left < -0.5) out.push(e.className + ' x ' + r.left + '..' + r.right);
            }
            const row = [...document.querySelectorAll('.transport-row.top > *')].map((e) => e.getBoundingClientRect());
            for (let i = 1; i < row.length; i++)
              if (row[i].left < row[i - 1].right - 0.5) out.push('transport controls overlap at ' + i);
            return out;""")
        if report:
            self.shot("overflow")
            fail("%s: overflow: %s" % (what, report[:10]))
