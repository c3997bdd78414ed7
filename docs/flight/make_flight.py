#!/usr/bin/python3
"""Writes sample_flight.csv beside this script: three minutes of a short hop,
ten samples a second, as the host variables the two gauges read.

  0 s      lined up on the runway at 40 m, the angle-of-attack vane not
           yet valid (it needs airflow)
  5 s      take-off roll; the vane becomes valid near 40 kt
  29 s     rotation, lift-off, climb-out over ground that rises in ridges
  78 s     level off, then a long descent towards higher ground
  163 s    flare over the runway threshold at 310 m, touchdown
  166 s    roll-out; the vane parks again as the speed falls below 40 kt

Columns: t (s); 73, altitude above sea level (m); 2, ground elevation
(1/256 m); 349, the needle's raw drive (8000 reads 40 units, 14965 reads
21, 26400 reads 0); 61, the vane's valid signal (100 valid, 0 not; the
gauge takes 50 and above as on).

Deterministic: the same bytes on every run. Turbulence comes from a fixed
integer generator, not from Python's random module.

  python3 docs/flight/make_flight.py [OUT.csv]"""

import math
import os
import sys

SAMPLES_PER_SECOND = 10
DURATION_S = 180.0
RUNWAY_START_M, RUNWAY_END_M = 40.0, 310.0
CRUISE_M = 760.0
# Where the flight's phases begin (seconds).
ROLL_T, ROTATE_T, LIFTOFF_T, LEVEL_T, DESCENT_T, FLARE_T, TOUCHDOWN_T = 5, 29, 31, 78, 92, 163, 166.5
FLARE_HEIGHT_M = 14.0
VANE_VALID_KT = 40.0
VALID, NOT_VALID = 100, 0
# The needle's drive at the dial's marks: 40 units, 21 units, 0 units.
DRIVE_AT_40, DRIVE_AT_21, DRIVE_AT_0 = 8000.0, 14965.0, 26400.0
GROUND_UNITS_PER_M = 256
NOISE_SEED = 61349


def smooth(x):
    """0 below 0, 1 above 1, an S between."""
    x = min(max(x, 0.0), 1.0)
    return x * x * (3 - 2 * x)


def between(t, a, b):
    return smooth((t - a) / (b - a))


class Noise:
    """Smooth noise in -1..1: a linear congruential generator's values at
    whole seconds, joined by smooth steps."""

    def __init__(self, seed):
        self.knots, state = [], seed
        for _ in range(2 * int(DURATION_S) + 2):
            state = (state * 1103515245 + 12345) % 2**31
            self.knots.append(state / 2**30 - 1)

    def at(self, t):
        i = int(t)
        return self.knots[i] + (self.knots[i + 1] - self.knots[i]) * smooth(t - i)


def airspeed_kt(t):
    if t < ROLL_T:
        return 0.0
    if t < ROTATE_T:
        return 140.0 * between(t, ROLL_T - 8, ROTATE_T + 4)
    if t < TOUCHDOWN_T:
        climb, approach = 165.0, 135.0
        return 140.0 + (climb - 140.0) * between(t, ROTATE_T, LEVEL_T) + (approach - climb) * between(t, DESCENT_T, FLARE_T)
    return 130.0 * (1 - between(t, TOUCHDOWN_T, DURATION_S + 2))


def ground_m(t):
    """The ground under the aircraft: the first runway, ridges rising
    towards the second runway, then that runway."""
    if t < LIFTOFF_T + 2:
        return RUNWAY_START_M
    if t > FLARE_T - 6:
        return RUNWAY_END_M
    rise = (RUNWAY_END_M - RUNWAY_START_M) * between(t, LIFTOFF_T + 2, FLARE_T - 6)
    hills = between(t, LIFTOFF_T + 2, LIFTOFF_T + 20) * (1 - between(t, FLARE_T - 30, FLARE_T - 6))
    ridges = 55.0 * max(0.0, math.sin(t / 7.0)) ** 2 + 25.0 * math.sin(t / 2.3 + 1.0) ** 2
    return RUNWAY_START_M + rise + hills * ridges


def altitude_m(t, noise):
    if t < LIFTOFF_T:
        return RUNWAY_START_M
    if t < DESCENT_T:
        climb = (CRUISE_M - RUNWAY_START_M) * between(t, LIFTOFF_T - 6, LEVEL_T)
        return RUNWAY_START_M + climb + 3.0 * noise.at(t) * between(t, LIFTOFF_T, LIFTOFF_T + 8)
    if t < FLARE_T:
        glide = CRUISE_M - (CRUISE_M - RUNWAY_END_M - FLARE_HEIGHT_M) * (t - DESCENT_T) / (FLARE_T - DESCENT_T)
        return glide + 2.5 * noise.at(t) * (1 - between(t, FLARE_T - 25, FLARE_T - 5))
    if t < TOUCHDOWN_T:
        # The flare: the sink rate eases off to a gentle touchdown.
        left = (TOUCHDOWN_T - t) / (TOUCHDOWN_T - FLARE_T)
        return RUNWAY_END_M + FLARE_HEIGHT_M * left * left
    return RUNWAY_END_M


def angle_units(t, noise):
    """The angle of attack in the dial's units."""
    on_ground = 3.0
    if t < ROTATE_T:
        return on_ground
    if t < TOUCHDOWN_T:
        rotation = 12.0 * between(t, ROTATE_T, LIFTOFF_T + 1.5)
        climb_out = -5.0 * between(t, LIFTOFF_T + 4, LEVEL_T) - 3.0 * between(t, LEVEL_T, LEVEL_T + 8)
        approach = 14.0 * between(t, DESCENT_T + 20, DESCENT_T + 50)
        flare = 6.0 * between(t, FLARE_T, TOUCHDOWN_T)
        gusts = 1.2 * noise.at(t * 2.0) * (1 - between(t, FLARE_T - 2, FLARE_T))
        return on_ground + rotation + climb_out + approach + flare + gusts
    # Lowering the nose after touchdown.
    return on_ground + 23.0 * (1 - between(t, TOUCHDOWN_T, TOUCHDOWN_T + 3))


def needle_drive(units):
    """The raw drive that reads `units` on the dial: linear between the
    marks that the gauge's scale table names."""
    units = min(max(units, 0.0), 40.0)
    if units >= 21:
        return DRIVE_AT_21 + (DRIVE_AT_40 - DRIVE_AT_21) * (units - 21) / (40 - 21)
    return DRIVE_AT_0 + (DRIVE_AT_21 - DRIVE_AT_0) * units / 21


def rows():
    noise = Noise(NOISE_SEED)
    for k in range(int(DURATION_S * SAMPLES_PER_SECOND) + 1):
        t = k / SAMPLES_PER_SECOND
        valid = airspeed_kt(t) >= VANE_VALID_KT
        yield (f"{t:.1f}", f"{altitude_m(t, noise):.2f}", f"{round(ground_m(t) * GROUND_UNITS_PER_M)}",
               f"{round(needle_drive(angle_units(t, noise)))}", f"{VALID if valid else NOT_VALID}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample_flight.csv")
    with open(out, "w", newline="\n") as f:
        f.write("t,73,2,349,61\n")
        for row in rows():
            f.write(",".join(row) + "\n")


if __name__ == "__main__":
    main()
