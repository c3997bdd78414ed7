"""gaugehost animate: every frame of the animated PNG it writes is what
`gaugehost render` draws for that frame's variables, for a sweep and for a
replayed flight; malformed flights and arguments are refused in one line.

Run by ctest with GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, GAUGE_DIST_DIR and
GAUGE_TEST_MODULE_DIR set."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_frames import decode_apng, decode_png  # noqa: E402

WINE_RUN = os.environ["GAUGEHOST_WINE_RUN"]
GAUGEHOST = os.environ["GAUGEHOST_EXE"]
DIST = os.environ["GAUGE_DIST_DIR"]
RADAR = os.path.join(DIST, "Brennox_Height.gau")
AOA = os.path.join(DIST, "Tessik_Incidence.gau")
CRASHING = os.path.join(os.environ["GAUGE_TEST_MODULE_DIR"], "Test_Break_crash.gau")
RUN_SECONDS = 120
RENDERS_AT_ONCE = 4
EXIT_FAILED, EXIT_USAGE, EXIT_CRASHED = 1, 2, 3


def gaugehost(*args):
    """Runs gaugehost; its output goes through files, not pipes, which Wine's
    own processes would hold open for a while after it ends."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        status = subprocess.run([WINE_RUN, GAUGEHOST, *args], stdout=out, stderr=err, timeout=RUN_SECONDS,
                                stdin=subprocess.DEVNULL).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, status, out.read(), err.read())


def render(module, variables):
    """The pixels `gaugehost render` draws for these variables."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "frame.png")
        args = ["render", module, "-o", out]
        for var_id, value in variables.items():
            args += ["--var", f"{var_id}={value!r}"]
        done = gaugehost(*args)
        assert done.returncode == 0, done.stderr
        with open(out, "rb") as f:
            return decode_png(f.read())[2]


def renders(module, frames):
    with concurrent.futures.ThreadPoolExecutor(RENDERS_AT_ONCE) as pool:
        return list(pool.map(lambda variables: render(module, variables), frames))


def animate(*args):
    """Each picture shown, one per tick of 1/fps s, and the frame rate."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "anim.png")
        done = gaugehost("animate", *args, "-o", out)
        assert done.returncode == 0, done.stderr
        with open(out, "rb") as f:
            _, _, plays, frames = decode_apng(f.read())
    assert plays == 0, "the animation should loop for ever"
    fps = float(args[args.index("--fps") + 1]) if "--fps" in args else 10.0
    shown = []
    for pixels, seconds in frames:
        ticks = round(seconds * fps)
        assert ticks >= 1 and abs(ticks - seconds * fps) < 1e-9, f"a delay of {seconds} s is no whole tick"
        shown += [pixels] * ticks
    return shown


def assert_frames(test, shown, expected, frame_variables):
    test.assertEqual(len(shown), len(expected), "one picture a step")
    for k, (got, want) in enumerate(zip(shown, expected)):
        test.assertTrue(got == want, f"frame {k} at {frame_variables[k]} differs from render")


