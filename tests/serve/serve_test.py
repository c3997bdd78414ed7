"""gaugehost serve as a gauge author uses it: the page in headless Chromium,
reload on rebuild, modules that crash or hang, bad requests, and many
clients at once. Each test starts `gaugehost serve --port 0` itself.

Run by ctest with the paths of the build in the environment:
GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, GAUGE_DIST_DIR, GAUGE_TEST_MODULE_DIR."""

import contextlib
import hashlib
import http.client
import http.server
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_frames import decode_png  # noqa: E402
from devtools_mouse import send_moves  # noqa: E402
from hand_path import hand_path  # noqa: E402

WINE_RUN = os.environ["GAUGEHOST_WINE_RUN"]
GAUGEHOST = os.environ["GAUGEHOST_EXE"]
DIST = os.environ["GAUGE_DIST_DIR"]
TEST_MODULES = os.environ["GAUGE_TEST_MODULE_DIR"]
RADAR = os.path.join(DIST, "Brennox_Height.gau")
PANEL = os.path.join(TEST_MODULES, "Test_Panel.gau")
AOA = os.path.join(DIST, "Tessik_Incidence.gau")
START_SECONDS = 60
# gaugehost's exit status when interrupted, as docs/gaugehost.md lists it.
INTERRUPTED_STATUS = 130
WAIT_SECONDS = 20
# The timeout given to a server whose module hangs: far more than a quiet
# machine takes to answer any other card, so that "answered before the hang's
# verdict" holds on a busy one too.
HANG_SECONDS = 4
# A hand lets go of a slider this long after its last move.
HAND_RELEASE_SECONDS = 0.05


def significant_digits(text):
    """Significant digits of a number as the page prints it: 1500 has 2."""
    return len(re.sub(r"[^0-9]", "", text.split("e")[0]).strip("0"))


def render_cli(module, variables, gauge=None):
    """What `gaugehost render` writes for these variables (of gauge `gauge`, if given)."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.png")
        args = [WINE_RUN, GAUGEHOST, "render", module, "-o", out] + (["--gauge", str(gauge)] if gauge else [])
        for var_id, value in variables.items():
            args += ["--var", f"{var_id}={value}"]
        subprocess.run(args, check=True, timeout=60, stdin=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


class Server:
    """`gaugehost serve --port 0` on the given modules, stopped on exit."""

    def __init__(self, *modules, timeout=None, options=(), env=None):
        args = [WINE_RUN, GAUGEHOST, "serve", *modules, "--port", "0", *options]
        if timeout:
            args += ["--timeout", str(timeout)]
        # A session of its own, so that stopping it ends everything it started.
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                        stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        line = self._first_line()
        match = re.fullmatch(r"gaugehost: serving (\d+) gauges at http://127\.0\.0\.1:(\d+)/", line.strip())
        if not match:
            self.stop()
            raise AssertionError("serve said: " + line)
        self.count, self.port = int(match.group(1)), int(match.group(2))
        self.url = f"http://127.0.0.1:{self.port}/"

    def _first_line(self):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(START_SECONDS)
        return result[0] if result else "(nothing within %d s)" % START_SECONDS

    def get(self, path, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT_SECONDS)
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def stop(self):
        # The whole group: Wine can leave a worker behind whose parent was
        # killed while the worker was still starting.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(30)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Proxy:
    """Stands between the page and a server, as the page's own origin: passes
    each request on with the server's headers, unless `hook(path)` answers it
    first with (status, body), "drop" (the connection closed unanswered: a
    server that is gone) or with a function of the server's (status, body)
    giving the (status, body) to send. Keeps the paths asked."""

    def __init__(self, server):
        self.target, self.hook, self.asked = server.port, lambda path: None, []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                proxy.asked.append(self.path)
                answer = proxy.hook(self.path)
                if answer == "drop":
                    self.close_connection = True
                    return
                if isinstance(answer, tuple):
                    return self.reply(answer[0], {"Content-Type": "text/plain; charset=utf-8"}, answer[1])
                connection = http.client.HTTPConnection("127.0.0.1", proxy.target, timeout=WAIT_SECONDS)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "origin", "connection")}
                try:
                    connection.request("GET", self.path, headers=headers)
                    response = connection.getresponse()
                    status, body = response.status, response.read()
                    passed = {k: v for k, v in response.getheaders() if k.lower() not in ("content-length", "connection", "date", "server")}
                except OSError:
                    self.close_connection = True
                    return
                finally:
                    connection.close()
                if callable(answer):
                    status, body = answer(status, body)
                self.reply(status, passed, body)

            def reply(self, status, headers, body):
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Quiet(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                if not isinstance(sys.exc_info()[1], ConnectionError):  # the page went while it was answered
                    super().handle_error(request, client_address)

        self.http = Quiet(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.http.server_address[1]}/"
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def stop(self):
        self.http.shutdown()
        self.http.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@contextlib.contextmanager
def proxied_page(*modules):
    """The page of `serve` of `modules` in a browser, through a Proxy: (server, proxy, driver)."""
    with Server(*modules) as server, Proxy(server) as proxy:
        driver = browser()
        try:
            driver.get(proxy.url)
            yield server, proxy, driver
        finally:
            driver.quit()


def browser(width=1600, height=1200):
    """Headless Chromium on a profile of its own, which goes when it quits."""
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(prefix="gaugehost-chromium-")
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--window-size=%d,%d" % (width, height)]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    quit_driver = driver.quit

    def quit():
        quit_driver()
        shutil.rmtree(profile, ignore_errors=True)

    driver.quit = quit
    return driver


def wait_for(condition, what, seconds=WAIT_SECONDS):
    end = time.time() + seconds
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("waited %d s for %s" % (seconds, what))


# The card's picture as the page shows it, read back from its canvas.
READ_PIXELS = """
const c = document.querySelector(`${arguments[2]} canvas[data-gauge]`);
if (!c || !c.width || c.hidden || c.dataset.vars !== arguments[1]) return null;
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
const rgb = [];
for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
return [c.width, c.height, rgb];
"""

SET_VALUE = """
const box = document.querySelector(`[data-module="${arguments[0]}"] [data-var-box="${arguments[1]}"]`);
box.value = arguments[2];
box.dispatchEvent(new Event('change'));
"""

# Several values set in one go, in order, in one task of the page.
SET_VALUES = """
for (const [id, value] of arguments[1]) {
  const box = document.querySelector(`[data-module="${arguments[0]}"] [data-var-box="${id}"]`);
  box.value = value;
  box.dispatchEvent(new Event('change'));
}
"""


# What the page draws a card at: its variables in order, each as the page sends it.
SHOWN_VALUES = """
const card = document.querySelector(`[data-module="${arguments[0]}"]`);
if (!card) return null;
return [...card.querySelectorAll('input[type=range][data-var]')].map(e => [Number(e.dataset.var),
  card.querySelector(`[data-var-box="${e.dataset.var}"]`).dataset.value]);
