"""The workbench page's latency in headless Chromium, as rows of the table
`make bench` prints after gauge_bench's:

- while a slider is dragged, from each input event to the new frame
  painted, p99 against one 60 Hz frame and the median against half of one,
  for each gauge; the same from the pointer's own move; the frame's parts in
  the page (the request, painting the pixels into a canvas, the wait for the
  frame that shows it); each drag starts once the page has settled;
- the same drag with the machine busy: as many processes spinning beside it
  as it has processors, p99 against 50 ms;
- a hand's drag of every slider of both cards (hand_path.py's seeded path,
  at 125 and 250 Hz, through DevTools' own mouse input, after the pointer
  has rested on the slider for a second): for every frame painted, from the
  pointer event whose value it shows to that display frame's own time (the
  time its callbacks are given, not the page's callback in it), p50, p90 and p99, and
  the frames later than one 60 Hz frame; quiet, p99 against one frame, and
  busy, p99 against 50 ms with at least 80% as many frames painted;
- a replay through both cards at once, the frames each card paints a
  second against 30.

All are read from the page's own performance measures, each named by its
kind and the card's key (`frame:Brennox_Height.1`): `frame:STEM.1` runs
from a control's input event to the paint of the frame that answers it,
`pointer:STEM.1` from the dragged pointer's move to the display frame's
time, `frame-request:STEM.1`
(sent to the last byte) and `frame-load:STEM.1` (to the picture painted into
its canvas) are the parts of every picture asked for, read ahead or not,
`frame-paint:STEM.1` (a dragged frame's picture shown to the frame that
paints it) the last part of a dragged frame, and `replay:STEM.1` runs from
the replay tick to that paint. This is a benchmark, not a test: it prints
what it saw and fails only when it cannot measure.

Run by `make bench` with GAUGEHOST_WINE_RUN, GAUGEHOST_EXE, GAUGE_DIST_DIR
and GAUGE_TEST_MODULE_DIR set, as for the serve test."""

import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from serve_test import AOA, RADAR, Server, browser, hand_drag, wait_for  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

FRAME_MS = 1000 / 60
BUSY_GOAL_MS = 50
REPLAY_GOAL_FPS = 30
# What keeps the machine busy: one process spinning on each processor.
SPIN = [sys.executable, "-c", "while True: pass"]
# A drag: the pointer moves a few pixels every 60 Hz frame, back and forth.
DRAG_MOVES, DRAG_STEP_PX, DRAG_SWING = 240, 3, 40
SETTLE_SECONDS = 1.0
# The replay's flight: every variable changes every row, 60 rows a second.
REPLAY_ROWS_PER_SECOND, REPLAY_FLIGHT_SECONDS, REPLAY_PLAY_SECONDS = 60, 30, 10
GAUGES = [("Brennox_Height", 73), ("Tessik_Incidence", 349)]
# A hand's drags: every slider of both cards, at both mouse rates, each its own seed.
HAND_SLIDERS = [("Brennox_Height", 73), ("Brennox_Height", 2), ("Tessik_Incidence", 349), ("Tessik_Incidence", 61)]
HAND_RATES_HZ = [125, 250]
BUSY_FRAMES_GOAL = 0.8

READY = """
const card = document.querySelector(`[data-module="${arguments[0]}"]`);
const picture = card && card.querySelector('canvas[data-gauge]');
const slider = card && card.querySelector(`input[type=range][data-var="${arguments[1]}"]`);
return !!(picture && picture.width && slider && !slider.disabled);
"""
# The page has settled once every plot is drawn: a drag measured before
# then would measure the page's own start as well.
SETTLED = "return !document.querySelector('.plot.empty');"
MEASURES = "return performance.getEntriesByName(arguments[0], 'measure').map(m => [m.startTime, m.duration]);"


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(p / 100 * len(ordered)) - 1)]


def row(measure, subject, floor, ratio, goal, met):
    verdict = "-" if goal == "none" else "yes" if met else "no"
    print(f"| {measure} | {subject} | {floor} | {ratio:.2f} | {goal} | {verdict} |", flush=True)


