"""`gaugehost new` and the starter project it writes, as a new author uses it.

Into a folder that is missing or empty it writes the project; a folder
that holds anything, a file, a bad name or gauge count it refuses with
exit status 2 and one line, leaving what is there as it was.

Then the kit is installed into a fresh prefix (as the kit's own test does,
whose helpers this uses), and the installed gaugehost writes the starter
of 1 gauge and, after the prefix is moved, of 3. Each is configured and
built with the source and build trees out of reach; its ctest passes
(validate --strict, and snapshot against the frames the starter carries);
and it draws what its PNGs show: at settings of its variables that park
the needle, put it on the scale's ends and middle, between and beyond,
every pixel away from the needle's edges is the face's, or the needle's
turned to where the scale table points it.

Run by ctest with the paths of the build in the environment:
GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, and those of tests/kit/kit_test.py."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "kit"))
import kit_test  # noqa: E402
import png_frames  # noqa: E402

WINE_RUN = os.environ["GAUGEHOST_WINE_RUN"]
GAUGEHOST = os.environ["GAUGEHOST_EXE"]
COMMAND_SECONDS = 600

# What the starter's records say (gaugehost/starter/gauge.cpp.in).
FACE_CENTRE, NEEDLE_PIVOT = 120, 10
ALTITUDE, POWER = 73, 61
# Settings, and the angle (degrees clockwise from 12 o'clock) each points
# the needle: parked, the scale's ends and middle, between, beyond.
SETTINGS = [
    ({POWER: 0, ALTITUDE: 500}, 180.0),
    ({POWER: 100, ALTITUDE: 0}, 225.0),
    ({POWER: 100, ALTITUDE: 250}, 292.5),
    ({POWER: 100, ALTITUDE: 500}, 0.0),
    ({POWER: 100, ALTITUDE: 1000}, 135.0),
    ({POWER: 100, ALTITUDE: 5000}, 135.0),
]
# Pixels of the needle's bitmap within this distance of a pixel of another
# colour are its edges, smoothed by the turn: not judged.
EDGE = 1.5
BLACK = (0, 0, 0)
STARTER_FILES = {".gitignore", "CMakeLists.txt", "README.md", "art/face.png", "art/needle.png", "src/module.cpp"}


def gaugehost(*args, cwd=None):
    return subprocess.run([WINE_RUN, GAUGEHOST, *args], capture_output=True, text=True, errors="replace",
                          timeout=COMMAND_SECONDS, stdin=subprocess.DEVNULL, cwd=cwd)


def files_under(folder):
    return {os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
            for d, _, names in os.walk(folder) for f in names}


def decode(path):
    with open(path, "rb") as f:
        width, height, rgb = png_frames.decode_png(f.read())
    return width, height, [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]


def needle_colour_at(needle, u, v):
    """The needle bitmap's colour about (u, v) in its own pixels: the colour
    when every pixel within EDGE of it has it, None (drawn there) when all
    of them are transparent or outside, and "edge" otherwise."""
    width, height, pixels = needle
    seen = set()
    for y in range(math.floor(v - EDGE), math.floor(v + EDGE) + 1):
        for x in range(math.floor(u - EDGE), math.floor(u + EDGE) + 1):
            inside = 0 <= x < width and 0 <= y < height
            seen.add(pixels[y * width + x] if inside and pixels[y * width + x] != BLACK else None)
            if len(seen) > 1:
                return "edge"
    return seen.pop()


def expected_differences(face, needle, drawn, angle):
    """Pixels of `drawn` that are neither the face's nor the needle's where
    the needle, turned to `angle`, lies; pixels at its edges are not judged."""
    width, height, face_pixels = face
    turn = math.radians(angle - 90.0)  # the bitmap points to 3 o'clock, 90 degrees
    c, s = math.cos(turn), math.sin(turn)
    wrong = []
    for y in range(height):
        for x in range(width):
            # The pivot pixel's centre lands on the centre pixel's centre.
            dx, dy = x - FACE_CENTRE, y - FACE_CENTRE
            u, v = dx * c + dy * s + NEEDLE_PIVOT + 0.5, -dx * s + dy * c + NEEDLE_PIVOT + 0.5
            colour = needle_colour_at(needle, u, v)
            if colour == "edge":
                continue
            want = face_pixels[y * width + x] if colour is None else colour
            if drawn[2][y * width + x] != want:
                wrong.append((x, y, want, drawn[2][y * width + x]))
    return wrong


class NewRefuses(unittest.TestCase):
    """What `gaugehost new` writes into, and what it will not."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="starter_new_")
        self.addCleanup(shutil.rmtree, self.work)

    def test_writes_into_a_missing_or_an_empty_folder(self):
        empty = os.path.join(self.work, "fuel_flow")
        os.mkdir(empty)
        for folder, gauges, module in ((os.path.join(self.work, "my_gauge"), "1", "My_Gauge"),
                                       (empty, "3", "Fuel_Flow")):
            with self.subTest(folder=folder):
                run = gaugehost("new", folder, "--gauges", gauges)
                self.assertEqual(run.returncode, 0, run.stderr)
                sources = {f"src/gauge_{k}.cpp" for k in range(1, int(gauges) + 1)}
                written = files_under(folder)
                self.assertTrue(STARTER_FILES | sources <= written, written)
                self.assertFalse({f for f in written if f.startswith("src/")} - sources - {"src/module.cpp"})
                self.assertIn(f"snapshots/{module}/snapshot.json", written)
                with open(os.path.join(folder, "snapshots", module, "snapshot.json")) as f:
                    listed = [g["position"] for g in json.load(f)["gauges"]]
                self.assertEqual(listed, list(range(1, int(gauges) + 1)))
                with open(os.path.join(folder, "CMakeLists.txt")) as f:
                    self.assertIn(f"gauge_kit_add_module(NAME {module}", f.read())
        # A folder of any letters, the gauge named with --name.
        letters = os.path.join(self.work, "\u00dcn\u00ef \u03c9 \U0001d11e")
        run = gaugehost("new", letters, "--name", "Uni Gauge")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(letters, run.stdout)
        self.assertIn("snapshots/Uni_Gauge/snapshot.json", files_under(letters))
        # A device name is a folder like any other.
        run = gaugehost("new", "NUL", cwd=self.work)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("snapshots/NUL/snapshot.json", files_under(os.path.join(self.work, "NUL")))
        # Trailing dots and spaces go, as Windows drops them: the project
        # lands whole in the folder so made, a device name among them.
        for given, made, module in (("Com2 ", "Com2", "Com2"), ("dots_and_space. .", "dots_and_space", "Dots_And_Space")):
            with self.subTest(given=given):
                run = gaugehost("new", given, cwd=self.work)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertNotIn(given, os.listdir(self.work))
                self.assertIn(f"snapshots/{module}/snapshot.json", files_under(os.path.join(self.work, made)))
        # "." is named by the folder it stands for.
        here = os.path.join(self.work, "dot_gauge")
        os.mkdir(here)
        run = gaugehost("new", ".", cwd=here)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(here, "CMakeLists.txt")) as f:
            self.assertIn("gauge_kit_add_module(NAME Dot_Gauge", f.read())

    def test_refuses_a_folder_that_holds_anything_a_file_and_bad_arguments(self):
        full = os.path.join(self.work, "full")
        os.makedirs(os.path.join(full, "sub"))
        only_folder = os.path.join(self.work, "only_folder")
        os.makedirs(os.path.join(only_folder, "empty_inside"))
        with open(os.path.join(full, "notes.txt"), "w") as f:
            f.write("mine\n")
        a_file = os.path.join(self.work, "a_file")
        with open(a_file, "w") as f:
            f.write("mine too\n")
        cases = [
            ("a folder with a file", [full], "is not empty"),
            ("a folder with a folder", [only_folder], "is not empty"),
            ("a file", [a_file], "is a file, not a folder"),
            ("no gauges", [os.path.join(self.work, "a"), "--gauges", "0"], "--gauges"),
            ("too many gauges", [os.path.join(self.work, "b"), "--gauges", "257"], "--gauges"),
            ("a name it cannot carry", [os.path.join(self.work, "c"), "--name", "Fuel \"left\""], "--name"),
            ("a folder name it cannot carry", [os.path.join(self.work, "d*e")], "give the gauge a name with --name"),
            ("a folder name of other letters", [os.path.join(self.work, "\u00dcn\u00ef")],
             "the folder's name \"\u00dcn\u00ef\" holds a character other than ASCII"),
            ("no folder", [], "new needs a folder"),
        ]
        before = files_under(self.work)
        for what, args, says in cases:
            with self.subTest(what):
                run = gaugehost("new", *args)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertIn(says, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertEqual(files_under(self.work), before)
                self.assertEqual(sorted(os.listdir(self.work)), sorted(["full", "only_folder", "a_file"]))
        with open(os.path.join(full, "notes.txt")) as f:
            self.assertEqual(f.read(), "mine\n")


class StarterOnTheInstalledKit(unittest.TestCase):
    """The starter on the installed kit: builds, passes its tests, draws its art."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="starter_kit_")
        cls.prefix = os.path.join(cls.work, "kit")
        for tree in (kit_test.NATIVE, kit_test.CROSS):
            installed = kit_test.run(["cmake", "--install", tree, "--prefix", cls.prefix])
            if installed.returncode != 0:
                raise AssertionError(f"cmake --install {tree} failed:\n{installed.stdout}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def installed(self, prefix, *arguments):
        env = dict(os.environ, GAUGEHOST_WINEPREFIX=kit_test.WINEPREFIX)
        return kit_test.run([os.path.join(prefix, "bin", "gaugehost"), *arguments], cwd=self.work, env=env)

    def build_and_check(self, prefix, gauges):
        project = os.path.join(self.work, f"my_gauge_{gauges}")
        written = self.installed(prefix, "new", project, "--gauges", str(gauges), "--name", "My Gauge")
        self.assertEqual(written.returncode, 0, written.stdout)
        build = os.path.join(project, "build")
        for step in (["cmake", "-S", project, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"],
                     ["cmake", "--build", build]):
            done = kit_test.out_of_reach(step, cwd=self.work)
            self.assertEqual(done.returncode, 0, f"{step}:\n{done.stdout}")
        tested = kit_test.run(["ctest", "--test-dir", build, "--output-on-failure"], cwd=self.work,
                              env=dict(os.environ, GAUGEHOST_WINEPREFIX=kit_test.WINEPREFIX))
        self.assertEqual(tested.returncode, 0, tested.stdout)
        self.assertIn("100% tests passed, 0 tests failed out of 2", tested.stdout)
        module = os.path.join(build, "My_Gauge.gau")
        face = decode(os.path.join(project, "art", "face.png"))
        needle = decode(os.path.join(project, "art", "needle.png"))
        picture = os.path.join(self.work, "drawn.png")
        for gauge in range(1, gauges + 1):
            for setting, angle in SETTINGS if gauge == 1 else SETTINGS[:2]:
                args = ["render", module, "-o", picture] + (["--gauge", str(gauge)] if gauges > 1 else [])
                for var, value in setting.items():
                    args += ["--var", f"{var}={value}"]
                drawn = self.installed(prefix, *args)
                self.assertEqual(drawn.returncode, 0, drawn.stdout)
                wrong = expected_differences(face, needle, decode(picture), angle)
                self.assertEqual(wrong[:5], [], f"gauge {gauge} at {setting}: {len(wrong)} pixels differ")

    def test_one_gauge_then_three_from_the_moved_prefix(self):
        self.build_and_check(self.prefix, 1)
        moved = os.path.join(self.work, kit_test.MOVED_NAME)
        os.rename(self.prefix, moved)
        try:
            self.build_and_check(moved, 3)
        finally:
            os.rename(moved, self.prefix)


if __name__ == "__main__":
    unittest.main()
