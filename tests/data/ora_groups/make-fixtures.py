#!/usr/bin/env python3
"""Writes the OpenRaster files with layer groups that the host's tests read.

    python3 tests/data/ora_groups/make-fixtures.py    # from the project folder

Each file is a zip written with Python's zipfile ("mimetype" stored first), its stack.xml
written by hand the way painting programs write theirs: nested <stack>s with name,
visibility, opacity, composite-op and isolation, attributes of an extension namespace, and
one composite-op of a program's own. mergedimage.png of groups.ora is its composite worked
out here, region by region, by the rule the host follows (docs/ARCHITECTURE.md, "Layer
groups"): the tests compare the host's composite with it pixel for pixel.
"""
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 16, 4


def png(width, height, pixels):
    """An 8-bit RGBA PNG; pixels: rows of (r, g, b, a)."""
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def flat(width, height, rgb):
    return png(width, height, [[tuple(rgb) + (255,)] * width for _ in range(height)])


def write_ora(name, stack_xml, layers, merged):
    def entry(entry_name, method):  # a fixed date, so the same script writes the same bytes
        info = zipfile.ZipInfo(entry_name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = method
        return info

    with zipfile.ZipFile(os.path.join(HERE, name), "w") as z:
        z.writestr(entry("mimetype", zipfile.ZIP_STORED), "image/openraster")
        z.writestr(entry("stack.xml", zipfile.ZIP_DEFLATED), stack_xml)
        for src, data in layers.items():
            z.writestr(entry(src, zipfile.ZIP_DEFLATED), data)
        z.writestr(entry("mergedimage.png", zipfile.ZIP_DEFLATED), merged)


def to8(v):
    return int(v * 255 + 0.5)


def over(backdrop, colour, alpha, blend=lambda b, s: s):
    """One pixel of `colour` at `alpha` blended over an opaque backdrop (0..1 values)."""
    return [(1 - alpha) * b + alpha * blend(b, s) for b, s in zip(backdrop, colour)]


PAPER = (96, 160, 200)
RED, BLUE, GREEN = (254, 0, 0), (0, 0, 254), (0, 254, 0)
INNER, PASS, FAINT, SPECTRAL, PLAIN = (128, 254, 0), (128, 128, 254), (0, 0, 0), (0, 0, 254), (200, 60, 20)

# Each region is two columns wide; its layers lie over it only.
GROUPS_XML = """<?xml version="1.0" encoding="UTF-8"?>
<!-- written by make-fixtures.py -->
<image version="0.0.5" w="16" h="4" xres="150" yres="150" xmlns:ext="http://example.org/ora-ext" ext:app="fixture writer">
 <stack name="root" ext:note="top of the stack">
  <stack name="Hidden" visibility="hidden" opacity="1.0" composite-op="svg:src-over" isolation="auto" ext:colour="blue">
   <layer name="UnderHidden" src="data/hidden.png" x="0" y="0" opacity="1.0" visibility="visible" composite-op="svg:src-over"/>
  </stack>
  <stack name="Half" visibility="visible" opacity="0.5" composite-op="svg:src-over" isolation="auto">
   <layer name="HalfTop" src="data/half-top.png" x="2" y="0" opacity="1.0" visibility="visible"/>
   <layer name="HalfBottom" src="data/half-bottom.png" x="2" y="0" opacity="1.0" visibility="visible"/>
  </stack>
  <stack name="Outer" visibility="visible" opacity="1.0" composite-op="svg:src-over" isolation="auto">
   <stack name="Inner" visibility="visible" opacity="1.0" composite-op="svg:src-over" isolation="isolate">
    <layer name="InnerMul" src="data/inner.png" x="6" y="0" opacity="1.0" composite-op="svg:multiply"/>
   </stack>
   <layer name="HiddenInside" src="data/hidden-inside.png" x="4" y="0" visibility="hidden" ext:locked="true"/>
   <layer name="PassMul" src="data/pass.png" x="8" y="0" composite-op="svg:multiply"/>
   <layer name="Spectral" src="data/spectral.png" x="10" y="0" composite-op="pigment:spectral-mix" ext:brush="round"/>
   <stack name="Empty" ext:kept="yes"/>
   <stack name="Fade" opacity="0.5" composite-op="pigment:spectral-mix">
    <stack name="Fainter" opacity="0.5">
     <layer name="Faint" src="data/faint.png" x="12" y="0" opacity="0.5"/>
    </stack>
   </stack>
  </stack>
  <layer name="Plain" src="data/plain.png" x="14" y="0" opacity="1.0" ext:tag="&lt;one &amp; two&gt;"/>
  <layer name="Paper" src="data/paper.png" x="0" y="0" opacity="1.0" selected="true" ext:grain="fine"/>
 </stack>
</image>
"""


def groups_merged():
    p = [c / 255 for c in PAPER]
    unit = lambda c: [v / 255 for v in c]
    regions = [
        p,                                           # Hidden: nothing of the group shows
        over(p, unit(BLUE), 0.5),                    # Half: blue over red, isolated, then at 0.5
        p,                                           # HiddenInside: hidden in a visible group
        unit(INNER),                                 # Inner: isolated, multiply over nothing
        over(p, unit(PASS), 1, lambda b, s: b * s),  # Outer passes through: multiply meets paper
        unit(SPECTRAL),                              # an unknown op draws as normal
        over(p, unit(FAINT), 0.125),                 # 0.5 x 0.5 x 0.5, each group on its own
        unit(PLAIN),
    ]
    row = []
    for colour in regions:
        px = tuple(to8(v) for v in colour) + (255,)
        row += [px, px]
    return png(W, H, [row] * H)


def deep_xml(levels):
    return ('<image w="2" h="2">' + "<stack>" * levels + '<layer src="data/a.png"/>' + "</stack>" * levels + "</image>")


def main():
    layers = {
        "data/hidden.png": flat(2, H, RED),
        "data/half-top.png": flat(2, H, BLUE),
        "data/half-bottom.png": flat(2, H, RED),
        "data/inner.png": flat(2, H, INNER),
        "data/hidden-inside.png": flat(2, H, GREEN),
        "data/pass.png": flat(2, H, PASS),
        "data/spectral.png": flat(2, H, SPECTRAL),
        "data/faint.png": flat(2, H, FAINT),
        "data/plain.png": flat(2, H, PLAIN),
        "data/paper.png": flat(W, H, PAPER),
    }
    write_ora("groups.ora", GROUPS_XML, layers, groups_merged())
    small = {"data/a.png": flat(2, 2, PLAIN)}
    # 64 elements one inside the other are the host's limit: <image>, 62 stacks, the layer.
    write_ora("deep-62.ora", deep_xml(62), small, flat(2, 2, PLAIN))
    write_ora("too-deep.ora", deep_xml(80), small, flat(2, 2, PLAIN))
    write_ora("long-attribute.ora",
              '<image w="2" h="2"><stack><layer src="data/a.png" name="' + "n" * 70000 + '"/></stack></image>', small,
              flat(2, 2, PLAIN))
    write_ora("crossed-tags.ora", '<image w="2" h="2"><stack><layer src="data/a.png"></stack></layer></image>', small,
              flat(2, 2, PLAIN))


if __name__ == "__main__":
    main()
