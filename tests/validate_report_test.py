"""`gaugehost validate --junit FILE` and `--format json` as a CI reads them:
the JUnit file through Python's own XML parser, the JSON through its JSON
parser, on a module that passes, one that warns and one whose reason holds
every character XML must escape; and what the JUnit file makes of checks a
hang made impossible (skipped) and of gaugehost's own failure (errors);
and modules checked side by side (--jobs) reporting exactly as one after
another.

Run by ctest with the paths of the build in the environment:
GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, GAUGE_DIST_DIR, GAUGE_TEST_MODULE_DIR."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

WINE_RUN = os.environ["GAUGEHOST_WINE_RUN"]
GAUGEHOST = os.environ["GAUGEHOST_EXE"]
RADAR = os.path.join(os.environ["GAUGE_DIST_DIR"], "Brennox_Height.gau")
OPAQUE = os.path.join(os.environ["GAUGE_TEST_MODULE_DIR"], "Test_Break_opaque_overlay.gau")
PANEL = os.path.join(os.environ["GAUGE_TEST_MODULE_DIR"], "Test_Panel.gau")
PANEL_GAUGES = ["Panel Bar", "Panel Needle", "panel bar"]
# The checks of the module as a whole; every other check is of one gauge.
MODULE_CHECKS = {"file-format", "exports", "no-imports", "library-entry", "linkage", "version"}
# The checks that read the file as data alone, in gaugehost, with no worker.
FILE_CHECKS = {"file-format", "exports", "no-imports"}
HANG_INSTALL = os.path.join(os.environ["GAUGE_TEST_MODULE_DIR"], "Test_Break_hang_install.gau")
HANG_CALLBACK = os.path.join(os.environ["GAUGE_TEST_MODULE_DIR"], "Test_Break_hang_callback.gau")
CRASH = os.path.join(os.environ["GAUGE_TEST_MODULE_DIR"], "Test_Break_crash.gau")
AOA = os.path.join(os.environ["GAUGE_DIST_DIR"], "Tessik_Incidence.gau")
COMMAND_SECONDS = 300

# The radar module with its export directory renamed: the exports check
# quotes the name in its reason, markup and quotes and all.
EXPORT_NAME = b"Brennox_Height.gau\0"
MARKUP_NAME = b"B<&\"'>x_Height.gau\0"
MARKUP_REASON = "the export directory is named \"B<&\"'>x_Height.gau\", not \"Brennox_Height.gau\""
OPAQUE_REASON = "element 2: drawn over another element without render flag 0x0002: the host draws it opaque"


def as_junit(levels):
    """Levels from the JSON as the JUnit file gives a module's own failures."""
    return {check: ("failure" if level == "fail" else level, reason) for check, (level, reason) in levels.items()}


def gaugehost(*args):
    return subprocess.run([WINE_RUN, GAUGEHOST, *args], capture_output=True, text=True, timeout=COMMAND_SECONDS,
                          stdin=subprocess.DEVNULL)


