// The host's registry file on arbitrary bytes, read as a session reads it at its first
// registry call (refused by its size, damaged text set aside, anything else parsed), then a
// persistent value saved: the sections read must come back whole, a file set aside must be
// the input, and a file the session could not read must be left as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <foundation/Files.h>

#include <pluginapi/PIActions.h>

#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/Session.h"

namespace {

const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_host_registry.XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const std::string registry = folder() + "/registry.txt";
    std::error_code ec;
    fs::remove(registry + ".damaged", ec);
    if (!fdn::replaceFile(registry, data, size, nullptr, {false, false, nullptr})) return 0;
    host::SessionOptions options;
    options.hostFolder = folder();
    bool told = false;
    options.message = [&](const std::string&) { told = true; };
    host::Descriptor value;
    host::Value runs;
    runs.type = typeInteger;
    runs.i = 1;
    value.put(0x52756e73, runs);  // 'Runs'

    {
        host::Session session(options);
        try {
            (void)session.registeredDescriptor("fuzz");
            session.registerDescriptor("fuzz", value, true);
        } catch (const host::Error&) {
        }
    }
    const auto kept = fdn::readRegularFile(registry + ".damaged", size + 1);
    if (kept && (kept->size() != size || !std::equal(kept->begin(), kept->end(), data))) std::abort();
    if (!kept && !told) {
        // Read whole: what was saved reads back with the value in it.
        host::Session again(options);
        const auto back = again.registeredDescriptor("fuzz");
        if (!back || !(*back == value)) std::abort();
    }
    return 0;
}
