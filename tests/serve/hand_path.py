"""A hand dragging a slider, as a mouse reports it: a seeded path of pointer
moves along one axis, for the drag test and the bench.

`hand_path(seed, hz, width)` gives (start, [(wait_ms, x)]): the hand
presses at `start`, then for each move waits that long after the one before
and moves to x (in pixels from the slider's left end; past both ends where
a fling overshoots). A mouse at `hz` reports every
1000 / hz ms with jitter, and only when the hand moves, so a pause is a gap
in the events. What a hand does, in turns: holds still, starts slowly and
speeds up and slows down, pauses (gaps up to 300 ms), turns back, trembles
(+-4 px) and flings past an end; and twice, a fling across the whole range
in 90 ms. Most steps are 1 or 2 px; the fastest are 40."""

import random

MAX_STEP_PX = 40
MAX_GAP_MS = 300
TREMOR_PX = 4
FULL_FLING_MS = 90
OVERSHOOT_PX = 30


def hand_path(seed, hz, width, strokes=14):
    rng = random.Random(seed)
    period = 1000 / hz
    moves, x = [], round(width * rng.uniform(0.3, 0.7))
    start = x

    def report(wait, to):
        nonlocal x
        to = round(to)
        if to != round(x):
            moves.append((max(0.5, wait + rng.uniform(-0.25, 0.25) * period), to))
        x = to

    def glide(to, ms, ease=True):
        """From x to `to` in about `ms`, slow at the start and the end when `ease`."""
        start, steps = x, max(1, round(ms / period))
        for k in range(1, steps + 1):
            t = k / steps
            f = t * t * (3 - 2 * t) if ease else t
            step = start + (to - start) * f
            if abs(step - x) > MAX_STEP_PX:
                step = x + MAX_STEP_PX * (1 if step > x else -1)
            report(period, step)
        while round(x) != round(to):  # what the cap on a step held back
            report(period, x + max(-MAX_STEP_PX, min(MAX_STEP_PX, to - x)))

    def creep(px, direction):
        """Slow: one or two pixels a report, now and then a report with none."""
        for _ in range(px):
            report(period * rng.choice([1, 1, 1, 2, 3]), x + direction * rng.choice([1, 1, 1, 2]))

    def tremble(ms):
        centre = x
        for _ in range(max(1, round(ms / period))):
            report(period, centre + rng.randint(-TREMOR_PX, TREMOR_PX))

    direction = rng.choice([-1, 1])
    full_flings = sorted(rng.sample(range(2, strokes), 2))
    for stroke in range(strokes):
        kind = rng.choice(["creep", "glide", "glide", "tremble", "turn", "fling"])
        if stroke == 0:
            tremble(200)  # a hold: the hand settles on the slider
            kind = "creep"
        if stroke in full_flings:
            end = width + OVERSHOOT_PX if x < width / 2 else -OVERSHOOT_PX
            glide(end, FULL_FLING_MS, ease=False)
            report(rng.uniform(40, MAX_GAP_MS), x - (1 if end > 0 else -1))
            continue
        if kind == "creep":
            creep(rng.randint(10, 40), direction)
        elif kind == "glide":  # slow start, faster, slower again
            to = max(0, min(width, x + direction * rng.uniform(0.1, 0.4) * width))
            glide(to, rng.uniform(150, 600))
        elif kind == "tremble":
            tremble(rng.uniform(80, 300))
        elif kind == "turn":
            direction = -direction
            creep(rng.randint(3, 12), direction)
        else:  # past an end
            end = width + OVERSHOOT_PX if direction > 0 else -OVERSHOOT_PX
            glide(end, rng.uniform(120, 250), ease=False)
            direction = -direction
        if rng.random() < 0.5:  # a pause: no reports at all
            report(rng.uniform(50, MAX_GAP_MS), x + direction)
    return start, moves
