#!/usr/bin/env python3
"""Writes ops.ora, one tile for each composite-op of OpenRaster, for the host's tests.

    python3 tests/data/ora_groups/make-ops.py    # from anywhere

Each 8 x 8 tile is an isolated stack holding a backdrop layer and, offset over it, a layer
drawn by the tile's op: in the top row the op is on the layer, in the bottom row on a stack
around it. Backdrop and layer carry colours and alphas of a fixed pseudo-random sequence,
and each has pixels the other does not cover. mergedimage.png is the composite worked out
here by the W3C compositing formulas (separable and non-separable blending, Porter-Duff
operators; svg:plus clamped to 1), the layer at opacity 0.8; the tests compare the host's
composite with it pixel for pixel.
"""
import importlib.util
import math
import os

# The PNG and archive writers of the groups' fixtures.
_spec = importlib.util.spec_from_file_location(
    "fixtures", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-fixtures.py"))
fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fixtures)
png = fixtures.png
T = 8          # tile side
SIDE = 6       # side of the backdrop and of the layer; the layer starts at (2, 2) of the tile
OPACITY = 0.8  # of the op's layer; the host keeps it as 204 / 255

OPS = ["svg:src-over", "svg:multiply", "svg:screen", "svg:overlay", "svg:darken", "svg:lighten",
       "svg:color-dodge", "svg:color-burn", "svg:hard-light", "svg:soft-light", "svg:difference",
       "svg:exclusion", "svg:hue", "svg:saturation", "svg:color", "svg:luminosity",
       "svg:clear", "svg:src", "svg:src-in", "svg:src-out", "svg:dst-in", "svg:dst-out",
       "svg:src-atop", "svg:dst-atop", "svg:plus"]
W, H = T * len(OPS), 2 * T


seed = 12345


def rand(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return (seed >> 8) % n


ALPHAS = [255, 255, 0, 128, 200, 64, 17, 255, 230]


def random_pixels():
    return [[(rand(256), rand(256), rand(256), ALPHAS[rand(len(ALPHAS))]) for _ in range(SIDE)] for _ in range(SIDE)]


# Separable blends B(cb, cs).
def hard_light(b, s):
    return b * 2 * s if s <= 0.5 else b + (2 * s - 1) - b * (2 * s - 1)


def soft_light(b, s):
    if s <= 0.5:
        return b - (1 - 2 * s) * b * (1 - b)
    d = ((16 * b - 12) * b + 4) * b if b <= 0.25 else math.sqrt(b)
    return b + (2 * s - 1) * (d - b)


def dodge(b, s):
    return 0.0 if b == 0 else 1.0 if s == 1 else min(1.0, b / (1 - s))


def burn(b, s):
    return 1.0 if b == 1 else 0.0 if s == 0 else 1 - min(1.0, (1 - b) / s)


SEPARABLE = {
    "svg:src-over": lambda b, s: s,
    "svg:multiply": lambda b, s: b * s,
    "svg:screen": lambda b, s: b + s - b * s,
    "svg:overlay": lambda b, s: hard_light(s, b),
    "svg:darken": min,
    "svg:lighten": max,
    "svg:color-dodge": dodge,
    "svg:color-burn": burn,
    "svg:hard-light": hard_light,
    "svg:soft-light": soft_light,
    "svg:difference": lambda b, s: abs(b - s),
    "svg:exclusion": lambda b, s: b + s - 2 * b * s,
}


# Non-separable blends on whole colours.
def lum(c):
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]


def clip_color(c):
    l, n, x = lum(c), min(c), max(c)
    if n < 0:
        c = [l + (v - l) * l / (l - n) for v in c]
    if x > 1:
        c = [l + (v - l) * (1 - l) / (x - l) for v in c]
    return c


def set_lum(c, l):
    d = l - lum(c)
    return clip_color([v + d for v in c])


def sat(c):
    return max(c) - min(c)


def set_sat(c, s):
    order = sorted(range(3), key=lambda i: c[i])
    lo, mid, hi = order
    out = [0.0, 0.0, 0.0]
    if c[hi] > c[lo]:
        out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo])
        out[hi] = s
    return out


NON_SEPARABLE = {
    "svg:hue": lambda b, s: set_lum(set_sat(s, sat(b)), lum(b)),
    "svg:saturation": lambda b, s: set_lum(set_sat(b, sat(s)), lum(b)),
    "svg:color": lambda b, s: set_lum(s, lum(b)),
    "svg:luminosity": lambda b, s: set_lum(b, lum(s)),
}

