#!/usr/bin/env python3
"""The gauge kit as an author gets it: installed into a fresh prefix and used
with this source tree and the build trees out of reach.

Installs the native and the cross tree into a temporary prefix (as
`make install PREFIX=...` does) and checks that nothing installed names the
trees. Every build through the kit then runs in a user and mount namespace
in which the source tree and the build trees are covered by empty folders,
so that anything the kit still needed from them would fail to be found:

- the shipped modules' own sources and CMake, with the bitmaps the build
  drew, come out byte for byte as dist/ holds them;
- after the prefix is moved (to a folder with a space and a non-ASCII
  letter), tests/kit/fixture builds: a gauge that copies, compares, moves
  and clears a large struct (through the kit's memcpy, memcmp, memmove and
  memset) draws, through the moved
  prefix's gaugehost, exactly what the same gauge reading its table directly
  draws; its version record is the one the call gave, and it passes
  `validate --strict`; its PNG became a bitmap; a gauge that calls `sin` fails with the kit's one error, naming
  the symbol and the source, and leaves nothing where its module goes, as
  do one that keeps more than a page on the stack, with the compiler's
  error naming the limit, and one whose .png is not an image, with the converter's error; a bitmap
  id given twice, or a bitmap that does not exist, fails to configure,
  naming it.

Environment: GAUGE_SOURCE_DIR, GAUGE_NATIVE_BUILD, GAUGE_CROSS_BUILD,
GAUGE_DIST_DIR, GAUGE_ART_DIR, GAUGE_WINEPREFIX.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE = os.environ["GAUGE_SOURCE_DIR"]
NATIVE = os.environ["GAUGE_NATIVE_BUILD"]
CROSS = os.environ["GAUGE_CROSS_BUILD"]
DIST = os.environ["GAUGE_DIST_DIR"]
ART = os.environ["GAUGE_ART_DIR"]
WINEPREFIX = os.environ["GAUGE_WINEPREFIX"]
SHIPPED = ["Brennox_Height", "Tessik_Incidence"]
MOVED_NAME = "moved kit \u00fc"
# Heights the fixture's table gives travels of, each its own.
HEIGHTS = (5, 150, 255.5)


def run(command, cwd=None, env=None):
    return subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def hidden_trees():
    """The source and build trees, the outer ones only."""
    trees = sorted({os.path.realpath(p) for p in (SOURCE, NATIVE, CROSS, DIST)}, key=len)
    outer = []
    for tree in trees:
        if not any(tree == o or tree.startswith(o + os.sep) for o in outer):
            outer.append(tree)
    return outer


def out_of_reach(command, cwd):
    """Runs `command` with every tree of this project covered by an empty folder."""
    trees = hidden_trees()
    cover = ('n=$1; shift; while [ "$n" -gt 0 ]; do mount -t tmpfs kit-test "$1" || exit 97; shift; n=$((n-1)); done; '
             'exec "$@"')
    return run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", cover, "sh", str(len(trees))]
               + trees + command, cwd=cwd)


def png(width, height, rows):
    """An 8-bit RGB PNG of the given rows of (r, g, b) pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


