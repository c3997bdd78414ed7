#!/usr/bin/env python3
"""Writes random valid gauge modules' sources, one folder per seed.

    generate.py OUTDIR SEED[xGAUGES]...

For each seed, OUTDIR/Random_SEED/ (OUTDIR/Random_SEEDxGAUGES/ for a
module of that many gauges, 1 to 256) gets the module's records, routines and
callbacks (gauge.cpp, on the frame's gauge_module.h), its resource
script (gauge.rc), its bitmaps (bitmap_ID.bmp) and description.json:
everything the property test needs to know what the module must show,
without reading the module. The same seed always writes the same bytes.

A module holds 1 to 5 gauges (one in about two of three), each with its own
tree, bitmaps (their ids distinct across the module), gauge-level slot,
mouse list and routines. Their names share prefixes, differ only in case,
start with a digit or hold bytes 0x80 to 0xFF, and never repeat within a
module. A gauge is a tree of
1 to 8 elements, each next_list holding 1 to 3 of them
and at most 3 levels below the root: the root a static image (the
background), the others static images, moving images and needles placed
anywhere inside their parent, over it with or without render flag 0x0002.
Every bitmap is 8-bit, 1 to 300 pixels a side, with pure black at random
palette indices. Callbacks take one of the forms in CALLBACK_FORMS, and a
few host variables are shared between elements and the gauge-level slot.
"""

import json
import math
import os
import random
import struct
import sys

KIND_STATIC, KIND_NEEDLE, KIND_MOVING = 0, 1, 5
FLAGS_BACKGROUND, FLAG_OVERLAY = 0x4001, 0x0002
MAX_ELEMENTS, MAX_LIST, MAX_DEPTH, MAX_SIDE = 8, 3, 3, 300
# How many gauges a module holds, and how likely each count is.
GAUGE_COUNTS, GAUGE_COUNT_WEIGHTS = [1, 2, 3, 4, 5], [12, 2, 1, 1, 2]
FIRST_BITMAP_ID = 100
VERSION_RC = "module_version.rc"


def literal(x):
    """A double as C++ reads it back bit for bit."""
    text = repr(float(x))
    return text if any(c in text for c in ".en") else text + ".0"


# Callback forms: what each returns of its slot's value v, as C++ and as
# its parameters (the test evaluates the same description on its own).
def make_value(rng):
    return {"form": "value"}


def make_linear(rng):
    a = rng.choice([-1, 1]) * rng.uniform(0.05, 20)
    return {"form": "linear", "a": round(a, 3), "b": round(rng.uniform(-500, 500), 2)}


def make_clamped(rng):
    low = round(rng.uniform(-300, 300), 1)
    return {"form": "clamped", "low": low, "high": round(low + rng.uniform(1, 400), 1)}


def make_constant(rng):
    return {"form": "constant", "value": round(rng.uniform(-100, 400), 2)}


def make_gated(rng):
    inner = rng.choice([make_value, make_linear, make_clamped])(rng)
    return {"form": "gated", "threshold": round(rng.uniform(-200, 800), 1),
            "park": round(rng.uniform(-100, 400), 2), "inner": inner}


CALLBACK_FORMS = [make_value, make_linear, make_clamped, make_constant, make_gated]


def expression(c, level):
    """C++ for callback `c`, `level` naming its gauge's gauge-level slot."""
    form = c["form"]
    if form == "value":
        return "v"
    if form == "linear":
        return f"{literal(c['a'])} * v + {literal(c['b'])}"
    if form == "clamped":
        low, high = literal(c["low"]), literal(c["high"])
        return f"(v < {low} ? {low} : v > {high} ? {high} : v)"
    if form == "constant":
        return literal(c["value"])
    return (f"({level}.value >= {literal(c['threshold'])} ? ({expression(c['inner'], level)}) : "
            f"{literal(c['park'])})")


