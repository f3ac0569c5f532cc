// OpenRaster reader of the test host on arbitrary bytes: a document or host::Error, nothing else.
#include <cstddef>
#include <cstdint>

#include "host/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        host::readOra(data, size, "fuzz.ora").validate();
    } catch (const host::Error&) {
    }
    return 0;
}