class InstalledKit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="gauge_kit_test.")
        cls.prefix = os.path.join(cls.work, "kit")
        for tree in (NATIVE, CROSS):
            installed = run(["cmake", "--install", tree, "--prefix", cls.prefix])
            if installed.returncode != 0:
                raise AssertionError(f"cmake --install {tree} failed:\n{installed.stdout}")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def configure_and_build(self, project, prefix, build, targets=(), options=()):
        configured = out_of_reach(["cmake", "-S", project, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}", *options],
                                  cwd=self.work)
        if configured.returncode != 0:
            return configured
        return out_of_reach(["cmake", "--build", build, "-j", "4"] + [a for t in targets for a in ("--target", t)],
                            cwd=self.work)

    def test_1_trees_are_out_of_reach(self):
        # What the builds below rely on: inside the namespace the trees are empty.
        looked = out_of_reach(["sh", "-c", 'for d; do [ -z "$(ls -A "$d")" ] || exit 1; done', "sh"] + hidden_trees(),
                              cwd=self.work)
        self.assertEqual(looked.returncode, 0, looked.stdout)

    def test_2_nothing_installed_names_the_trees(self):
        trees = [os.path.realpath(t).encode() for t in hidden_trees()]
        for folder, _, files in os.walk(self.prefix):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                for tree in trees:
                    self.assertNotIn(tree, data, f"{os.path.join(folder, name)} names {tree.decode()}")

    def test_3_shipped_modules_through_the_installed_kit(self):
        project = os.path.join(self.work, "shipped")
        shutil.copytree(os.path.join(SOURCE, "tests", "kit", "shipped"), project)
        for gauge in ("radar_altimeter", "angle_of_attack"):
            shutil.copytree(os.path.join(SOURCE, gauge), os.path.join(project, gauge))
        shutil.copytree(ART, os.path.join(project, "art"))
        build = os.path.join(self.work, "shipped-build")
        built = self.configure_and_build(project, self.prefix, build)
        self.assertEqual(built.returncode, 0, built.stdout)
        for module in SHIPPED:
            with open(os.path.join(build, "dist", module + ".gau"), "rb") as f, \
                 open(os.path.join(DIST, module + ".gau"), "rb") as g:
                self.assertTrue(f.read() == g.read(), f"{module}.gau through the kit differs from dist/")

    def test_4_moved_prefix(self):
        moved = os.path.join(self.work, MOVED_NAME)
        os.rename(self.prefix, moved)
        try:
            self.check_fixture(moved)
        finally:
            os.rename(moved, self.prefix)

    def check_fixture(self, prefix):
        project = os.path.join(self.work, "fixture \u00e9")
        shutil.copytree(os.path.join(SOURCE, "tests", "kit", "fixture"), project)
        shutil.copy(os.path.join(ART, "radar_tape.bmp"), os.path.join(project, "tape.bmp"))
        shutil.copy(os.path.join(ART, "radar_strip.bmp"), os.path.join(project, "strip.bmp"))
        os.mkdir(os.path.join(project, "art"))
        mark = [[(200, 40, 40)] * 4 + [(40, 40, 200)] * 4 for _ in range(6)]
        with open(os.path.join(project, "art", "mark.png"), "wb") as f:
            f.write(png(8, 6, mark))
        with open(os.path.join(project, "art", "not_a_picture.png"), "w") as f:
            f.write("not a picture\n")
        build = os.path.join(self.work, "fixture-build")
        modules = os.path.join(build, "modules")

        built = self.configure_and_build(project, prefix, build, ["Kit_Copy", "Kit_Direct"])
        self.assertEqual(built.returncode, 0, built.stdout)
        listed = run(["i686-w64-mingw32-nm", "-u", os.path.join(build, "CMakeFiles", "Kit_Copy.dir", "copy_gauge.cpp.obj")])
        for function in ("_memcpy", "_memset", "_memmove", "_memcmp"):
            self.assertIn(function, listed.stdout.split(), "the fixture no longer makes the compiler call " + function)
        self.check_drawing(prefix, modules)
        self.check_records(prefix, modules)

        failed = out_of_reach(["cmake", "--build", build, "--target", "Kit_Sine"], cwd=self.work)
        self.assertNotEqual(failed.returncode, 0, failed.stdout)
        self.assertIn("Kit_Sine: error: copy_gauge.cpp uses `sin`, which no source of the module defines",
                      failed.stdout)
        self.assertIn("a gauge module may not import anything", failed.stdout)
        self.assertEqual([n for n in os.listdir(modules) if n.startswith("Kit_Sine")], [])

        big_frame = out_of_reach(["cmake", "--build", build, "--target", "Kit_Big_Frame"], cwd=self.work)
        self.assertNotEqual(big_frame.returncode, 0, big_frame.stdout)
        self.assertRegex(big_frame.stdout, r"copy_gauge\.cpp:\d+:\d+: error: the frame size of \d+ bytes is larger "
                         r"than 4096 bytes \[-Werror=frame-larger-than=\]")
        self.assertEqual([n for n in os.listdir(modules) if n.startswith("Kit_Big_Frame")], [])

        not_png = out_of_reach(["cmake", "--build", build, "--target", "Kit_Not_Png"], cwd=self.work)
        self.assertNotEqual(not_png.returncode, 0, not_png.stdout)
        self.assertIn(f"gauge_png_bitmap: {os.path.join(project, 'art', 'not_a_picture.png')}: is not a PNG image",
                      not_png.stdout)
        self.assertEqual([n for n in os.listdir(modules) if n.startswith("Kit_Not_Png")], [])

        for option, error in (("KIT_TWICE", "gauge_kit_add_module(Kit_Twice): bitmap id 100 is given twice in BITMAPS"),
                              ("KIT_MISSING", "gauge_kit_add_module(Kit_Missing): bitmap 100: "
                               + os.path.join(project, "art", "none.png") + " does not exist")):
            refused = out_of_reach(["cmake", "-S", project, "-B", os.path.join(self.work, option + "-build"),
                                    f"-DCMAKE_PREFIX_PATH={prefix}", f"-D{option}=ON"], cwd=self.work)
            self.assertNotEqual(refused.returncode, 0, refused.stdout)
            self.assertIn(error, " ".join(refused.stdout.split()))

    def gaugehost(self, prefix, *arguments):
        env = dict(os.environ, GAUGEHOST_WINEPREFIX=WINEPREFIX)
        return run([os.path.join(prefix, "bin", "gaugehost"), *arguments], cwd=self.work, env=env)

    def render(self, prefix, module, height):
        out = os.path.join(self.work, f"{os.path.basename(module)}.{height}.png")
        drawn = self.gaugehost(prefix, "render", module, "--var", f"73={height}", "-o", out)
        self.assertEqual(drawn.returncode, 0, drawn.stdout)
        with open(out, "rb") as f:
            return f.read()

    def check_drawing(self, prefix, modules):
        pictures = {}
        for module in ("Kit_Copy", "Kit_Direct"):
            for height in HEIGHTS:
                pictures[module, height] = self.render(prefix, os.path.join(modules, module + ".gau"), height)
        # The table's travels differ at these heights, so the pictures must too.
        self.assertNotEqual(pictures["Kit_Copy", HEIGHTS[0]], pictures["Kit_Copy", HEIGHTS[1]])
        for height in HEIGHTS:
            self.assertTrue(pictures["Kit_Copy", height] == pictures["Kit_Direct", height],
                            f"the struct copy draws otherwise than the table at height {height}")

    def check_records(self, prefix, modules):
        described = self.gaugehost(prefix, "info", os.path.join(modules, "Kit_Copy.gau"))
        self.assertEqual(described.returncode, 0, described.stdout)
        lines = [line.split() for line in described.stdout.splitlines()]
        for expected in (["FileDescription", "Kit", "Copy", "\u00e9\u20ac"], ["FileVersion", "1.2.3"],
                         ["ProductName", "Struct", '"Copy"'], ["ProductVersion", "1.2.3"], ["bitmap", "120"]):
            self.assertIn(expected, lines)
        width = described.stdout.split("bitmap 120", 1)[1].split()
        self.assertEqual(width[:2], ["width", "8"])
        # A module of version 1.2.3 is as sound as one of 1.0.0.
        validated = self.gaugehost(prefix, "validate", "--strict", os.path.join(modules, "Kit_Copy.gau"))
        self.assertEqual(validated.returncode, 0, validated.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