class Bitmap:
    """An 8-bit picture: a palette of 256 colours and rows of indices."""

    def __init__(self, rng, width, height, needle=None):
        self.width, self.height = width, height
        self.palette = [(rng.randrange(1, 256), rng.randrange(256), rng.randrange(256)) for _ in range(256)]
        blacks = rng.sample(range(256), rng.randint(1, 3))
        for k in blacks:
            self.palette[k] = (0, 0, 0)
        colours = [k for k in range(256) if k not in blacks]
        if needle:
            # A bar from the pivot to the tip, on pure black.
            base, bar = blacks[0], rng.choice(colours)
            self.rows = [[base] * width for _ in range(height)]
            (ox, oy), (tx, _), half = needle
            for y in range(max(0, oy - half), min(height, oy + half + 1)):
                for x in range(max(0, ox - 2), tx + 1):
                    self.rows[y][x] = bar
            return
        # Blocks of colour and of black over a ground.
        self.rows = [[rng.choice(colours)] * width for _ in range(height)]
        for _ in range(rng.randint(1, 6)):
            x0, y0 = rng.randrange(width), rng.randrange(height)
            x1, y1 = rng.randint(x0, width - 1), rng.randint(y0, height - 1)
            k = rng.choice(blacks + colours[:3] + [rng.choice(colours)])
            for y in range(y0, y1 + 1):
                self.rows[y][x0:x1 + 1] = [k] * (x1 - x0 + 1)

    def bmp(self):
        stride = (self.width + 3) // 4 * 4
        pixels = b"".join(bytes(row) + bytes(stride - self.width) for row in reversed(self.rows))
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in self.palette)
        offset = 14 + 40 + len(palette)
        return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
                struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0) +
                palette + pixels)


def side(rng):
    """A bitmap side from 1 to 300 pixels, small ones as likely as large."""
    return rng.choice([rng.randint(1, 8), rng.randint(1, 80), rng.randint(1, MAX_SIDE)])


def axis(rng, variables, extent, used):
    """One axis of a moving image: its variable, range and callback."""
    if not used:
        low = rng.choice([0.0, round(rng.uniform(-50, 50), 2)])
        return {"var": 0, "min": low, "max": low,
                "callback": rng.choice([make_value, make_constant])(rng)}
    low = round(rng.uniform(-200, 200), 2)
    span = round(rng.uniform(0.1, max(0.1, extent - 1)), 2)
    if span >= extent:
        span = 0.4
    return {"var": rng.choice(variables), "min": low, "max": round(low + span, 2),
            "callback": rng.choice(CALLBACK_FORMS)(rng)}


