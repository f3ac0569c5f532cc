// OpenRaster reader of the test host on arbitrary bytes: a document or host::Error, nothing
// else. A document it reads is written back (groups and what was read of the stack) and must
// read again as the same stack: what the host opens it can save, and open again.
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
    const std::vector<uint8_t> again = host::writeOra(doc);  // a refusal here is a finding
    const host::Document back = host::readOra(again.data(), again.size(), "again.ora");
    if (back.layers.size() != doc.layers.size() || back.groups.size() != doc.groups.size()) std::abort();
    for (size_t i = 0; i < doc.layers.size(); ++i)
        if (back.layers[i].group != doc.layers[i].group || back.layers[i].name != doc.layers[i].name) std::abort();
    return 0;
}
