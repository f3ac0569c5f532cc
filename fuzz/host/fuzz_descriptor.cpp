// Descriptor text reader (descriptor files, handles, the registry file) on arbitrary
// bytes; what it reads must print and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/Descriptor.h"
#include "host/Document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const host::Descriptor d = host::parseDescriptor(std::string(reinterpret_cast<const char*>(data), size));
        if (!(host::parseDescriptor(host::toText(d)) == d)) std::abort();
    } catch (const host::Error&) {
    }
    return 0;
}
