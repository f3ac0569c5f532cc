// OpenRaster reader of the test host on arbitrary bytes: a document or host::Error, nothing
// else. A document it reads is written back (groups and what was read of the stack), or
// refused with a message, and must read again as the same stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Document doc;
    try {
        doc = host::readOra(data, size, "fuzz.ora");
        doc.validate();
    } catch (const host::Error&) {
        return 0;
    }
    std::vector<uint8_t> again;
    try {
        again = host::writeOra(doc);
    } catch (const host::Error&) {
        return 0;  // refused with a message: what the reader would not read again
    }
    const host::Document back = host::readOra(again.data(), again.size(), "again.ora");
    if (back.layers.size() != doc.layers.size() || back.groups.size() != doc.groups.size()) std::abort();
    for (size_t i = 0; i < doc.layers.size(); ++i)
        if (back.layers[i].group != doc.layers[i].group || back.layers[i].name != doc.layers[i].name) std::abort();
    return 0;
}
