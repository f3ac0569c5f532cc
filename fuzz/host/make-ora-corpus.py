#!/usr/bin/env python3
"""Writes the generated files of the OpenRaster fuzz corpus (corpus/ora/):

    python3 fuzz/host/make-ora-corpus.py    # from the project folder

declarations.ora  stack.xml of declarations, comments and processing instructions past
                  their bound, and a document type with an internal subset
many-layers.ora   1,000 layers naming one PNG padded past its end, and empty groups
claims-*.ora      zip directories claiming entries larger than the archive: 4 GB, and in
                  Zip64 1 TB, 2^62 and 2^64 - 1
png-chunk.ora     a layer's PNG whose image data chunk claims about 1 GB
saved-back-*.ora  what opens must save and open again: layers straight in <image> with 61
                  and 62 nested children, 99,992 elements, a text of '&', a selected group,
                  entry names with a control byte, in CP437 and twice the same
"""
import os
import struct
import zipfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "ora")


def png(width, height, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def raw_zip(name, entries, claimant=None, packed=0, size=0, flags=None):
    """Every entry stored, written by hand: the directory may claim other sizes for one entry
    (in a Zip64 field from 4 GB on) and mark names as `flags` says."""
    out, cd = b"", b""
    for entry, data in entries:
        at, crc = len(out), zlib.crc32(data) & 0xFFFFFFFF
        flag = (flags or {}).get(entry, 0)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flag, 0, 0, 0, crc, len(data), len(data), len(entry), 0) + entry + data
        p, n = (packed, size) if entry == claimant else (len(data), len(data))
        wide = p >= 0xFFFFFFFF or n >= 0xFFFFFFFF
        extra = struct.pack("<HHQQ", 1, 16, n, p) if wide else b""
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45 if wide else 20, 45 if wide else 20, flag, 0, 0, 0, crc,
                          0xFFFFFFFF if wide else p, 0xFFFFFFFF if wide else n, len(entry), len(extra), 0, 0, 0, 0, at)
        cd += entry + extra
    out += cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(cd), len(out), 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)


def write(name, xml, entries):
    with zipfile.ZipFile(os.path.join(HERE, name), "w") as z:
        def put(entry, data, method):
            info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
        put("mimetype", "image/openraster", zipfile.ZIP_STORED)
        put("stack.xml", xml, zipfile.ZIP_DEFLATED)
        for entry, data in entries.items():
            put(entry, data, zipfile.ZIP_DEFLATED)


layer = '<layer src="a.png" name="a &amp; &#10;b"/>'
write("declarations.ora",
      '<!DOCTYPE image [ <!ENTITY e "x"> ]>' + "<!x>" * 60000 + "<!---->" * 30000 + "<?p?>" * 20000 +
      '<image w="4" h="4"><stack>' + layer + "</stack></image>",
      {"a.png": png(2, 2, (10, 20, 30, 255))})
write("many-layers.ora",
      '<image w="4" h="4"><stack>' + "<stack/>" * 500 + '<layer src="a.png" x="1"/>' * 1000 +
      '<note v="&#1;&#9;"/></stack><timeline/></image>',
      {"a.png": png(1, 1, (200, 100, 50, 255)) + bytes(1 << 20), "extra.dat": b"kept"})

small = [(b"mimetype", b"image/openraster"), (b"stack.xml", b'<image w="1" h="1"><stack><layer src="a.png"/></stack></image>'),
         (b"a.png", png(1, 1, (1, 2, 3, 255))), (b"notes.dat", b"a painting program's notes")]
for tag, claim in (("4gb", 0xFFFFFF00), ("zip64-1tb", 1 << 40), ("zip64-2e62", 1 << 62), ("zip64-max", (1 << 64) - 1)):
    raw_zip("claims-%s.ora" % tag, small, b"notes.dat", claim, claim)
chunky = png(1, 1, (1, 2, 3, 255))
at = chunky.index(b"IDAT") - 4
raw_zip("png-chunk.ora", small[:2] + [(b"a.png", chunky[:at] + struct.pack(">I", 0x3FFFFF00) + chunky[at + 4:])] + small[3:])

nested = lambda n: "<n>" * n + "</n>" * n
for n in (61, 62):
    write("saved-back-deep-%d.ora" % n, '<image w="2" h="2"><layer src="a.png">' + nested(n) + "</layer></image>",
          {"a.png": png(2, 2, (10, 20, 30, 255))})
write("saved-back-elements.ora", '<image w="2" h="2"><stack>' + '<layer src="a.png"/>' * 10 + "<n/>" * 99980 + "</stack></image>",
      {"a.png": png(2, 2, (10, 20, 30, 255))})
write("saved-back-text.ora", '<image w="2" h="2"><stack><note>' + "&" * (1 << 20) + ']]>&#13;</note><layer src="a.png"/></stack></image>',
      {"a.png": png(2, 2, (10, 20, 30, 255))})
write("saved-back-group.ora", '<image w="2" h="2"><stack><stack name="Outlines" selected="true"><layer name="Line" src="a.png"/>'
      '<layer name="Fill" src="b.png"/></stack><layer name="Paper" src="c.png"/></stack></image>',
      {"a.png": png(2, 2, (0, 0, 0, 128)), "b.png": png(2, 2, (200, 0, 0, 255)), "c.png": png(2, 2, (255, 255, 255, 255))})
raw_zip("saved-back-names.ora", small[:3] + [(b"a\x01b.dat", b"control"), (b"\x81ber.dat", b"cp437"),
                                             ("\u00e9t\u00e9.dat".encode(), b"utf-8"), (b"dup.dat", b"first"), (b"dup.dat", b"second")],
        flags={"\u00e9t\u00e9.dat".encode(): 0x800})