class Reports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        with open(RADAR, "rb") as f:
            module = f.read()
        assert module.count(EXPORT_NAME) == 1 and len(MARKUP_NAME) == len(EXPORT_NAME)
        cls.markup = os.path.join(cls.dir.name, "Brennox_Height.gau")
        with open(cls.markup, "wb") as f:
            f.write(module.replace(EXPORT_NAME, MARKUP_NAME))
        listed = gaugehost("validate", "--list")
        assert listed.returncode == 0, listed.stderr
        cls.checks = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def validate(self, *options):
        """Runs validate on the three modules: its status, the JSON and the parsed JUnit root."""
        junit = os.path.join(self.dir.name, "results.xml")
        if os.path.exists(junit):
            os.remove(junit)
        run = gaugehost("validate", "--format", "json", "--junit", junit, *options, RADAR, OPAQUE, self.markup)
        self.assertEqual(run.stderr, "")
        return run.returncode, json.loads(run.stdout), ElementTree.parse(junit).getroot()

    def stems(self):
        """The three modules' stems: the two copies of one file name led by their folders."""
        folder = lambda path: os.path.basename(os.path.dirname(path))
        return [folder(RADAR) + "/Brennox_Height", "Test_Break_opaque_overlay", folder(self.markup) + "/Brennox_Height"]

    def levels(self, report):
        """{stem: {check: (level, reason)}} from the JSON."""
        self.assertEqual([m["module"] for m in report], self.stems())
        out = []
        for m in report:
            self.assertEqual([c["name"] for c in m["checks"]], self.checks)
            for c in m["checks"]:
                self.assertEqual(c["gauge"], None if c["name"] in MODULE_CHECKS else 1, c)
                self.assertEqual(c["passed"], c["level"] != "fail", c)
                self.assertEqual(c["reason"] == "", c["level"] == "pass", c)
            out.append({c["name"]: (c["level"], c["reason"]) for c in m["checks"]})
        return out

    def junit_levels(self, root, stems=None):
        """The same, read from the JUnit file, with "failure", "error" or
        "skipped" for a check that failed; its counts checked on the way."""
        stems = self.stems() if stems is None else stems
        self.assertEqual(root.tag, "testsuites")
        suites = root.findall("testsuite")
        self.assertEqual([s.get("name") for s in suites], list(stems))
        out, all_counts = [], {"failures": 0, "errors": 0, "skipped": 0}
        for suite in suites:
            cases = suite.findall("testcase")
            self.assertEqual([c.get("name") for c in cases], self.checks)
            count = lambda tag: len([c for c in cases if c.find(tag) is not None])
            self.assertEqual(int(suite.get("tests")), len(cases))
            self.assertEqual([int(suite.get(n)) for n in ("failures", "errors", "skipped")],
                             [count("failure"), count("error"), count("skipped")])
            for name in all_counts:
                all_counts[name] += int(suite.get(name))
            levels = {}
            for case in cases:
                failure = case.find("failure")
                if failure is None:
                    failure = case.find("error")
                skipped = case.find("skipped")
                warning = case.find("properties/property[@name='warning']")
                if failure is not None:
                    self.assertEqual(failure.text, failure.get("message"))
                    levels[case.get("name")] = (failure.tag, failure.get("message"))
                elif skipped is not None:
                    levels[case.get("name")] = ("skipped", skipped.get("message"))
                elif warning is not None:
                    self.assertEqual(case.find("system-out").text, "warning: " + warning.get("value"))
                    levels[case.get("name")] = ("warn", warning.get("value"))
                else:
                    self.assertEqual(list(case), [], case.get("name"))
                    levels[case.get("name")] = ("pass", "")
            out.append(levels)
        self.assertEqual(int(root.get("tests")), len(stems) * len(self.checks))
        self.assertEqual({name: int(root.get(name)) for name in all_counts}, all_counts)
        return out

    def test_junit_and_json_give_the_same_verdicts(self):
        status, report, root = self.validate()
        self.assertEqual(status, 1, "the renamed module fails exports")
        radar, opaque, markup = self.levels(report)
        self.assertEqual(self.junit_levels(root), [as_junit(radar), as_junit(opaque), as_junit(markup)])
        self.assertTrue(all(level == "pass" for level, _ in radar.values()), radar)
        self.assertEqual(opaque["record-tree"], ("warn", OPAQUE_REASON))
        self.assertEqual([c for c, (level, _) in opaque.items() if level != "pass"], ["record-tree"])
        self.assertEqual(markup["exports"], ("fail", MARKUP_REASON))

    def test_strict_fails_the_warning(self):
        status, report, root = self.validate("--strict")
        self.assertEqual(status, 1)
        _, opaque, _ = self.levels(report)
        self.assertEqual(opaque["record-tree"], ("fail", OPAQUE_REASON))
        self.assertEqual(self.junit_levels(root)[1]["record-tree"], ("failure", OPAQUE_REASON))

    def test_checks_a_hang_made_impossible_are_skipped(self):
        # The gauge hangs in its install: the check that found it fails, the
        # checks that would run that code again are skipped saying why, and
        # the checks before and those that need none of it still judge.
        junit = os.path.join(self.dir.name, "hang.xml")
        run = gaugehost("validate", "--timeout", "2", "--junit", junit, HANG_INSTALL)
        self.assertEqual(run.returncode, 1, run.stderr)
        (levels,) = self.junit_levels(ElementTree.parse(junit).getroot(), ["Test_Break_hang_install"])
        outcomes = [levels[c][0] for c in self.checks]
        hung = outcomes.index("failure")
        self.assertIn("did not return from GaugeInstall", levels[self.checks[hung]][1])
        self.assertEqual(outcomes[:hung], ["pass"] * hung)
        skipped = [c for c in self.checks if levels[c][0] == "skipped"]
        self.assertTrue(skipped, levels)
        for check in skipped:
            self.assertEqual(levels[check][1], f"not run: GaugeInstall did not return (see {self.checks[hung]})")
        self.assertEqual(outcomes.count("failure"), 1, levels)
        self.assertIn("pass", outcomes[hung + 1:], "a check that runs no module code still judges")

    def test_gaugehosts_own_failure_is_an_error(self):
        # A gaugehost.exe on a path past MAX_PATH cannot start its workers
        # under Wine: no check that needs one ran, and that is no fault of
        # the module's; those that read the file alone still judge it.
        folder = self.dir.name
        for level in "abcde":
            folder = os.path.join(folder, level * 60)
        os.makedirs(folder)
        program = os.path.join(folder, "gaugehost.exe")
        shutil.copy(GAUGEHOST, program)
        junit = os.path.join(self.dir.name, "unstarted.xml")
        run = subprocess.run([WINE_RUN, "Z:" + program, "validate", "--junit", "Z:" + junit, RADAR],
                             capture_output=True, text=True, timeout=COMMAND_SECONDS, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 1, run.stderr)
        (levels,) = self.junit_levels(ElementTree.parse(junit).getroot(), ["Brennox_Height"])
        for check in self.checks:
            outcome, reason = levels[check]
            if check in FILE_CHECKS:
                self.assertEqual(outcome, "pass", check)
                continue
            self.assertEqual(outcome, "error", check)
            self.assertIn("cannot start a worker process", reason)

    def test_several_gauges_each_get_their_own_checks(self):
        junit = os.path.join(self.dir.name, "panel.xml")
        run = gaugehost("validate", "--strict", "--format", "json", "--junit", junit, PANEL)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        [report] = json.loads(run.stdout)
        want = []
        for check in self.checks:
            positions = [None] if check in MODULE_CHECKS else [1, 2, 3]
            want += [(check, position) for position in positions]
        self.assertEqual([(c["name"], c["gauge"]) for c in report["checks"]], want)
        self.assertTrue(all(c["level"] == "pass" for c in report["checks"]), report)
        [suite] = ElementTree.parse(junit).getroot().findall("testsuite")
        self.assertEqual([c.get("name") for c in suite.findall("testcase")],
                         [name if position is None else f'{name} (gauge {position} "{PANEL_GAUGES[position - 1]}")'
                          for name, position in want])
        self.assertEqual(suite.get("tests"), str(len(want)))

    def test_a_file_it_cannot_write_is_one_line(self):
        junit = os.path.join(self.dir.name, "no_such_folder", "results.xml")
        run = gaugehost("validate", "--junit", junit, RADAR)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.splitlines(), ["gaugehost: cannot write " + junit])