class Animate(unittest.TestCase):
    def test_sweep_frames_are_renders(self):
        # The needle through its whole drive range and past both ends; the
        # first two steps clamp to the same picture, which the file holds once.
        steps, low, high = 8, 4000.0, 30000.0
        values = [low + (high - low) * k / (steps - 1) for k in range(steps)]
        frames = [{349: v, 61: 60.0} for v in values]
        shown = animate(AOA, "--sweep", f"349={low}:{high}:{steps}", "--var", "61=60")
        assert_frames(self, shown, renders(AOA, frames), frames)
        self.assertEqual(shown[0], shown[1], "drives below the clamp draw alike")
        self.assertEqual(len(set(shown)), steps - 1, "inside the clamp every step moves the needle")

    def test_replay_frames_take_the_row_at_their_time(self):
        # Rows ten a second, frames five a second: every other row; a row
        # repeated in time and one held still give a long frame. A window
        # starts its frames at --from, off the whole flight's ticks too, and
        # ends at --to, or at the last tick before the flight's end.
        rows = [(0.0, 0), (0.1, 15), (0.2, 30), (0.3, 45), (0.4, 60), (0.4, 90), (0.5, 120), (0.6, 120),
                (0.7, 120), (0.8, 200), (1.0, 400)]
        cases = {
            "whole flight": ([], [0, 30, 90, 120, 200, 400]),
            "window": (["--from", "0.3", "--to", "0.8"], [45, 120, 120]),
            "window's start only": (["--from", "0.7"], [120, 200]),
        }
        with tempfile.TemporaryDirectory() as folder:
            flight = os.path.join(folder, "flight.csv")
            with open(flight, "w") as f:
                f.write("t,73\n" + "".join(f"{t},{alt}\n" for t, alt in rows))
            for name, (window, altitudes) in cases.items():
                with self.subTest(name):
                    shown = animate(RADAR, "--replay", flight, *window, "--fps", "5", "--var", "2=2560", "--var",
                                    "73=999")
                    frames = [{73: float(alt), 2: 2560.0} for alt in altitudes]
                    assert_frames(self, shown, renders(RADAR, frames), frames)

    def test_unix_times_and_a_byte_order_mark(self):
        # Twenty rows at ten a second stamped in seconds since 1970, in a file
        # an editor began with a UTF-8 byte-order mark: a frame for every row,
        # from the first.
        altitudes = [30.0 * k for k in range(20)]
        rows = "".join(f"{1700000000 + k // 10}.{k % 10},{alt}\n" for k, alt in enumerate(altitudes))
        with tempfile.TemporaryDirectory() as folder:
            flight = os.path.join(folder, "unix.csv")
            with open(flight, "w", encoding="utf-8-sig") as f:
                f.write("t,73\n" + rows)
            shown = animate(RADAR, "--replay", flight, "--fps", "10", "--var", "2=0")
            frames = [{73: alt, 2: 0.0} for alt in altitudes]
            assert_frames(self, shown, renders(RADAR, frames), frames)

    def test_malformed_flights_are_refused(self):
        header = "t,73,2\n"
        cases = {
            "empty": ("", "the file is empty"),
            "blank": ("\n \n", "the file is empty"),
            "no time column": ("73,2\n100,0\n", "line 1: the header has no time column t"),
            "name for a column": ("t,altitude\n0,100\n", 'line 1: column 2 is "altitude", neither t nor a variable id'),
            "variable 0": ("t,0\n0,1\n", 'line 1: column 2 is "0", neither t nor a variable id'),
            "column twice": ("t,73,73\n0,1,2\n", "line 1: variable 73 appears twice"),
            "no rows": (header, "no rows after the header"),
            "text in a number": (header + "0,100,0\n0.1,abc,0\n", 'line 3: column 73 holds "abc", not a number'),
            "exponent without digits": (header + "0,1e,0\n", 'line 2: column 73 holds "1e", not a number'),
            "signed exponent without digits": (header + "0,1,2e+\n", 'line 2: column 2 holds "2e+", not a number'),
            "hexadecimal": (header + "0,0x10,0\n", 'line 2: column 73 holds "0x10", not a number'),
            "comma decimal": (header + '0,"1,5",0\n', "line 2: 4 cells where the header has 3"),
            "time not finite": (header + "inf,1,0\n", 'line 2: column t holds "inf", not a finite time'),
            "blank line inside": (header + "0,1,0\n\n0.1,1,0\n", "line 3: 1 cells where the header has 3"),
            "blank line first": ("\n" + header + "0,1,0\n", 'line 1: column 1 is "", neither t nor a variable id'),
            "huge": (header + "0,1e400,0\n", 'line 2: column 73 holds "1e400", out of range'),
            "short row": (header + "0,100\n", "line 2: 2 cells where the header has 3"),
            "backwards": (header + "0,1,0\n2.5,1,0\n2.4,1,0\n", "line 4: time goes backwards, from t=2.5 to t=2.4"),
            "a million rows": (header + "0,1,0\n" * 10**6, "more than 100000 rows"),
        }
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "anim.png")
            for name, (text, message) in cases.items():
                with self.subTest(name):
                    flight = os.path.join(folder, name + ".csv")
                    with open(flight, "w") as f:
                        f.write(text)
                    done = gaugehost("animate", RADAR, "--replay", flight, "-o", out)
                    self.assertEqual(done.returncode, EXIT_FAILED, done.stderr)
                    self.assertEqual(done.stderr, f"gaugehost: {flight}: {message}\n")
                    self.assertFalse(os.path.exists(out))

    def test_wrong_arguments_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            flight = os.path.join(folder, "f.csv")
            with open(flight, "w") as f:
                f.write("t,73\n0,1\n2,3\n")
            out = os.path.join(folder, "anim.png")
            cases = {
                "sweep and replay": (["--sweep", "73=0:1:2", "--replay", flight], "--sweep excludes --replay"),
                "neither": ([], "one of --sweep or --replay"),
                "sweep without steps": (["--sweep", "73=0:100"], "--sweep: takes ID=FROM:TO:STEPS"),
                "sweep of no steps": (["--sweep", "73=0:100:0"], "--sweep: takes ID=FROM:TO:STEPS"),
                "sweep of text": (["--sweep", "73=low:100:5"], "--sweep: takes ID=FROM:TO:STEPS"),
                "fps zero": (["--sweep", "73=0:1:2", "--fps", "0"], '--fps: takes a whole number from 1 to 50, not "0"'),
                "fps too high": (["--sweep", "73=0:1:2", "--fps", "51"],
                                 '--fps: takes a whole number from 1 to 50, not "51"'),
                "window of a sweep": (["--sweep", "73=0:1:2", "--from", "0"], "--from requires --replay"),
                "missing flight": (["--replay", flight + ".gone"], "cannot read " + flight + ".gone"),
                "window past the flight": (["--replay", flight, "--to", "2.5"],
                                           flight + ": --to 2.5 s lies outside the flight, 0 to 2 s"),
                "window backwards": (["--replay", flight, "--from", "1.5", "--to", "1"],
                                     flight + ": --from 1.5 s is after --to 1 s"),
            }
            read_failures = {"missing flight", "window past the flight", "window backwards"}
            for name, (args, message) in cases.items():
                with self.subTest(name):
                    done = gaugehost("animate", RADAR, *args, "-o", out)
                    status = EXIT_FAILED if name in read_failures else EXIT_USAGE
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertTrue(done.stderr.startswith("gaugehost: "), done.stderr)
                    self.assertIn(message, done.stderr.splitlines()[0])
                    self.assertFalse(os.path.exists(out))

    def test_module_faults_are_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "anim.png")
            cases = [(os.path.join(folder, "none.gau"), EXIT_FAILED, "none.gau"),
                     (CRASHING, EXIT_CRASHED, "crashed while running")]
            for module, status, message in cases:
                with self.subTest(os.path.basename(module)):
                    done = gaugehost("animate", module, "--sweep", "73=0:1:3", "-o", out)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
