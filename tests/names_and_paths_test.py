"""Names as their authors wrote them and paths with any letter, through every
output gaugehost has: `info` and `info --json`, `validate --format json` and
its JUnit file (read back with Python's own XML parser), `render`, and
`serve`'s answers and page; and modules of one file name from different
folders told apart by `serve`.

The modules are copies of the radar altimeter: with its name's bytes
changed as a Windows-1252 editor writes them, and one under folders and a
file name of Latin, Greek and astral letters (its export directory renamed
to match). Each command runs through a pipe, as a script would run it, and
its output must be well-formed UTF-8.

Run by ctest with the paths of the build in the environment:
GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, GAUGE_DIST_DIR, GAUGE_TEST_MODULE_DIR."""

import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest
import urllib.parse
import xml.etree.ElementTree as ElementTree

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "serve"))
from serve_test import Server, browser, wait_for  # noqa: E402

WINE_RUN = os.environ["GAUGEHOST_WINE_RUN"]
GAUGEHOST = os.environ["GAUGEHOST_EXE"]
RADAR = os.path.join(os.environ["GAUGE_DIST_DIR"], "Brennox_Height.gau")
AOA = os.path.join(os.environ["GAUGE_DIST_DIR"], "Tessik_Incidence.gau")
COMMAND_SECONDS = 300
PNG = b"\x89PNG\r\n\x1a\n"
CODE_PAGE = "cp1252"

NAME = b"Brennox Radio Altimeter\0"
EXPORT_NAME = b"Brennox_Height.gau\0"
PRODUCT_NAME = "Radio Altimeter\0".encode("utf-16-le")
RADAR_NAME = "Brennox Radio Altimeter"

# The table: where the copy lies (relative to the test's folder), the bytes
# of its gauge name, the name every output must carry, as a terminal shows
# it, its version's ProductName, and the stem serve gives it.
ROWS = [
    {"path": "ö/Brennox_Height.gau", "name_bytes": b"Brennox Radi\xf6 Altimeter\0",
     "name": "Brennox Radiö Altimeter", "shown": "Brennox Radiö Altimeter",
     "product": "Radiö Altimeter", "stem": "ö/Brennox_Height"},
    # 0x80 is the euro sign in Windows-1252 (in Latin-1 a control character).
    {"path": "euro/Brennox_Height.gau", "name_bytes": b"Brennox Radi\x80 Altimeter\0",
     "name": "Brennox Radi€ Altimeter", "shown": "Brennox Radi€ Altimeter",
     "product": "Radio Altimeter", "stem": "euro/Brennox_Height"},
    # 0x81 is one of the five bytes Windows-1252 leaves undefined.
    {"path": "undefined/Brennox_Height.gau", "name_bytes": b"Brennox Radi\x81 Altimeter\0",
     "name": "Brennox Radi\ufffd Altimeter", "shown": "Brennox Radi\ufffd Altimeter",
     "product": "Radio Altimeter", "stem": "undefined/Brennox_Height"},
    # A control character reaches JSON escaped, a terminal written out.
    {"path": "escape/Brennox_Height.gau", "name_bytes": b"Brennox Radi\x1b Altimeter\0",
     "name": "Brennox Radi\x1b Altimeter", "shown": "Brennox Radi\\u001b Altimeter",
     "product": "Radio Altimeter", "stem": "escape/Brennox_Height"},
    {"path": "Höhe été/Ύψος 𝔊/Brennox_Höhenß.gau", "export_name": "Brennox_Höhenß.gau\0",
     "name": RADAR_NAME, "shown": RADAR_NAME, "product": "Radio Altimeter", "stem": "Brennox_Höhenß"},
]
# Names Windows keeps for its devices, in any case and with any extension:
# a module of each name (its export directory renamed to match), the last
# under a folder of such a name, and every file a command writes named so
# too. On Linux, where authors build, these are ordinary names.
DEVICE_MODULES = ["CON.gau", "prn.gau", "Aux.gau", "NUL.gau", "Com1.gau", "lpt9.gau", "nul.tar.gau", "aux/Con.gau"]
# A command that opens a device instead waits on it for ever: long past a
# quiet machine's second, it is a fault.
DEVICE_SECONDS = 60
# Two builds of one module side by side: the "new" one draws another gauge.
OLD, NEW = "old/Brennox_Height.gau", "new/Brennox_Height.gau"
# Copies of the radar that a file name alone cannot tell apart (one name in
# two folders; two names alike but for case), each with the stem every
# command names it by, serve's.
ALIKE = [("p1/Brennox_Height.gau", "p1/Brennox_Height"), ("p2/Brennox_Height.gau", "p2/Brennox_Height"),
         ("a/Gauge.gau", "a/Gauge"), ("b/GAUGE.gau", "b/GAUGE")]


