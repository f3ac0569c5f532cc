// The channel-colour file from outside bytes: the first byte is the document's channel count.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& w = fuzzhost::world();
    if (size == 0) return 0;
    w.reset();
    const int channels = data[0];
    w.px.applyChannelColors(data + 1, size - 1, channels);
    const auto& s = gMyData->state;
    if (s.colorCount < 0 || s.colorCount > kMaxColors) __builtin_trap();
    for (const auto& f : s.foundColors)
        if (f.red > 255 || f.green > 255 || f.blue > 255) __builtin_trap();
    return 0;
}