def needle(rng, element, variables):
    """A needle: its bitmap's shape, pivot, tip and scale table."""
    width, height = rng.randint(2, MAX_SIDE), rng.randint(1, 40)
    ox, oy = rng.randrange(0, max(1, width // 3)), rng.randrange(height)
    tx = rng.randint(min(width - 1, ox + 1), width - 1)
    element.update(origin=[ox, oy], tip=[tx, oy], step_limit=rng.randint(1, 10),
                   var=rng.choice(variables), callback=rng.choice(CALLBACK_FORMS)(rng))
    # Scale points round the pivot: each turn less than 150 degrees, all
    # one way or the other, so that the sweep may pass 12 o'clock.
    count, angle = rng.randint(2, 10), rng.uniform(0, 360)
    direction, value, radius = rng.choice([-1, 1]), round(rng.uniform(-1000, 20000), 1), rng.randint(40, 200)
    px, py = element["pos"]
    scale = []
    for _ in range(count):
        a = math.radians(angle)
        scale.append([px + round(radius * math.sin(a)), py - round(radius * math.cos(a)), value])
        angle += direction * rng.uniform(15, 150)
        value = round(value + rng.uniform(1, 3000), 1)
    element["scale"] = scale
    return Bitmap(rng, width, height, needle=((ox, oy), (tx, oy), rng.randint(0, 3)))


# The code page gauge names are written in: what gaugehost decodes them from.
NAME_CODE_PAGE = "cp1252"
FIRST_HIGH_BYTE, LAST_HIGH_BYTE = 0x80, 0xFF


def decoded(name):
    """A name's bytes as gaugehost shows them: Windows-1252, U+FFFD for a byte it leaves undefined."""
    return name.decode(NAME_CODE_PAGE, errors="replace")


def gauge_names(rng, seed, count):
    """Distinct names (as bytes) for a module's gauges: the first its own,
    the others sharing its start, differing from another only in case,
    starting with a digit (never all digits), or holding bytes 0x80 to 0xFF;
    no two alike once decoded."""
    base = f"Random Gauge {seed}".encode()

    def high_bytes(name):
        at = rng.randint(0, len(name))
        extra = bytes(rng.randint(FIRST_HIGH_BYTE, LAST_HIGH_BYTE) for _ in range(rng.randint(1, 3)))
        return name[:at] + extra + name[at:]

    names = [base]
    while len(names) < count:
        variant = rng.choice([
            lambda: rng.choice(names) + rng.choice([b" B", b"B", b" Aux", b"2"]),
            lambda: rng.choice(names).swapcase(),
            lambda: rng.choice(names).lower(),
            lambda: f"{rng.randint(0, 99)}{rng.choice(['', ' ', 'nd '])}".encode() + base,
            lambda: high_bytes(rng.choice(names)),
        ])()
        if decoded(variant) not in map(decoded, names):
            names.append(variant)
    return names


def describe_gauge(rng, name, first_bitmap_id):
    """One gauge of a module named `name` (bytes): its tree, with bitmap ids from `first_bitmap_id`."""
    variables = rng.sample(range(1, 1000), rng.randint(1, 4))
    gauge = {"name": decoded(name), "name_bytes": name.hex(), "level_var": rng.choice(variables), "elements": [],
             "bitmaps": []}
    bitmaps = {}

    def add(parent, depth, kind):
        element = {"kind": kind, "parent": parent, "depth": depth, "children": []}
        index = len(gauge["elements"])
        gauge["elements"].append(element)
        if parent < 0:
            width, height = rng.randint(1, MAX_SIDE), rng.randint(1, MAX_SIDE)
            element.update(pos=[0, 0], origin=[0, 0], render_flags=FLAGS_BACKGROUND)
        else:
            left, top, right, bottom = gauge["elements"][parent]["box"]
            element["pos"] = [rng.randint(left, right), rng.randint(top, bottom)]
            overlay = rng.random() < 0.75
            element["render_flags"] = FLAGS_BACKGROUND | (FLAG_OVERLAY if overlay else 0)
            width, height = side(rng), side(rng)
        if kind == KIND_NEEDLE:
            bitmap = needle(rng, element, variables)
            width, height = bitmap.width, bitmap.height
        else:
            bitmap = Bitmap(rng, width, height)
            if parent >= 0:
                element["origin"] = [rng.randrange(width), rng.randrange(height)]
        if kind == KIND_MOVING:
            on = rng.choice([(True, False), (False, True), (True, True)])
            element["x"] = axis(rng, variables, width, on[0])
            element["y"] = axis(rng, variables, height, on[1])
        # The part of the gauge an element covers, for its children to land in.
        canvas_w, canvas_h = gauge["elements"][0]["size"] if parent >= 0 else (width, height)
        x0, y0 = element["pos"][0] - element["origin"][0], element["pos"][1] - element["origin"][1]
        if kind == KIND_NEEDLE:
            x0, y0, width_seen, height_seen = 0, 0, canvas_w, canvas_h
        else:
            width_seen, height_seen = width, height
        element["box"] = [max(0, x0), max(0, y0), max(0, min(canvas_w, x0 + width_seen) - 1),
                          max(0, min(canvas_h, y0 + height_seen) - 1)]
        element["size"] = [width, height]
        # A static image sometimes shows a bitmap an earlier one shows.
        reuse = [b for b in bitmaps if bitmaps[b].width == width and bitmaps[b].height == height]
        if kind == KIND_STATIC and parent >= 0 and reuse and rng.random() < 0.5:
            element["bitmap_id"] = reuse[0]
        else:
            element["bitmap_id"] = first_bitmap_id + len(bitmaps)
            bitmaps[element["bitmap_id"]] = bitmap
        return index

    add(-1, 0, KIND_STATIC)
    for _ in range(rng.randint(0, MAX_ELEMENTS - 1)):
        open_parents = [i for i, e in enumerate(gauge["elements"])
                        if e["depth"] < MAX_DEPTH and len(e["children"]) < MAX_LIST]
        parent = rng.choice(open_parents)
        kind = rng.choice([KIND_STATIC, KIND_MOVING, KIND_MOVING, KIND_NEEDLE, KIND_NEEDLE])
        child = add(parent, gauge["elements"][parent]["depth"] + 1, kind)
        gauge["elements"][parent]["children"].append(child)
    # Drawing order is the tree's, depth first: renumber to it.
    order = []

    def walk(i):
        order.append(i)
        for c in gauge["elements"][i]["children"]:
            walk(c)

    walk(0)
    renumber = {old: new for new, old in enumerate(order)}
    elements = [gauge["elements"][i] for i in order]
    for e in elements:
        e["parent"] = renumber.get(e["parent"], -1)
        e["children"] = [renumber[c] for c in e["children"]]
        del e["box"], e["depth"]
    gauge["elements"] = elements
    gauge["bitmaps"] = [{"id": i, "width": b.width, "height": b.height} for i, b in sorted(bitmaps.items())]
    return gauge, bitmaps


def describe(seed, count=None):
    """A module of 1 to 5 gauges (or `count`) and every bitmap it carries,
    by id. The count and the names come from a stream of their own, and
    each gauge from one of its own, so that the first gauge of a seed is the
    same in a module of any count."""
    rng = random.Random(f"gauges of {seed}")
    drawn = rng.choices(GAUGE_COUNTS, GAUGE_COUNT_WEIGHTS)[0]
    name = f"Random_{seed}" if count is None else f"Random_{seed}x{count}"
    count = drawn if count is None else count
    module = {"seed": seed, "module": name, "gauges": []}
    bitmaps = {}
    for k, name in enumerate(gauge_names(rng, seed, count)):
        gauge, own = describe_gauge(random.Random(seed if k == 0 else f"seed {seed}, gauge {k + 1}"), name,
                                    FIRST_BITMAP_ID + len(bitmaps))
        module["gauges"].append(gauge)
        bitmaps.update(own)
    return module, bitmaps


def reads_slot(c):
    return c["form"] in ("value", "linear", "clamped") or (c["form"] == "gated" and reads_slot(c["inner"]))


def callback_source(name, c, level):
    body = "  double v = slot->value;\n" if reads_slot(c) else "  (void)slot;\n"
    return (f"double FRAME_STDCALL {name}(HostVarSlot *slot) {{\n{body}"
            f"  Services()->HostVarRefresh(&{level});\n  return {expression(c, level)};\n}}\n")


def header_fields(e, i, p):
    list_name = f"&{p}List{i}[0]" if e["children"] else "nullptr"
    return (f".header = {{.kind = {e['kind']}, .bitmap_id = {e['bitmap_id']}, .pos_x = {e['pos'][0]}, "
            f".pos_y = {e['pos'][1]}, .origin_x = {e['origin'][0]}, .origin_y = {e['origin'][1]}, "
            f".gauge = &{p}Header, .next_list = {list_name}, .failures = &RandomFailures, "
            f".render_flags = {e['render_flags']:#x}}}")


RECORD_TYPE = {KIND_STATIC: "StaticImageElement", KIND_NEEDLE: "NeedleElement", KIND_MOVING: "MovingImageElement"}


def c_string(data):
    """A C string literal of these bytes, each past ASCII as an octal escape."""
    out = '"'
    for byte in data:
        if chr(byte) in '"\\':
            out += "\\" + chr(byte)
        elif 0x20 <= byte < 0x7F:
            out += chr(byte)
        else:
            out += f"\\{byte:03o}"
    return out + '"'


def gauge_source(gauge, p):
    """One gauge's records, callbacks and routines, every name prefixed with `p`."""
    elements, level = gauge["elements"], f"{p}LevelSlot"
    out = [f"HostVarSlot {level} = {{.var_id = {gauge['level_var']}}};\nextern GaugeHeader {p}Header;\n"]
    for i, e in enumerate(elements):
        out.append(f"extern {RECORD_TYPE[e['kind']]} {p}Element{i};\n")
        if e["children"]:
            out.append(f"extern ElementHeader *{p}List{i}[];\n")
    for i, e in enumerate(elements):
        fields = [header_fields(e, i, p)]
        if e["kind"] == KIND_MOVING:
            for a in "xy":
                out.append(callback_source(f"{p}Callback{i}{a.upper()}", e[a]["callback"], level))
                fields += [f".{a}_var = {{.var_id = {e[a]['var']}}}", f".{a}_callback = {p}Callback{i}{a.upper()}",
                           f".{a}_min = {literal(e[a]['min'])}", f".{a}_max = {literal(e[a]['max'])}"]
        elif e["kind"] == KIND_NEEDLE:
            out.append(callback_source(f"{p}Callback{i}", e["callback"], level))
            points = ", ".join(f"{{.x = {x}, .y = {y}, .value = {literal(v)}}}" for x, y, v in e["scale"])
            out.append(f"ScalePoint {p}Scale{i}[] = {{{points}}};\n")
            fields += [f".var = {{.var_id = {e['var']}}}", f".callback = {p}Callback{i}", f".tip_x = {e['tip'][0]}",
                       f".tip_y = {e['tip'][1]}", f".scale = {p}Scale{i}", f".scale_count = {len(e['scale'])}",
                       f".step_limit = {e['step_limit']}"]
        out.append(f"{RECORD_TYPE[e['kind']]} {p}Element{i} = {{{', '.join(fields)}}};\n")
        if e["children"]:
            entries = "".join(f"&{p}Element{c}.header, " for c in e["children"])
            out.append(f"ElementHeader *{p}List{i}[] = {{{entries}nullptr}};\n")
    out.append(f"ElementHeader *{p}TopList[] = {{&{p}Element0.header, nullptr}};\n"
               f"MouseRect {p}MouseList[] = {{{{.kind = MouseRectKind1, .extra = MouseRectExtraNone}},\n"
               "    {.kind = MouseRectKind3, .extra = MouseRectExtraNone},\n"
               "    {.kind = MouseRectEnd, .extra = MouseRectExtraNone}};\n"
               f"FRAME_GAUGE_ROUTINES({p}, {p}Header, {p}Element0, {level}, {p}MouseList);\n"
               f"GaugeHeader {p}Header = {{.version = GaugeHeaderVersion, "
               f".name = {c_string(bytes.fromhex(gauge['name_bytes']))}, .element_list = {p}TopList, "
               f"FRAME_GAUGE_ROUTINE_FIELDS({p}), .design_width = {elements[0]['size'][0]}}};\n")
    return "".join(out)


def sources(module):
    out = ["// Generated by tests/random_gauges/generate.py; seed %d.\n" % module["seed"],
           '#include "gauge_module.h"\n\nextern "C" {\nFailureList RandomFailures = {};\n']
    prefixes = [f"G{k + 1}" for k in range(len(module["gauges"]))]
    for gauge, p in zip(module["gauges"], prefixes):
        out.append(gauge_source(gauge, p))
    headers = ", ".join(f"&{p}Header" for p in prefixes)
    out.append(f"FRAME_MODULE_GAUGES({headers});\n}}\n")
    return "".join(out)


def write(folder, name, data):
    path = os.path.join(folder, name)
    mode = "wb" if isinstance(data, bytes) else "w"
    try:
        with open(path, "rb") as f:
            if f.read() == (data if isinstance(data, bytes) else data.encode()):
                return  # unchanged: leave its time alone, so nothing rebuilds
    except FileNotFoundError:
        pass
    with open(path, mode) as f:
        f.write(data)


def main(out_dir, seeds):
    for seed, count in seeds:
        module, bitmaps = describe(seed, count)
        folder = os.path.join(out_dir, module["module"])
        os.makedirs(folder, exist_ok=True)
        write(folder, "gauge.cpp", sources(module))
        rc = ["// Generated: the gauge's bitmaps and version record.\nLANGUAGE 0x09, 0x01\n\n"]
        for bitmap_id, bitmap in sorted(bitmaps.items()):
            write(folder, f"bitmap_{bitmap_id}.bmp", bitmap.bmp())
            rc.append(f'{bitmap_id} BITMAP "{os.path.abspath(folder)}/bitmap_{bitmap_id}.bmp"\n')
        title = f"Random Module {seed}"
        rc.append(f'\n#define GAUGE_FILE_DESCRIPTION "{title}"\n#define GAUGE_PRODUCT_NAME "{title}"\n'
                  f'#include "{VERSION_RC}"\n')
        write(folder, "gauge.rc", "".join(rc))
        write(folder, "description.json", json.dumps(module, indent=1) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: generate.py OUTDIR SEED[xGAUGES]...")
    main(sys.argv[1], [(int(s.partition("x")[0]), int(s.partition("x")[2]) if "x" in s else None)
                       for s in sys.argv[2:]])