def drag(driver, stem, var):
    slider = driver.find_element(By.CSS_SELECTOR, f'[data-module="{stem}"] input[type=range][data-var="{var}"]')
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'}); performance.clearMeasures();", slider)
    width = slider.size["width"]
    chain = ActionChains(driver, duration=0)
    chain.move_to_element_with_offset(slider, -width // 4, 0).click_and_hold()
    for k in range(DRAG_MOVES):
        chain.move_by_offset(DRAG_STEP_PX if (k // DRAG_SWING) % 2 == 0 else -DRAG_STEP_PX, 0).pause(FRAME_MS / 1000)
    chain.release().perform()
    time.sleep(SETTLE_SECONDS)
    return {kind: [duration for _, duration in driver.execute_script(MEASURES, f"{kind}:{stem}.1")]
            for kind in ("frame", "pointer", "frame-request", "frame-load", "frame-paint")}


def latency_text(values):
    return f"p99 {percentile(values, 99):.1f} ms, median {percentile(values, 50):.1f} ms ({len(values)} frames)"


def drag_rows(driver, stem, var):
    measured = drag(driver, stem, var)
    frames = measured["frame"]
    if not frames:
        raise SystemExit(f"page_latency: dragging {stem}'s slider painted no measured frame")
    p99, median = percentile(frames, 99), percentile(frames, 50)
    row(f"{stem}, slider dragged: input to frame painted", latency_text(frames),
        f"one 60 Hz frame: {FRAME_MS:.1f} ms (p99); half of one (median)", p99 / FRAME_MS,
        "p99 at most 1, median at most 0.5", p99 <= FRAME_MS and median <= FRAME_MS / 2)
    pointer = measured["pointer"]
    if pointer:
        row(f"{stem}, slider dragged: the pointer's move to frame painted", latency_text(pointer),
            f"one 60 Hz frame: {FRAME_MS:.1f} ms", percentile(pointer, 99) / FRAME_MS, "none", True)
    request, load, paint = (measured["frame-" + name] for name in ("request", "load", "paint"))
    if request and load and paint:
        asked = percentile(request, 50) + percentile(load, 50)
        row(f"{stem}, slider dragged: the pictures it asked for (read ahead or not), medians",
            f"request {percentile(request, 50):.2f} ms, painting into its canvas {percentile(load, 50):.2f} ms "
            f"({len(request)} pictures); shown to the frame that paints it {percentile(paint, 50):.2f} ms "
            f"({len(paint)} frames)", f"one 60 Hz frame: {FRAME_MS:.1f} ms", asked / FRAME_MS, "none", True)


def busy_drag_row(driver, stem, var):
    frames, spinners = spinning(lambda: drag(driver, stem, var)["frame"])
    if not frames:
        raise SystemExit(f"page_latency: dragging {stem}'s slider on a busy machine painted no measured frame")
    p99 = percentile(frames, 99)
    row(f"{stem}, slider dragged, the machine busy ({spinners} processes spinning): input to frame painted",
        latency_text(frames), f"{BUSY_GOAL_MS} ms (p99)", p99 / BUSY_GOAL_MS, "at most 1", p99 <= BUSY_GOAL_MS)


def spinning(run):
    """`run()` with one process spinning on each processor, each ended by its own id after."""
    spinners = [subprocess.Popen(SPIN) for _ in range(os.cpu_count() or 1)]
    try:
        return run(), len(spinners)
    finally:
        for p in spinners:
            p.kill()
            p.wait()


def hand_drags(driver):
    """Every slider dragged by hand at each rate: {(stem, var, hz): [pointer to frame painted, ms]}."""
    measured = {}
    for n, (stem, var) in enumerate(HAND_SLIDERS):
        slider = driver.find_element(By.CSS_SELECTOR, f'[data-module="{stem}"] input[type=range][data-var="{var}"]')
        for hz in HAND_RATES_HZ:
            driver.execute_script("performance.clearMeasures();")
            hand_drag(driver, slider, seed=100 * n + hz, hz=hz, hover_seconds=SETTLE_SECONDS)
            time.sleep(SETTLE_SECONDS)
            measured[stem, var, hz] = [d for _, d in driver.execute_script(MEASURES, f"pointer:{stem}.1")]
    return measured


def hand_rows(quiet, busy, spinners):
    for key, frames in quiet.items():
        stem, var, hz = key
        for load, got, goal_ms in (("quiet", frames, FRAME_MS), (f"busy ({spinners} processes spinning)", busy[key], BUSY_GOAL_MS)):
            if not got:
                raise SystemExit(f"page_latency: a hand's drag of {stem}'s {var} painted no measured frame")
            late = sum(1 for d in got if d > FRAME_MS)
            p99 = percentile(got, 99)
            subject = (f"p50 {percentile(got, 50):.1f} / p90 {percentile(got, 90):.1f} / p99 {p99:.1f} ms; "
                       f"{len(got)} frames, {late} late ({100 * late / len(got):.0f}%)")
            row(f"{stem} {var}, a hand's drag at {hz} Hz, {load}: pointer event to frame painted", subject,
                f"{goal_ms:.1f} ms (p99)", p99 / goal_ms, "at most 1", p99 <= goal_ms)
        ratio = len(busy[key]) / len(frames)
        row(f"{stem} {var}, a hand's drag at {hz} Hz: frames painted busy against quiet",
            f"{len(busy[key])} of {len(frames)}", "as many as quiet", ratio, f"at least {BUSY_FRAMES_GOAL}",
            ratio >= BUSY_FRAMES_GOAL)


def replay_flight(folder):
    """A flight in which every variable of both gauges moves every row."""
    path = os.path.join(folder, "replay_bench.csv")
    with open(path, "w") as f:
        f.write("t,73,2,349,61\n")
        for k in range(REPLAY_FLIGHT_SECONDS * REPLAY_ROWS_PER_SECOND + 1):
            t = k / REPLAY_ROWS_PER_SECOND
            phase = (math.sin(t * 1.3) + 1) / 2
            f.write(f"{t:.4f},{10 + 1500 * phase:.3f},0,{8000 + 18400 * (1 - phase):.1f},100\n")
    return path


def replay(driver, flight):
    driver.find_element(By.ID, "flight-file").send_keys(flight)
    wait_for(lambda: "loaded" in driver.find_element(By.ID, "replay-message").get_attribute("class"), "the flight")
    driver.execute_script("performance.clearMeasures();")
    play = driver.find_element(By.ID, "replay-play")
    driver.execute_script("arguments[0].click();", play)
    time.sleep(REPLAY_PLAY_SECONDS)
    driver.execute_script("arguments[0].click();", play)
    time.sleep(SETTLE_SECONDS)
    return {stem: driver.execute_script(MEASURES, f"replay:{stem}.1") for stem, _ in GAUGES}


def main():
    with Server(RADAR, AOA) as server, tempfile.TemporaryDirectory() as folder:
        driver = browser()
        try:
            driver.get(server.url)
            for stem, var in GAUGES:
                wait_for(lambda: driver.execute_script(READY, stem, var), f"the {stem} card")
            wait_for(lambda: driver.execute_script(SETTLED), "every plot")
            time.sleep(SETTLE_SECONDS)
            for stem, var in GAUGES:
                drag_rows(driver, stem, var)
            for stem, var in GAUGES:
                busy_drag_row(driver, stem, var)
            quiet = hand_drags(driver)
            busy, spinners = spinning(lambda: hand_drags(driver))
            hand_rows(quiet, busy, spinners)
            painted = replay(driver, replay_flight(folder))
            # A card that painted fewer than two frames painted none a second.
            rates = {stem: 0.0 for stem in painted}
            for stem, entries in painted.items():
                if len(entries) >= 2:
                    span_ms = entries[-1][0] + entries[-1][1] - entries[0][0]
                    rates[stem] = (len(entries) - 1) / (span_ms / 1000)
            slowest = min(rates.values())
            worst = max((percentile([d for _, d in e], 99) for e in painted.values() if e), default=math.inf)
            row("replay of a 60-row-a-second flight on both cards at once, frames painted a second",
                ", ".join(f"{stem} {rate:.1f}" for stem, rate in rates.items()) + f" (p99 tick to paint {worst:.1f} ms)",
                f"{REPLAY_GOAL_FPS} frames/s", slowest / REPLAY_GOAL_FPS, "at least 1", slowest >= REPLAY_GOAL_FPS)
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
