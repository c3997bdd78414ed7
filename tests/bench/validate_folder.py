"""`gaugehost validate` over a folder of modules as a user's shell or CI
runs it: the two shipped modules in folders p1 ... p20 (40 modules, checked
side by side at the default --jobs) against one module alone, each its own
run of the program with its output to /dev/null, as a row of the table
`make bench` prints. The goal: the 40 in at most 4 times the one.

This is a benchmark, not a test: it prints what it saw and fails only when
it cannot measure. Run by `make bench` with the environment of the serve
test."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from many_modules import shipped_copies  # noqa: E402
from serve_test import GAUGEHOST, WINE_RUN  # noqa: E402

FOLDERS, SAMPLES, GOAL, DEADLINE_S = 20, 5, 4.0, 600


def seconds(modules):
    # Its messages to a file, not a pipe: a Wine server the run starts keeps a
    # pipe open, and waiting for the pipe's end would time the server's linger.
    # Its end is waited for without a timeout, which Python would wait out in
    # sleeps of up to 50 ms (a third of one module's time); a timer ends it
    # at the deadline instead.
    with tempfile.TemporaryFile() as messages:
        start = time.monotonic()
        run = subprocess.Popen([WINE_RUN, GAUGEHOST, "validate", *modules], stdout=subprocess.DEVNULL,
                               stderr=messages)
        deadline = threading.Timer(DEADLINE_S, run.kill)
        deadline.start()
        status = run.wait()
        took = time.monotonic() - start
        deadline.cancel()
        if status != 0:
            messages.seek(0)
            raise SystemExit(f"validate_folder: validate exited {status}: {messages.read(200)!r}")
    return took


def spread(samples):
    return f"{statistics.median(samples):.2f} s ({min(samples):.2f} s to {max(samples):.2f} s)"


def main():
    folder = tempfile.mkdtemp()
    try:
        modules = shipped_copies(folder, FOLDERS)
        seconds(modules[:1])  # the prefix's server up and the files read once
        every, one = [], []
        for _ in range(SAMPLES):
            every.append(seconds(modules))
            one.append(seconds(modules[:1]))
        ratio = statistics.median(every) / statistics.median(one)
        print(f"| validate, {len(modules)} modules side by side, the command as a shell runs it ({SAMPLES} samples) "
              f"| {spread(every)} | one module: {spread(one)} | {ratio:.2f} | at most {GOAL:g} "
              f"| {'yes' if ratio <= GOAL else 'no'} |", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