"""


def drag_slider(driver, slider, start_px, step_px, moves):
    """Presses `slider` `start_px` from its middle, moves the pointer `step_px` at a time, `moves` times one
    60 Hz frame apart, holds it a moment (a picture is read ahead only while the slider is held), lets go,
    and gives the page a second."""
    chain = ActionChains(driver, duration=0)
    chain.move_to_element_with_offset(slider, start_px, 0).click_and_hold()
    for _ in range(moves):
        chain.move_by_offset(step_px, 0).pause(1 / 60)
    chain.pause(0.5).release().perform()
    time.sleep(1)



def hand_drag(driver, slider, seed, hz, hover_seconds=0.0):
    """Drags `slider` along the seeded hand's path of `hand_path`, through DevTools (the browser's own mouse
    input), each move at its time; first the pointer rests on the slider for `hover_seconds`. Returns the
    number of moves."""
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", slider)
    left, y, width = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top + r.height / 2, r.width];", slider)
    start, moves = hand_path(seed, hz, round(width))

    def event(kind, x, buttons):
        return {"type": kind, "x": left + x, "y": y, "buttons": buttons, "clickCount": 0 if kind == "mouseMoved" else 1,
                "button": "left" if buttons or kind == "mouseReleased" else "none"}

    at, timed = hover_seconds, [(0, event("mouseMoved", start, 0)), (hover_seconds, event("mousePressed", start, 1))]
    for wait_ms, x in moves:
        at += wait_ms / 1000
        timed.append((at, event("mouseMoved", x, 1)))
    timed.append((at + HAND_RELEASE_SECONDS, event("mouseReleased", moves[-1][1] if moves else start, 0)))
    send_moves(driver, timed)
    return len(moves)


# Watches a card while it is driven: every value its variable `arguments[1]` takes, in order, and each
# picture painted (the values it is shown at, and a digest of its pixels), read once each display frame.
WATCH_CARD = """
const card = document.querySelector(`[data-module="${arguments[0]}"]`);
const box = card.querySelector(`[data-var-box="${arguments[1]}"]`);
const seen = window.watched = {olds: [], painted: [], on: true, box};
seen.observer = new MutationObserver(records => { for (const r of records) seen.olds.push(r.oldValue); });
seen.observer.observe(box, {attributes: true, attributeFilter: ['data-value'], attributeOldValue: true});
const hex = b => [...new Uint8Array(b)].map(x => x.toString(16).padStart(2, '0')).join('');
let last = null;
const frame = () => {
  const c = card.querySelector('canvas[data-gauge]');
  if (c && !c.hidden && c.width && c.dataset.vars !== last) {
    last = c.dataset.vars;
    const entry = [last, null];
    seen.painted.push(entry);
    crypto.subtle.digest('SHA-256', c.getContext('2d').getImageData(0, 0, c.width, c.height).data)
      .then(d => { entry[1] = hex(d); });
  }
  if (seen.on) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""
# What WATCH_CARD saw: [values taken, in order], [[values painted, digest]]; null until every digest is made.
WATCHED = """
const seen = window.watched;
seen.on = false;
seen.observer.disconnect();
if (seen.painted.some(p => p[1] === null)) return null;
return [seen.olds.length ? [...seen.olds, seen.box.dataset.value] : [seen.box.dataset.value], seen.painted];
"""


def watched(driver):
    return wait_for(lambda: driver.execute_script(WATCHED), "the digests of the pictures painted")


def first_out_of_order(painted, taken):
    """The first painted value that is not one the card took after the one painted before it (a picture
    that steps back, or of a value never taken), or None."""
    at = 0
    for value in painted:
        try:
            at = taken.index(value, at)
        except ValueError:
            return value
    return None


# True once the card holds the picture of every position of each of its sliders: one a pixel of its
# length, and both ends.
ALL_POSITIONS_HELD = """
const card = document.querySelector(arguments[0]);
const sliders = [...card.querySelectorAll('input[type=range][data-var]')];
const positions = sliders.reduce((n, s) => n + Math.round(s.getBoundingClientRect().width) + 1, 0);
return Number(card.querySelector('.view').dataset.positions) === positions;
"""


def ready_values(driver, stem):
    """The card's values ({id: text}) once its ranges are found and every one of its variables has a
    value, else None."""
    if not driver.find_elements(By.CSS_SELECTOR, f'[data-module="{stem}"]:not(.finding) input[type=range]'):
        return None
    values = driver.execute_script(SHOWN_VALUES, stem)
    return dict(values) if values and all(v is not None for _, v in values) else None


def pixels_digest(server, stem, shown):
    """The digest of /api/pixels's pixels at `shown`, the values as a picture's data-vars names them."""
    query = "".join(f"&v{i}={v}" for i, v in json.loads(shown))
    status, body = server.get(f"/api/pixels?module={stem}&gauge=1{query}")
    assert status == 200, (status, body)
    return hashlib.sha256(body[8:]).hexdigest()

def six_digits(value):
    """A number as the page prints it, at most six significant digits."""
    return float("%.6g" % value)


def card_pixels(driver, stem, values, card=None):
    """The card's picture once it shows `values` ({id: text}), every variable of the card named; the
    card is the module's (`stem`'s) only one, or the one the CSS selector `card` picks."""
    shown = "[" + ",".join('[%d,"%s"]' % (i, v) for i, v in values.items()) + "]"
    card = card or f'[data-module="{stem}"]'
    return wait_for(lambda: driver.execute_script(READ_PIXELS, stem, shown, card), f"{card} at {values}")


def same_as_render(test, driver, stem, module, values):
    width, height, rgb = card_pixels(driver, stem, values)
    want = decode_png(render_cli(module, values))
    test.assertEqual((width, height), want[:2])
    test.assertTrue(bytes(rgb) == want[2], f"{stem} at {values}: the page's pixels differ from render's")


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(RADAR, AOA)
        cls.driver = browser()
        cls.driver.get(cls.server.url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()

    def card(self, stem):
        # Once its ranges are found: its worker starts with the page's first request.
        return wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, f'[data-module="{stem}"]:not(.finding)'),
                        stem)[0]

    def shows_render(self, stem, module, values, already_set=False):
        for var_id, value in ({} if already_set else values).items():
            self.driver.execute_script(SET_VALUE, stem, str(var_id), value)
        # The order in which the page keeps its variables: as the server lists them.
        ids = [int(e.get_attribute("data-var")) for e in
               self.card(stem).find_elements(By.CSS_SELECTOR, "input[type=range][data-var]")]
        same_as_render(self, self.driver, stem, module, {i: values[i] for i in ids})

    def test_cards_sliders_plots_and_checks(self):
        labels = {"Brennox_Height": {2: "2 · ground elevation (1/256 m)", 73: "73 · altitude (m)"},
                  "Tessik_Incidence": {61: "61 · needle enable", 349: "349 · angle-of-attack drive (raw)"}}
        shown = {"Brennox_Height": "shift (px)", "Tessik_Incidence": "angle (°)"}
        for stem, names in labels.items():
            card = self.card(stem)
            sliders = {int(e.get_attribute("data-var")): e for e in
                       card.find_elements(By.CSS_SELECTOR, 'input[type="range"][data-var]')}
            # Every variable the records name and nothing else: no variable 0.
            self.assertEqual(set(sliders), set(names), f"{stem}: sliders")
            for var_id, name in names.items():
                label = card.find_element(By.CSS_SELECTOR, f'label[for="{sliders[var_id].get_attribute("id")}"]')
                self.assertEqual(label.text, name)
                box = card.find_element(By.CSS_SELECTOR, f'[data-var-box="{var_id}"]')
                self.assertTrue(card.find_elements(By.CSS_SELECTOR, f'label[for="{box.get_attribute("id")}"]'))
                # Axes with the variable's name on x, the two scales on y, and ticks of six digits at most.
                plot = f'[data-module="{stem}"] [data-plot="{var_id}"] '
                texts = lambda css: self.driver.execute_script(
                    "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", plot + css)
                wait_for(lambda: texts(".dygraph-xlabel"), f"{stem}'s plot")
                self.assertEqual(texts(".dygraph-xlabel"), [name])
                self.assertEqual(texts(".dygraph-ylabel"), ["drive value"])
                self.assertEqual(texts(".dygraph-y2label"), [shown[stem]])
                ticks = texts(".dygraph-axis-label")
                self.assertGreater(len(ticks), 4, f"{stem} {var_id}: ticks {ticks}")
                for tick in ticks:
                    self.assertLessEqual(significant_digits(tick), 6, tick)
            checks = wait_for(lambda: card.find_elements(By.CSS_SELECTOR, "li[data-check]"), f"{stem}'s checks")
            self.assertEqual(len(checks), 12)
            self.assertTrue(all(c.get_attribute("class") == "pass" for c in checks))
        # Side by side where the window is wide enough.
        tops = {self.card(stem).location["y"] for stem in labels}
        self.assertEqual(len(tops), 1, tops)
        # The enable is labelled with what it switches, as the callbacks show it.
        effect = self.card("Tessik_Incidence").find_element(By.CSS_SELECTOR, '[data-effect="61"]')
        wait_for(lambda: effect.get_attribute("textContent"), "what 61 switches")
        self.assertEqual(effect.get_attribute("textContent"), "61 · enables 349 at 50 and above")
        # The radar's slider for 73 spans about 0 to 5000 ft in metres.
        slider = self.card("Brennox_Height").find_element(By.CSS_SELECTOR, 'input[data-var="73"]')
        self.assertAlmostEqual(float(slider.get_attribute("min")), 0, delta=1)
        self.assertAlmostEqual(float(slider.get_attribute("max")), 1524, delta=2)

    def test_pixels_equal_render(self):
        self.shows_render("Brennox_Height", RADAR, {73: "152.4", 2: "0"})
        self.shows_render("Tessik_Incidence", AOA, {349: "14965", 61: "60"})

    def test_two_values_changed_while_a_render_is_in_flight(self):
        # The first change starts a render; both later ones land while it is
        # on its way, and the picture that stays shows both.
        self.shows_render("Tessik_Incidence", AOA, {349: "20000", 61: "60"})
        self.driver.execute_script(SET_VALUES, "Tessik_Incidence", [["349", "9000"], ["349", "11000"], ["61", "55"]])
        self.shows_render("Tessik_Incidence", AOA, {349: "11000", 61: "55"}, already_set=True)

    def test_a_dragged_slider_read_ahead_shows_its_own_values(self):
        # While a slider is dragged the page reads its value from the pointer
        # and asks for that picture before the browser's own input event. The
        # card must end on one value, the slider's within a quarter of a
        # pixel's worth, its box and its picture at exactly that value.
        stem = "Tessik_Incidence"
        card = self.card(stem)
        self.shows_render(stem, AOA, {349: "14965", 61: "60"})
        slider = card.find_element(By.CSS_SELECTOR, 'input[type=range][data-var="349"]')
        # What the browser makes of each move, heard before the page hears it.
        self.driver.execute_script(
            "performance.clearMeasures(); window.browserValues = [];"
            "document.addEventListener('input', e => e.target.dataset.var === '349' &&"
            " window.browserValues.push(Number(e.target.value)), true);")
        chain = ActionChains(self.driver, duration=0)
        chain.move_to_element_with_offset(slider, -slider.size["width"] // 4, 0).click_and_hold()
        for k in range(40):
            chain.move_by_offset(3 if k < 25 else -3, 0).pause(1 / 60)
        chain.release().perform()
        read_ahead = wait_for(lambda: self.driver.execute_script(
            f"return performance.getEntriesByName('pointer:{stem}.1', 'measure').length"), "a frame asked for ahead")
        self.assertGreater(read_ahead, 0)
        values = dict(self.driver.execute_script(SHOWN_VALUES, stem))
        self.assertNotEqual(values[349], "14965")
        low, high = (float(slider.get_attribute(a)) for a in ("min", "max"))
        browser_value = self.driver.execute_script("return window.browserValues.at(-1);")
        self.assertAlmostEqual(browser_value, float(values[349]), delta=(high - low) / slider.size["width"] / 4)
        same_as_render(self, self.driver, stem, AOA, values)

    def test_a_dragged_slider_reads_its_next_step_ahead_and_keeps_its_way(self):
        # While dragged, the picture one more pointer step on is asked for
        # too, and never shown unless the card takes that value; pictures
        # of the way dragged are kept, so that dragging back over it asks
        # for next to nothing.
        stem, var, step_px, moves = "Tessik_Incidence", 349, 3, 15
        card = self.card(stem)
        # Values no other test drags at, so that none of their pictures is kept.
        self.shows_render(stem, AOA, {349: "14965", 61: "65"})
        slider = card.find_element(By.CSS_SELECTOR, f'input[type=range][data-var="{var}"]')
        asked = ("return performance.getEntriesByType('resource').filter(e => e.name.includes('/api/pixels?'))"
                 f".map(e => Number(new URL(e.name).searchParams.get('v{var}')));")

        def drag(start_px, step):
            self.driver.execute_script("performance.clearResourceTimings();")
            drag_slider(self.driver, slider, start_px, step, moves)
            return self.driver.execute_script(asked), dict(self.driver.execute_script(SHOWN_VALUES, stem))

        start = -slider.size["width"] // 4
        there, values = drag(start, step_px)
        end = float(values[var])
        # A card that read every position of the slider while idle needs nothing ahead.
        every_position = self.driver.execute_script(
            "const s = arguments[0]; return Number(s.dataset.positions) === Math.round(s.getBoundingClientRect().width) + 1",
            slider)
        self.assertTrue(every_position or [v for v in there if v > end],
                        f"nothing was read ahead beyond {end}, nor every position held: {there}")
        same_as_render(self, self.driver, stem, AOA, values)
        back, values = drag(start + moves * step_px, -step_px)
        # The positions of the rest of the slider may be read meanwhile: the way is what counts.
        low, high = (float(slider.get_attribute(a)) for a in ("min", "max"))
        way = moves * step_px * (high - low) / slider.size["width"]
        back = [v for v in back if end - way <= v <= end]
        self.assertLess(len(back), moves // 3, f"dragged back over its way, the card asked again for {back}")
        same_as_render(self, self.driver, stem, AOA, values)

    def test_hover_readout_equals_sweep(self):
        for stem, var_id in (("Brennox_Height", 73), ("Tessik_Incidence", 349)):
            self.card(stem)
            plot = wait_for(lambda: self.driver.find_elements(
                By.CSS_SELECTOR, f'[data-module="{stem}"] [data-plot="{var_id}"] canvas'), f"{stem}'s plot")[-1]
            ActionChains(self.driver).move_to_element_with_offset(plot, -plot.size["width"] // 5, 0).perform()
            readout = f'[data-module="{stem}"] [data-readout="{var_id}"]'
            row = int(wait_for(lambda: self.driver.execute_script(
                "const r = document.querySelector(arguments[0]); return r && r.dataset.row", readout), "a read-out"))
            parts = self.driver.execute_script(
                "return [...document.querySelectorAll(arguments[0] + ' [data-series]')].map(e => "
                "[e.dataset.series, e.textContent])", readout)
            # The same sweep as the page's: the others at the page's values.
            others = "".join(f"&v{i}={v}" for i, v in self.driver.execute_script(SHOWN_VALUES, stem) if i != var_id)
            slider = self.driver.find_element(By.CSS_SELECTOR, f'[data-module="{stem}"] input[data-var="{var_id}"]')
            status, body = self.server.get(f"/api/sweep?module={stem}&var={var_id}&from={slider.get_attribute('min')}"
                                           f"&to={slider.get_attribute('max')}&steps=200{others}")
            self.assertEqual(status, 200)
            sweep = json.loads(body)
            self.assertEqual(float(parts[0][1].rsplit(" = ", 1)[1]), six_digits(sweep["values"][row]))
            elements = {e["index"]: e for e in sweep["elements"]}
            self.assertGreater(len(parts), 2, parts)
            for name, text in parts[1:]:
                match = re.fullmatch(r"element (\d+) (?:(x|y) )?(drive|shift|angle)(?: \(.*\))?", name)
                self.assertTrue(match, name)
                element = elements[int(match.group(1))]
                key = match.group(3) if not match.group(2) else match.group(3) + "_" + match.group(2)
                got, want = float(text.rsplit(" ", 1)[1]), six_digits(element[key][row])
                if key == "angle":  # shown unwrapped
                    got, want = got % 360, want % 360
                self.assertAlmostEqual(got, want, delta=abs(want) * 1e-5 + 1e-9, msg=f"{stem} {name} at step {row}")

    def test_typed_values(self):
        stem, box_css = "Brennox_Height", '[data-module="Brennox_Height"] [data-var-box="73"]'
        self.card(stem)
        box = wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, box_css + ":not([disabled])"), "73's box")[0]
        message = self.driver.find_element(By.CSS_SELECTOR, '[data-module="Brennox_Height"] [data-message="73"]')
        slider = self.driver.find_element(By.CSS_SELECTOR, '[data-module="Brennox_Height"] input[data-var="73"]')
        box.clear()
        box.send_keys("100", Keys.ENTER)
        wait_for(lambda: dict(self.driver.execute_script(SHOWN_VALUES, stem)).get(73) == "100", "100 taken")
        for typed, said in (("abc", "is not a number"), ("", "no value"), ("1,5", "use a point"),
                            ("1e400", "beyond the largest number")):
            with self.subTest(typed=typed):
                box.clear()
                box.send_keys(typed, Keys.ENTER)
                self.assertIn(said, message.text)
                self.assertEqual(box.get_attribute("aria-invalid"), "true")
                self.assertEqual(box.get_attribute("value"), typed)  # kept as typed
                self.assertEqual(float(slider.get_attribute("value")), 100)
                box.send_keys(Keys.ESCAPE)
                self.assertEqual(box.get_attribute("value"), "100")
        # Beyond the slider: taken, drawn and marked.
        box.clear()
        box.send_keys("3000", Keys.ENTER)
        self.assertIn("beyond the slider", message.text)
        self.assertIn("beyond", box.get_attribute("class"))
        card_pixels(self.driver, stem, dict(self.driver.execute_script(SHOWN_VALUES, stem)))
        # Arrows step by a hundredth of the range, with Shift by a thousandth.
        self.driver.find_element(By.CSS_SELECTOR, '[data-module="Brennox_Height"] [data-reset="73"]').click()
        start = float(slider.get_attribute("value"))
        slider.send_keys(Keys.ARROW_RIGHT)
        coarse = float(slider.get_attribute("value"))
        slider.send_keys(Keys.SHIFT, Keys.ARROW_LEFT)
        fine = float(slider.get_attribute("value"))
        self.assertAlmostEqual(coarse - start, 10, delta=10)  # to the next multiple of 10
        self.assertAlmostEqual(coarse - fine, 1, places=6)

    def test_every_slider_keeps_its_length(self):
        # Whatever its value and the texts beside it say, long or short:
        # the slider's length is the same, and the box shows what is typed
        # whole.
        table = {("Brennox_Height", 2): ["0", "-390148.7444", "390148.7444", "-1524", "nan", "-inf", "1e-7", "-123456789"],
                 ("Brennox_Height", 73): ["0", "1524", "-0.000123456", "123456789", "inf", "abc"],
                 ("Tessik_Incidence", 349): ["8000", "26400", "-390148.7444", "nan"],
                 ("Tessik_Incidence", 61): ["0", "100", "49.99999", "-1e300"]}
        length = ("const c = document.querySelector(`[data-module=\"${arguments[0]}\"]`);"
                  "const box = c.querySelector(`[data-var-box=\"${arguments[1]}\"]`);"
                  "return [c.querySelector(`input[type=range][data-var=\"${arguments[1]}\"]`).getBoundingClientRect().width,"
                  " box.scrollWidth <= box.clientWidth];")
        for (stem, var), values in table.items():
            self.card(stem)
            wait_for(lambda: ready_values(self.driver, stem), f"{stem}'s values")
            lengths = {}
            for value in values:
                self.driver.execute_script(SET_VALUE, stem, str(var), value)
                lengths[value], whole = self.driver.execute_script(length, stem, str(var))
                self.assertTrue(whole, f"{stem} {var}: the box cuts {value} off")
            self.assertEqual(len(set(lengths.values())), 1, f"{stem} {var}: {lengths}")
            self.driver.find_element(By.CSS_SELECTOR, f'[data-module="{stem}"] [data-reset="{var}"]').click()

    def test_beyond_the_slider_names_its_true_ends(self):
        stem = "Brennox_Height"
        self.card(stem)
        wait_for(lambda: ready_values(self.driver, stem), f"{stem}'s values")
        message = self.driver.find_element(By.CSS_SELECTOR, f'[data-module="{stem}"] [data-message="2"]')
        for typed in ("390148.75", "-390148.75"):
            self.driver.execute_script(SET_VALUE, stem, "2", typed)
            ends = re.fullmatch(r"beyond the slider \((\S+) to (\S+)\)", message.text)
            self.assertTrue(ends, message.text)
            self.assertFalse(float(ends.group(1)) <= float(typed) <= float(ends.group(2)), message.text)
        self.driver.find_element(By.CSS_SELECTOR, f'[data-module="{stem}"] [data-reset="2"]').click()

    def test_values_are_the_pages(self):
        stem = "Tessik_Incidence"
        self.card(stem)
        wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, f'[data-module="{stem}"] [data-var-box="349"]'
                                                                    ':not([disabled])'), "349's box")
        self.driver.execute_script(SET_VALUE, stem, "349", "12345")
        wait_for(lambda: "Tessik_Incidence.1.349=12345" in self.driver.current_url, "the value in the address")
        # Another client drawing other values changes nothing on this page,
        # and a page opened at this one's address shows its values.
        self.assertEqual(self.server.get("/api/render?module=Tessik_Incidence&v349=20000&v61=0")[0], 200)
        other = browser(400, 900)
        try:
            # Headless Chromium keeps its window 500 px wide at the least: the page is given 400.
            other.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                  {"width": 400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
            # A page of its own opens live: the enable on, the needle's drive on the scale.
            other.get(self.server.url + "?fresh")
            opened = lambda: dict(other.execute_script(SHOWN_VALUES, stem) or [])
            wait_for(lambda: None not in opened().values() and len(opened()) == 2, "a fresh card's values")
            # In a 400 px window the page fits without scrolling sideways.
            self.assertTrue(other.execute_script("return document.querySelector('meta[name=viewport]') !== null && "
                                                 "document.documentElement.scrollWidth <= window.innerWidth"))
            label = other.find_element(By.CSS_SELECTOR, 'label[for="replay-speed"]').rect
            menu = other.find_element(By.ID, "replay-speed").rect
            self.assertLess(abs((label["y"] + label["height"] / 2) - (menu["y"] + menu["height"] / 2)), menu["height"] / 2,
                            "the speed label beside its menu")
            self.assertGreaterEqual(float(opened()[61]), 50)
            self.assertTrue(8000 <= float(opened()[349]) <= 26400, opened())
            # The radar opens with the ground at 0 and its height mid-range: the bar is
            # drawn as render draws it there, neither empty nor full.
            radar = lambda: dict(other.execute_script(SHOWN_VALUES, "Brennox_Height") or [])
            wait_for(lambda: None not in radar().values() and len(radar()) == 2, "the radar's values")
            self.assertEqual(float(radar()[2]), 0, radar())
            same_as_render(self, other, "Brennox_Height", RADAR, radar())
            shown = bytes(card_pixels(other, "Brennox_Height", radar())[2])
            slider = other.find_element(By.CSS_SELECTOR, '[data-module="Brennox_Height"] input[data-var="73"]')
            for end in (slider.get_attribute("min"), slider.get_attribute("max")):
                self.assertNotEqual(shown, decode_png(render_cli(RADAR, {73: end, 2: "0"}))[2], f"the bar as at 73={end}")
            other.get(self.driver.current_url)
            wait_for(lambda: opened().get(349) == "12345", "349 from the address")
            self.assertEqual(other.execute_script(SHOWN_VALUES, stem), self.driver.execute_script(SHOWN_VALUES, stem))
        finally:
            other.quit()


    def test_an_address_edited_by_hand(self):
        # Values typed into the open tab's address are the page's at once;
        # a variable the address leaves out goes back to where it opened.
        stem = "Brennox_Height"
        self.card(stem)
        wait_for(lambda: all(v is not None for _, v in self.driver.execute_script(SHOWN_VALUES, stem) or [None]),
                 "the radar's values")
        self.driver.execute_script(SET_VALUE, stem, "2", "512")
        self.driver.execute_script("location.hash = arguments[0]", f"{stem}.1.73=304.8")
        same_as_render(self, self.driver, stem, RADAR, {2: "0", 73: "304.8"})
        wait_for(lambda: f"{stem}.1.73=304.8" in self.driver.current_url and f"{stem}.1.2=0" in self.driver.current_url,
                 "the address as the page shows it")

    def load_flight(self, name, text, encoding="utf-8"):
        """Chooses a flight file on the page; returns what the page says of it."""
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, name)
            with open(path, "w", encoding=encoding) as f:
                f.write(text)
            said = self.driver.find_element(By.ID, "replay-message")
            before = said.text
            self.driver.find_element(By.ID, "flight-file").send_keys(path)
            return wait_for(lambda: said.text != before and said.text, f"a word on {name}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def scrub(self, t):
        self.driver.execute_script(
            "const s = document.getElementById('replay-time'); s.value = arguments[0];"
            "s.dispatchEvent(new Event('input'));", t)

    def test_replay(self):
        for stem in ("Brennox_Height", "Tessik_Incidence"):
            self.card(stem)
            wait_for(lambda: len(self.driver.execute_script(SHOWN_VALUES, stem) or []) == 2 and all(
                v is not None for _, v in self.driver.execute_script(SHOWN_VALUES, stem)), f"{stem}'s ranges")
        rows = [("0", "0", "0", "8000", "0"), ("0.5", "30.5", "0", "11000", "60"), ("1", "152.4", "0", "14965", "60"),
                ("1", "304.8", "512", "16000", "60"), ("1.5", "609.6", "256", "20000", "45")]
        header = ("t", "2", "73", "61", "349")
        text = ",".join(header) + "\n" + "".join(",".join((r[0], r[2], r[1], r[4], r[3])) + "\n" for r in rows)
        self.assertIn("5 rows", self.load_flight("flight.csv", text))
        # At a scrubbed time each card shows the last row at or before it, as render draws it.
        for t, row in ((1.2, 3), (1.5, 4), (0.7, 1)):
            self.scrub(t)
            r = rows[row]
            same_as_render(self, self.driver, "Brennox_Height", RADAR, {2: r[2], 73: r[1]})
            same_as_render(self, self.driver, "Tessik_Incidence", AOA, {61: r[4], 349: r[3]})
        # Played, it runs to its end and stops there.
        self.driver.find_element(By.ID, "replay-play").click()
        wait_for(lambda: self.driver.find_element(By.ID, "replay-play").text == "Play", "the end of the flight", 5)
        same_as_render(self, self.driver, "Tessik_Incidence", AOA, {61: "45", 349: "20000"})
        frames = self.driver.execute_script("return performance.getEntriesByName('replay:Tessik_Incidence.1').length")
        self.assertGreater(frames, 0)

    def test_sample_flight(self):
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "flight",
                              "sample_flight.csv")
        with open(sample) as f:
            text = f.read()
        lines = [line.split(",") for line in text.strip().splitlines()]
        header, rows = [c.strip() for c in lines[0]], [[c.strip() for c in r] for r in lines[1:]]
        self.card("Brennox_Height")
        self.card("Tessik_Incidence")
        self.assertIn(f"{len(rows)} rows", self.load_flight("sample_flight.csv", text))
        # Every row lies within the ranges found, so no value is beyond its slider.
        listed = lambda: json.loads(self.server.get("/api/gauges")[1])["gauges"]
        wait_for(lambda: all(v["range"] == "found" for g in listed() for v in g["variables"]), "the ranges found")
        found = {v["id"]: (v["min"], v["max"]) for g in listed() for v in g["variables"]}
        for var_id in (73, 2, 349, 61):
            column = [float(r[header.index(str(var_id))]) for r in rows]
            self.assertLessEqual(found[var_id][0], min(column), var_id)
            self.assertGreaterEqual(found[var_id][1], max(column), var_id)
        as_page = lambda cell: str(int(float(cell))) if float(cell).is_integer() else repr(float(cell))
        for at in (12.34, 150.0):
            self.scrub(at)
            self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR, "input.beyond"), f"at {at} s")
            # The last row at or before that time (time never goes back).
            row = dict(zip(header, [r for r in rows if float(r[header.index("t")]) <= at][-1]))
            same_as_render(self, self.driver, "Brennox_Height", RADAR, {2: as_page(row["2"]), 73: as_page(row["73"])})
            same_as_render(self, self.driver, "Tessik_Incidence", AOA,
                           {61: as_page(row["61"]), 349: as_page(row["349"])})

    def test_unix_times_and_a_byte_order_mark(self):
        # Stamps in seconds since 1970, ten a second, in a file an editor
        # began with a UTF-8 byte-order mark: at each row's own time the page
        # shows that row, from the first.
        self.card("Brennox_Height")
        times = [f"{1700000000 + k // 10}.{k % 10}" for k in range(20)]
        text = "t,73,2\n" + "".join(f"{t},{30 * k},0\n" for k, t in enumerate(times))
        self.assertIn("20 rows", self.load_flight("unix.csv", text, encoding="utf-8-sig"))
        clock = self.driver.find_element(By.ID, "replay-clock")
        for k, t in enumerate(times):
            self.scrub(t)
            self.assertEqual(clock.get_attribute("data-row"), str(k), f"at t={t}")

    def test_the_replay_clock_reads_to_a_hundredth(self):
        self.card("Brennox_Height")
        self.assertIn("3 rows", self.load_flight("clock.csv", "t,73\n0,1\n1.23456,2\n2.5,3\n"))
        clock = self.driver.find_element(By.ID, "replay-clock")
        for t, shown in (("1.23456", "1.23 s"), ("2.5", "2.50 s"), ("0", "0.00 s")):
            self.scrub(t)
            self.assertEqual(clock.text, shown)

    def test_replay_keeps_the_flights_own_time(self):
        # Played at 1x, the flight's clock moves as the wall clock does.
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "flight",
                              "sample_flight.csv")
        with open(sample) as f:
            self.assertIn("rows", self.load_flight("played_at_1x.csv", f.read()))
        Select(self.driver.find_element(By.ID, "replay-speed")).select_by_value("1")
        play = self.driver.find_element(By.ID, "replay-play")
        read = lambda: self.driver.execute_script(
            "return [Number(document.getElementById('replay-time').value), performance.now() / 1000];")
        play.click()
        try:
            (start, started) = read()
            time.sleep(2)
            (now, ended) = read()
        finally:
            if play.text == "Pause":
                play.click()
        self.assertGreaterEqual(ended - started, 2)
        self.assertAlmostEqual(now - start, ended - started, delta=0.5)

    def test_malformed_flights_change_nothing(self):
        self.card("Brennox_Height")
        self.assertIn("2 rows", self.load_flight("good.csv", "t,73\n0,100\n2,200\n"))
        self.scrub(1)
        state = lambda: (self.driver.execute_script("return document.getElementById('replay-time').max"),
                         self.driver.find_element(By.ID, "replay-clock").get_attribute("data-row"),
                         self.driver.execute_script(SHOWN_VALUES, "Brennox_Height"))
        kept = state()
        cases = [
            ("empty.csv", "", "the file is empty"),
            ("no_t.csv", "73,2\n1,2\n", "line 1: the header has no time column t"),
            ("text.csv", "t,73\n0,1\n0.1,abc\n", 'line 3: column 73 holds "abc", not a number'),
            ("exponent.csv", "t,73\n0,1e\n", 'line 2: column 73 holds "1e", not a number'),
            ("signed_exponent.csv", "t,73\n0,2e+\n", 'line 2: column 73 holds "2e+", not a number'),
            ("hexadecimal.csv", "t,73\n0x10,1\n", 'line 2: column t holds "0x10", not a number'),
            ("backwards.csv", "t,73\n0,1\n1,2\n0.5,3\n", "line 4: time goes backwards, from t=1 to t=0.5"),
            ("huge.csv", "t,73\n" + "0,1\n" * 10 ** 6, "more than 100000 rows"),
            ("header_only.csv", "t,73\n", "no rows after the header"),
            ("ragged.csv", "t,73\n0,1,2\n", "line 2: 3 cells where the header has 2"),
            ("nan_time.csv", "t,73\n0,nan\nnan,1\n", 'line 3: column t holds "nan", not a finite time'),
            ("blank_line.csv", "t,73\n0,1\n\n1,2\n", "line 3: 1 cells where the header has 2"),
        ]
        for name, text, message in cases:
            with self.subTest(name=name):
                self.assertEqual(self.load_flight(name, text), f"{name}: {message}")
                self.assertIn("refused", self.driver.find_element(By.ID, "replay-message").get_attribute("class"))
                self.assertEqual(state(), kept)
                # The flight that still plays is named; the chooser holds no refused file.
                self.assertEqual(self.driver.find_element(By.ID, "replay-flight").text, "good.csv")
                self.assertEqual(self.driver.find_element(By.ID, "flight-file").get_attribute("value"), "")

    def test_a_flight_that_cards_do_not_read_says_so(self):
        self.card("Brennox_Height")
        self.card("Tessik_Incidence")
        cases = [
            ("nobody.csv", "t,5\n0,1\n", "nobody.csv: 1 row, 0 s of 5; no card reads any of them: nothing moves"),
            ("partly.csv", "t,73,5\n0,100,1\n1,200,2\n", "partly.csv: 2 rows, 1 s of 73, 5; no card reads 5"),
        ]
        for name, text, message in cases:
            with self.subTest(name=name):
                self.assertEqual(self.load_flight(name, text), message)
                self.assertEqual(self.driver.find_element(By.ID, "replay-message").get_attribute("class"), "unread")

    def test_a_flight_widens_a_slider(self):
        stem = "Brennox_Height"
        slider = self.card(stem).find_element(By.CSS_SELECTOR, 'input[data-var="73"]')
        effect = self.card(stem).find_element(By.CSS_SELECTOR, '[data-effect="73"]')
        wait_for(lambda: slider.get_attribute("disabled") is None and
                 "range not found" not in effect.get_attribute("textContent"), "73's range found")
        found = float(slider.get_attribute("max"))
        self.assertIn("2 rows", self.load_flight("high.csv", "t,73\n0,100\n1,3000\n"))
        self.assertGreaterEqual(float(slider.get_attribute("max")), 3000)
        self.assertEqual(float(slider.get_attribute("min")), 0)
        self.scrub(1)
        same_as_render(self, self.driver, stem, RADAR, dict(self.driver.execute_script(SHOWN_VALUES, stem)))
        box = self.card(stem).find_element(By.CSS_SELECTOR, '[data-var-box="73"]')
        self.assertEqual(box.get_attribute("data-value"), "3000")
        self.assertNotIn("beyond", box.get_attribute("class"))
        # Its plot is swept again over the wider range.
        ticks = lambda: self.driver.execute_script(
            "return [...document.querySelectorAll(`[data-module='Brennox_Height'] [data-plot='73'] "
            ".dygraph-axis-label-x`)].map(e => Number(e.textContent))")
        wait_for(lambda: max(ticks() or [0]) > found, "the plot over the flight's values")
        # The next flight, without 73, leaves the slider as it was found.
        self.assertIn("1 row", self.load_flight("ground.csv", "t,2\n0,0\n"))
        self.assertEqual(float(slider.get_attribute("max")), found)

    def test_legends_sweeps_plain_units_and_the_icon(self):
        stem = "Brennox_Height"
        card = f'[data-module="{stem}"]'
        self.card(stem)
        # Each plot names its lines, drive value and what is shown apart, each in its own colour and stroke.
        legend = lambda: self.driver.execute_script(
            f"return [...document.querySelectorAll(`{card} [data-legend='73'] [data-series]`)].map(e => [e.textContent, "
            "getComputedStyle(e.firstChild).borderTopColor, getComputedStyle(e.firstChild).borderTopStyle])")
        items = wait_for(legend, "73's legend")
        self.assertEqual([text for text, _, _ in items], ["element 1 y drive (left)", "element 1 y shift (px) (right)"])
        self.assertEqual(len({colour for _, colour, _ in items}), 2, items)
        self.assertEqual([style for _, _, style in items], ["solid", "dashed"])
        # A variable's sweep is no Play, and puts the value back where it was.
        self.driver.execute_script(SET_VALUE, stem, "73", "152.4")
        sweep = self.driver.find_element(By.CSS_SELECTOR, f'{card} [data-sweep="73"]')
        self.assertEqual(sweep.text, "Sweep")
        self.assertNotEqual(sweep.text, self.driver.find_element(By.ID, "replay-play").text)
        shown = lambda: dict(self.driver.execute_script(SHOWN_VALUES, stem))[73]
        sweep.click()
        wait_for(lambda: shown() != "152.4", "the sweep under way", 5)
        wait_for(lambda: sweep.text == "Sweep", "the sweep's end", 30)
        self.assertEqual(shown(), "152.4")
        # A value in an awkward unit also in a plain one.
        self.driver.execute_script(SET_VALUE, stem, "2", "10240")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, f'{card} [data-plain="2"]').text, "= 40 m")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, f'{card} [data-plain="73"]').text, "")
        # The page's icon is served.
        self.assertEqual(self.driver.execute_script(
            "return fetch(document.querySelector('link[rel=icon]').href).then(r => r.status)"), 200)


