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
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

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
HANG_AT = os.path.join(TEST_MODULES, "Test_Break_hang_at.gau")  # only at 73=1234.5, which no range search tries
PANEL = os.path.join(TEST_MODULES, "Test_Panel.gau")
COMMAND_SECONDS = 300
HANG_TIMEOUT = "2"

MANIFEST = "snapshot.json"
DIFF_MARK, BOX_MARK, BOX_GAP = bytes((255, 0, 255)), bytes((0, 160, 255)), 2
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


def encode_png(width, height, rgb):
    """An 8-bit RGB PNG of the pixels, every row unfiltered."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(rgb[y * width * 3:(y + 1) * width * 3]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def box_of(a, b):
    """The box (left, right, top, bottom) of the pixels that differ between two pictures of one size."""
    width, x, y = a[0], a[2], b[2]
    at = [i // 3 for i in range(0, len(x), 3) if x[i:i + 3] != y[i:i + 3]]
    xs, ys = [i % width for i in at], [i // width for i in at]
    return min(xs), max(xs), min(ys), max(ys)


def outline(box, width, height):
    """The pixels of the outline the diff picture draws round a box."""
    left, right, top, bottom = box[0] - BOX_GAP, box[1] + BOX_GAP, box[2] - BOX_GAP, box[3] + BOX_GAP
    ring = {(x, y) for x in range(left, right + 1) for y in (top, bottom)}
    ring |= {(x, y) for y in range(top, bottom + 1) for x in (left, right)}
    return {(x, y) for x, y in ring if 0 <= x < width and 0 <= y < height}


def gauges_of(manifest):
    return manifest["gauges"]


def frames_of(manifest, position=1):
    return next(g for g in manifest["gauges"] if g["position"] == position)["frames"]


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
        run = self.snapshot(module, "--dir", snapshots, "--update", *args)
        folder = os.path.join(snapshots, stem(module))
        manifest = self.manifest(folder)
        frames = frames_of(manifest)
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
            box = box_of(pixels(base + ".png"), drawn[f["file"]])
            self.assertIn(f": {f['setting']}: {count} pixels differ within x {box[0]} to {box[1]}, y {box[2]} to "
                          f"{box[3]}, largest channel difference {largest}", line)
            self.assertIn(base + ".diff.png", failure.get("message"))
            self.assertEqual(pixels(base + ".drawn.png"), drawn[f["file"]])
            reference, diff = pixels(base + ".png"), pixels(base + ".diff.png")
            self.assertEqual(diff[:2], reference[:2])
            ref, new, marks = reference[2], drawn[f["file"]][2], diff[2]
            marked = [marks[i:i + 3] == DIFF_MARK for i in range(0, len(marks), 3)]
            self.assertEqual(marked, [ref[i:i + 3] != new[i:i + 3] for i in range(0, len(ref), 3)], f["file"])
            width, height = diff[:2]
            ring = {y * width + x for x, y in outline(box, width, height)} - {i for i, m in enumerate(marked) if m}
            self.assertTrue(ring, "the box is outlined")
            self.assertTrue(all(marks[3 * i:3 * i + 3] == BOX_MARK for i in ring), "the box outlined")
            self.assertTrue(all(marks[i] >= ref[i] for i in range(len(ref)) if not marked[i // 3] and i // 3 not in ring),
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
            # A leading zero is decimal: 024 is 24, never octal 20.
            self.snapshot(changed, "--dir", snapshots, "--threshold", f"0{largest}")
            self.snapshot(changed, "--dir", snapshots, "--max-diff-pixels", f"00{most}")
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
        run = gaugehost("snapshot", RADAR, "--dir", cls.recorded, "--update")
        assert run.returncode == 0, run.stderr
        other = os.path.join(cls.temp.name, "other")
        assert gaugehost("snapshot", AOA, "--dir", other, "--update").returncode == 0
        cls.folder = os.path.join(cls.recorded, stem(RADAR))
        with open(os.path.join(cls.folder, MANIFEST)) as f:
            cls.frames = frames_of(json.load(f))
        first = frames_of(json.loads(read(os.path.join(other, stem(AOA), MANIFEST))))[0]["file"]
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
        frame = lambda m: frames_of(m)[0]
        width, height, rgb = pixels(os.path.join(self.folder, first))
        cut = encode_png(width, height - 1, rgb[:width * (height - 1) * 3])

        def frame_data(data):
            def damage(folder):
                path = os.path.join(folder, first)
                write(path, data) if data is not None else os.remove(path)
                return path
            return damage

        def manifest_text(text):
            return lambda folder: (write(os.path.join(folder, MANIFEST), text), os.path.join(folder, MANIFEST))[1]

        cases = [
            ("manifest not JSON", manifest_text(b'{"gaugehost_snapshot": 2, "gauges": ['), "not JSON"),
            ("manifest of another program", manifest_text(b'{"gauges": []}'), "not a gaugehost snapshot manifest"),
            ("manifest of an earlier format", self.manifest_with(lambda m: m.update(gaugehost_snapshot=1)),
             "another format"),
            ("frame file outside the folder",
             self.manifest_with(lambda m: frame(m).update(file="../" + first)), "not a PNG of the folder"),
            ("frame renamed to a diff picture",
             self.manifest_with(lambda m: frame(m).update(file=first[:-len(".png")] + ".diff.png")),
             "not a PNG of the folder"),
            ("frame named twice", self.manifest_with(lambda m: frames_of(m).append(frame(m))), "listed twice"),
            ("value that is not a number",
             self.manifest_with(lambda m: frame(m)["values"].update({"73": "high"})), "values are not"),
            ("value that is a number in a string",
             self.manifest_with(lambda m: frame(m)["values"].update({"73": "5"})), "values are not"),
            ("variable id that is not one",
             self.manifest_with(lambda m: frame(m)["values"].update({"-1": 0})), "values are not"),
            ("no frames", self.manifest_with(lambda m: gauges_of(m)[0].update(frames=[])), "no frames"),
            ("no gauges", self.manifest_with(lambda m: m.update(gauges=[])), "no gauges"),
            ("gauge listed twice", self.manifest_with(lambda m: gauges_of(m).append(gauges_of(m)[0])), "listed twice"),
            ("frame that is not a PNG", frame_data(b"GIF89a not a picture"), "is not a PNG"),
            ("frame cut short", frame_data(read(os.path.join(self.folder, first))[:100]), "is not a PNG"),
            ("frame of the wrong size", frame_data(self.other_size), "is 278 x 278 pixels, drawn 80 x 280"),
            # However many pixels may differ, a frame of another size fails.
            ("frame a row short", frame_data(cut), "is 80 x 279 pixels, drawn 80 x 280", "--max-diff-pixels", "100000"),
            ("frame missing", frame_data(None), "no reference picture"),
        ]
        for name, damage, reason, *args in cases:
            with self.subTest(name):
                snapshots, folder = self.copy(name.replace(" ", "_"))
                path = damage(folder)
                before = self.files(folder)
                run = gaugehost("snapshot", RADAR, "--dir", snapshots, *args)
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
        found = gauges_of(json.loads(read(os.path.join(folder, MANIFEST))))[0]["ranges"][-1]
        self.manifest_with(lambda m: gauges_of(m)[0]["ranges"][-1].update(high=found["high"] / 3))(folder)
        run = gaugehost("snapshot", RADAR, "--dir", snapshots)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        shortest = lambda v: "%d" % v if v == int(v) else repr(v)  # as Python reads them back: the fewest digits
        self.assertEqual(run.stderr, f"gaugehost: warning: {RADAR}: the range of variable 73 is now "
                                     f"{shortest(found['low'])} to {shortest(found['high'])}, recorded "
                                     f"{shortest(found['low'])} to {shortest(found['high'] / 3)}; the recorded "
                                     f"settings are drawn (--update records anew)\n")

        given = os.path.join(self.temp.name, "given")
        run = gaugehost("snapshot", RADAR, "--dir", given, "--var", "73=0,152.4", "--var", "2=-1e3", "--update")
        self.assertEqual(run.returncode, 0, run.stderr)
        folder = os.path.join(given, stem(RADAR))
        recorded = self.files(folder)
        frames = frames_of(json.loads(recorded[MANIFEST]))
        self.assertEqual([(f["file"], f["setting"], f["values"]) for f in frames],
                         [("g1-1.png", "2=-1e3 73=0", {"2": -1000.0, "73": 0.0}),
                          ("g1-2.png", "2=-1e3 73=152.4", {"2": -1000.0, "73": 152.4})])
        run = gaugehost("snapshot", RADAR, "--dir", given, "--var", "73=300")
        self.assertEqual((run.returncode, run.stdout), (0, f"{RADAR}: 2 frames match\n"), run.stderr)
        self.assertIn("the --var settings are not the recorded ones", run.stderr)
        # --update without --var records the recorded settings again, not sheet's.
        run = gaugehost("snapshot", RADAR, "--dir", given, "--update")
        self.assertEqual((run.returncode, run.stdout), (0, f"{RADAR}: recorded 2 frames in {folder}\n"), run.stderr)
        self.assertEqual(self.files(folder), recorded)

    def test_folders_that_cannot_be_written(self):
        a_file = os.path.join(self.temp.name, "a_file")
        write(a_file, b"in the way")
        for snapshots in (a_file, os.path.join(a_file, "below")):
            with self.subTest(snapshots):
                run = gaugehost("snapshot", RADAR, "--dir", snapshots, "--update")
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
            ([RADAR, os.path.join(self.temp.name, "Brennox_Height.recording~.gau"), "--dir", self.recorded],
             "would share the folder"),
            # An unset variable in a script names no gauge, as --gauge= does not.
            ([PANEL, "--dir", self.recorded, "--gauge", ""], "--gauge: takes"),
        ]
        # Whole numbers as every command reads them, refused in the house's one line.
        for option, low, high in (("--max-diff-pixels", 0, 4294967295), ("--threshold", 0, 255)):
            for text in ("-1", "18446744073709551615", "18446744073709551616", "4294967296", "0x18", "1e2",
                         "1.5", " 5", "+5", "nan"):
                cases.append(([RADAR, "--dir", self.recorded, option, text],
                              f'gaugehost: {option}: takes a whole number from {low} to {high}, not "{text}" '
                              f'(see gaugehost snapshot --help)'))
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
        hang = os.path.join(self.temp.name, "hang")
        run = gaugehost("snapshot", HANG, "--dir", hang, "--timeout", HANG_TIMEOUT, "--update")
        self.assertEqual((run.returncode, run.stdout), (3, ""))
        self.assertEqual(run.stderr, f"gaugehost: {HANG}: {hang_line}\n")
        self.assertEqual(os.listdir(hang), [], "nothing recorded")

        snapshots = os.path.join(self.temp.name, "hangs_later")
        module = os.path.join(self.temp.name, "build", "Gauge.gau")
        write(module, read(SOUND))
        self.assertEqual(gaugehost("snapshot", module, "--dir", snapshots, "--update").returncode, 0)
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


def panel_gauge_table(data):
    """Where the test panel's gauge_table lies in its file, and its three header addresses."""
    listed = gaugehost("info", PANEL)
    assert listed.returncode == 0, listed.stderr
    headers = [int(block.split("address")[1].split()[0], 16) for block in listed.stdout.split("\ngauge\n")[1:]]
    table = struct.pack("<3I", *headers) + bytes(4)
    assert data.count(table) == 1, headers
    return data.index(table), headers


