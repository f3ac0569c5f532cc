// TIFF reader of the test host on arbitrary bytes: a document or host::Error, nothing else.
// What it carried is written back (a small picture's whole file read again), and the same
// bytes are taken as an Exif block, as a PNG's eXIf hands one to the TIFF writer.
#include <cstddef>
#include <cstdint>

#include "host/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const host::Document d = host::readTiff(data, size, "fuzz.tif");
        d.validate();
        if (int64_t(d.width) * d.height <= 4096) {
            const std::vector<uint8_t> saved = host::writeTiff(d);
            host::readTiff(saved.data(), saved.size(), "saved.tif").validate();
        }
    } catch (const host::Error&) {
    }
    host::Document d = host::Document::make(2, 1, host::ColorMode::Gray, 8);
    d.metadata.exif.assign(data, data + size);
    try {
        const std::vector<uint8_t> saved = host::writeTiff(d);
        host::readTiff(saved.data(), saved.size(), "exif.tif").validate();
    } catch (const host::Error&) {
    }
    return 0;
}