class SeveralGauges(unittest.TestCase):
    """A module of three gauges beside one of one: a card per gauge, each its own."""

    NAMES = ["Panel Bar", "Panel Needle", "panel bar"]
    # Each gauge's variables, at values that tell its picture from its opening one.
    VALUES = [{2: "0", 73: "100"}, {61: "60", 349: "50"}, {61: "60", 74: "120"}]

    def test_a_card_per_gauge_each_drawn_as_render_draws_it(self):
        with Server(PANEL, RADAR) as server:
            self.assertEqual(server.count, 4)
            status, body = server.get("/api/gauges")
            self.assertEqual(status, 200)
            listed = [(g["stem"], g["gauge"], g["name"]) for g in json.loads(body)["gauges"]]
            self.assertEqual(listed, [("Test_Panel", n + 1, name) for n, name in enumerate(self.NAMES)] +
                             [("Brennox_Height", 1, "Brennox Radio Altimeter")])
            # Drawing a module of several needs its gauge; the refusal names each.
            for path in ("/api/render?module=Test_Panel&v73=1", "/api/sweep?module=Test_Panel&var=73&from=0&to=1&steps=2"):
                status, body = server.get(path)
                self.assertEqual(status, 400, path)
                for n, name in enumerate(self.NAMES):
                    self.assertIn(f'{n + 1} "{name}"', body.decode())
            self.assertEqual(server.get("/api/render?module=Test_Panel&gauge=4")[0], 404)
            self.assertEqual(server.get("/api/render?module=Brennox_Height&gauge=1&v73=30")[0], 200)
            for n, values in enumerate(self.VALUES):
                query = "".join(f"&v{i}={v}" for i, v in values.items())
                status, png = server.get(f"/api/render?module=Test_Panel&gauge={n + 1}{query}")
                self.assertEqual(status, 200)
                self.assertEqual(png, render_cli(PANEL, values, n + 1), f"gauge {n + 1}")
                status, body = server.get(f"/api/validate?module=Test_Panel&gauge={n + 1}")
                self.assertEqual({c["gauge"] for c in json.loads(body)["checks"]}, {None, n + 1})

            driver = browser()
            try:
                driver.get(server.url)
                for n, name in enumerate(self.NAMES):
                    card_css = f'[data-module="Test_Panel"][data-position="{n + 1}"]'
                    card = wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, card_css), card_css)[0]
                    wait_for(lambda: card.find_element(By.CSS_SELECTOR, "h2").text == name, f"{name}'s title")
                    # Two of the three share a name but for its case: each says which gauge it is.
                    self.assertIn(f"Test_Panel, gauge {n + 1} of 3", card.find_element(By.CSS_SELECTOR, ".head").text)
                    self.assertTrue(card.find_element(By.CSS_SELECTOR, ".path").text.endswith("Test_Panel.gau"))
                    sliders = lambda: {int(e.get_attribute("data-var")) for e in
                                       card.find_elements(By.CSS_SELECTOR, "input[type=range][data-var]")}
                    wait_for(lambda: sliders() == set(self.VALUES[n]), f"{name}'s sliders")
                    checks = wait_for(lambda: card.find_elements(By.CSS_SELECTOR, "li[data-check]"), f"{name}'s checks")
                    self.assertTrue(all(c.get_attribute("class") == "pass" for c in checks))
                    for var_id, value in self.VALUES[n].items():
                        driver.execute_script(
                            "const box = document.querySelector(arguments[0] + ` [data-var-box='${arguments[1]}']`);"
                            "box.value = arguments[2]; box.dispatchEvent(new Event('change'));", card_css, var_id, value)
                    width, height, rgb = card_pixels(driver, "Test_Panel", self.VALUES[n], card_css)
                    want = decode_png(render_cli(PANEL, self.VALUES[n], n + 1))
                    self.assertEqual((width, height), want[:2])
                    self.assertTrue(bytes(rgb) == want[2], f"{name}: the card's pixels differ from render's")
                self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, '[data-module="Brennox_Height"]')), 1)
            finally:
                driver.quit()

    def test_a_stem_that_reads_as_another_stem_and_a_gauge(self):
        # `Test_Panel/1` the file and `Test_Panel` gauge 1 are two cards, each
        # with its own title and its own values in the address.
        with tempfile.TemporaryDirectory() as temp:
            modules = [os.path.join(temp, "Test_Panel.gau"), os.path.join(temp, "Test_Panel", "1.gau"),
                       os.path.join(temp, "other", "1.gau")]
            for module, source in zip(modules, (PANEL, RADAR, AOA)):
                os.makedirs(os.path.dirname(module), exist_ok=True)
                shutil.copyfile(source, module)
            want = [("Test_Panel", n + 1, name) for n, name in enumerate(self.NAMES)] + [
                ("Test_Panel/1", 1, "Brennox Radio Altimeter"), ("other/1", 1, "Tessik AOA Gauge")]
            with Server(*modules) as server:
                self.assertEqual(server.count, 5)
                status, body = server.get("/api/gauges")
                self.assertEqual([(g["stem"], g["gauge"], g["name"]) for g in json.loads(body)["gauges"]], want)
                driver = browser()
                try:
                    driver.get(server.url + "#Test_Panel.1.73=100&Test_Panel%2F1.1.73=300")
                    cards = lambda: [(c.get_attribute("data-module"), int(c.get_attribute("data-position")),
                                      c.find_element(By.CSS_SELECTOR, "h2").text)
                                     for c in driver.find_elements(By.CSS_SELECTOR, "section.card")]
                    wait_for(lambda: cards() == want, "a card per gauge, each with its title")
                    value = ("const b = document.querySelector(`[data-module='${arguments[0]}'][data-position='1'] "
                             "[data-var-box='73']`); return b && b.dataset.value;")
                    wait_for(lambda: driver.execute_script(value, "Test_Panel") == "100", "the panel's own 73")
                    wait_for(lambda: driver.execute_script(value, "Test_Panel/1") == "300", "the radar's own 73")
                finally:
                    driver.quit()

    def test_copies_of_one_module_are_told_apart_by_their_titles(self):
        with tempfile.TemporaryDirectory() as folder:
            copies = []
            for name in ("a", "b"):
                os.mkdir(os.path.join(folder, name))
                copies.append(shutil.copy(RADAR, os.path.join(folder, name)))
            with Server(*copies) as server:
                driver = browser()
                try:
                    driver.get(server.url)
                    heads = lambda: [h.text for h in driver.find_elements(By.CSS_SELECTOR, ".card .head")]
                    wait_for(lambda: len(heads()) == 2 and all("Brennox Radio Altimeter" in h for h in heads()), "both cards")
                    self.assertEqual(len(set(heads())), 2, heads())
                finally:
                    driver.quit()