BASE_RELOCATION_DIRECTORY = 5


def without_relocation(data, at):
    """The module with the base relocation of the word at file offset `at` made a no-op, so that a word
    written there reads as written wherever the image is mapped."""
    table, _ = pe_resources.sections(data)
    (pe_at,) = struct.unpack_from("<I", data, 0x3C)
    directory, size = struct.unpack_from("<II", data, pe_at + 24 + 96 + 8 * BASE_RELOCATION_DIRECTORY)
    rva = next(vaddr + at - raw for vaddr, vsize, raw in table if raw <= at < raw + vsize)
    out, block = bytearray(data), pe_resources.offset_of(directory, table)
    end = block + size
    while block < end:
        page, length = struct.unpack_from("<II", data, block)
        for k in range(block + 8, block + length, 2):
            (entry,) = struct.unpack_from("<H", data, k)
            if entry >> 12 and page + (entry & 0xFFF) == rva:
                struct.pack_into("<H", out, k, 0)
                return bytes(out)
        block += length
    raise AssertionError("no relocation of that word")


class SeveralGauges(unittest.TestCase):
    """A module's gauges known by position and name: a gauge added, removed,
    moved or renamed fails the check in one line, and the gauges that are
    still recorded are checked against their own references."""

    NAMES = ["Panel Bar", "Panel Needle", "panel bar"]

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        data = read(PANEL)
        at, headers = panel_gauge_table(data)
        table = lambda *h: data[:at] + struct.pack(f"<{len(h)}I", *h) + data[at + 4 * len(h):]
        cls.builds = {
            "panel": data,
            "reordered": table(headers[1], headers[0], headers[2]),
            "first alone": without_relocation(table(headers[0], 0), at + 4),
            "renamed": data.replace(b"Panel Needle\0", b"Panel Dial 2\0"),
        }
        assert data.count(b"Panel Needle\0") == 1

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_gauges_checked_by_position_and_name(self):
        cases = [
            ("panel", "first alone", 'gauge 2 "Panel Needle" removed; gauge 3 "panel bar" removed', [1]),
            ("first alone", "panel", 'gauge 2 "Panel Needle" added; gauge 3 "panel bar" added', [1]),
            ("panel", "reordered", 'gauge 1 "Panel Needle" was gauge 2; gauge 2 "Panel Bar" was gauge 1', [1, 2, 3]),
            ("panel", "renamed", 'gauge 2 "Panel Dial 2" was "Panel Needle"', [1, 3]),
        ]
        for recorded, now, differences, checked in cases:
            with self.subTest(f"{recorded}, then {now}"):
                snapshots = os.path.join(self.temp.name, f"{recorded}_{now}".replace(" ", "_"))
                module = os.path.join(snapshots + "_build", "Panel.gau")
                write(module, self.builds[recorded])
                run = gaugehost("snapshot", module, "--dir", snapshots, "--update")
                self.assertEqual(run.returncode, 0, run.stderr)
                folder = os.path.join(snapshots, "Panel")
                before = {n: read(os.path.join(folder, n)) for n in os.listdir(folder)}
                write(module, self.builds[now])
                junit = os.path.join(snapshots + "_build", "junit.xml")
                run = gaugehost("snapshot", module, "--dir", snapshots, "--junit", junit)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertEqual(run.stderr, f"gaugehost: {module}: its gauges are not the recorded ones: "
                                             f"{differences} (--update records them as they are)\n")
                several = len(self.NAMES) if now != "first alone" else 1
                who = lambda n: f"{module} gauge {n}" if several > 1 else module
                matched = [line.split(":")[0] for line in run.stdout.splitlines() if line.endswith("frames match")]
                self.assertEqual(matched, [who(n) for n in checked], run.stdout)
                root = ElementTree.parse(junit).getroot()
                self.assertEqual(root.get("failures"), "1")
                self.assertEqual({n: read(os.path.join(folder, n)) for n in os.listdir(folder)}, before)
                run = gaugehost("snapshot", module, "--dir", snapshots, "--update")
                self.assertEqual(run.returncode, 0, run.stderr)
                run = gaugehost("snapshot", module, "--dir", snapshots)
                self.assertEqual((run.returncode, run.stderr), (0, ""), run.stdout)
                manifest = json.loads(read(os.path.join(folder, MANIFEST)))
                names = [g["name"] for g in self.builds_names(now)]
                self.assertEqual([(g["position"], g["name"]) for g in gauges_of(manifest)],
                                 list(enumerate(names, 1)))

    def builds_names(self, build):
        return [{"name": n} for n in {"panel": self.NAMES, "first alone": self.NAMES[:1],
                                      "reordered": [self.NAMES[1], self.NAMES[0], self.NAMES[2]],
                                      "renamed": [self.NAMES[0], "Panel Dial 2", self.NAMES[2]]}[build]]

    def test_one_gauge_selected(self):
        snapshots = os.path.join(self.temp.name, "selected")
        run = gaugehost("snapshot", PANEL, "--dir", snapshots, "--update")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        folder = os.path.join(snapshots, stem(PANEL))
        manifest = json.loads(read(os.path.join(folder, MANIFEST)))
        self.assertEqual([(g["position"], g["name"]) for g in gauges_of(manifest)], list(enumerate(self.NAMES, 1)))
        for n in range(1, 4):
            self.assertIn(f"{PANEL} gauge {n}: recorded {len(frames_of(manifest, n))} frames in {folder}\n", run.stdout)
        # The second gauge's first reference goes; --gauge picks which are checked.
        os.remove(os.path.join(folder, frames_of(manifest, 2)[0]["file"]))
        run = gaugehost("snapshot", PANEL, "--dir", snapshots, "--gauge", self.NAMES[0])
        self.assertEqual((run.returncode, run.stdout), (0, f"{PANEL} gauge 1: {len(frames_of(manifest, 1))} frames match\n"))
        run = gaugehost("snapshot", PANEL, "--dir", snapshots, "--gauge", "2")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn(f"{PANEL} gauge 2: ", run.stdout)
        self.assertNotIn("gauge 1", run.stdout)
        # --update of one gauge records it and keeps the others' references as they were.
        kept = {f["file"]: read(os.path.join(folder, f["file"])) for n in (1, 3) for f in frames_of(manifest, n)}
        run = gaugehost("snapshot", PANEL, "--dir", snapshots, "--gauge", "2", "--update")
        self.assertEqual((run.returncode, run.stdout), (0, f"{PANEL} gauge 2: recorded "
                                                           f"{len(frames_of(manifest, 2))} frames in {folder}\n"))
        self.assertEqual({n: read(os.path.join(folder, n)) for n in kept}, kept)
        self.assertEqual(json.loads(read(os.path.join(folder, MANIFEST))), manifest)
        self.assertEqual(gaugehost("snapshot", PANEL, "--dir", snapshots).returncode, 0)


