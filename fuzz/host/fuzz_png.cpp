// PNG reader of the test host on arbitrary bytes: a document or host::Error, nothing else; and
// what it read (the pixels and what the file carried besides) the writer saves, and the reader
// reads again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Document d;
    try {
        d = host::readPng(data, size, "fuzz.png");
    } catch (const host::Error&) {
        return 0;
    }
    d.validate();
    if (int64_t(d.width) * d.height > (int64_t(1) << 20)) return 0;  // the writer's cost, not the reader's
    const std::vector<uint8_t> saved = host::writePng(d);
    host::readPng(saved.data(), saved.size(), "saved.png").validate();
    return 0;
}