class FaultsPerGauge(unittest.TestCase):
    """In a module of three gauges whose second hangs above one value, the
    other two keep their pictures and show no fault."""

    MODULE = os.path.join(TEST_MODULES, "Test_Panel_hang_needle.gau")
    STEM = "Test_Panel_hang_needle"
    HANG = "did not return from"

    def picture(self, server, gauge, values):
        query = "".join(f"&v{i}={v}" for i, v in values.items())
        return server.get(f"/api/render?module={self.STEM}&gauge={gauge}{query}")

    def test_a_gauge_that_hangs_marks_its_own_card_alone(self):
        sound = {1: {2: "0", 73: "100"}, 3: {61: "60", 74: "120"}}
        with Server(self.MODULE, timeout=HANG_SECONDS) as server:
            cards = lambda: json.loads(server.get("/api/gauges")[1])["gauges"]
            # Gauge 1's first picture waits for its own range search alone,
            # not for gauge 2's, which runs into the hang.
            start = time.monotonic()
            status, png = self.picture(server, 1, sound[1])
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - start, HANG_SECONDS, "gauge 1's picture waited for gauge 2's search")
            self.assertEqual(png, render_cli(self.MODULE, sound[1], 1))
            # Gauge 2's search hangs: its reason is on its card alone, and stays beside its sliders.
            self.assertEqual(server.get(f"/api/info?module={self.STEM}&gauge=2")[0], 200)
            found = cards()
            self.assertIn(self.HANG, found[1]["error"])
            self.assertIn(self.HANG, found[1]["ranges_error"])
            self.assertEqual([found[0]["error"], found[2]["error"]], ["", ""])
            self.assertEqual(self.picture(server, 2, {61: "60", 349: "80"})[0], 502)
            # The sound gauges draw as render draws them; their success leaves gauge 2's reason.
            for gauge, values in sound.items():
                status, png = self.picture(server, gauge, values)
                self.assertEqual(status, 200)
                self.assertEqual(png, render_cli(self.MODULE, values, gauge), f"gauge {gauge}")
            found = cards()
            self.assertIn(self.HANG, found[1]["error"])
            self.assertEqual([found[0]["error"], found[2]["error"]], ["", ""])
            # A value gauge 2 draws at clears its own reason; what its search met stays.
            self.assertEqual(self.picture(server, 2, {61: "60", 349: "10"})[0], 200)
            found = cards()
            self.assertEqual(found[1]["error"], "")
            self.assertIn(self.HANG, found[1]["ranges_error"])
            self.assertEqual({v["range"] for v in found[1]["variables"]}, {"not found"})
            driver = browser()
            try:
                driver.get(server.url)
                effect = lambda: driver.execute_script(
                    f"const e = document.querySelector('[data-module=\"{self.STEM}\"][data-position=\"2\"]"
                    " [data-effect=\"349\"]'); return e && e.textContent;")
                text = wait_for(lambda: "range not found" in (effect() or "") and effect(), "gauge 2's slider")
                self.assertIn(self.HANG, text, "the slider does not say why its range was not found")
                for gauge in sound:
                    card = f'[data-module="{self.STEM}"][data-position="{gauge}"]'
                    wait_for(lambda: driver.execute_script(
                        f"const i = document.querySelector('{card} canvas[data-gauge]'); return i && i.width > 0;"),
                        f"gauge {gauge} drawn")
                    self.assertEqual(driver.find_element(By.CSS_SELECTOR, f"{card} [data-error]").text, "")
            finally:
                driver.quit()


    def test_a_copy_has_the_search_kept_for_its_bytes_under_its_own_name(self):
        folder = tempfile.mkdtemp()
        try:
            copies = []
            for name in ("a", "b"):
                os.mkdir(os.path.join(folder, name))
                copies.append(shutil.copy(self.MODULE, os.path.join(folder, name)))
            with Server(*copies, timeout=HANG_SECONDS) as server:
                took = []
                for name in ("a", "b"):
                    start = time.monotonic()
                    self.assertEqual(server.get(f"/api/info?module={name}%2F{self.STEM}&gauge=2")[0], 200)
                    took.append(time.monotonic() - start)
                self.assertGreaterEqual(took[0], HANG_SECONDS, "the first copy's search did not run into the hang")
                self.assertLess(took[1], HANG_SECONDS, "the second copy searched again")
                for path, card in zip(copies, [g for g in json.loads(server.get("/api/gauges")[1])["gauges"]
                                               if g["gauge"] == 2]):
                    self.assertEqual(card["path"], path)
                    for reason in (card["error"], card["ranges_error"]):
                        self.assertTrue(reason.startswith(path + ": ") and self.HANG in reason, reason)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class Followed:
    """The worker processes of one server, each followed by a pidfd (a
    handle to that one process), never by its id: count the alive ones."""

    def __init__(self):
        self.tag = f"GAUGEHOST_WORKERS_TEST={os.getpid()}.{time.time_ns()}"
        key, value = self.tag.split("=")
        self.env = dict(os.environ, **{key: value})
        self.handles = []  # pidfds, alive or ended
        self.by_pid = {}  # pid: the pidfd of the alive process of that id
        self.most = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._watch, daemon=True)

    @staticmethod
    def _ended(fd):
        return bool(select.select([fd], [], [], 0)[0])  # readable once the process has ended

    def _look(self):
        for pid in tagged_processes(self.tag.encode()):
            fd = self.by_pid.get(pid)
            if fd is not None and not self._ended(fd):
                continue
            try:
                fd = os.pidfd_open(pid)
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    is_worker = b"\0worker\0" in f.read()
            except OSError:  # gone already
                continue
            if not is_worker:
                os.close(fd)
                continue
            self.by_pid[pid] = fd
            self.handles.append(fd)
        self.most = max(self.most, self.alive())

    def _watch(self):
        while not self.stopping:
            self._look()
            time.sleep(0.005)

    def alive(self):
        return sum(1 for fd in self.handles if not self._ended(fd))

    def alive_pids(self):
        return [pid for pid, fd in self.by_pid.items() if not self._ended(fd)]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join()
        for fd in self.handles:
            os.close(fd)


class WorkersOnDemand(unittest.TestCase):
    """serve starts a module's worker when a request needs it, keeps at most
    --workers alive and ends those unused for --idle."""

    BOUND, IDLE_SECONDS, FOLDERS = 2, 2, 3
    VALUES = {"Brennox_Height": {73: "100", 2: "0"}, "Tessik_Incidence": {349: "14965", 61: "60"}}

    def test_more_modules_than_workers(self):
        folder = tempfile.mkdtemp()
        try:
            modules = {}
            for n in range(1, self.FOLDERS + 1):
                os.mkdir(os.path.join(folder, f"p{n}"))
                for name, source in (("Brennox_Height", RADAR), ("Tessik_Incidence", AOA)):
                    modules[f"p{n}/{name}"] = shutil.copy(source, os.path.join(folder, f"p{n}"))
            want = {name: render_cli(source, self.VALUES[name])
                    for name, source in (("Brennox_Height", RADAR), ("Tessik_Incidence", AOA))}
            options = ["--workers", str(self.BOUND), "--idle", str(self.IDLE_SECONDS)]
            with Followed() as workers, Server(*modules.values(), options=options, env=workers.env) as server:
                time.sleep(1)
                self.assertEqual(workers.alive(), 0, "workers started before any request")

                def render(stem):
                    values = self.VALUES[stem.split("/")[1]]
                    query = "".join(f"&v{i}={v}" for i, v in values.items())
                    return server.get(f"/api/render?module={stem.replace('/', '%2F')}{query}")

                answers = {}
                for _ in range(2):  # one by one, then all at once
                    for stem in modules:
                        answers[stem] = render(stem)
                    threads = [threading.Thread(target=lambda s=stem: answers.__setitem__(s, render(s)))
                               for stem in modules]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join(60)
                for stem, (status, png) in answers.items():
                    self.assertEqual(status, 200, stem)
                    self.assertEqual(png, want[stem.split("/")[1]], stem)
                self.assertLessEqual(workers.most, self.BOUND, "workers alive at once passed the bound")
                # Requests at once for more modules than the bound met it, so
                # that the bound was put to the test.
                self.assertGreaterEqual(workers.most, self.BOUND, "workers alive at once never reached the bound")
                wait_for(lambda: workers.alive() == 0, "the idle workers to end", self.IDLE_SECONDS + WAIT_SECONDS)
                status, png = render("p1/Brennox_Height")
                self.assertEqual((status, png), (200, want["Brennox_Height"]), "used again")
                wait_for(lambda: workers.alive() == 1, "its worker seen")
                self.assertLessEqual(workers.most, self.BOUND)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_five_hundred_modules(self):
        folder = tempfile.mkdtemp()
        try:
            modules = []
            for n in range(1, 251):
                os.mkdir(os.path.join(folder, f"p{n}"))
                modules += [shutil.copy(source, os.path.join(folder, f"p{n}")) for source in (RADAR, AOA)]
            with Server(*modules) as server:
                self.assertEqual(server.count, 500)
                status, body = server.get("/api/gauges")
                self.assertEqual(status, 200)
                stems = [g["stem"] for g in json.loads(body)["gauges"]]
                self.assertEqual(len(set(stems)), 500)
                for stem in ("p1/Brennox_Height", "p250/Tessik_Incidence"):
                    self.assertEqual(server.get(f"/api/render?module={stem.replace('/', '%2F')}")[0], 200, stem)
        finally:
            shutil.rmtree(folder, ignore_errors=True)



class Limits(unittest.TestCase):
    """Where serve meets one of its limits, the request that meets it is
    refused (503) with its reason in one line, and the others go on."""

    # A hanging module's first render holds its worker twice this (its
    # ranges' search, then the picture): long beside the start of the
    # workers and requests that come between the first hang and the refusal.
    TIMEOUT_SECONDS = 8
    HANGS = {"Test_Break_hang_callback": "&v73=10", "Test_Break_hang_above": "&v73=80"}
    # More modules than serve runs the requests of at once.
    MANY = 140

    @staticmethod
    def in_background(get, path):
        answer = []
        thread = threading.Thread(target=lambda: answer.append(get(path)), daemon=True)
        thread.start()
        return thread, answer

    def test_every_worker_busy(self):
        hangs = [os.path.join(TEST_MODULES, stem + ".gau") for stem in self.HANGS]
        with Followed() as workers, Server(*hangs, RADAR, AOA, timeout=self.TIMEOUT_SECONDS,
                                           options=["--workers", "2"], env=workers.env) as server:
            pictures = {}
            for stem in ("Brennox_Height", "Tessik_Incidence"):
                status, pictures[stem] = server.get("/api/render?module=" + stem)
                self.assertEqual(status, 200, stem)
            wait_for(lambda: workers.alive() == 2, "both workers seen")
            idle = [fd for fd in workers.handles if not workers._ended(fd)]
            hang_paths = [f"/api/render?module={stem}{values}" for stem, values in self.HANGS.items()]
            hanging = [self.in_background(server.get, hang_paths[0])]
            # The first hang ends the worker unused longest, the radar's; the
            # angle of attack keeps its own and is answered meanwhile.
            self.assertEqual(server.get("/api/render?module=Tessik_Incidence"), (200, pictures["Tessik_Incidence"]))
            self.assertTrue(hanging[0][0].is_alive(), "the first hang was over before the other module's answer")
            hanging.append(self.in_background(server.get, hang_paths[1]))
            # Both workers are the hangs' now: the idle ones have ended.
            wait_for(lambda: all(workers._ended(fd) for fd in idle) and workers.alive() == 2, "both hangs' workers")
            refused, answer = self.in_background(server.get, "/api/render?module=Brennox_Height")
            self.assertEqual(server.get("/api/gauges")[0], 200, "the list while every worker is busy")
            refused.join(WAIT_SECONDS)
            self.assertEqual(answer, [(503, b"Brennox_Height: all 2 workers gaugehost keeps alive are busy; "
                                            b"ask again in a moment\n")])
            self.assertTrue(hanging[1][0].is_alive(), "the refusal came after a worker was let go")
            for thread, answer in hanging:
                thread.join(WAIT_SECONDS + 2 * self.TIMEOUT_SECONDS)
                self.assertEqual(answer[0][0], 502, answer)
                self.assertIn(b"did not return from", answer[0][1])
            for stem, png in pictures.items():
                self.assertEqual(server.get("/api/render?module=" + stem), (200, png), stem + " afterwards")
            self.assertLessEqual(workers.most, 2, "workers alive at once")

    def test_more_modules_at_once_than_serve_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            modules = []
            for n in range(1, self.MANY + 1):
                os.mkdir(os.path.join(folder, f"p{n}"))
                modules.append(shutil.copy(RADAR, os.path.join(folder, f"p{n}")))
            # One worker for all: each request waits for it, up to the timeout.
            with Server(*modules, timeout=self.TIMEOUT_SECONDS, options=["--workers", "1"]) as server:
                stems = [f"p{n}%2FBrennox_Height" for n in range(1, self.MANY + 1)]
                asked = {stem: self.in_background(server.get, "/api/render?module=" + stem) for stem in stems}
                self.assertEqual(server.get("/api/gauges")[0], 200, "the list while every module's request runs")
                refused, busy = [], b"the 1 worker gaugehost keeps alive is busy; ask again in a moment\n"
                for stem, (thread, answer) in asked.items():
                    thread.join(WAIT_SECONDS + 2 * self.TIMEOUT_SECONDS)
                    status, body = answer[0]
                    name = stem.replace("%2F", "/").encode()
                    if body == name + b" waits: gaugehost runs the requests of 128 modules at once already; " \
                                      b"ask again in a moment\n":
                        self.assertEqual(status, 503, stem)
                        refused.append(stem)
                    elif status != 200:
                        self.assertEqual((status, body), (503, name + b": " + busy), stem)
                self.assertGreater(len(refused), 0, "no request met the limit of modules at once")
                self.assertLessEqual(len(refused), self.MANY - 128, refused)
                for stem in refused:
                    wait_for(lambda: server.get("/api/render?module=" + stem)[0] == 200, stem + " afterwards")


