# Writes TIFF files whose header claims a picture far larger than the file can hold, into the
# folder given: python3 make-claims.py tests/data/tiff. Each is one strip of the whole height,
# little-endian; the reader must refuse them before it allocates the picture.
import os
import struct
import sys


def claim(width, height, bits, fmt, spp, compression, strip_count, data):
    photometric = 2 if spp >= 3 else 1
    entries = [(256, 4, width), (257, 4, height), (258, 3, bits), (259, 3, compression), (262, 3, photometric),
               (273, 4, None), (277, 3, spp), (278, 4, height), (279, 4, strip_count), (284, 3, 1),
               (339, 3, fmt)]
    if spp == 4:
        entries.insert(10, (338, 3, 2))  # an unassociated alpha
    data_at = 8 + 2 + 12 * len(entries) + 4
    out = bytearray(b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', len(entries)))
    for tag, kind, value in entries:
        value = data_at if value is None else value
        out += struct.pack('<HHI', tag, kind, 1) + (struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value))
    return bytes(out + struct.pack('<I', 0) + data)


UNSIGNED, FLOAT = 1, 3
files = {
    # 16384 x 16384 RGBA float (4 GB of samples) from 64 bytes of uncompressed data.
    'claims-float.tif': claim(16384, 16384, 32, FLOAT, 4, 1, 64, bytes(64)),
    # 16384 x 16384 RGBA 16-bit, its one strip said to run 4 GB past the file's end.
    'claims-16bit.tif': claim(16384, 16384, 16, UNSIGNED, 4, 1, 0xFFFFFFF0, bytes(64)),
    # 16384 x 16384 RGBA 8-bit (1 GB) from 64 bytes of Deflate data, more than Deflate can expand.
    'claims-deflate.tif': claim(16384, 16384, 8, UNSIGNED, 4, 8, 64, bytes(64)),
}
for name, data in files.items():
    with open(os.path.join(sys.argv[1], name), 'wb') as f:
        f.write(data)