class SideBySide(unittest.TestCase):
    """validate --jobs N checks modules side by side: its text, JSON and
    JUnit are byte for byte those of --jobs 1, in the order given, and a
    module that hangs costs its own timeout only."""

    # Two that hang (in their install, in a callback), one that crashes,
    # sound ones of one and of three gauges, and one that warns.
    MODULES = [RADAR, HANG_INSTALL, CRASH, AOA, HANG_CALLBACK, PANEL, OPAQUE, RADAR]
    # Long enough that two hangs one after the other take longer than the
    # whole run side by side, even on a loaded machine.
    HANG_SECONDS = 10

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def validate(self, jobs, *options):
        """The status, output and JUnit file of validate over MODULES, and its time in seconds."""
        junit = os.path.join(self.dir.name, f"jobs_{jobs}.xml")
        started = time.monotonic()
        run = subprocess.run([WINE_RUN, GAUGEHOST, "validate", "--jobs", str(jobs), "--junit", junit, *options,
                              *self.MODULES], capture_output=True, timeout=COMMAND_SECONDS, stdin=subprocess.DEVNULL)
        seconds = time.monotonic() - started
        self.assertEqual(run.stderr, b"")
        with open(junit, "rb") as f:
            return (run.returncode, run.stdout, f.read()), seconds

    def test_side_by_side_writes_what_one_after_another_writes(self):
        timeout = ("--timeout", str(self.HANG_SECONDS))
        alone, _ = self.validate(1, *timeout)
        together, seconds = self.validate(4, *timeout)
        self.assertEqual(alone[0], 1)
        self.assertEqual(together, alone)
        lines = alone[1].decode().splitlines()
        self.assertEqual([line.rsplit(": ", 1)[0] for line in lines if line.endswith("warned")], self.MODULES)
        self.assertIn(f"did not return from GaugeInstall within {self.HANG_SECONDS} s", alone[1].decode())
        self.assertIn("crashed while running", alone[1].decode())
        self.assertLess(seconds, 2 * self.HANG_SECONDS, "the two hangs were waited for one after the other")
        json_options = ("--timeout", "2", "--format", "json", "--strict")
        alone, _ = self.validate(1, *json_options)
        self.assertEqual(self.validate(3, *json_options)[0], alone)
        # The module given twice is told apart as serve tells it.
        stems = [os.path.splitext(os.path.basename(m))[0] for m in self.MODULES[:-1]] + ["Brennox_Height (2)"]
        self.assertEqual([m["module"] for m in json.loads(alone[1])], stems)


if __name__ == "__main__":
    unittest.main(verbosity=2)