class HandDrag(unittest.TestCase):
    """Sliders dragged as a hand drags them, through the browser's own mouse input."""

    def test_a_hand_drag_paints_only_its_own_values_in_order(self):
        # Asserted without timing: every picture painted is /api/pixels's at
        # the values it is shown at, each at a value the card took after the
        # one painted before it (none steps back, none is of a value the card
        # never took), and the drag ends on the picture of its last event, at
        # the slider's position nearest where the pointer let go. Every
        # picture comes late, by a seeded 0 to 150 ms, so that answers cross;
        # one drag starts after the pointer has rested on the slider, so that
        # the pictures of its positions are read first.
        delays = random.Random(3)
        with proxied_page(RADAR, AOA) as (server, proxy, driver):
            proxy.hook = lambda path: time.sleep(delays.uniform(0, 0.15)) if PictureAndServerFaults.picture(path) else None
            for stem, var, seed, hz, hover in (("Brennox_Height", 73, 7, 125, 0), ("Tessik_Incidence", 349, 11, 250, 0),
                                               ("Brennox_Height", 2, 5, 250, 1.5)):
                with self.subTest(stem=stem, var=var):
                    css = f'[data-module="{stem}"] input[type=range][data-var="{var}"]'
                    slider = wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, css + ":not([disabled])"), css)[0]
                    card_pixels(driver, stem, wait_for(lambda: ready_values(driver, stem), f"{stem}'s values"))
                    driver.execute_script(WATCH_CARD, stem, str(var))
                    moves = hand_drag(driver, slider, seed, hz, hover)
                    time.sleep(1)
                    values = ready_values(driver, stem)
                    card_pixels(driver, stem, values)
                    taken, painted = watched(driver)
                    at = [dict(json.loads(shown))[var] for shown, _ in painted]
                    self.assertGreater(len(set(taken)), moves // 4, "the drag moved the slider")
                    self.assertIsNone(first_out_of_order(at, taken), f"painted {at}, taken {taken}")
                    for shown, digest in dict(painted).items():
                        self.assertEqual(digest, pixels_digest(server, stem, shown), f"the picture painted at {shown}")
                    self.assertEqual(json.loads(painted[-1][0]), [[i, v] for i, v in values.items()])
                    low, high, end = (float(slider.get_attribute(a)) for a in ("min", "max", "value"))
                    pixel = (high - low) / round(slider.size["width"])
                    self.assertLessEqual(abs(float(values[var]) - end), pixel / 2 * 1.001)

    def test_a_drag_over_positions_read_asks_for_nothing_but_after_it(self):
        # Once the pointer has rested on a card until every position of
        # every slider is held, each of them, the ends too, a hand's drag of
        # one slider asks the server for no picture while it holds it: what
        # the card asks after the press is only the other sliders' positions
        # at the value the drag let go at. A position dropped, one left to a
        # picture kept that may go, or the others' positions read at each
        # value the drag passes, is a request at another value.
        with proxied_page(RADAR, AOA) as (server, proxy, driver):
            for stem, var, seed in (("Tessik_Incidence", 349, 13), ("Brennox_Height", 73, 17)):
                with self.subTest(stem=stem, var=var):
                    card = f'[data-module="{stem}"]'
                    slider = wait_for(lambda: driver.find_elements(
                        By.CSS_SELECTOR, f"{card} input[type=range][data-var='{var}']:not([disabled])"), stem)[0]
                    wait_for(lambda: ready_values(driver, stem), f"{stem}'s values")
                    ActionChains(driver).move_to_element(slider).perform()
                    wait_for(lambda: driver.execute_script(ALL_POSITIONS_HELD, card), f"every position of {stem}",
                             seconds=3 * WAIT_SECONDS)
                    before = len(proxy.asked)
                    hand_drag(driver, slider, seed, hz=250)
                    time.sleep(1)
                    let_go = ready_values(driver, stem)[var]
                    asked = [urllib.parse.parse_qs(urllib.parse.urlsplit(path).query) for path in proxy.asked[before:]
                             if path.startswith("/api/pixels")]
                    elsewhere = [q for q in asked if q["module"] == [stem] and q[f"v{var}"] != [let_go]]
                    self.assertEqual(elsewhere, [], f"asked during the drag, which let go at {let_go}")


class OtherSite(unittest.TestCase):
    """A page of another site (here another local port) that the user has
    open cannot drive the workbench through the browser."""

    def test_another_sites_page_gets_nothing(self):
        with Server(RADAR) as server:
            api = f"http://127.0.0.1:{server.port}/api/render?module=Brennox_Height&v73=300"
            # The interface as written, and spelt with escapes the browser sends as they are.
            probes = [api, api.replace("/api/", "/%61pi/"), api.replace("/api/", "/%61%70%69/")]
            page = "".join(f'<img src="{src}" onload="document.title+=\'loaded;\'"'
                           ' onerror="document.title+=\'refused;\'">' for src in probes).encode()

            class Handler(http.server.BaseHTTPRequestHandler):
                def do_GET(self):
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html")
                    self.end_headers()
                    self.wfile.write(page)

                def log_message(self, *args):
                    pass

            other = http.server.HTTPServer(("127.0.0.1", 0), Handler)
            threading.Thread(target=other.serve_forever, daemon=True).start()
            driver = browser()
            try:
                driver.get(f"http://127.0.0.1:{other.server_address[1]}/")
                self.assertEqual(wait_for(lambda: driver.title.count(";") == len(probes) and driver.title,
                                          "the probes' outcomes"), "refused;" * len(probes))
                # The workbench's own page, opened by the user, is served.
                driver.get(server.url)
                self.assertEqual(driver.execute_script(
                    "return fetch(arguments[0]).then(r => r.status)", api), 200)
            finally:
                driver.quit()
                other.shutdown()
                other.server_close()


class Reload(unittest.TestCase):
    def test_rebuild_broken_file_and_recovery(self):
        folder = tempfile.mkdtemp()
        served = os.path.join(folder, "Brennox_Height.gau")
        shutil.copy(RADAR, served)
        driver = browser()
        try:
            with Server(served, AOA) as server:
                driver.get(server.url)
                title = lambda: driver.execute_script(
                    "const c = document.querySelector('[data-module=\"Brennox_Height\"]');"
                    "return c && [c.querySelector('h2').textContent, c.querySelector('[data-error]').textContent];")
                wait_for(lambda: (title() or [""])[0] == "Brennox Radio Altimeter", "the radar card")
                # Another build under the same name.
                shutil.copy(os.path.join(TEST_MODULES, "Test_Sound.gau"), served + ".new")
                os.replace(served + ".new", served)
                wait_for(lambda: (title() or [""])[0] == "Test Gauge", "the new build on the card", 5)
                card = '[data-module="Brennox_Height"]'
                sliders = wait_for(lambda: len(driver.find_elements(By.CSS_SELECTOR, f"{card} [data-plot] canvas")) and
                                   len(driver.find_elements(By.CSS_SELECTOR, f"{card} input[type=range][data-var]")),
                                   "the new build's sliders and plots")
                # A file that is now broken shows its error; the other card keeps working.
                with open(served, "wb") as f:
                    f.write(b"half a module")
                wait_for(lambda: "gaugehost" not in (title() or ["", ""])[1] and "Brennox_Height.gau" in
                         (title() or ["", ""])[1], "the broken file's error", 5)
                status, body = server.get("/api/render?module=Tessik_Incidence&v349=14965&v61=60")
                self.assertEqual(status, 200)
                # The card keeps its controls, dimmed, and the error stands
                # across it, dark on light, every word on the lines it fits.
                looks = lambda: driver.execute_script(
                    f"const c = document.querySelector('{card}'), e = c.querySelector('[data-error]');"
                    "return {sliders: c.querySelectorAll('input[type=range][data-var]').length,"
                    " plots: c.querySelectorAll('[data-plot] canvas').length,"
                    " dimmed: c.querySelector('.controls').classList.contains('dimmed'),"
                    " inPicture: !!e.closest('.view'), width: e.offsetWidth, fits: e.scrollWidth <= e.clientWidth,"
                    " colour: getComputedStyle(e).color, lines: Math.round(e.offsetHeight /"
                    " parseFloat(getComputedStyle(e).lineHeight))};")
                broken = wait_for(lambda: looks()["dimmed"] and looks(), "the controls dimmed", 5)
                self.assertEqual(broken["sliders"], sliders, broken)
                self.assertGreater(broken["plots"], 0, broken)
                self.assertTrue(broken["dimmed"], broken)
                self.assertFalse(broken["inPicture"], broken)
                self.assertGreater(broken["width"], 300, broken)
                self.assertTrue(broken["fits"], broken)
                self.assertNotEqual(broken["colour"], "rgb(255, 255, 255)", broken)
                self.assertLessEqual(broken["lines"], 3, broken)
                shutil.copy(RADAR, served)
                wait_for(lambda: title() == ["Brennox Radio Altimeter", ""], "the card to recover", 5)
                self.assertFalse(looks()["dimmed"])
        finally:
            driver.quit()
            shutil.rmtree(folder, ignore_errors=True)


class Misbehaving(unittest.TestCase):
    def test_crash_and_hang_show_on_their_cards(self):
        crash = os.path.join(TEST_MODULES, "Test_Break_crash.gau")
        hang = os.path.join(TEST_MODULES, "Test_Break_hang_callback.gau")
        driver = browser()
        try:
            with Server(crash, hang, RADAR, timeout=HANG_SECONDS) as server:
                # While the hung module holds its worker, the others are
                # answered: the radar's picture comes before the hang's verdict.
                results = []
                hung = threading.Thread(target=lambda: results.append(
                    server.get("/api/render?module=Test_Break_hang_callback&v73=10")))
                hung.start()
                time.sleep(0.3)
                status, _ = server.get("/api/render?module=Brennox_Height&v73=100")
                self.assertEqual(status, 200)
                self.assertEqual(results, [], "the radar waited for the hanging module")
                hung.join(30)
                self.assertEqual(results[0][0], 502)
                self.assertIn(b"did not return from the callbacks of element 1 within %d s" % HANG_SECONDS,
                              results[0][1])
                driver.get(server.url)
                error = lambda stem: driver.execute_script(
                    f"const e = document.querySelector('[data-module=\"{stem}\"] [data-error]');"
                    "return e && e.textContent;")
                wait_for(lambda: "crashed while running the callbacks of element 1" in (error("Test_Break_crash") or ""),
                         "the crash on its card")
                wait_for(lambda: "did not return from" in (error("Test_Break_hang_callback") or ""),
                         "the hang on its card")
                # The next request starts a fresh child, which fails the same way.
                status, body = server.get("/api/render?module=Test_Break_crash&v73=10")
                self.assertEqual(status, 502)
                self.assertIn(b"crashed while running", body)
                self.assertEqual(server.get("/api/render?module=Brennox_Height&v73=100")[0], 200)
        finally:
            driver.quit()


    def test_a_good_card_beside_a_hanging_one(self):
        hang = os.path.join(TEST_MODULES, "Test_Break_hang_callback.gau")
        driver = browser()
        try:
            with Server(hang, RADAR, timeout=HANG_SECONDS) as server:
                # The radar's worker is up; nothing has asked the hanging module anything yet.
                self.assertEqual(server.get("/api/render?module=Brennox_Height&v73=100&v2=0")[0], 200)
                driver.get(server.url)
                hung = '[data-module="Test_Break_hang_callback"]'
                # The radar is drawn while the hanging module is still within
                # its timeout: before the page has the hang's reason to show.
                drawn = wait_for(lambda: driver.execute_script(
                    "const i = document.querySelector('[data-module=\"Brennox_Height\"] canvas[data-gauge]');"
                    f"const e = document.querySelector('{hung} [data-error]');"
                    "return i && i.width > 0 && {reason: e ? e.textContent : ''};"),
                    "the radar drawn")
                self.assertNotIn("did not return from", drawn["reason"], "the radar waited for the hanging module")
                reason = wait_for(lambda: driver.execute_script(
                    f"const e = document.querySelector('{hung} [data-error]'); return e && e.textContent;"),
                    "the hang's reason")
                self.assertIn("did not return from", reason)
                # The reason stands where the gauge would be, never a broken picture.
                self.assertTrue(driver.execute_script(
                    f"return document.querySelector('{hung} .view [data-error]') !== null"))
                self.assertFalse(driver.execute_script(
                    f"return [...document.querySelectorAll('{hung} .view canvas')].some(i => i.offsetParent !== null)"))
                # Its title and its element variables' sliders come from its records, read as data.
                self.assertEqual(driver.find_element(By.CSS_SELECTOR, f"{hung} h2").text, "Test Gauge")
                sliders = driver.find_elements(By.CSS_SELECTOR, f"{hung} input[type=range][data-var]:not([disabled])")
                self.assertEqual(sorted(int(e.get_attribute("data-var")) for e in sliders), [73, 349])
                self.assertIn("range not found", driver.find_element(By.CSS_SELECTOR, f'{hung} [data-effect="73"]')
                              .get_attribute("textContent"))
        finally:
            driver.quit()


    def test_a_hung_card_draws_again_at_a_value_that_works(self):
        # Its bar's callback hangs only while 73 is above 50.
        stem = "Test_Break_hang_above"
        module = os.path.join(TEST_MODULES, stem + ".gau")
        card = f'[data-module="{stem}"]'
        driver = browser()
        try:
            with Server(module, timeout=HANG_SECONDS) as server:
                driver.get(server.url)
                wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f'{card} [data-var-box="73"]:not([disabled])'),
                         "its sliders", 30)
                ids = [int(e.get_attribute("data-var")) for e in
                       driver.find_elements(By.CSS_SELECTOR, f"{card} input[type=range][data-var]")]
                self.assertEqual(sorted(ids), [73, 349])
                reason = lambda: driver.execute_script(
                    f"const e = document.querySelector('{card} .view [data-error]'); return e && e.textContent;")
                # Its ranges are not found: the probing ran into the hang.
                wait_for(lambda: "finding where each variable changes" in (reason() or ""), "the probing's reason", 30)
                driver.execute_script(SET_VALUES, stem, [["73", "20"], ["349", "10"]])
                same_as_render(self, driver, stem, module, {i: {73: "20", 349: "10"}[i] for i in ids})
                driver.execute_script(SET_VALUE, stem, "73", "80")
                hang = "did not return from the callbacks of element 1 within %d s" % HANG_SECONDS
                wait_for(lambda: hang in (reason() or ""), "the hang's reason")
                # The reason in the picture's place: no broken picture, nor the one drawn at 20.
                self.assertTrue(driver.execute_script(
                    f"return document.querySelector('{card} .view [data-error]').offsetWidth > 0"))
                self.assertFalse(driver.execute_script(
                    f"return [...document.querySelectorAll('{card} .view canvas')].some(i => i.offsetParent !== null)"))
                self.assertTrue(driver.find_elements(By.CSS_SELECTOR, f'{card} [data-var-box="73"]:not([disabled])'))
                card_error = lambda: json.loads(server.get("/api/gauges")[1])["gauges"][0]["error"]
                self.assertIn(hang, card_error())
                # A value that works draws the gauge again, and the reason goes,
                # from the page and from what the server keeps of the card.
                driver.execute_script(SET_VALUE, stem, "73", "40")
                same_as_render(self, driver, stem, module, {i: {73: "40", 349: "10"}[i] for i in ids})
                self.assertEqual(reason(), "")
                self.assertEqual(card_error(), "")
        finally:
            driver.quit()


    def test_a_request_waits_for_its_timeout_longer_than_an_idle_connection(self):
        # While a request runs, the client waits for the server: the idle
        # deadline (5 s) does not run, and the answer comes at the module's.
        hang = os.path.join(TEST_MODULES, "Test_Break_hang_callback.gau")
        with Server(hang, timeout=8) as server:
            Busy.hang_is_read(None, server)
            started = time.time()
            status, body = server.get("/api/render?module=Test_Break_hang_callback&v73=10")
            self.assertEqual(status, 502)
            self.assertIn(b"did not return from the callbacks of element 1 within 8 s", body)
            self.assertGreater(time.time() - started, 7)


