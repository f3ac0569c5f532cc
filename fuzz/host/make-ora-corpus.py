#!/usr/bin/env python3
"""Writes the generated files of the OpenRaster fuzz corpus (corpus/ora/):

    python3 fuzz/host/make-ora-corpus.py    # from the project folder

declarations.ora  stack.xml of declarations, comments and processing instructions past
                  their bound, and a document type with an internal subset
many-layers.ora   1,000 layers naming one PNG padded past its end, and empty groups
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