def well_formed(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def gaugehost(*args, cwd, timeout=COMMAND_SECONDS):
    """Runs gaugehost through a pipe: its status and output, and whether
    that output was well-formed UTF-8 (each test asserts it)."""
    run = subprocess.run([WINE_RUN, GAUGEHOST, *args], capture_output=True, timeout=timeout,
                         stdin=subprocess.DEVNULL, cwd=cwd)
    run.utf8 = well_formed(run.stdout) and well_formed(run.stderr)
    run.stdout, run.stderr = run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
    return run


def patched(module, row):
    """The radar module with the row's name, product name and export name."""
    if "name_bytes" in row:
        assert module.count(NAME) == 1 and len(row["name_bytes"]) == len(NAME)
        module = module.replace(NAME, row["name_bytes"])
    product = (row["product"] + "\0").encode("utf-16-le")
    assert module.count(PRODUCT_NAME) == 1 and len(product) == len(PRODUCT_NAME)
    module = module.replace(PRODUCT_NAME, product)
    if "export_name" in row:
        export = row["export_name"].encode(CODE_PAGE)
        assert module.count(EXPORT_NAME) == 1 and len(export) == len(EXPORT_NAME)
        module = module.replace(EXPORT_NAME, export)
    return module


def export_named(module, file_name):
    """The module with its export directory named `file_name`, as a module of that file name has it."""
    export = file_name.encode(CODE_PAGE) + b"\0"
    assert module.count(EXPORT_NAME) == 1 and len(export) <= len(EXPORT_NAME)
    return module.replace(EXPORT_NAME, export.ljust(len(EXPORT_NAME), b"\0"))


def records(info, name):
    return [r for r in info if r["record"] == name]


class NamesAndPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="gaugehost_names_")
        with open(RADAR, "rb") as f:
            radar = f.read()
        for row in ROWS:
            os.makedirs(os.path.join(cls.dir, os.path.dirname(row["path"])))
            with open(os.path.join(cls.dir, row["path"]), "wb") as f:
                f.write(patched(radar, row))
        for path, source in ((OLD, RADAR), (NEW, AOA)):
            os.makedirs(os.path.join(cls.dir, os.path.dirname(path)))
            shutil.copy(source, os.path.join(cls.dir, path))
        for path, _ in ALIKE:
            os.makedirs(os.path.join(cls.dir, os.path.dirname(path)))
            with open(os.path.join(cls.dir, path), "wb") as f:
                f.write(export_named(radar, os.path.basename(path)))
        cls.radar_png = cls.render(RADAR, "radar.png", "")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def render(cls, module, out, folder=os.path.join("Höhe été", "Ύψος 𝔊")):
        """What `render` writes at 73=100, into a file of that folder."""
        out = os.path.join(folder, out)
        run = gaugehost("render", module, "--var", "73=100", "-o", out, cwd=cls.dir)
        assert run.returncode == 0 and run.stderr == "", run.stderr
        with open(os.path.join(cls.dir, out), "rb") as f:
            return f.read()

    def serve(self, paths):
        """`serve` on PATHS, as they are written in the test's folder."""
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            return Server(*paths)
        finally:
            os.chdir(cwd)

    def test_info_as_text_and_json(self):
        for row in ROWS:
            with self.subTest(row["path"]):
                text = gaugehost("info", row["path"], cwd=self.dir)
                self.assertEqual((text.returncode, text.stderr, text.utf8), (0, "", True))
                lines = [line.rstrip("\r") for line in text.stdout.split("\n")]
                self.assertIn("  path              " + row["path"], lines)
                self.assertIn("  name              " + row["shown"], lines)
                self.assertIn("  ProductName       " + row["product"], lines)
                self.assertFalse(any("\x1b" in line for line in lines))
                run = gaugehost("info", "--json", row["path"], cwd=self.dir)
                self.assertEqual((run.returncode, run.stderr, run.utf8), (0, "", True))
                info = json.loads(run.stdout)
                self.assertEqual(records(info, "module")[0]["path"], row["path"])
                self.assertEqual(records(info, "module")[0]["export_name"],
                                 row.get("export_name", "Brennox_Height.gau\0")[:-1])
                self.assertEqual([g["name"] for g in records(info, "gauge")], [row["name"]])
                self.assertEqual(records(info, "version")[0]["ProductName"], row["product"])

    def test_a_terminal_shows_the_letters(self):
        # Under Wine a terminal is a console, which reads bytes in a code
        # page of its own: gaugehost writes it characters. What reaches the
        # terminal is UTF-8 among the console's cursor sequences.
        row = ROWS[0]
        leader, follower = pty.openpty()
        try:
            run = subprocess.Popen([WINE_RUN, GAUGEHOST, "info", row["path"]], stdin=subprocess.DEVNULL,
                                   stdout=follower, stderr=follower, cwd=self.dir)
            os.close(follower)
            output = b""
            while True:
                try:
                    chunk = os.read(leader, 1 << 16)
                except OSError:  # the terminal's other side has closed
                    break
                if not chunk:
                    break
                output += chunk
            self.assertEqual(run.wait(COMMAND_SECONDS), 0)
        finally:
            os.close(leader)
        self.assertTrue(well_formed(output), output)
        shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", output.decode("utf-8"))
        self.assertIn(row["name"].split()[1], shown)
        self.assertIn(os.path.dirname(row["path"]), shown)

    def test_the_linux_wrapper_in_the_c_locale(self):
        # dist/gaugehost as a bare shell runs it, LANG=C: the path must
        # still reach gaugehost whole.
        row = ROWS[-1]
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
        env.update(LANG="C", GAUGEHOST_WINEPREFIX=os.environ["GAUGE_WINEPREFIX"])
        wrapper = os.path.join(os.environ["GAUGE_DIST_DIR"], "gaugehost")
        # Into a file, not a pipe: the Wine server the wrapper may start
        # keeps its output open a while after gaugehost has ended.
        with tempfile.TemporaryFile() as out:
            run = subprocess.run([wrapper, "info", "--json", row["path"]], stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, cwd=self.dir, env=env, timeout=COMMAND_SECONDS)
            out.seek(0)
            output = out.read()
        self.assertEqual(run.returncode, 0, output)
        self.assertEqual(records(json.loads(output), "module")[0]["path"], row["path"])

    def test_lines_end_in_lf_through_the_linux_wrapper(self):
        # On Linux lines end in LF alone, as a shell's $(...) and every
        # Linux tool take them; gaugehost.exe run as it is ends them as
        # Windows does.
        env = dict(os.environ, GAUGEHOST_WINEPREFIX=os.environ["GAUGE_WINEPREFIX"])
        wrapper = os.path.join(os.environ["GAUGE_DIST_DIR"], "gaugehost")
        for program, end in (([wrapper], b"\n"), ([WINE_RUN, GAUGEHOST], b"\r\n")):
            with self.subTest(program[-1]):
                # Into files, as in the test above.
                with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                    version = subprocess.run(program + ["--version"], stdin=subprocess.DEVNULL, stdout=out,
                                             cwd=self.dir, env=env, timeout=COMMAND_SECONDS)
                    refused = subprocess.run(program + ["info", "no such.gau"], stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=err, cwd=self.dir, env=env, timeout=COMMAND_SECONDS)
                    out.seek(0)
                    err.seek(0)
                    self.assertEqual((version.returncode, refused.returncode), (0, 1))
                    self.assertEqual(out.read(), b"gaugehost 1.0.0" + end)
                    message = err.read()
                    self.assertTrue(message.startswith(b"gaugehost: ") and message.endswith(end), message)
                    self.assertEqual(message.count(b"\n"), 1, message)
                    self.assertEqual(message.count(b"\r"), end.count(b"\r"), message)

    def test_gaugehost_itself_under_any_letters(self):
        # gaugehost.exe starts its workers from its own path.
        program = os.path.join(self.dir, os.path.dirname(ROWS[-1]["path"]), "gaugehost.exe")
        shutil.copy(GAUGEHOST, program)
        row = ROWS[0]
        run = subprocess.run([WINE_RUN, program, "info", "--json", row["path"]], capture_output=True,
                             timeout=COMMAND_SECONDS, stdin=subprocess.DEVNULL, cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([g["name"] for g in records(json.loads(run.stdout), "gauge")], [row["name"]])

    def test_validate_json_and_junit(self):
        paths = [row["path"] for row in ROWS]
        junit = os.path.join("Höhe été", "Ύψος 𝔊", "résultats.xml")
        run = gaugehost("validate", "--strict", "--format", "json", "--junit", junit, *paths, cwd=self.dir)
        self.assertEqual((run.returncode, run.stderr, run.utf8), (0, "", True), run.stdout)
        report = json.loads(run.stdout)
        suites = ElementTree.parse(os.path.join(self.dir, junit)).getroot().findall("testsuite")
        self.assertEqual(len(report), len(ROWS))
        self.assertEqual(len(suites), len(ROWS))
        for row, module, suite in zip(ROWS, report, suites):
            with self.subTest(row["path"]):
                self.assertEqual(module["module"], row["stem"])
                self.assertTrue(all(c["level"] == "pass" for c in module["checks"]), module)
                self.assertEqual(suite.get("name"), row["stem"])
                self.assertEqual(suite.find("properties/property[@name='path']").get("value"), row["path"])
                self.assertEqual(suite.get("failures"), "0")

    def test_every_command_names_modules_apart_as_serve_does(self):
        paths, stems = [p for p, _ in ALIKE], [s for _, s in ALIKE]

        def run(*args):
            got = gaugehost(*args, cwd=self.dir)
            self.assertEqual((got.returncode, got.utf8), (0, True), (args, got.stderr))
            return got

        def suites(junit):
            """The stems a JUnit file names its suites and their cases by."""
            root = ElementTree.parse(os.path.join(self.dir, junit)).getroot()
            for suite in root.findall("testsuite"):
                self.assertEqual({c.get("classname") for c in suite.findall("testcase")}, {suite.get("name")})
            return [s.get("name") for s in root.findall("testsuite")]

        def validate(jobs):
            junit = os.path.join("stems", f"validate_{jobs}.xml")
            report = json.loads(run("validate", "--jobs", jobs, "--format", "json", "--junit", junit, *paths).stdout)
            return [m["module"] for m in report], suites(junit)

        def snapshot():
            folder, junit = os.path.join("stems", "references"), os.path.join("stems", "snapshot.xml")
            run("snapshot", *paths, "--dir", folder, "--var", "73=100", "--update", "--junit", junit)
            kept = [s for s in stems if os.path.isdir(os.path.join(self.dir, folder, s))]
            return kept, suites(junit)

        with self.serve(paths) as server:
            status, body = server.get("/api/gauges")
            self.assertEqual(status, 200, body)
            self.assertEqual([g["stem"] for g in json.loads(body.decode("utf-8"))["gauges"]], stems)
        os.makedirs(os.path.join(self.dir, "stems"))
        commands = {"validate": lambda: validate("1"), "validate --jobs 4": lambda: validate("4"),
                    "snapshot": snapshot}
        for command, named in commands.items():
            with self.subTest(command):
                self.assertEqual(named(), (stems, stems))
        # Given alone, a module keeps its file's plain stem.
        alone = json.loads(run("validate", "--format", "json", OLD).stdout)
        self.assertEqual([m["module"] for m in alone], ["Brennox_Height"])

    def test_a_reason_quotes_the_name_faithfully(self):
        # A copy whose file name differs from its renamed export name: the
        # reason quotes both, in every output; the JSON carries a control
        # character as it is, XML (which cannot) and a line as "\u001b".
        with open(RADAR, "rb") as f:
            radar = f.read()
        cases = [
            {"path": os.path.join(os.path.dirname(ROWS[-1]["path"]), "Brennox_Ύψος.gau"),
             "module": patched(radar, ROWS[-1]),
             "reason": 'the export directory is named "Brennox_Höhenß.gau", not "Brennox_Ύψος.gau"'},
            {"path": os.path.join("escape", "export", "Brennox_Height.gau"),
             "module": export_named(radar, "Brennox_H\x1bight.gau"),
             "reason": 'the export directory is named "Brennox_H\x1bight.gau", not "Brennox_Height.gau"'},
        ]
        for case in cases:
            with self.subTest(case["path"]):
                path, reason = case["path"], case["reason"]
                shown = reason.replace("\x1b", "\\u001b")
                os.makedirs(os.path.join(self.dir, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(self.dir, path), "wb") as f:
                    f.write(case["module"])
                junit = os.path.join(self.dir, "exports.xml")
                run = gaugehost("validate", "--format", "json", "--junit", junit, path, cwd=self.dir)
                self.assertEqual((run.returncode, run.utf8), (1, True), run.stderr)
                exports = [c for c in json.loads(run.stdout)[0]["checks"] if c["name"] == "exports"][0]
                self.assertEqual(exports["reason"], reason)
                failure = ElementTree.parse(junit).getroot().find("testsuite/testcase[@name='exports']/failure")
                self.assertEqual(failure.get("message"), shown)
                text = gaugehost("validate", "--only-failed", path, cwd=self.dir)
                self.assertTrue(text.utf8)
                self.assertEqual(text.stdout.splitlines()[0].rstrip("\r"), "FAIL %-14s %s: %s" % ("exports", path, shown))

    def test_render_draws_every_copy_alike(self):
        for row in ROWS:
            with self.subTest(row["path"]):
                self.assertEqual(self.render(row["path"], "bild ö.png"), self.radar_png)

    def test_device_names_are_files_to_every_command(self):
        with open(RADAR, "rb") as f:
            radar = f.read()
        modules = []
        for i, name in enumerate(DEVICE_MODULES):
            modules.append(os.path.join("devices", str(i), name))
            os.makedirs(os.path.join(self.dir, os.path.dirname(modules[-1])))
            with open(os.path.join(self.dir, modules[-1]), "wb") as f:
                f.write(export_named(radar, os.path.basename(name)))
        for module in modules:
            with self.subTest(module):
                folder = os.path.dirname(module)

                def run(*args):
                    got = gaugehost(*args, cwd=self.dir, timeout=DEVICE_SECONDS)
                    self.assertEqual((got.returncode, got.stderr, got.utf8), (0, "", True), (args, got.stdout))
                    return got

                def written(name):
                    with open(os.path.join(self.dir, folder, name), "rb") as f:
                        return f.read()

                info = json.loads(run("info", "--json", module).stdout)
                self.assertEqual(records(info, "module")[0]["path"], module)
                self.assertEqual([g["name"] for g in records(info, "gauge")], [RADAR_NAME])
                listed = json.loads(run("info", "--json", module, "--bitmaps", os.path.join(folder, "Lpt2")).stdout)
                pngs = [b["png"] for b in records(listed, "bitmaps")[0]["children"]]
                self.assertTrue(pngs and all(written(os.path.relpath(p, folder))[:8] == PNG for p in pngs), pngs)
                checks = json.loads(run("validate", "--format", "json", "--junit", os.path.join(folder, "Com2.xml"),
                                        module).stdout)[0]["checks"]
                self.assertEqual([c["name"] for c in checks if c["level"] != "pass"], [])
                suite = ElementTree.fromstring(written("Com2.xml")).find("testsuite")
                self.assertEqual((suite.get("failures"), suite.get("errors")), ("0", "0"))
                run("render", module, "--var", "73=100", "-o", os.path.join(folder, "Nul.png"))
                self.assertEqual(written("Nul.png"), self.radar_png)
                run("animate", module, "--sweep", "73=0:100:2", "-o", os.path.join(folder, "Aux.png"))
                self.assertEqual(written("Aux.png")[:8], PNG)
                run("sheet", module, "-o", os.path.join(folder, "con.sheet.png"))
                self.assertEqual(written("con.sheet.png")[:8], PNG)
                snapshots = os.path.join(folder, "Prn")
                run("snapshot", module, "--dir", snapshots, "--var", "73=0,100", "--update")
                self.assertIn("2 frames match", run("snapshot", module, "--dir", snapshots).stdout)
        with self.serve(modules) as server:
            status, body = server.get("/api/gauges")
            self.assertEqual(status, 200, body)
            stems = [g["stem"] for g in json.loads(body.decode("utf-8"))["gauges"]]
            self.assertEqual(len(stems), len(modules))
            for stem in stems:
                with self.subTest(stem):
                    status, png = server.get("/api/render?module=" + urllib.parse.quote(stem, safe="") + "&v73=100")
                    self.assertEqual((status, png), (200, self.radar_png))

    def test_serve_names_each_module_apart_and_keeps_its_letters(self):
        paths = [row["path"] for row in ROWS] + [OLD, NEW]
        stems = [row["stem"] for row in ROWS] + ["old/Brennox_Height", "new/Brennox_Height"]
        names = [row["name"] for row in ROWS] + [RADAR_NAME, "Tessik AOA Gauge"]
        with self.serve(paths) as server:
            status, body = server.get("/api/gauges")
            self.assertEqual(status, 200)
            gauges = json.loads(body.decode("utf-8"))["gauges"]
            self.assertEqual([(g["stem"], g["name"], g["path"]) for g in gauges], list(zip(stems, names, paths)))
            for stem, path in zip(stems, paths):
                with self.subTest(stem):
                    query = "?module=" + urllib.parse.quote(stem, safe="") + "&v73=100"
                    status, png = server.get("/api/render" + query)
                    self.assertEqual(status, 200, png)
                    self.assertEqual(png, self.render(path, "bild ö.png"))
                    for api in ("/api/info", "/api/validate"):
                        status, body = server.get(api + query.split("&")[0])
                        self.assertEqual(status, 200, body)
                        json.loads(body.decode("utf-8"))
            self.assertNotEqual(self.render(NEW, "bild ö.png"), self.radar_png)
            # A refusal quotes the module's name and the request's own bytes:
            # UTF-8, with no control character but its closing newline.
            escape = "?module=" + urllib.parse.quote(ROWS[3]["stem"], safe="")
            for query, status in ((escape + "&gauge=%1B%5D0%3Bpwn%07", 404), (escape + "&v73=%FF%1B", 400),
                                  ("?module=" + urllib.parse.quote(ROWS[3]["stem"], safe="") + "&v%FF=1", 400)):
                with self.subTest(query):
                    got, body = server.get("/api/render" + query)
                    self.assertEqual(got, status, body)
                    self.assertTrue(well_formed(body), body)
                    text = body.decode("utf-8")
                    self.assertTrue(text.endswith("\n"), text)
                    self.assertFalse([c for c in text[:-1] if unicodedata.category(c) == "Cc"], text)
            driver = browser()
            try:
                driver.get(server.url)
                for stem, name, path in zip(stems, names, paths):
                    card = wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f'[data-module="{stem}"]'), stem)[0]
                    self.assertEqual(card.find_element(By.TAG_NAME, "h2").get_attribute("textContent"), name)
                    self.assertEqual(card.find_element(By.CSS_SELECTOR, "p.path").get_attribute("textContent"), path)
            finally:
                driver.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
