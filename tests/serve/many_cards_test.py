"""The workbench page with many cards, in headless Chromium: copies of the
two shipped modules in folders p1/ ... pN/, served behind a proxy that keeps
every path the page asks for. Only the cards in view ask for their
pictures, plots and checks; a card scrolled into view asks then; the filter
box shows the cards whose name or path holds what is typed.

Run by ctest with the paths of the build in the environment, as
serve_test.py is."""

import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_test import AOA, RADAR, Proxy, Server, browser, wait_for  # noqa: E402

FOLDERS = 100  # two modules each: 200 cards
# What a card asks the server for, by the path of the request.
ASKS = ("/api/pixels", "/api/render", "/api/sweep", "/api/validate", "/api/info")
# What a card in view asks for at once: its picture, its plots and its checks.
ASKS_IN_VIEW = ("/api/pixels", "/api/sweep", "/api/validate", "/api/info")

# The longest wait for the page's two polls that tell it has asked what it asks at once.
SETTLE_SECONDS = 5

# Each card's stem, whether it is hidden, and where it lies against the window.
CARD_PLACES = """
return [...document.querySelectorAll('section.card')].map(c => {
  const r = c.getBoundingClientRect();
  return [c.dataset.module, c.hidden, r.top, r.bottom];
});
"""


def asked_by_card(paths):
    """{stem: set of the paths (of ASKS) its requests went to}."""
    out = {}
    for path in paths:
        url = urllib.parse.urlsplit(path)
        if url.path in ASKS:
            stem = urllib.parse.parse_qs(url.query).get("module", [""])[0]
            out.setdefault(stem, set()).add(url.path)
    return out


class ManyCards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="gaugehost-cards-")
        modules = []
        for k in range(1, FOLDERS + 1):
            os.mkdir(os.path.join(cls.folder, f"p{k}"))
            for module in (RADAR, AOA):
                modules.append(shutil.copy(module, os.path.join(cls.folder, f"p{k}")))
        cls.server = Server(*modules)
        cls.proxy = Proxy(cls.server)
        cls.driver = browser(1600, 1000)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.proxy.stop()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # A page of its own: what it asks is counted from its start.
        self.driver.get("about:blank")
        self.proxy.asked.clear()
        self.driver.get(self.proxy.url)
        self.height = self.driver.execute_script("return window.innerHeight")
        wait_for(lambda: len(self.places()) == 2 * FOLDERS, "every card", 60)

    def places(self):
        return self.driver.execute_script(CARD_PLACES)

    def in_view(self):
        return [stem for stem, hidden, top, bottom in self.places() if not hidden and bottom > 0 and top < self.height]

    def far_from_view(self):
        """Cards more than a window's height above or below it, or hidden."""
        return [stem for stem, hidden, top, bottom in self.places()
                if hidden or bottom < -self.height or top > 2 * self.height]

    def asked_by(self, stems, paths=ASKS_IN_VIEW):
        """Waits until each of `stems` has asked for each of `paths`; what each card asked so far."""
        def asked():
            out = asked_by_card(list(self.proxy.asked))
            return out if all(set(paths) <= out.get(s, set()) for s in stems) else None
        return wait_for(asked, f"{stems} asking for {paths}", 60)

    def settle(self):
        """Waits for two more polls of the page (or, while its requests queue, SETTLE_SECONDS): what it asks
        at once has been asked by then."""
        polls = lambda: sum(path.startswith("/api/gauges") for path in list(self.proxy.asked))
        before, end = polls(), time.time() + SETTLE_SECONDS
        while polls() < before + 2 and time.time() < end:
            time.sleep(0.1)

    def type_filter(self, text):
        box = self.driver.find_element(By.ID, "filter")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        if text:
            box.send_keys(text)

    def scroll_to(self, stem):
        self.driver.execute_script(f"document.querySelector('[data-module=\"{stem}\"]').scrollIntoView()")

    def test_only_cards_in_view_ask_and_a_card_scrolled_to_asks_then(self):
        first = self.in_view()
        self.assertTrue(first)
        self.asked_by(first)
        self.settle()
        asked = asked_by_card(list(self.proxy.asked))
        far = self.far_from_view()
        self.assertGreater(len(far), FOLDERS, "most cards lie far from the window")
        for stem in far:
            self.assertFalse(asked.get(stem), f"{stem}, far from the window, asks for nothing")
        # The last card, scrolled to, asks; those passed over on the way
        # (the window jumps there) still ask nothing.
        last = self.places()[-1][0]
        self.scroll_to(last)
        self.asked_by([last])
        self.settle()
        asked = asked_by_card(list(self.proxy.asked))
        between = set(far) & set(self.far_from_view())
        self.assertTrue(between)
        for stem in between:
            self.assertFalse(asked.get(stem), f"{stem}, never in view, asks for nothing")

    def test_filter_shows_the_matching_cards(self):
        shown = lambda: sorted(stem for stem, hidden, _, _ in self.places() if not hidden)
        cases = [
            ("/p17/", ["p17/Brennox_Height", "p17/Tessik_Incidence"]),  # by path
            ("tessik aoa", [f"p{k}/Tessik_Incidence" for k in range(1, FOLDERS + 1)]),  # by name, any case
            ("RADIO ALTIMETER", [f"p{k}/Brennox_Height" for k in range(1, FOLDERS + 1)]),
            ("no such gauge", []),
            ("", [f"p{k}/{m}" for k in range(1, FOLDERS + 1) for m in ("Brennox_Height", "Tessik_Incidence")]),
        ]
        for text, want in cases:
            self.type_filter(text)
            self.assertEqual(shown(), sorted(want), f"filtered by {text!r}")
            count = self.driver.find_element(By.ID, "filter-shown").text
            self.assertEqual(count, f"{len(want)} of {2 * FOLDERS} shown" if text else "")
        # Cards far down the page that the filter brings into view ask then.
        last = f"p{FOLDERS}/"
        self.settle()
        self.assertFalse(asked_by_card(list(self.proxy.asked)).get(last + "Brennox_Height"))
        self.type_filter(f"/p{FOLDERS}/")
        self.asked_by([last + "Brennox_Height", last + "Tessik_Incidence"])


if __name__ == "__main__":
    unittest.main()
