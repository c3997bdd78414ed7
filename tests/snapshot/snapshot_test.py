"""`gaugehost snapshot` as a gauge author's CI runs it, and `info --bitmaps`.

The workflow, for a change of each kind (a bitmap colour, a scale point):
record, check, check the changed build, pass it by tolerance, record it
with --update, check the old build against it. Every expectation comes
from `render` and from pixels compared here, never from snapshot itself:
which frames fail, by how many pixels, the drawn and diff pictures, the
JUnit file read with Python's XML parser. Then damaged manifests and
frames, folders that cannot be written, wrong arguments, a module that
hangs; and each bitmap `info --bitmaps` writes against the resource read
from the module's file by pe_resources.py, named bitmaps and bitmaps the
host cannot draw among them.

Run by ctest with the paths of the build in the environment:
GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, GAUGE_DIST_DIR, GAUGE_TEST_MODULE_DIR."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import pe_resources  # noqa: E402
import png_frames  # noqa: E402

WINE_RUN = os.environ["GAUGEHOST_WINE_RUN"]
GAUGEHOST = os.environ["GAUGEHOST_EXE"]
DIST = os.environ["GAUGE_DIST_DIR"]
TEST_MODULES = os.environ["GAUGE_TEST_MODULE_DIR"]
RADAR = os.path.join(DIST, "Brennox_Height.gau")
AOA = os.path.join(DIST, "Tessik_Incidence.gau")
SOUND = os.path.join(TEST_MODULES, "Test_Sound.gau")
HANG = os.path.join(TEST_MODULES, "Test_Break_hang_callback.gau")
PANEL = os.path.join(TEST_MODULES, "Test_Panel.gau")
COMMAND_SECONDS = 300
HANG_TIMEOUT = "2"

MANIFEST = "snapshot.json"
DIFF_MARK = bytes((255, 0, 255))
# The radar's bar strip, and how far its bar colour moves in blue.
RADAR_STRIP_ID, COLOUR_SHIFT = 110, 24
# How far the angle-of-attack scale point moves along x, in pixels.
SCALE_SHIFT = -12


def gaugehost(*args):
    return subprocess.run([WINE_RUN, GAUGEHOST, *args], capture_output=True, text=True, errors="replace",
                          timeout=COMMAND_SECONDS, stdin=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pixels(path):
    return png_frames.decode_png(read(path))


def stem(module):
    return os.path.splitext(os.path.basename(module))[0]


def value_text(value):
    return value if isinstance(value, str) else repr(value)


def differences(a, b):
    """(pixels that differ, largest channel difference) of two pictures of one size."""
    assert a[:2] == b[:2], "pictures of different sizes"
    x, y = a[2], b[2]
    count = sum(x[i:i + 3] != y[i:i + 3] for i in range(0, len(x), 3))
    return count, max(abs(p - q) for p, q in zip(x, y))


def colour_changed(module, out):
    """A copy of the radar with the colour of its bar strip's bar moved in blue."""
    write(out, pe_resources.recoloured(read(module), RADAR_STRIP_ID, COLOUR_SHIFT))


def records(node):
    """Every record of an info --json tree, depth first."""
    for r in node if isinstance(node, list) else [node]:
        yield r
        yield from records(r.get("children", []))


def scale_moved(module, out):
    """A copy of the angle-of-attack gauge with a scale point between the ends moved along x."""
    listed = gaugehost("info", module, "--json")
    assert listed.returncode == 0, listed.stderr
    points = [r for r in records(json.loads(listed.stdout)) if r["record"].startswith("scale point")]
    values = sorted(p["value"] for p in points)
    middle = next(p for p in points if values[0] < p["value"] < values[-1])
    data = read(module)
    packed = struct.pack("<iid", middle["x"], middle["y"], middle["value"])
    assert data.count(packed) == 1
    write(out, data.replace(packed, struct.pack("<iid", middle["x"] + SCALE_SHIFT, middle["y"], middle["value"])))


