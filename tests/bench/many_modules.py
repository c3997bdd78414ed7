"""`gaugehost serve` on 500 modules (copies of the two shipped modules in
folders p1 ... p250), as rows of the table `make bench` prints:

- the time from the start to the address printed, against 3 s;
- /api/gauges answered after that, against 1 s;
- with 10 cards in use (each module's info, checks, a sweep and pictures),
  the proportional set size of gaugehost and its workers together, against
  400 MB;
- a card whose worker has ended, unused, drawing its first picture again,
  against 1 s.

This is a benchmark, not a test: it prints what it saw and fails only when
it cannot measure. Run by `make bench` with the environment of the serve
test."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from serve_test import AOA, RADAR, Followed, Server, wait_for  # noqa: E402

FOLDERS, IN_USE, IDLE_SECONDS = 250, 10, 3
ADDRESS_GOAL_S, GAUGES_GOAL_S, MEMORY_GOAL_MB, AGAIN_GOAL_S = 3, 1, 400, 1


def row(measure, subject, floor, ratio, goal, met):
    print(f"| {measure} | {subject} | {floor} | {ratio:.2f} | {goal} | {'yes' if met else 'no'} |", flush=True)


def pss_mb(pids):
    """The proportional set size of these processes together, in MB."""
    total_kb = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total_kb += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total_kb / 1024


def use(server, stem):
    quoted = stem.replace("/", "%2F")
    variable = 73 if stem.endswith("Brennox_Height") else 349
    for path in (f"/api/info?module={quoted}&gauge=1", f"/api/validate?module={quoted}&gauge=1",
                 f"/api/sweep?module={quoted}&var={variable}&from=0&to=100&steps=50",
                 f"/api/pixels?module={quoted}&v{variable}=10", f"/api/render?module={quoted}&v{variable}=20"):
        status, body = server.get(path)
        if status != 200:
            raise SystemExit(f"many_modules: {path} answered {status}: {body[:200]!r}")


def shipped_copies(folder, folders):
    """The two shipped modules copied into folder/p1 ... p`folders`, in that order."""
    modules = []
    for n in range(1, folders + 1):
        os.mkdir(os.path.join(folder, f"p{n}"))
        modules += [shutil.copy(source, os.path.join(folder, f"p{n}")) for source in (RADAR, AOA)]
    return modules


def main():
    folder = tempfile.mkdtemp()
    try:
        modules = shipped_copies(folder, FOLDERS)
        with Followed() as workers:
            start = time.monotonic()
            with Server(*modules, options=["--idle", str(IDLE_SECONDS)], env=workers.env) as server:
                address = time.monotonic() - start
                start = time.monotonic()
                status, _ = server.get("/api/gauges")
                listed = time.monotonic() - start
                if status != 200:
                    raise SystemExit(f"many_modules: /api/gauges answered {status}")
                label = f"{len(modules)} modules served"
                row(f"{label}: the address printed", f"{address:.2f} s", f"{ADDRESS_GOAL_S} s",
                    address / ADDRESS_GOAL_S, "at most 1", address <= ADDRESS_GOAL_S)
                row(f"{label}: /api/gauges after the address", f"{listed * 1000:.1f} ms", f"{GAUGES_GOAL_S} s",
                    listed / GAUGES_GOAL_S, "at most 1", listed <= GAUGES_GOAL_S)
                stems = [f"p{n}/{name}" for n in range(1, IN_USE // 2 + 1)
                         for name in ("Brennox_Height", "Tessik_Incidence")]
                for stem in stems:
                    use(server, stem)
                memory = pss_mb([server.process.pid] + workers.alive_pids())
                row(f"{label}, {IN_USE} in use: proportional memory of gaugehost and its {workers.alive()} workers",
                    f"{memory:.1f} MB", f"{MEMORY_GOAL_MB} MB", memory / MEMORY_GOAL_MB, "at most 1",
                    memory <= MEMORY_GOAL_MB)
                wait_for(lambda: workers.alive() == 0, "the idle workers to end", IDLE_SECONDS + 30)
                start = time.monotonic()
                status, _ = server.get("/api/pixels?module=p1%2FBrennox_Height&v73=30")
                again = time.monotonic() - start
                if status != 200:
                    raise SystemExit(f"many_modules: the picture used again answered {status}")
                row(f"{label}: a card whose worker ended unused, its first picture again", f"{again * 1000:.1f} ms",
                    f"{AGAIN_GOAL_S} s", again / AGAIN_GOAL_S, "at most 1", again <= AGAIN_GOAL_S)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
