# Writes the small TIFF files of our own into the folder given: grey, uncompressed, one strip a
# page, little-endian. python3 make-small.py tests/data/tiff
import os
import struct
import sys


def tiff(pages):
    """pages: (width, height, bits, sample format, pixel bytes) of each page, in order."""
    entries_per_page = 11
    layout, at = [], 8
    for page in pages:
        data_at = at + 2 + 12 * entries_per_page + 4
        res_at = data_at + len(page[4])
        end = res_at + 8
        layout.append((at, data_at, res_at))
        at = end + (end & 1)
    out = bytearray(b'II*\0' + struct.pack('<I', 8))
    for i, ((w, h, bits, fmt, data), (ifd_at, data_at, res_at)) in enumerate(zip(pages, layout)):
        short = lambda v: struct.pack('<HH', v, 0)
        long_ = lambda v: struct.pack('<I', v)
        entries = [(256, 4, long_(w)), (257, 4, long_(h)), (258, 3, short(bits)), (259, 3, short(1)),
                   (262, 3, short(1)), (273, 4, long_(data_at)), (277, 3, short(1)), (278, 4, long_(h)),
                   (279, 4, long_(len(data))), (282, 5, long_(res_at)), (339, 3, short(fmt))]
        assert len(out) == ifd_at and len(entries) == entries_per_page
        out += struct.pack('<H', len(entries))
        for tag, kind, value in entries:
            out += struct.pack('<HHI', tag, kind, 1) + value
        out += struct.pack('<I', layout[i + 1][0] if i + 1 < len(layout) else 0)
        out += data + struct.pack('<II', 72, 1)
        if len(out) & 1:
            out += b'\0'
    return bytes(out)


SIGNED, FLOAT, UNSIGNED = 2, 3, 1
inf = float('inf')
files = {
    'signed8.tif': [(5, 1, 8, SIGNED, struct.pack('<5b', -128, -20, 0, 19, 127))],
    'signed16.tif': [(5, 1, 16, SIGNED, struct.pack('<5h', -32768, -5000, 0, 4998, 32767))],
    'float-inf.tif': [(6, 1, 32, FLOAT, struct.pack('<6f', -inf, 0.0, 0.5, 3.4e38, inf, float('nan')))],
    'pages.tif': [(2, 2, 8, UNSIGNED, bytes([0, 64, 128, 255])), (2, 2, 8, UNSIGNED, bytes([255] * 4)),
                  (1, 1, 8, UNSIGNED, bytes([9]))],
}
for name, pages in files.items():
    with open(os.path.join(sys.argv[1], name), 'wb') as f:
        f.write(tiff(pages))
