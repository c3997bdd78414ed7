"""Takes docs/workbench.png, docs/workbench.md's picture of the workbench page:
`gaugehost serve` on both shipped modules, the page in headless Chromium at
1400 x 1000 with the values in its address, once every card and plot is
drawn. Run from the repository after `make`:

    GAUGEHOST_WINE_RUN=build/win32/wine-run GAUGEHOST_EXE=dist/gaugehost.exe \\
    GAUGE_DIST_DIR=dist GAUGE_TEST_MODULE_DIR=build/win32/test_modules \\
    python3 docs/workbench_picture.py"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "serve"))
import serve_test  # noqa: E402

VALUES = "#Brennox_Height.1.73=304.8&Brennox_Height.1.2=0&Tessik_Incidence.1.61=60&Tessik_Incidence.1.349=14965"
DRAWN = """
return [...document.querySelectorAll('section.card')].every(c =>
  c.querySelector('canvas[data-gauge]') && c.querySelectorAll('.dygraph-xlabel').length ===
  c.querySelectorAll('[data-plot]').length && c.querySelector('li[data-check]'));
"""

with serve_test.Server(serve_test.RADAR, serve_test.AOA) as server:
    driver = serve_test.browser(1400, 1000)
    try:
        driver.get(server.url + VALUES)
        serve_test.wait_for(lambda: driver.execute_script(DRAWN), "every card drawn")
        time.sleep(1)  # the plots' last redraw after the values settle
        driver.save_screenshot(os.path.join(os.path.dirname(os.path.abspath(__file__)), "workbench.png"))
    finally:
        driver.quit()