class PictureAndServerFaults(unittest.TestCase):
    """The page through a proxy that answers some requests itself."""

    @staticmethod
    def picture(path):
        # Whatever the page asks a frame of: not the sweeps, checks, tree or list.
        return path.startswith("/api/") and not path.startswith(("/api/gauges", "/api/sweep", "/api/info",
                                                                   "/api/validate"))

    def test_a_picture_refused_busy_draws_when_it_comes(self):
        with proxied_page(RADAR) as (server, proxy, driver):
            stem = "Brennox_Height"
            wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f'[data-module="{stem}"]:not(.finding)'
                                                                   ' [data-var-box="73"]:not([disabled])'),
                     "the radar's sliders")
            refused = []

            def hook(path):
                if self.picture(path) and "v73=123.4" in path and not refused:
                    refused.append(path)
                    return 503, b"Brennox_Height is busy: its earlier requests are still waiting for it\n"

            proxy.hook = hook
            driver.execute_script(SET_VALUES, stem, [["2", "0"], ["73", "123.4"]])
            same_as_render(self, driver, stem, RADAR, {2: "0", 73: "123.4"})
            self.assertEqual(len(refused), 1)

    def test_a_picture_read_ahead_and_refused_shows_only_if_taken(self):
        # A drag reads ahead values beyond where it stops: one more step,
        # and the slider's positions round it, nearest first. Refused at the
        # nearest, the card still shows where it stopped; set there, the card
        # shows the refusal without asking again, once; set there again
        # later, it asks.
        stem, var = "Tessik_Incidence", 349
        card = f'[data-module="{stem}"]'
        with proxied_page(AOA) as (server, proxy, driver):
            slider = wait_for(lambda: driver.find_elements(
                By.CSS_SELECTOR, f'{card}:not(.finding) input[type=range][data-var="{var}"]:not([disabled])'),
                "the slider")[0]

            def drag(others):
                driver.execute_script(SET_VALUES, stem, [["61", others], [str(var), "14965"]])
                card_pixels(driver, stem, {61: others, var: "14965"})
                proxy.asked.clear()
                drag_slider(driver, slider, -slider.size["width"] // 4, 3, 12)
                return dict(driver.execute_script(SHOWN_VALUES, stem))[var]

            def asked_at(value):
                return [p for p in proxy.asked if self.picture(p) and f"v{var}={value}&" in p + "&"]

            end = drag("60")
            beyond = [re.search(rf"v{var}=([^&]+)", p).group(1) for p in proxy.asked if self.picture(p)]
            beyond = sorted((v for v in beyond if float(v) > float(end)), key=float)
            self.assertTrue(beyond, "nothing was read ahead")
            refusal = "refused by the test"
            proxy.hook = lambda path: ((502, refusal.encode()) if self.picture(path) and
                                       f"v{var}={beyond[0]}&" in path + "&" else None)
            # Other values of 61, so that no picture of the first drag is kept.
            self.assertEqual(drag("70"), end)
            self.assertEqual(len(asked_at(beyond[0])), 1, proxy.asked)
            same_as_render(self, driver, stem, AOA, {61: "70", var: end})
            reason = lambda: driver.execute_script(
                f"const e = document.querySelector('{card} [data-error]'); return e && e.textContent;")
            driver.execute_script(SET_VALUE, stem, str(var), beyond[0])
            wait_for(lambda: refusal in (reason() or ""), "the refusal read ahead")
            self.assertEqual(len(asked_at(beyond[0])), 1, "asked again for a value refused ahead")
            driver.execute_script(SET_VALUE, stem, str(var), end)
            same_as_render(self, driver, stem, AOA, {61: "70", var: end})
            driver.execute_script(SET_VALUE, stem, str(var), beyond[0])
            wait_for(lambda: len(asked_at(beyond[0])) == 2, "the refused value asked again")

    def test_a_value_the_module_hangs_at_is_asked_once(self):
        stem = "Test_Break_hang_above"
        module = os.path.join(TEST_MODULES, stem + ".gau")
        card = f'[data-module="{stem}"]'
        with Server(module, timeout=2) as server, Proxy(server) as proxy:
            driver = browser()
            try:
                driver.get(proxy.url)
                reason = lambda: driver.execute_script(
                    f"const e = document.querySelector('{card} [data-error]'); return e && e.textContent;")
                # The module hangs as its ranges are probed, or as the first
                # plots sweep 73 past 50, whichever the server runs first.
                wait_for(lambda: "did not return from" in (reason() or ""), "the first hang's reason", 30)
                driver.execute_script(SET_VALUES, stem, [["73", "20"], ["349", "10"]])
                card_pixels(driver, stem, {73: "20", 349: "10"})
                driver.execute_script(SET_VALUE, stem, "73", "80")
                wait_for(lambda: "did not return from the callbacks of element 1 within 2 s" in (reason() or ""),
                         "the hang's reason", 10)
                time.sleep(1)  # anything the page would ask after the reason
                asked = [p for p in proxy.asked if self.picture(p) and "v73=80" in p]
                self.assertEqual(len(asked), 1, asked)
            finally:
                driver.quit()

    def test_values_in_the_address_outlast_the_default_ranges(self):
        held = threading.Event()
        held.set()

        def unfound(status, body):
            listed = json.loads(body)
            for g in listed["gauges"]:
                for v in g["variables"]:
                    v.update({"min": 0, "max": 100, "switches": [], "range": "not found"})
            return status, json.dumps(listed).encode()

        with Server(RADAR, AOA) as server, Proxy(server) as proxy:
            proxy.hook = lambda path: unfound if path.startswith("/api/gauges") and held.is_set() else None
            driver = browser()
            try:
                driver.get(proxy.url + "#Brennox_Height.1.73=50&Tessik_Incidence.1.349=50")
                shown = lambda stem: dict(driver.execute_script(SHOWN_VALUES, stem) or [])
                wait_for(lambda: shown("Brennox_Height").get(73) == "50" and shown("Tessik_Incidence").get(349) == "50",
                         "the values from the address on the default sliders")
                held.clear()
                slider = driver.find_element(By.CSS_SELECTOR, '[data-module="Brennox_Height"] input[data-var="73"]')
                wait_for(lambda: float(slider.get_attribute("max")) > 1000, "the range found")
                wait_for(lambda: shown("Tessik_Incidence").get(61) == "50", "61 opened anew on its found range")
                self.assertEqual(shown("Brennox_Height")[73], "50")
                self.assertEqual(shown("Tessik_Incidence")[349], "50")
                same_as_render(self, driver, "Brennox_Height", RADAR, shown("Brennox_Height"))
            finally:
                driver.quit()

    def test_a_server_restarted_under_the_page(self):
        first = Server(RADAR, AOA)
        proxy = Proxy(first)
        driver = browser()
        try:
            driver.get(proxy.url)
            states = lambda: driver.execute_script(
                "return [...document.querySelectorAll('[data-module]')].map(c => [c.dataset.module,"
                " c.querySelector('[data-state]').textContent, c.querySelectorAll('li.pass[data-check]').length,"
                " c.querySelectorAll('li.fail').length])")
            wait_for(lambda: [s[2] for s in states()] == [12, 12], "both cards' checks")
            proxy.hook = lambda path: "drop"
            first.stop()
            seen = []
            wait_for(lambda: seen.append(states()) or all(s[1] == "reaching the server again\u2026" for s in seen[-1]),
                     "the cards reaching the server again")
            second = Server(RADAR, AOA)
            try:
                proxy.target = second.port
                proxy.hook = lambda path: None
                wait_for(lambda: seen.append(states()) or all(s[1] == "" and s[2] == 12 for s in seen[-1]),
                         "the cards back")
                self.assertFalse([s for state in seen for s in state if s[3]], "a verdict while the server was away")
                same_as_render(self, driver, "Brennox_Height", RADAR, dict(driver.execute_script(SHOWN_VALUES,
                                                                                                 "Brennox_Height")))
            finally:
                second.stop()
        finally:
            driver.quit()
            proxy.stop()
            first.stop()

    def test_a_value_typed_while_the_server_is_away_is_drawn_once_it_is_back(self):
        stem = "Brennox_Height"
        with proxied_page(RADAR) as (server, proxy, driver):
            card_pixels(driver, stem, wait_for(lambda: ready_values(driver, stem), "the radar's values"))
            proxy.hook = lambda path: "drop"
            wait_for(lambda: driver.execute_script(
                f"return document.querySelector('[data-module=\"{stem}\"] [data-state]').textContent")
                == "reaching the server again\u2026", "the card reaching the server again")
            driver.execute_script(SET_VALUE, stem, "73", "321.5")
            time.sleep(2)  # asked, unanswered, and asked again
            # The server answers the card's poll first, while the picture
            # waits to be asked again; then everything.
            proxy.hook = lambda path: None if path.startswith("/api/gauges") else "drop"
            wait_for(lambda: driver.execute_script(
                f"return document.querySelector('[data-module=\"{stem}\"] [data-state]').textContent") == "",
                "the card back")
            proxy.hook = lambda path: None
            values = dict(driver.execute_script(SHOWN_VALUES, stem))
            self.assertEqual(values[73], "321.5")
            card_pixels(driver, stem, values)

    def test_an_answer_that_comes_late_never_steps_the_picture_back(self):
        # 300 is asked for and its answer held back; 200, whose picture is
        # kept, is shown meanwhile, then 400 asked. 300's answer, coming after
        # 200 is shown, is of values older than those shown: never painted.
        stem = "Brennox_Height"
        with proxied_page(RADAR) as (server, proxy, driver):
            ground = wait_for(lambda: ready_values(driver, stem), "the radar's values")[2]
            for value in ("200", "100"):
                driver.execute_script(SET_VALUE, stem, "73", value)
                card_pixels(driver, stem, {2: ground, 73: value})
            driver.execute_script(WATCH_CARD, stem, "73")
            proxy.hook = lambda path: (time.sleep(1.5) if self.picture(path) and "v73=300&" in path + "&" else None)
            driver.execute_script(SET_VALUES, stem, [["73", "300"], ["73", "200"], ["73", "400"]])
            card_pixels(driver, stem, {2: ground, 73: "400"})
            time.sleep(2)  # 300's answer has come
            taken, painted = watched(driver)
            painted = [dict(json.loads(p))[73] for p, _ in painted]
            self.assertEqual(taken, ["100", "300", "200", "400"])
            self.assertIsNone(first_out_of_order(painted, taken), f"painted {painted}")
            self.assertEqual(painted[-1], "400")

    def test_kept_pictures_are_32_dropped_least_recently_used_first(self):
        # Values off the slider's positions, so that only the pictures kept
        # can answer them. After 40 values a card keeps 32; the picture of A,
        # shown again after 31 others, is the one used last: two new values
        # later it is still kept.
        stem = "Brennox_Height"
        with proxied_page(RADAR) as (server, proxy, driver):
            ground = wait_for(lambda: ready_values(driver, stem), "the radar's values")[2]
            kept = lambda: int(driver.execute_script(
                f"return document.querySelector('[data-module=\"{stem}\"] .view').dataset.kept"))

            def show(value):
                driver.execute_script(SET_VALUE, stem, "73", value)
                card_pixels(driver, stem, {2: ground, 73: value})

            for k in range(40):
                show(f"{100 + k}.125")
            self.assertEqual(kept(), 32)
            for value in ["700.5"] + [f"{300 + k}.125" for k in range(31)] + ["700.5", "900.5", "901.5"]:
                show(value)
            proxy.asked.clear()
            show("700.5")
            # Asked for at the card's values (the sliders' positions may be read meanwhile).
            self.assertEqual([p for p in proxy.asked if self.picture(p) and f"v2={ground}&" in p + "&" and
                              "v73=700.5&" in p + "&"], [])
            self.assertEqual(kept(), 32)

    def test_a_read_ahead_refused_busy_is_asked_again_when_taken(self):
        # Every picture is refused busy the first time it is asked for while
        # the slider is dragged: the card's own are asked again after a
        # moment, those read ahead are dropped. Set to a value read ahead,
        # the card asks for it again and shows it.
        stem, var = "Tessik_Incidence", 349
        card = f'[data-module="{stem}"]'
        with proxied_page(AOA) as (server, proxy, driver):
            card_pixels(driver, stem, wait_for(lambda: ready_values(driver, stem), "the values"))
            slider = driver.find_element(By.CSS_SELECTOR, f'{card} input[type=range][data-var="{var}"]')
            refused = {}

            def hook(path):
                value = re.search(rf"v{var}=([^&]+)", path)
                if self.picture(path) and value and value.group(1) not in refused:
                    refused[value.group(1)] = path
                    return 503, f"{stem} is busy: its earlier requests are still waiting for it\n".encode()

            proxy.hook = hook
            drag_slider(driver, slider, -slider.size["width"] // 4, 3, 12)
            proxy.hook = lambda path: None
            values = dict(driver.execute_script(SHOWN_VALUES, stem))
            card_pixels(driver, stem, values)
            beyond = sorted((v for v in refused if float(v) > float(values[var])), key=float)
            self.assertTrue(beyond, f"nothing read ahead beyond {values[var]}: {sorted(refused)}")
            proxy.asked.clear()
            driver.execute_script(SET_VALUE, stem, str(var), beyond[0])
            card_pixels(driver, stem, {**values, var: beyond[0]})
            taken = {f"v{i}": [v] for i, v in {**values, var: beyond[0]}.items()}
            at = [p for p in proxy.asked if self.picture(p) and
                  {k: v for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(p).query).items() if k[0] == "v"} == taken]
            self.assertEqual(len(at), 1, proxy.asked)

    def test_checks_say_they_are_waiting_never_showing_a_build_before(self):
        # The checks held back: the list says it is checking, at first and
        # after the module's file changes, until the new verdicts come.
        with tempfile.TemporaryDirectory() as folder:
            module = os.path.join(folder, "Gauge.gau")
            shutil.copy(RADAR, module)
            with Server(module) as server, Proxy(server) as proxy:
                driver = browser()
                try:
                    held = threading.Event()
                    proxy.hook = lambda path: (held.wait(WAIT_SECONDS) and None) if path.startswith("/api/validate") else None
                    driver.get(proxy.url)
                    checks = lambda: driver.execute_script(
                        "const l = document.querySelector('[data-module=\"Gauge\"] [data-checks]');"
                        "return l && [l.querySelectorAll('[data-check]').length, l.querySelectorAll('[data-waiting]').length,"
                        " document.querySelector('[data-module=\"Gauge\"]').dataset.version];")
                    first = wait_for(lambda: (checks() or [0, 0])[1] and checks(), "the first checks waiting")
                    self.assertEqual(first[:2], [0, 1])
                    held.set()
                    wait_for(lambda: checks()[0] > 0, "the first verdicts")
                    held.clear()
                    shutil.copy(AOA, module + ".new")
                    os.replace(module + ".new", module)
                    wait_for(lambda: checks()[2] != first[2], "the new build")
                    self.assertEqual(checks()[:2], [0, 1])
                    held.set()
                    wait_for(lambda: checks()[0] > 0, "the new build's verdicts")
                finally:
                    held.set()
                    driver.quit()


def tagged_processes(tag, program=b"gaugehost.exe"):
    """Process ids of every process whose environment holds TAG and that runs PROGRAM."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if tag not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                if program in f.read():
                    found.append(int(name))
        except OSError:  # gone, or not ours to read
            pass
    return found


def still_running(handles, seconds):
    """The ids of the processes HANDLES follows (id: pidfd) that have not ended within SECONDS."""
    deadline = time.time() + seconds
    left = []
    for pid, fd in handles.items():
        poller = select.poll()
        poller.register(fd, select.POLLIN)  # readable once the process has ended
        if not poller.poll(max(0, deadline - time.time()) * 1000):
            left.append(pid)
    return left


def end_followed(handles):
    """Ends whatever HANDLES still follows, and lets go of it."""
    for fd in handles.values():
        try:
            signal.pidfd_send_signal(fd, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.close(fd)


class Interrupted(unittest.TestCase):
    """However early serve is ended, no worker of its outlives it by more than 2 s."""

    GONE_SECONDS = 2
    # After serve prints its address, when its workers are starting.
    POINTS = [("SIGINT", 0), ("SIGINT", 0.01), ("SIGINT", 0.02), ("SIGINT", 0.08), ("SIGTERM", 0),
              ("SIGTERM", 0.01), ("SIGTERM", 0.02), ("SIGTERM", 0.05), ("SIGTERM", 0.16), ("SIGKILL", 0.01)]

    def test_no_worker_outlives_an_early_end(self):
        for signal_name, delay in self.POINTS:
            with self.subTest(signal=signal_name, after=delay):
                left, status = self.end_early(getattr(signal, signal_name), delay)
                self.assertEqual(left, [], f"workers left {self.GONE_SECONDS} s after serve ended by {signal_name}")
                if signal_name == "SIGINT":
                    self.assertEqual(status, INTERRUPTED_STATUS)

    def end_early(self, sig, delay):
        """Ends serve with SIG DELAY seconds after it printed its address; the command lines of the
        processes it started that still run GONE_SECONDS after it ended, and its exit status."""
        tag = f"GAUGEHOST_INTERRUPT_TEST={os.getpid()}.{time.time_ns()}"
        key, value = tag.split("=")
        env = dict(os.environ, **{key: value})
        # A session of its own: only serve itself is sent the signal, as `kill` would.
        process = subprocess.Popen([WINE_RUN, GAUGEHOST, "serve", RADAR, AOA, "--port", "0"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        handles = {}  # pid: a pidfd, which follows that one process and is never handed on

        def follow():
            for pid in tagged_processes(tag.encode()):
                if pid != process.pid and pid not in handles:
                    try:
                        handles[pid] = os.pidfd_open(pid)
                    except ProcessLookupError:
                        pass
        try:
            line = process.stdout.readline()
            self.assertTrue(line.startswith(b"gaugehost: serving"), line)
            time.sleep(delay)
            follow()
            process.send_signal(sig)
            # Every process it starts is seen before it ends: serve starts none once it has ended.
            while process.poll() is None:
                follow()
                time.sleep(0.002)
            follow()
            left = []
            for pid in still_running(handles, self.GONE_SECONDS):
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    left.append(f.read().replace(b"\0", b" ").decode(errors="replace"))
            return left, process.returncode
        finally:
            end_followed(handles)
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)
            process.stdout.close()


class KilledOutright(unittest.TestCase):
    """A program a module starts does not outlive gaugehost killed outright."""

    GONE_SECONDS = 2
    MODULE = os.path.join(TEST_MODULES, "Test_Break_start_process.gau")

    def test_a_program_the_module_started_goes_with_it(self):
        # The module's callback starts a program that waits a minute, then
        # hangs; gaugehost, waiting on it, is sent SIGKILL.
        waiter_path = os.environ["GAUGE_TEST_WAITER"]
        tag = f"GAUGEHOST_KILL_TEST={os.getpid()}.{time.time_ns()}"
        key, value = tag.split("=")
        env = dict(os.environ, **{key: value}, TEST_GAUGE_CHILD="Z:" + waiter_path.replace("/", "\\"))
        with tempfile.TemporaryDirectory() as folder:
            process = subprocess.Popen([WINE_RUN, GAUGEHOST, "render", self.MODULE, "--timeout", "300",
                                        "-o", os.path.join(folder, "out.png")], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            handles = {}  # pid: a pidfd, which follows that one process
            try:
                waiter = os.path.basename(waiter_path).encode()
                deadline = time.time() + START_SECONDS
                while not tagged_processes(tag.encode(), waiter) and time.time() < deadline:
                    time.sleep(0.05)
                for pid in tagged_processes(tag.encode(), waiter) + tagged_processes(tag.encode()):
                    if pid != process.pid:
                        handles[pid] = os.pidfd_open(pid)
                self.assertTrue(tagged_processes(tag.encode(), waiter), "the module started no program")
                process.kill()
                process.wait(30)
                self.assertEqual(still_running(handles, self.GONE_SECONDS), [],
                                 f"processes left {self.GONE_SECONDS} s after gaugehost was killed")
            finally:
                end_followed(handles)
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait(30)


class Warnings(unittest.TestCase):
    def test_a_warning_shows_as_warn(self):
        opaque = os.path.join(TEST_MODULES, "Test_Break_opaque_overlay.gau")
        driver = browser()
        try:
            with Server(opaque) as server:
                status, body = server.get("/api/validate?module=Test_Break_opaque_overlay")
                self.assertEqual(status, 200)
                report = json.loads(body)
                self.assertEqual(report["module"], "Test_Break_opaque_overlay")
                levels = {c["name"]: (c["level"], c["passed"]) for c in report["checks"]}
                self.assertEqual(levels.pop("record-tree"), ("warn", True))
                self.assertEqual(set(levels.values()), {("pass", True)})
                driver.get(server.url)
                card = wait_for(lambda: driver.find_elements(
                    By.CSS_SELECTOR, '[data-module="Test_Break_opaque_overlay"]'), "the card")[0]
                warned = wait_for(lambda: card.find_elements(By.CSS_SELECTOR, "li.warn[data-check]"), "the warning")
                self.assertEqual([w.get_attribute("data-check") for w in warned], ["record-tree"])
                self.assertIn("without render flag 0x0002", warned[0].text)
                label = driver.execute_script("return getComputedStyle(arguments[0], '::before').content", warned[0])
                self.assertEqual(label, '"WARN "')
                self.assertFalse(card.find_elements(By.CSS_SELECTOR, "li.fail"))
        finally:
            driver.quit()


class Busy(unittest.TestCase):
    """A module that hangs holds its own requests alone."""

    HANG = os.path.join(TEST_MODULES, "Test_Break_hang_callback.gau")
    RENDER_HANG = "/api/render?module=Test_Break_hang_callback&v73=10"

    def hang_is_read(self, server):
        # Its first request finds its ranges, which ends with the hang's
        # reason, after which its queue is empty.
        server.get("/api/info?module=Test_Break_hang_callback")
        wait_for(lambda: "did not return" in json.dumps(json.loads(server.get("/api/gauges")[1])), "the hang's reason")

    def test_a_busy_module_delays_no_other_and_refuses_beyond_its_queue(self):
        with Server(self.HANG, RADAR, timeout=1) as server:
            self.hang_is_read(server)
            answers = []

            def client():
                try:
                    answers.append(server.get(self.RENDER_HANG))
                except OSError as e:  # the server stops while it waits
                    answers.append((None, str(e).encode()))

            threads = [threading.Thread(target=client, daemon=True) for _ in range(16)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            for path in ("/api/gauges", "/api/render?module=Brennox_Height&v73=100"):
                self.assertEqual(server.get(path)[0], 200, path)
                # Answered while the busy module still works through its
                # queue: each queued request there costs a whole timeout.
                waiting = len(threads) - len(answers)
                self.assertGreater(waiting, 0, path + " waited for the busy module's queue")
            for t in threads:
                t.join(60)
            refused = [body for status, body in answers if status == 503]
            self.assertGreaterEqual(len(refused), 16 - 9, answers)
            for body in refused:
                self.assertEqual(body.decode().count("\n"), 1)
                self.assertIn("Test_Break_hang_callback is busy", body.decode())

    def test_scripts_sweeps_leave_the_page_its_pictures(self):
        # Two dozen of the largest sweeps at once, while the page asks for
        # picture after picture: each picture is drawn, none refused, and
        # a sweep is answered or refused as busy, never failed as a hang.
        sweeps, pictures = 24, 10
        with Server(RADAR) as server:
            self.assertEqual(server.get("/api/render?module=Brennox_Height&v73=100")[0], 200)
            answers, drawn = [], []

            def sweep():
                answers.append(server.get("/api/sweep?module=Brennox_Height&var=73&from=0&to=1524&steps=4096")[0])

            threads = [threading.Thread(target=sweep, daemon=True) for _ in range(sweeps)]
            for t in threads:
                t.start()
            for k in range(pictures):
                started = time.time()
                drawn.append((server.get(f"/api/render?module=Brennox_Height&v73={10 * k}")[0],
                              time.time() - started))
            for t in threads:
                t.join(WAIT_SECONDS)
            self.assertEqual([status for status, _ in drawn], [200] * pictures, drawn)
            self.assertLess(max(seconds for _, seconds in drawn), 5, drawn)
            self.assertEqual(len(answers), sweeps)
            self.assertEqual(set(answers) - {200, 503}, set(), answers)
            self.assertGreaterEqual(answers.count(200), 9, answers)

    def test_work_for_a_client_that_has_gone_is_dropped(self):
        with Server(self.HANG, timeout=HANG_SECONDS) as server:
            self.hang_is_read(server)
            started = time.time()
            first = threading.Thread(target=lambda: server.get(self.RENDER_HANG), daemon=True)
            first.start()
            time.sleep(0.3)
            # Three clients that ask and go while the first still waits.
            for _ in range(3):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS)
                s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (self.RENDER_HANG.encode(), server.port))
                time.sleep(0.2)
                s.close()
            status, body = server.get(self.RENDER_HANG)
            self.assertEqual(status, 502)
            # Two hangs, the first client's and this one's: had the three
            # that went been run, this answer would have waited five timeouts.
            self.assertLess(time.time() - started, 4 * HANG_SECONDS)


def raw_request(port, data, read_seconds=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=read_seconds)
    try:
        s.sendall(data)
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        return int(reply.split(b" ")[1]) if reply.startswith(b"HTTP/1.1 ") else None
    finally:
        s.close()


class BadRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(RADAR, AOA)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_each_is_refused_and_the_server_goes_on(self):
        host = b"Host: 127.0.0.1:%d\r\n" % self.server.port
        port = self.server.port
        other_port = port + 1 if port < 65535 else port - 1
        radar = b"GET /api/render?module=Brennox_Height&"
        most = "&".join("v%d=1" % i for i in range(1, 65))
        many = "&".join("v%d=1" % i for i in range(1, 66))
        cases = [
            (b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", 405),
            (b"PUT /api/gauges HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"DELETE / HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"GET / HTTP/1.1\r\n" + host + b"Content-Length: 5\r\n\r\nhello", 413),
            (b"GET / HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413),
            (b"GET / HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % self.server.port, 403),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403),
            (b"GET / HTTP/1.0\r\n\r\n", 400),
            # A path is routed as it is decoded, and must be in its normal form.
            (b"GET /../../etc/passwd HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /%2e%2e/gaugehost.exe HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET //api/gauges HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /./api/gauges HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api%2Frender?module=Brennox_Height&v73=100 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /%61pi/gauges HTTP/1.1\r\n" + host + b"\r\n", 200),
            # One Origin, as one Host: two are refused, whatever the first says.
            (b"GET /api/gauges HTTP/1.1\r\n" + host + b"Origin: http://127.0.0.1:%d\r\n"
             b"Origin: http://evil.example\r\n\r\n" % port, 400),
            (b"GET /api/gauges HTTP/1.1\r\n" + host + b"Sec-Fetch-Site: same-origin\r\n"
             b"Sec-Fetch-Site: cross-site\r\n\r\n", 400),
            (b"GET /Brennox_Height.gau HTTP/1.1\r\n" + host + b"\r\n", 404),
            (b"GET /api/render?module=Nope HTTP/1.1\r\n" + host + b"\r\n", 404),
            (b"GET /api/render?module=..%2fBrennox_Height HTTP/1.1\r\n" + host + b"\r\n", 404),
            (b"GET /api/render?module=Brennox_Height&v73=abc HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&v73=1e999 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&v73= HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&v73=1&v73=2 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&v99999999999=1 HTTP/1.1\r\n" + host + b"\r\n", 400),
            # Ids one past 32 bits: refused, not wrapped; and ids only in decimal digits.
            (b"GET /api/render?module=Brennox_Height&v4294967296=1 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/sweep?module=Brennox_Height&var=4294967296&from=0&to=1&steps=2 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/sweep?module=Brennox_Height&var=1e2&from=0&to=1&steps=2 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&%zz=1 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&colour=red HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/render?module=Brennox_Height&" + many.encode() + b" HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/sweep?module=Brennox_Height&var=73&from=0&to=1&steps=4097 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/sweep?module=Brennox_Height&var=73&from=0&to=nan&steps=2 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/sweep?module=Brennox_Height&var=-1&from=0&to=1&steps=2 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n" + host + b"\r\n", 431),
            (b"GET / HTTP/1.1\r\n" + host + b"X-Padding: " + b"p" * 9000 + b"\r\n\r\n", 431),
            (b"NONSENSE\r\n\r\n", 400),
            # Any Transfer-Encoding announces a body, which is never taken.
            (b"GET / HTTP/1.1\r\n" + host + b"Transfer-Encoding: xchunked\r\n\r\n", 413),
            (b"GET / HTTP/1.1\r\n" + host + b"Transfer-Encoding: gzip\r\n\r\n", 413),
            (b"GET / HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 413),
            (b"GET / HTTP/1.1\r\n" + host + b"Content-Length: 0\r\n\r\n", 200),
            # Exactly one Host, naming this server in any case, with its port.
            (b"GET / HTTP/1.1\r\n" + host + b"Host: evil.example\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: evil.example\r\n" + host + b"\r\n", 400),
            (b"GET / HTTP/1.1\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: LOCALHOST:%d\r\n\r\n" % port, 200),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % other_port, 403),
            (b"GET / HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % other_port, 403),
            # Numbers are decimals, nan or inf, and nothing else strtod takes.
            (radar + b"v73=0x10 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=0x1p4 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=%201 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=1%20 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=infinity HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=1e HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=. HTTP/1.1\r\n" + host + b"\r\n", 400),
            (radar + b"v73=-.5e%2B2&v2=%2B1.5E-3 HTTP/1.1\r\n" + host + b"\r\n", 200),
            (radar + b"v4294967296=1 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/gauges?x=1 HTTP/1.1\r\n" + host + b"\r\n", 400),
            (b"GET /api/gauges?v73=1 HTTP/1.1\r\n" + host + b"\r\n", 400),
            # The edges: 64 variables and 4096 steps are answered.
            (radar + most.encode() + b" HTTP/1.1\r\n" + host + b"\r\n", 200),
            (b"GET /api/sweep?module=Brennox_Height&var=73&from=0&to=1&steps=4096 HTTP/1.1\r\n" + host + b"\r\n", 200),
            # Values that are not numbers in the usual sense are fine.
            (b"GET /api/render?module=Brennox_Height&v73=nan&v2=-inf HTTP/1.1\r\n" + host + b"\r\n", 200),
            (b"GET /api/render?module=Brennox_Height&v4294967295=1 HTTP/1.1\r\n" + host + b"\r\n", 200),
            (b"HEAD /api/gauges HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % self.server.port, 200),
        ]
        good = "/api/render?module=Brennox_Height&v73=152.4&v2=0"
        want = render_cli(RADAR, {73: "152.4", 2: "0"})
        for request, status in cases:
            with self.subTest(request=request[:80]):
                self.assertEqual(raw_request(self.server.port, request), status)
                self.assertEqual(self.server.get(good), (200, want))

    def test_pixels_are_the_picture_render_draws_unencoded(self):
        # What the page paints: the PNG's pixels, each with alpha 255, after
        # the width and height; and what it is refused, as render is refused.
        for query in ("module=Brennox_Height&v73=152.4&v2=0", "module=Brennox_Height&v73=nan&v2=-inf",
                      "module=Tessik_Incidence&v349=14965&v61=60", "module=Tessik_Incidence"):
            with self.subTest(query=query):
                status, body = self.server.get("/api/pixels?" + query)
                self.assertEqual(status, 200, body[:200])
                width, height, rgb = decode_png(self.server.get("/api/render?" + query)[1])
                self.assertEqual(struct.unpack("<II", body[:8]), (width, height))
                self.assertEqual(len(body), 8 + 4 * width * height)
                self.assertEqual(set(body[11::4]), {255})
                self.assertTrue(bytes(rgb) == b"".join(body[8 + 4 * i:11 + 4 * i] for i in range(width * height)),
                                "the pixels differ from the PNG's")
        for query in ("module=Brennox_Height&v73=0x10", "module=Brennox_Height&v73=1&v73=2", "module=Nowhere",
                      "module=Brennox_Height&gauge=2", "module=Brennox_Height&steps=2"):
            with self.subTest(query=query):
                self.assertEqual(self.server.get("/api/pixels?" + query), self.server.get("/api/render?" + query))

    def test_refusals_say_what_is_wrong(self):
        radar = "/api/render?module=Brennox_Height&"
        cases = [
            (radar + "v73=1&v73=2", "parameter v73 is given more than once"),
            (radar + "v73=1&v073=2", "host variable 73 is given twice"),
            ("/api/render?module=Brennox_Height&module=Tessik_Incidence", "parameter module is given more than once"),
            (radar + "v73=0x10", "v73 is not a number: 0x10"),
            (radar + "v73=1e", "v73 is not a number: 1e"),
            (radar + "v73=2e%2B", "v73 is not a number: 2e+"),
            (radar + "v73=%205", "v73 is not a number:  5"),
            (radar + "&".join("v%d=1" % i for i in range(1, 66)), "at most 64 variables a request"),
            ("/api/gauges?x=1", "unknown parameter x"),
            ("/api/sweep?module=Brennox_Height&var=73&from=0&to=1&steps=4097", "steps must be a whole number from 1 to 4096"),
        ]
        for path, reason in cases:
            with self.subTest(path=path[:80]):
                status, body = self.server.get(path)
                self.assertEqual((status, body.decode().strip()), (400, reason))

    def test_other_sites_cannot_use_the_interface(self):
        own = [f"http://127.0.0.1:{self.server.port}", f"http://LocalHost:{self.server.port}"]
        cases = [
            ({"Sec-Fetch-Site": "cross-site"}, 403),
            ({"Sec-Fetch-Site": "same-site"}, 403),
            ({"Sec-Fetch-Site": "same-origin"}, 200),
            ({"Sec-Fetch-Site": "none"}, 200),
            ({"Origin": "http://evil.example"}, 403),
            ({"Origin": "null"}, 403),
            ({"Origin": own[0] + "0"}, 403),
            ({"Origin": own[0]}, 200),
            ({"Origin": own[1]}, 200),
            ({"Origin": own[0], "Sec-Fetch-Site": "cross-site"}, 403),
            ({"Origin": "http://evil.example", "Sec-Fetch-Site": "same-origin"}, 403),
            ({}, 200),
        ]
        # Spelt with escapes, the interface is still the interface.
        for path in ("/api/gauges", "/api/render?module=Brennox_Height&v73=10",
                     "/api/sweep?module=Brennox_Height&var=73&from=0&to=1&steps=2",
                     "/%61pi/render?module=Brennox_Height&v73=10", "/%61%70%69/gauges"):
            for headers, status in cases:
                with self.subTest(path=path, headers=headers):
                    self.assertEqual(self.server.get(path, headers)[0], status)
        # The page itself may be opened from anywhere, but not framed.
        self.assertEqual(self.server.get("/", {"Sec-Fetch-Site": "cross-site"})[0], 200)

    def test_a_body_behind_an_unknown_encoding_is_not_run(self):
        host = b"Host: 127.0.0.1:%d\r\n" % self.server.port
        smuggled = b"GET /SMUGGLED HTTP/1.1\r\n" + host + b"\r\n"
        for encoding in (b"xchunked", b"gzip", b"chunked, identity"):
            with self.subTest(encoding=encoding):
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_SECONDS)
                try:
                    s.sendall(b"GET / HTTP/1.1\r\n" + host + b"Transfer-Encoding: " + encoding + b"\r\n\r\n" + smuggled)
                    reply = b""
                    try:
                        while chunk := s.recv(65536):
                            reply += chunk
                    except ConnectionResetError:
                        pass
                finally:
                    s.close()
                self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:80])
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply[:200])

    def test_sweeps_end_on_to_and_shift_by_whole_pixels(self):
        for start, end in ((0, 0.7), (0.3, 1524.9), (-10, 152.4)):
            for steps in (2, 4, 7, 13, 200, 4096):
                with self.subTest(start=start, end=end, steps=steps):
                    status, body = self.server.get(
                        f"/api/sweep?module=Brennox_Height&var=73&from={start!r}&to={end!r}&steps={steps}")
                    self.assertEqual(status, 200)
                    sweep = json.loads(body)
                    self.assertEqual(len(sweep["values"]), steps)
                    self.assertEqual((sweep["values"][0], sweep["values"][-1]), (start, end))
                    for element in sweep["elements"]:
                        for shift in element["shift_x"] + element["shift_y"]:
                            self.assertEqual(shift, round(shift), f"element {element['index']}")

    def test_sweeps_across_the_widest_spans_stay_finite(self):
        for start, end in ((-1e308, 1e308), (1e308, -1e308), (-1.7976931348623157e308, 1.7976931348623157e308)):
            with self.subTest(start=start, end=end):
                query = f"var=73&from={start!r}&to={end!r}&steps=5".replace("+", "%2B")
                status, body = self.server.get("/api/sweep?module=Brennox_Height&" + query)
                self.assertEqual(status, 200, body)
                values = json.loads(body)["values"]
                self.assertEqual((values[0], values[-1]), (start, end))
                self.assertTrue(all(isinstance(v, float) and abs(v) <= abs(start) for v in values), values)
                self.assertEqual(values, sorted(values, reverse=start > end))

    def test_headers_of_every_response(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=WAIT_SECONDS)
        for path in ("/", "/app.js", "/api/gauges", "/nowhere"):
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            self.assertEqual(response.getheader("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'", path)
            self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff", path)

    def test_idle_and_slow_connections_are_closed(self):
        for partial in (b"", b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.server.port):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
            s.sendall(partial)
            started = time.time()
            try:
                while s.recv(4096):
                    pass
            except ConnectionResetError:
                pass
            self.assertLess(time.time() - started, 15)
            s.close()

    def test_port_in_use(self):
        result = subprocess.run([WINE_RUN, GAUGEHOST, "serve", RADAR, "--port", str(self.server.port)],
                                capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("--port", lines[0])

    def test_a_hundred_clients_at_once(self):
        values = [0, 30, 61, 152.4, 300, 609.6, 1000, 1524, 2000, 5]
        want = {v: render_cli(RADAR, {73: v, 2: 0}) for v in values}
        answers = [None] * 100

        def client(n):
            v = values[n % len(values)]
            # A module takes a few requests at a time: the rest are told 503 and ask again.
            for _ in range(200):
                answer = self.server.get(f"/api/render?module=Brennox_Height&v73={v}&v2=0")
                if answer[0] != 503:
                    break
                time.sleep(0.05)
            answers[n] = (v, answer)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(100)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        for v, (status, body) in answers:
            self.assertEqual(status, 200)
            self.assertTrue(body == want[v], f"the frame at {v} differs")


def request_bytes(port, path="/nowhere"):
    return b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path.encode(), port)


def table_key(s):
    """A connected socket's entry in Linux's table of sockets: its local and
    its remote address as the table writes them (127.0.0.1:80 is 0100007F:0050).
    Both: other connections on this machine may have the same local port."""
    def written(address):
        host, port = address
        return "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), "little"), port)

    return written(s.getsockname()), written(s.getpeername())


def open_connections():
    """One read of Linux's table of sockets: the bytes received and not read
    of each ESTABLISHED connection, by its table_key. The table tells without
    reading, which would let a server that waits for the client to read go on."""
    established = {}
    with open("/proc/net/tcp") as table:
        for line in table.read().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "01":
                established[(fields[1], fields[2])] = int(fields[4].split(":")[1], 16)
    return established


def closed_by_server(key):
    """True when the server has closed or reset the connection of this
    table_key: two reads of the table in a row do not find it open (one read
    of the table is not a snapshot of it)."""
    return all(key not in open_connections() for _ in range(2))


# Counts the page's polls of /api/gauges that are answered.
COUNT_POLLS = """
window.polls = 0;
const fetched = window.fetch;
window.fetch = (what, ...rest) => fetched(what, ...rest).then(r => {
  if (String(what).startsWith('/api/gauges') && r.ok) window.polls += 1;
  return r;
});
"""


class Connections(unittest.TestCase):
    """The connection limit, and deadlines for clients that stop reading or go idle."""

    LIMIT = 256
    IDLE_SECONDS = 5

    def setUp(self):
        self.server = Server(RADAR)
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.server.stop()

    def open(self, receive_buffer=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.settimeout(WAIT_SECONDS)
        s.connect(("127.0.0.1", self.server.port))
        self.sockets.append(s)
        return s

    def test_one_over_the_limit_is_refused_until_they_close(self):
        held = []
        for _ in range(self.LIMIT):
            s = self.open()
            s.sendall(request_bytes(self.server.port))
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 404 "))  # kept open, idle
            held.append(s)
        self.assertEqual(raw_request(self.server.port, request_bytes(self.server.port)), 503)
        for s in held:
            s.close()
        wait_for(lambda: raw_request(self.server.port, request_bytes(self.server.port)) == 404, "a free connection", 5)

    def test_idle_connections_after_a_burst_are_all_closed_on_time(self):
        burst = [self.open() for _ in range(50)]
        keys = [table_key(s) for s in burst]
        for s in burst:
            s.sendall(request_bytes(self.server.port))
        for s in burst:
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 404 "))
        time.sleep(self.IDLE_SECONDS + 3)
        self.assertEqual([n for n, key in enumerate(keys) if not closed_by_server(key)], [])

    def test_a_flood_of_clients_that_never_read(self):
        # Every slot taken by a client that pipelines requests and reads none
        # of the answers: half for small answers that the system can hold
        # (the connection goes idle), half for the page's 9 KB script (the
        # replies stop going out), while the page is open and polling.
        port = self.server.port
        driver = browser()
        try:
            driver.get(self.server.url)
            wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, '[data-module="Brennox_Height"]'), "the card")
            driver.execute_script(COUNT_POLLS)
            floods = [b"".join(request_bytes(port, path) for _ in range(20)) for path in ("/nowhere", "/app.js")]
            started = time.time()
            flood = []
            for n in range(self.LIMIT):
                s = self.open(receive_buffer=4096)
                s.sendall(floods[n % 2])
                flood.append(table_key(s))
            sent = time.time()
            answered = []

            def new_client():
                while not answered and time.time() - started < 3 * self.IDLE_SECONDS:
                    try:
                        status = raw_request(port, request_bytes(port, "/api/gauges"), read_seconds=1)
                        if status in (200, 503):
                            answered.append(time.time() - started)
                    except OSError:  # not even refused yet
                        time.sleep(0.1)

            prober = threading.Thread(target=new_client)
            prober.start()
            polled = driver.execute_script("return window.polls")
            # A connection's deadline runs from the last reply that reached its
            # client: then it is idle, or its replies have stopped going out.
            unread, last_reply, closed = [0] * len(flood), [sent] * len(flood), [None] * len(flood)
            # Closed once two reads of the table in a row do not find it open
            # (one read of the table is not a snapshot of it).
            missing = [None] * len(flood)
            while None in closed and time.time() - sent < 6 * self.IDLE_SECONDS:
                now = time.time()
                table = open_connections()
                for n, count in enumerate(table.get(key) for key in flood):
                    if closed[n] is not None:
                        continue
                    if count is None:
                        closed[n], missing[n] = (missing[n], missing[n]) if missing[n] else (None, now)
                    else:
                        missing[n] = None
                        if count != unread[n]:
                            unread[n], last_reply[n] = count, now
                time.sleep(0.1)
            prober.join()
            self.assertTrue(answered, "no new client was answered")
            self.assertLess(answered[0], 2 * self.IDLE_SECONDS)
            late = [(n, round(closed[n] - last_reply[n], 1) if closed[n] else "open") for n in range(len(flood))
                    if not closed[n] or closed[n] - last_reply[n] > 2 * self.IDLE_SECONDS]
            self.assertEqual(late, [], "connections closed late: seconds after their last reply")
            # The page polled through the flood, and polls on.
            self.assertGreater(driver.execute_script("return window.polls"), polled)
            after = driver.execute_script("return window.polls")
            wait_for(lambda: driver.execute_script("return window.polls") > after, "the page's next poll", 5)
        finally:
            driver.quit()

    def test_a_client_that_ends_its_side_gets_the_whole_reply(self):
        # It asks and ends its sending side at once: the reply comes whole,
        # then a clean end of the stream (a reset raises ConnectionResetError).
        s = self.open()
        s.sendall(request_bytes(self.server.port, "/app.js"))
        s.shutdown(socket.SHUT_WR)
        received = b""
        while chunk := s.recv(1 << 16):
            received += chunk
        head, _, body = received.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertEqual(body, self.server.get("/app.js")[1])

    def test_a_client_that_stops_reading_is_closed_like_an_idle_one(self):
        # The page's script, 9 KB, asked for so often at once that the
        # answers fill every buffer between us, and not read.
        asked = 1000
        s = self.open(receive_buffer=4096)
        s.sendall(b"".join(request_bytes(self.server.port, "/app.js") for _ in range(asked)))
        time.sleep(self.IDLE_SECONDS + 3)
        # Read what it gives now: a server still waiting on us would go on to
        # answer every request.
        received = b""
        s.settimeout(self.IDLE_SECONDS)
        try:
            while chunk := s.recv(1 << 20):
                received += chunk
        except (ConnectionError, TimeoutError):
            pass
        self.assertLess(received.count(b"HTTP/1.1 200 "), asked)

if __name__ == "__main__":
    unittest.main(verbosity=2)