class Snapshot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.work = cls.temp.name
        cls.renders = 0

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def folder(self, name):
        path = os.path.join(self.work, name)
        self.assertFalse(os.path.exists(path))
        return path

    def render(self, module, values):
        Snapshot.renders += 1
        out = os.path.join(self.work, f"render_{Snapshot.renders}.png")
        args = [a for id, v in values.items() for a in ("--var", f"{id}={value_text(v)}")]
        run = gaugehost("render", module, *args, "-o", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        return pixels(out)

    def snapshot(self, *args, status=0):
        run = gaugehost("snapshot", *args)
        self.assertEqual(run.returncode, status, run.stdout + run.stderr)
        return run

    def manifest(self, folder):
        with open(os.path.join(folder, MANIFEST)) as f:
            return json.load(f)

    def record(self, module, snapshots, *args):
        """Records `module` under `snapshots`; the frames it lists are there."""
        run = self.snapshot(module, "--dir", snapshots, *args)
        folder = os.path.join(snapshots, stem(module))
        manifest = self.manifest(folder)
        frames = manifest["frames"]
        self.assertEqual(manifest["module"], module)
        self.assertEqual(run.stdout, f"{module}: recorded {len(frames)} frames in {folder}\n")
        self.assertEqual(run.stderr, "")
        self.assertEqual(sorted(os.listdir(folder)), sorted([MANIFEST] + [f["file"] for f in frames]))
        return folder, frames

    def pictures_beside(self, folder):
        return sorted(n for n in os.listdir(folder) if n.endswith((".drawn.png", ".diff.png", ".part")))

    def check_failures(self, run, module, folder, frames, expected, drawn, junit):
        """The FAIL lines, drawn and diff pictures and JUnit cases are those of the frames in `expected`."""
        lines = [line for line in run.stdout.splitlines() if line.startswith("FAIL ")]
        self.assertEqual(len(lines), len(expected), run.stdout)
        if expected:
            self.assertEqual(run.stdout.splitlines()[-1], f"{module}: {len(expected)} of {len(frames)} frames differ")
        cases = {c.get("name"): c for c in ElementTree.parse(junit).getroot().iter("testcase")}
        self.assertEqual(sorted(cases), sorted(f["file"] for f in frames))
        for f in frames:
            base = os.path.join(folder, f["file"][:-len(".png")])
            failure = cases[f["file"]].find("failure")
            if f["file"] not in expected:
                self.assertIsNone(failure, f["file"])
                self.assertFalse(os.path.exists(base + ".diff.png"), f["file"])
                continue
            count, largest = expected[f["file"]]
            line = next(line for line in lines if line.startswith(f"FAIL {base}.png: "))
            self.assertIn(f": {f['setting']}: {count} pixels differ, largest channel difference {largest}", line)
            self.assertIn(base + ".diff.png", failure.get("message"))
            self.assertEqual(pixels(base + ".drawn.png"), drawn[f["file"]])
            reference, diff = pixels(base + ".png"), pixels(base + ".diff.png")
            self.assertEqual(diff[:2], reference[:2])
            ref, new, marks = reference[2], drawn[f["file"]][2], diff[2]
            marked = [marks[i:i + 3] == DIFF_MARK for i in range(0, len(marks), 3)]
            self.assertEqual(marked, [ref[i:i + 3] != new[i:i + 3] for i in range(0, len(ref), 3)], f["file"])
            self.assertTrue(all(marks[i] >= ref[i] for i in range(len(ref)) if not marked[i // 3]),
                            "elsewhere the reference, faded towards white")
        root = ElementTree.parse(junit).getroot()
        self.assertEqual((root.get("tests"), root.get("failures")), (str(len(frames)), str(len(expected))))

    def workflow(self, original, change):
        snapshots = self.folder(f"workflow_{stem(original)}")
        changed = os.path.join(self.work, f"changed_{stem(original)}", os.path.basename(original))
        change(original, changed)
        junit = os.path.join(self.work, f"{stem(original)}.xml")

        with self.subTest("record, then check passes"):
            folder, frames = self.record(original, snapshots)
            references = {f["file"]: read(os.path.join(folder, f["file"])) for f in frames}
            run = self.snapshot(original, "--dir", snapshots, "--junit", junit)
            self.assertEqual((run.stdout, run.stderr), (f"{original}: {len(frames)} frames match\n", ""))
            self.check_failures(run, original, folder, frames, {}, {}, junit)

        drawn = {f["file"]: self.render(changed, f["values"]) for f in frames}
        expected = {name: d for name, d in ((f["file"], differences(pixels(os.path.join(folder, f["file"])),
                                                                      drawn[f["file"]])) for f in frames) if d[0]}
        self.assertTrue(expected, "the change shows in no frame")
        with self.subTest("the changed build fails with its frames, diff pictures and JUnit"):
            run = self.snapshot(changed, "--dir", snapshots, "--junit", junit, status=1)
            self.assertEqual(run.stderr, "")
            self.check_failures(run, changed, folder, frames, expected, drawn, junit)
            self.assertEqual({n: read(os.path.join(folder, n)) for n in references}, references)

        most = max(count for count, _ in expected.values())
        largest = max(channel for _, channel in expected.values())
        with self.subTest("the tolerances let it pass, and no further"):
            run = self.snapshot(changed, "--dir", snapshots, "--max-diff-pixels", str(most - 1), "--junit", junit,
                                status=1)
            self.check_failures(run, changed, folder, frames, {n: d for n, d in expected.items() if d[0] == most},
                                drawn, junit)
            self.snapshot(changed, "--dir", snapshots, "--threshold", str(largest - 1), status=1)
            self.snapshot(changed, "--dir", snapshots, "--max-diff-pixels", str(most))
            self.snapshot(changed, "--dir", snapshots, "--threshold", str(largest))
            self.assertEqual(self.pictures_beside(folder), [], "a passing check leaves no pictures")

        with self.subTest("--update records the change; then it passes and the old build fails"):
            run = self.snapshot(changed, "--dir", snapshots, "--update")
            self.assertEqual(run.stdout, f"{changed}: recorded {len(frames)} frames in {folder}\n")
            for f in frames:  # each frame recorded is what render draws at its values
                self.assertEqual(pixels(os.path.join(folder, f["file"])), drawn[f["file"]])
            self.snapshot(changed, "--dir", snapshots)
            run = self.snapshot(original, "--dir", snapshots, "--junit", junit, status=1)
            originals = {n: png_frames.decode_png(data) for n, data in references.items()}
            self.check_failures(run, original, folder, frames, expected, originals, junit)

    def test_a_bitmap_colour_changed(self):
        self.workflow(RADAR, colour_changed)

    def test_a_scale_point_moved(self):
        self.workflow(AOA, scale_moved)


class BadInput(unittest.TestCase):
    """Damaged manifests and frames, folders that cannot be written, wrong
    arguments and a module that hangs: one line naming what is wrong, and no
    reference touched."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.recorded = os.path.join(cls.temp.name, "recorded")
        run = gaugehost("snapshot", RADAR, "--dir", cls.recorded)
        assert run.returncode == 0, run.stderr
        other = os.path.join(cls.temp.name, "other")
        assert gaugehost("snapshot", AOA, "--dir", other).returncode == 0
        cls.folder = os.path.join(cls.recorded, stem(RADAR))
        with open(os.path.join(cls.folder, MANIFEST)) as f:
            cls.frames = json.load(f)["frames"]
        first = json.loads(read(os.path.join(other, stem(AOA), MANIFEST)))["frames"][0]["file"]
        cls.other_size = read(os.path.join(other, stem(AOA), first))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def copy(self, name):
        snapshots = os.path.join(self.temp.name, name)
        shutil.copytree(self.recorded, snapshots)
        return snapshots, os.path.join(snapshots, stem(RADAR))

    def files(self, folder):
        return {n: read(os.path.join(folder, n)) for n in os.listdir(folder)}

    def manifest_with(self, change):
        def damage(folder):
            path = os.path.join(folder, MANIFEST)
            with open(path) as f:
                manifest = json.load(f)
            change(manifest)
            write(path, json.dumps(manifest).encode())
            return path
        return damage

    def test_damaged_manifests_and_frames(self):
        first = self.frames[0]["file"]

        def frame(data):
            def damage(folder):
                path = os.path.join(folder, first)
                write(path, data) if data is not None else os.remove(path)
                return path
            return damage

        def manifest_text(text):
            return lambda folder: (write(os.path.join(folder, MANIFEST), text), os.path.join(folder, MANIFEST))[1]

        cases = [
            ("manifest not JSON", manifest_text(b'{"gaugehost_snapshot": 1, "frames": ['), "not JSON"),
            ("manifest of another program", manifest_text(b'{"frames": []}'), "not a gaugehost snapshot manifest"),
            ("manifest of a later format", self.manifest_with(lambda m: m.update(gaugehost_snapshot=2)),
             "another format"),
            ("frame file outside the folder",
             self.manifest_with(lambda m: m["frames"][0].update(file="../" + first)), "not a PNG of the folder"),
            ("frame named twice", self.manifest_with(lambda m: m["frames"].append(m["frames"][0])), "listed twice"),
            ("value that is not a number",
             self.manifest_with(lambda m: m["frames"][0]["values"].update({"73": "high"})), "values are not"),
            ("variable id that is not one",
             self.manifest_with(lambda m: m["frames"][0]["values"].update({"-1": 0})), "values are not"),
            ("no frames", self.manifest_with(lambda m: m.update(frames=[])), "no frames"),
            ("frame that is not a PNG", frame(b"GIF89a not a picture"), "is not a PNG"),
            ("frame cut short", frame(read(os.path.join(self.folder, first))[:100]), "is not a PNG"),
            ("frame of the wrong size", frame(self.other_size), "is 278 x 278 pixels, drawn 80 x 280"),
            ("frame missing", frame(None), "no reference picture"),
        ]
        for name, damage, reason in cases:
            with self.subTest(name):
                snapshots, folder = self.copy(name.replace(" ", "_"))
                path = damage(folder)
                before = self.files(folder)
                run = gaugehost("snapshot", RADAR, "--dir", snapshots)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                named = [line for line in (run.stdout + run.stderr).splitlines() if path in line]
                self.assertEqual(len(named), 1, run.stdout + run.stderr)
                self.assertIn(reason, named[0])
                after = self.files(folder)
                self.assertEqual({n: after[n] for n in before}, before, "a reference was overwritten")
                self.assertTrue(all(n.endswith((".drawn.png", ".diff.png")) for n in set(after) - set(before)))
                run = gaugehost("snapshot", RADAR, "--dir", snapshots, "--update")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.files(folder), self.files(self.folder), "--update records anew")

    def test_recorded_settings_are_drawn_and_changes_warned(self):
        snapshots, folder = self.copy("ranges")
        self.manifest_with(lambda m: m["ranges"][-1].update(high=m["ranges"][-1]["high"] / 2))(folder)
        run = gaugehost("snapshot", RADAR, "--dir", snapshots)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertRegex(run.stderr, r"^gaugehost: warning: .*: the range of variable 73 is now 0 to [0-9.]+, "
                                     r"recorded 0 to [0-9.]+; the recorded settings are drawn")

        given = os.path.join(self.temp.name, "given")
        run = gaugehost("snapshot", RADAR, "--dir", given, "--var", "73=0,152.4", "--var", "2=-1e3")
        self.assertEqual(run.returncode, 0, run.stderr)
        folder = os.path.join(given, stem(RADAR))
        frames = json.loads(read(os.path.join(folder, MANIFEST)))["frames"]
        self.assertEqual([(f["file"], f["values"]) for f in frames],
                         [("1_2=-1e3_73=0.png", {"2": -1000.0, "73": 0.0}),
                          ("2_2=-1e3_73=152.4.png", {"2": -1000.0, "73": 152.4})])
        run = gaugehost("snapshot", RADAR, "--dir", given, "--var", "73=300")
        self.assertEqual((run.returncode, run.stdout), (0, f"{RADAR}: 2 frames match\n"), run.stderr)
        self.assertIn("the --var settings are not the recorded ones", run.stderr)

    def test_folders_that_cannot_be_written(self):
        a_file = os.path.join(self.temp.name, "a_file")
        write(a_file, b"in the way")
        for snapshots in (a_file, os.path.join(a_file, "below")):
            with self.subTest(snapshots):
                run = gaugehost("snapshot", RADAR, "--dir", snapshots)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertEqual(run.stderr, f"gaugehost: cannot make the folder {a_file}: a file is in its place\n")
                self.assertEqual(read(a_file), b"in the way")

    def test_wrong_arguments(self):
        cases = [
            ([RADAR], "snapshot needs a module and --dir DIR"),
            (["--dir", self.recorded], "snapshot needs a module and --dir DIR"),
            ([RADAR, "--dir", self.recorded, "--threshold", "256"], "--threshold"),
            ([RADAR, "--dir", self.recorded, "--threshold", "-1"], "--threshold"),
            ([RADAR, "--dir", self.recorded, "--max-diff-pixels", "many"], "--max-diff-pixels"),
            ([RADAR, "--dir", self.recorded, "--var", "73=low"], "takes ID=V1,V2,..."),
            ([RADAR, os.path.join(self.temp.name, "Brennox_Height.gau"), "--dir", self.recorded],
             "would share the folder"),
        ]
        before = self.files(self.folder)
        for args, reason in cases:
            with self.subTest(" ".join(args)):
                run = gaugehost("snapshot", *args)
                self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(reason, run.stderr)
        self.assertEqual(self.files(self.folder), before)

    def test_a_module_that_hangs(self):
        hang_line = "did not return from the callbacks of element 1 within 2 s"
        run = gaugehost("snapshot", HANG, "--dir", os.path.join(self.temp.name, "hang"), "--timeout", HANG_TIMEOUT)
        self.assertEqual((run.returncode, run.stdout), (3, ""))
        self.assertEqual(run.stderr, f"gaugehost: {HANG}: {hang_line}\n")

        snapshots = os.path.join(self.temp.name, "hangs_later")
        module = os.path.join(self.temp.name, "build", "Gauge.gau")
        write(module, read(SOUND))
        self.assertEqual(gaugehost("snapshot", module, "--dir", snapshots).returncode, 0)
        folder = os.path.join(snapshots, "Gauge")
        before = self.files(folder)
        write(module, read(HANG))
        junit = os.path.join(self.temp.name, "hang.xml")
        run = gaugehost("snapshot", module, "--dir", snapshots, "--timeout", HANG_TIMEOUT, "--junit", junit)
        self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
        self.assertEqual(run.stderr, f"gaugehost: {module}: {hang_line}\n")
        self.assertEqual(self.files(folder), before)
        suite = ElementTree.parse(junit).getroot().find("testsuite")
        self.assertEqual(suite.get("errors"), "1")


class SeveralGauges(unittest.TestCase):
    def test_a_folder_per_gauge(self):
        with tempfile.TemporaryDirectory() as temp:
            run = gaugehost("info", PANEL, "--json")
            self.assertEqual(run.returncode, 0, run.stderr)
            names = [r["name"] for r in json.loads(run.stdout) if r["record"] == "gauge"]
            self.assertGreater(len(names), 1)
            run = gaugehost("snapshot", PANEL, "--dir", temp)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            folders = [os.path.join(temp, stem(PANEL), f"gauge_{n}") for n in range(1, len(names) + 1)]
            self.assertEqual(sorted(os.listdir(os.path.join(temp, stem(PANEL)))), sorted(map(os.path.basename, folders)))
            for n, (name, folder) in enumerate(zip(names, folders), 1):
                manifest = json.loads(read(os.path.join(folder, MANIFEST)))
                self.assertEqual(manifest["gauge"], name)
                self.assertIn(f"{PANEL} gauge {n}: recorded {len(manifest['frames'])} frames in {folder}\n", run.stdout)
            # The second gauge's first reference goes; --gauge picks which are checked.
            os.remove(os.path.join(folders[1], json.loads(read(os.path.join(folders[1], MANIFEST)))["frames"][0]["file"]))
            run = gaugehost("snapshot", PANEL, "--dir", temp, "--gauge", names[0])
            self.assertEqual((run.returncode, run.stdout.splitlines()[-1]), (0, f"{PANEL} gauge 1: "
                             f"{len(json.loads(read(os.path.join(folders[0], MANIFEST)))['frames'])} frames match"))
            run = gaugehost("snapshot", PANEL, "--dir", temp, "--gauge", "2")
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertIn(f"{PANEL} gauge 2: ", run.stdout)
            self.assertNotIn("gauge 1", run.stdout)


class AnyLetter(unittest.TestCase):
    def test_folders_and_file_names_of_any_letter(self):
        with tempfile.TemporaryDirectory() as temp:
            module = os.path.join(temp, "Höhe été", "Brennox_Höhe€.gau")
            write(module, read(RADAR))
            snapshots = os.path.join(temp, "Ύψος 𝄞")
            folder = os.path.join(snapshots, "Brennox_Höhe€")
            run = gaugehost("snapshot", module, "--dir", snapshots)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            manifest = json.loads(read(os.path.join(folder, MANIFEST)).decode("utf-8"))
            self.assertEqual(run.stdout, f"{module}: recorded {len(manifest['frames'])} frames in {folder}\n")
            self.assertEqual(manifest["module"], module)
            self.assertEqual(sorted(os.listdir(folder)), sorted([MANIFEST] + [f["file"] for f in manifest["frames"]]))
            run = gaugehost("snapshot", module, "--dir", snapshots)
            self.assertEqual((run.returncode, run.stdout), (0, f"{module}: {len(manifest['frames'])} frames match\n"))
            bitmaps = os.path.join(temp, "Bitmaps ö")
            run = gaugehost("info", module, "--json", "--bitmaps", bitmaps)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(sorted(os.listdir(bitmaps)),
                             sorted(f"{id}.png" for id in pe_resources.bitmap_resources(read(module))))


class InfoBitmaps(unittest.TestCase):
    def test_every_bitmap_as_the_resource_holds_it(self):
        with tempfile.TemporaryDirectory() as temp:
            for module in (RADAR, AOA, SOUND):
                with self.subTest(module):
                    out = os.path.join(temp, stem(module))
                    run = gaugehost("info", module, "--json", "--bitmaps", out)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    section = next(r for r in json.loads(run.stdout) if r["record"] == "bitmaps")
                    listed = {int(r["record"].split()[1]): r["png"] for r in section["children"]}
                    data = read(module)
                    resources = pe_resources.bitmap_resources(data)
                    self.assertEqual(sorted(listed), sorted(resources))
                    self.assertEqual(sorted(os.listdir(out)), sorted(f"{id}.png" for id in resources))
                    for id, (at, _) in resources.items():
                        self.assertEqual(listed[id], os.path.join(out, f"{id}.png"))
                        self.assertEqual(pixels(listed[id]), pe_resources.decode_bitmap(data, at), id)
                    text = gaugehost("info", module, "--bitmaps", out)
                    self.assertEqual(text.returncode, 0, text.stderr)
                    self.assertEqual(sorted(line.split()[1] for line in text.stdout.splitlines()
                                            if line.strip().startswith("png ")), sorted(listed.values()))

    def test_named_bitmaps_and_bitmaps_the_host_cannot_draw(self):
        # The radar's unused bitmap 113 named, or changed in its header: a
        # named one is written under its name where that can be a file's,
        # else listed as skipped; one the host cannot draw is listed with
        # its problem and no file; the others are written all the same.
        radar = read(RADAR)
        at_113, _ = pe_resources.bitmap_resources(radar)[113]

        def header(at, fmt, value):
            data = bytearray(radar)
            struct.pack_into(fmt, data, at_113 + at, value)
            return bytes(data)

        skipped = "not written: its name cannot be a file's name as it is"
        cases = [
            ("named", pe_resources.with_named_bitmap(radar, 113, "TAPE_SPARE"), '"TAPE_SPARE"', "TAPE_SPARE", None),
            ("named as a device", pe_resources.with_named_bitmap(radar, 113, "COM1"), '"COM1"', None,
             {"skipped": skipped}),
            ("named with a colon", pe_resources.with_named_bitmap(radar, 113, "TAPE:1"), '"TAPE:1"', None,
             {"skipped": skipped}),
            ("24 bits", header(14, "<H", 24), "113", None,
             {"problem": "bitmap 113 is not an 8-bit bitmap (24 bits per pixel)"}),
            ("a short palette", header(32, "<I", 16), "113", None,
             {"problem": "bitmap 113 has a short palette: 16 colours, not 256"}),
        ]
        with tempfile.TemporaryDirectory() as temp:
            for what, data, record, written, fields in cases:
                with self.subTest(what):
                    module = os.path.join(temp, what, "Brennox_Height.gau")
                    write(module, data)
                    out = os.path.join(temp, what, "bitmaps")
                    run = gaugehost("info", module, "--json", "--bitmaps", out)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    section = next(r for r in json.loads(run.stdout) if r["record"] == "bitmaps")
                    records = {r["record"]: r for r in section["children"]}
                    self.assertEqual(sorted(records), sorted(["bitmap 100", "bitmap 110", "bitmap " + record]))
                    files = ["100.png", "110.png"] + ([written + ".png"] if written else [])
                    self.assertEqual(sorted(os.listdir(out)), sorted(files))
                    spare = records["bitmap " + record]
                    if written:
                        self.assertEqual(spare["png"], os.path.join(out, written + ".png"))
                        (at, _), = pe_resources.bitmap_resources(data, named=True).values()
                        self.assertEqual(pixels(spare["png"]), pe_resources.decode_bitmap(data, at))
                        self.assertEqual((spare["width"], spare["height"]), (12, 243))
                    else:
                        self.assertNotIn("png", spare)
                        for name, value in fields.items():
                            self.assertEqual(spare[name], value)


if __name__ == "__main__":
    unittest.main()