class FailsClosed(unittest.TestCase):
    """Only --update records: a check with no references fails, and an
    update that cannot finish leaves the references it would replace."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def files(self, folder):
        return {n: read(os.path.join(folder, n)) for n in os.listdir(folder)}

    def test_missing_references_fail(self):
        snapshots = os.path.join(self.temp.name, "recorded")
        self.assertEqual(gaugehost("snapshot", RADAR, "--dir", snapshots, "--update").returncode, 0)
        typo = os.path.join(self.temp.name, "recroded")
        junit = os.path.join(self.temp.name, "missing.xml")
        run = gaugehost("snapshot", RADAR, AOA, "--dir", typo, "--junit", junit)
        self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
        self.assertEqual(run.stderr.splitlines(),
                         [f"gaugehost: {m}: no references in {os.path.join(typo, stem(m))} (--update records them)"
                          for m in (RADAR, AOA)])
        self.assertFalse(os.path.exists(typo), "a check writes no reference")
        self.assertEqual(ElementTree.parse(junit).getroot().get("failures"), "2")
        # One module recorded, one not: the run fails for the one.
        run = gaugehost("snapshot", RADAR, AOA, "--dir", snapshots)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn(f"{RADAR}: ", run.stdout)
        self.assertEqual(run.stderr, f"gaugehost: {AOA}: no references in {os.path.join(snapshots, stem(AOA))} "
                                     f"(--update records them)\n")

    def recorded_at_three_values(self, name):
        snapshots = os.path.join(self.temp.name, name)
        module = os.path.join(self.temp.name, name + "_build", "Gauge.gau")
        write(module, read(SOUND))
        run = gaugehost("snapshot", module, "--dir", snapshots, "--update", "--var", "73=0,1234.5,2000")
        self.assertEqual(run.returncode, 0, run.stderr)
        return snapshots, module, os.path.join(snapshots, "Gauge")

    def test_a_gauge_that_hangs_at_one_value(self):
        snapshots, module, folder = self.recorded_at_three_values("hangs_at")
        write(module, read(HANG_AT))
        junit = os.path.join(self.temp.name, "hangs_at.xml")
        run = gaugehost("snapshot", module, "--dir", snapshots, "--timeout", HANG_TIMEOUT, "--junit", junit)
        self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
        root = ElementTree.parse(junit).getroot()
        self.assertEqual((root.get("tests"), root.get("failures"), root.get("skipped"), root.get("errors")),
                         ("3", "0", "1", "1"))

    def test_an_update_that_cannot_finish_changes_nothing(self):
        snapshots, module, folder = self.recorded_at_three_values("update_hangs")
        before = self.files(folder)
        write(module, read(HANG_AT))
        # Without --var the update draws the recorded settings: the second hangs.
        run = gaugehost("snapshot", module, "--dir", snapshots, "--timeout", HANG_TIMEOUT, "--update")
        self.assertEqual((run.returncode, run.stdout), (3, ""), run.stderr)
        self.assertEqual(self.files(folder), before)
        self.assertEqual(sorted(os.listdir(snapshots)), ["Gauge"])

        # Two modules: the second one's hang keeps the first one's references too.
        other = os.path.join(self.temp.name, "update_hangs_build", "other", "Gauge.gau")
        write(other, read(SOUND))
        write(module, read(SOUND))
        self.assertEqual(gaugehost("snapshot", other, module, "--dir", snapshots, "--update",
                                   "--var", "73=0,1234.5,2000").returncode, 0)
        both = {f: self.files(os.path.join(snapshots, f)) for f in ("other/Gauge", "update_hangs_build/Gauge")}
        write(module, read(HANG_AT))
        run = gaugehost("snapshot", other, module, "--dir", snapshots, "--timeout", HANG_TIMEOUT, "--update",
                        "--var", "73=0,5,1234.5")
        self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
        self.assertIn("no references were changed", run.stderr)
        self.assertEqual({f: self.files(os.path.join(snapshots, f)) for f in both}, both)

    def test_an_update_ended_abruptly_changes_nothing(self):
        many = "73=" + ",".join(str(v) for v in range(0, 2000, 25))
        for sig in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                snapshots, module, folder = self.recorded_at_three_values(f"ended_{sig.name}")
                before = self.files(folder)
                process = subprocess.Popen([WINE_RUN, GAUGEHOST, "snapshot", module, "--dir", snapshots, "--update",
                                            "--var", many], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                # Stopped once it has written a frame, wherever it writes them.
                started = time.time_ns()
                written = lambda: any(os.stat(os.path.join(at, n)).st_mtime_ns > started
                                      for at, _, names in os.walk(snapshots) for n in names if n.endswith(".png"))
                deadline = time.monotonic() + COMMAND_SECONDS
                while process.poll() is None and time.monotonic() < deadline and not written():
                    time.sleep(0.005)
                self.assertIsNone(process.poll(), "the update ended before it could be stopped")
                process.send_signal(sig)
                process.wait(COMMAND_SECONDS)
                self.assertEqual(self.files(folder), before, "the references as they were")
                run = gaugehost("snapshot", module, "--dir", snapshots)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(sorted(os.listdir(snapshots)), ["Gauge"], "the recording left behind is gone")


class ModulesToldApart(unittest.TestCase):
    """Each module's folder is its stem as serve names it: folders lead
    where file names are alike, to the file system too."""

    def test_modules_of_alike_names(self):
        with tempfile.TemporaryDirectory() as temp:
            sets = {
                "twenty folders of two names": [(os.path.join(temp, "m", f"p{n}", name), source)
                                                for n in range(1, 21)
                                                for name, source in (("Brennox_Height.gau", RADAR),
                                                                     ("Tessik_Incidence.gau", AOA))],
                "names alike but for case": [(os.path.join(temp, "a", "Gauge.gau"), RADAR),
                                             (os.path.join(temp, "b", "GAUGE.gau"), AOA)],
                "names alike but for a trailing dot": [(os.path.join(temp, "c", "Gauge.gau"), RADAR),
                                                       (os.path.join(temp, "d", "Gauge..gau"), AOA)],
                "a dot in the stem": [(os.path.join(temp, "dist", "Brennox.v2.gau"), RADAR)],
                # Test_Panel's folder holds Test_Panel/1's: an update of either keeps the other.
                "a stem that leads another's": [(os.path.join(temp, "Test_Panel.gau"), PANEL),
                                                (os.path.join(temp, "Test_Panel", "1.gau"), RADAR),
                                                (os.path.join(temp, "other", "1.gau"), AOA)],
            }
            for name, modules in sets.items():
                with self.subTest(name):
                    for path, source in modules:
                        write(path, read(source))
                    paths = [path for path, _ in modules]
                    snapshots = os.path.join(temp, name.replace(" ", "_"))
                    run = gaugehost("snapshot", *paths, "--dir", snapshots, "--update")
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    folders = [line.split(" in ")[-1] for line in run.stdout.splitlines()]
                    self.assertEqual(len(set(folders)), len(paths), run.stdout)
                    for path, folder in zip(paths, dict.fromkeys(folders)):
                        manifest = json.loads(read(os.path.join(folder, MANIFEST)))
                        self.assertEqual(manifest["module"], path)
                    run = gaugehost("snapshot", *paths, "--dir", snapshots)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertEqual(len(run.stdout.splitlines()), len(folders))
            nested = [os.path.join(temp, "Test_Panel.gau"), os.path.join(temp, "Test_Panel", "1.gau"),
                      os.path.join(temp, "other", "1.gau")]
            snapshots = os.path.join(temp, "a_stem_that_leads_another's")
            for updated in (nested[:1], nested):
                with self.subTest("updated again", modules=updated):
                    run = gaugehost("snapshot", *updated, "--dir", snapshots, "--update")
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    run = gaugehost("snapshot", *nested, "--dir", snapshots)
                    self.assertEqual((run.returncode, run.stderr), (0, ""), run.stdout)
            self.assertEqual(sorted(os.listdir(os.path.join(temp, "twenty_folders_of_two_names", "p7"))),
                             ["Brennox_Height", "Tessik_Incidence"])
            self.assertEqual(os.listdir(os.path.join(temp, "a_dot_in_the_stem")), ["Brennox.v2"])


class AnyLetter(unittest.TestCase):
    def test_folders_and_file_names_of_any_letter(self):
        with tempfile.TemporaryDirectory() as temp:
            module = os.path.join(temp, "Höhe été", "Brennox_Höhe€.gau")
            write(module, read(RADAR))
            snapshots = os.path.join(temp, "Ύψος 𝄞")
            folder = os.path.join(snapshots, "Brennox_Höhe€")
            run = gaugehost("snapshot", module, "--dir", snapshots, "--update")
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            manifest = json.loads(read(os.path.join(folder, MANIFEST)).decode("utf-8"))
            self.assertEqual(run.stdout, f"{module}: recorded {len(frames_of(manifest))} frames in {folder}\n")
            self.assertEqual(manifest["module"], module)
            frames = frames_of(manifest)
            self.assertEqual(sorted(os.listdir(folder)), sorted([MANIFEST] + [f["file"] for f in frames]))
            run = gaugehost("snapshot", module, "--dir", snapshots)
            self.assertEqual((run.returncode, run.stdout), (0, f"{module}: {len(frames)} frames match\n"))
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