# Porter-Duff factors (Fa, Fb) of the source's and the backdrop's alpha.
PORTER = {
    "svg:clear": lambda a_s, a_b: (0, 0),
    "svg:src": lambda a_s, a_b: (1, 0),
    "svg:src-in": lambda a_s, a_b: (a_b, 0),
    "svg:src-out": lambda a_s, a_b: (1 - a_b, 0),
    "svg:dst-in": lambda a_s, a_b: (0, a_s),
    "svg:dst-out": lambda a_s, a_b: (0, 1 - a_s),
    "svg:src-atop": lambda a_s, a_b: (a_b, 1 - a_s),
    "svg:dst-atop": lambda a_s, a_b: (1 - a_b, a_s),
    "svg:plus": lambda a_s, a_b: (1, 1),
}


def composite(op, cb, a_b, cs, a_s):
    """Colour (not premultiplied) and alpha of source (cs, a_s) composited over (cb, a_b)."""
    if op in PORTER:
        fa, fb = PORTER[op](a_s, a_b)
        a_o = a_s * fa + a_b * fb
        co = [a_s * fa * s + a_b * fb * b for s, b in zip(cs, cb)]
        if op == "svg:plus":
            a_o, co = min(1.0, a_o), [min(1.0, v) for v in co]
        return ([v / a_o for v in co] if a_o > 0 else [0.0, 0.0, 0.0]), a_o
    if a_s == 0:
        return cb, a_b
    if op in NON_SEPARABLE:
        mixed = NON_SEPARABLE[op](cb, cs)
    else:
        mixed = [SEPARABLE[op](b, s) for b, s in zip(cb, cs)]
    blended = [(1 - a_b) * s + a_b * m for s, m in zip(cs, mixed)]
    a_o = a_s + a_b * (1 - a_s)
    return [(a_s * s + a_b * (1 - a_s) * b) / a_o for s, b in zip(blended, cb)], a_o


def to8(v):
    return int(min(1.0, max(0.0, v)) * 255 + 0.5)


def main():
    layers = {}
    merged = [[(0, 0, 0, 0)] * W for _ in range(H)]
    tiles = []
    opacity = round(OPACITY * 255) / 255
    for i, op in enumerate(OPS):
        under, over = random_pixels(), random_pixels()
        name = op.split(":")[1]
        layers[f"data/{name}-under.png"] = png(SIDE, SIDE, under)
        layers[f"data/{name}-over.png"] = png(SIDE, SIDE, over)
        x0 = i * T
        for row in range(2):
            for y in range(T):
                for x in range(T):
                    b = under[y][x] if x < SIDE and y < SIDE else (0, 0, 0, 0)
                    s = over[y - 2][x - 2] if x >= 2 and y >= 2 else (0, 0, 0, 0)
                    c, a = composite(op, [v / 255 for v in b[:3]], b[3] / 255, [v / 255 for v in s[:3]],
                                     s[3] / 255 * opacity)
                    merged[row * T + y][x0 + x] = tuple(to8(v) for v in c) + (to8(a),)
        lx, ly = x0 + 2, 2
        layer = (f'<layer name="{name}" src="data/{name}-over.png" x="{lx}" y="{{y}}" opacity="{OPACITY}" '
                 f'composite-op="{{op}}"/>')
        under_layer = f'<layer name="{name} under" src="data/{name}-under.png" x="{x0}" y="{{y}}"/>'
        tiles.append(f'  <stack name="{name} on the layer" isolation="isolate">\n'
                     f'   {layer.format(y=ly, op=op)}\n   {under_layer.format(y=0)}\n  </stack>\n')
        tiles.append(f'  <stack name="{name} on a stack" isolation="isolate">\n'
                     f'   <stack name="{name}" composite-op="{op}">\n'
                     f'    {layer.format(y=T + ly, op="svg:src-over")}\n   </stack>\n'
                     f'   {under_layer.format(y=T)}\n  </stack>\n')
    stack = (f'<?xml version="1.0" encoding="UTF-8"?>\n<image version="0.0.5" w="{W}" h="{H}">\n <stack>\n' +
             "".join(reversed(tiles)) + " </stack>\n</image>\n")

    fixtures.write_ora("ops.ora", stack, layers, png(W, H, merged))


main()
