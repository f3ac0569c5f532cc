// Pieces of the host library shared between its source files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <workers/Workers.h>

#include <pluginapi/PluginAPI.h>

#include "host/Document.h"
#include "host/Session.h"

struct HostHandleRec {
    char* ptr = nullptr;  // first member: a Handle points here
    int32_t size = 0;
};

struct BufferRecord {
    // Sample memory: a preview-sized buffer is kept for the next request, not faulted in anew.
    host::SampleBytes bytes;
    int locks = 0;
};

namespace host {

struct SessionAccess {
    static std::map<const void*, size_t>& buffers(Session& s);
    static std::set<BufferID>& records(Session& s);
};

// What the writers save of a document: a plain one-layer document's own planes (no copy),
// else the composite made for it. `alpha` is null when the document is opaque.
struct CompositeView {
    std::vector<const Channel*> color;
    const Channel* alpha = nullptr;
    bool opaque = true;
    std::optional<Document::Composite> made;
};
CompositeView compositeView(const Document& doc);
// Whether every sample of the plane is at least full (1.0).
bool planeIsFull(const Channel& c);

// writeTiff's bytes in sample memory, and the atomic write of any bytes (Formats.cpp).
// With oneStripAtATime the strips are made and compressed by libtiff on the calling thread
// (the reference the parallel writer must equal byte for byte).
SampleBytes writeTiffSamples(const Document& doc, bool oneStripAtATime = false);
void writeFileData(const std::string& path, const uint8_t* data, size_t size);

using workers::forRowBands;

// One row of N 8-bit planes to interleaved samples and back, in one pass over the row.
template <int N>
inline void interleaveRow(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    for (size_t x = 0; x < n; ++x)
        for (int p = 0; p < N; ++p) out[x * N + p] = src[p][x];
}
template <int N>
inline void deinterleaveRow(uint8_t* const* dst, const uint8_t* __restrict in, size_t n) {
    for (size_t x = 0; x < n; ++x)
        for (int p = 0; p < N; ++p) dst[p][x] = in[x * N + p];
}

// readPng's fast path (Png.cpp): true with the document in `out`, false when the file is to
// be read by libpng (readPngReference). With `scratch` (at least `size` bytes), the
// compressed image data is gathered there, which may be the file's own bytes; `scratchUsed`
// tells whether they were changed.
bool readPngFast(const uint8_t* data, size_t size, uint8_t* scratch, Document& out, bool& scratchUsed);

// OpenRaster's stack.xml (Ora.cpp): the archive entry of each layer's PNG (what it was read
// from where that is a sound name, else data/layerN.png), and the text of stack.xml with the
// document's groups and what was read of the stack, top layer first.
std::vector<std::string> oraLayerEntries(const Document& doc);
std::string oraStackXml(const Document& doc, const std::vector<std::string>& entries);

// The host's own editing events (events/): selection, clipboard, canvas, placement, layers.
void registerEditingEvents(Session& s);

// The channel-port suite and record procedures (FilterRun.cpp).
PSChannelPortsSuite1& channelPortsSuite();
ChannelPortProcs& channelPortRecordProcs();

}  // namespace host
