// Pieces of the host library shared between its source files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include <zlib.h>

#include <foundation/Files.h>
#include <workers/Workers.h>

#include <pluginapi/PluginAPI.h>

#include "host/Document.h"
#include "host/Formats.h"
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
    // Held while a procedure works on the handle or buffer sets (any thread may).
    static std::unique_lock<std::recursive_mutex> memory(Session& s);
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

// Layer `top` composited into the pixels of `below` as the composite draws it over them (its
// op, opacity and fill): `below` covers what changes, top's bounds (or for an op that clears
// around its source, what it has); it gains a transparency for an op that can lower alpha.
void mergeLayerInto(const Layer& top, Layer& below, int depth);
// Whether a layer of this blend key goes over its backdrop as a plain (normal) layer.
bool blendsNormally(PIType blendKey);

// One plain layer over the whole canvas: the document is its own composite.
bool isOwnComposite(const Document& d);

// A plane of w × h whose sample (x, y) is c's at map(x, y) (map sets sx, sy inside c): the
// flips and quarter turns of a layer or of a file's orientation, exact at any depth. In tiles
// of 64 × 64, so that a quarter turn reads a few source rows at a time, on the workers.
template <class Map>
Channel remapped(const Channel& c, int32_t w, int32_t h, Map map) {
    Channel o = Channel::unset(w, h, c.depth);
    constexpr int32_t kTile = 64;
    auto tiles = [&]<size_t B>(std::integral_constant<size_t, B>) {
        workers::forRange(0, (h + kTile - 1) / kTile, 1, [&](int64_t t0, int64_t t1) {
            for (int32_t ty = static_cast<int32_t>(t0 * kTile); ty < std::min<int64_t>(t1 * kTile, h); ty += kTile)
                for (int32_t tx = 0; tx < w; tx += kTile)
                    for (int32_t y = ty; y < std::min(ty + kTile, h); ++y) {
                        uint8_t* d = o.row(y);
                        for (int32_t x = tx; x < std::min(tx + kTile, w); ++x) {
                            int32_t sx, sy;
                            map(x, y, sx, sy);
                            std::memcpy(d + static_cast<size_t>(x) * B, c.row(sy) + static_cast<size_t>(sx) * B, B);
                        }
                    }
        });
    };
    switch (c.bytesPerSample()) {
    case 1: tiles(std::integral_constant<size_t, 1>{}); break;
    case 2: tiles(std::integral_constant<size_t, 2>{}); break;
    default: tiles(std::integral_constant<size_t, 4>{}); break;
    }
    return o;
}

// One PNG file's image, stored at 8 bits or 16: planes of one size (the colours, then the
// alpha when there is one), or a document's composite, made band by band as it is written;
// and what its header says besides.
struct PngImage {
    int32_t width = 0, height = 0;
    int colors = 3;
    bool alpha = false;
    std::vector<const Channel*> planes;
    const Document* composed = nullptr;
    int bits = 8;
    double hRes = 72, vRes = 72;
    const std::vector<uint8_t>* icc = nullptr;
    // What the file read carried, put back where PNG has a place for it; tIME says `saved`.
    const FileMetadata* metadata = nullptr;
    time_t saved = 0;
};
using PngSink = std::function<void(const uint8_t*, size_t)>;
// Every byte of the file to `sink`, in order, from one thread at a time: the chunks before the
// image data by libpng, the image data made on the workers exactly as libpng makes it.
void encodePng(const PngImage& im, const PngSink& sink);
// The same file by libpng alone, row by row on the calling thread: the reference.
std::vector<uint8_t> encodePngReference(const PngImage& im);
// Why a PNG of `colors` colours (1 or 3) cannot hold the profile `icc` (libpng's words), or
// empty when it can; a PNG writer leaves such a profile out.
std::string pngProfileRefusal(const std::vector<uint8_t>& icc, int colors);
// Whether the record holds anything a writer puts back (a tIME or an animation's frame count
// alone too).
bool carriesAnything(const FileMetadata& m);
// What a document's PNG carries besides its pixels: the document's own record, or, where it
// has none, that of its one layer (an OpenRaster layer's PNG); null for none.
const FileMetadata* pngMetadataOf(const Document& doc);
// One line to `notes` for each thing a PNG or OpenRaster save of `doc` at `path` leaves out
// or changes (png/PngNotes.cpp): a profile PNG cannot hold, alpha channels, the depth of a
// 32-bit document and the samples it clips, what the file read carried that PNG has no place
// for, an animation's frames, significant bits once the depth changed.
void notePngSave(const Document& doc, FileFormat format, const std::string& path, std::vector<std::string>& notes);
// writePng's file of a document to `sink`, as encodePng gives it.
void encodeDocumentPng(const Document& doc, const PngSink& sink);

// An OpenRaster archive (OraArchive.cpp): "mimetype", each layer's PNG under its name in
// `layerEntries` (bottom first; written top first), stack.xml's text, the merged image; the
// PNGs made side by side on the workers. Into memory, or streamed into the file at `path`.
std::vector<uint8_t> oraArchiveBytes(const Document& doc, const std::vector<std::string>& layerEntries, const std::string& xml);
void saveOraArchive(const Document& doc, const std::vector<std::string>& layerEntries, const std::string& xml,
                    const std::string& path);
// writeOra's archive saved at `path` (OraStackWriter.cpp); failures name the file.
void saveOra(const Document& doc, const std::string& path);
// Throws when an OpenRaster file of the document would hold more layers than the reader takes.
void checkOraSavable(const Document& doc);

class AtomicFile;
// writeTiff's bytes in sample memory, and the atomic write of any bytes (Formats.cpp).
// With oneStripAtATime the strips are made and compressed by libtiff on the calling thread
// (the reference the parallel writer must equal byte for byte).
// With `into`, the file's bytes are also written there as they are made (the strips while
// later ones are still being compressed, then what libtiff writes last); the caller commits.
SampleBytes writeTiffSamples(const Document& doc, bool oneStripAtATime = false, AtomicFile* into = nullptr);
// What a TIFF of the document leaves out of what it carries, one phrase each for the save's
// notes (the image-resource block, a PNG's chunks, ...).
std::vector<std::string> tiffLeftOut(const Document& doc);
void writeFileData(const std::string& path, const uint8_t* data, size_t size);

// Every save of the host (Formats.cpp): fdn::FileReplacement with the host's save faults,
// put at `path` whole by commit() or not at all. Failures throw "PATH: cannot write (why)".
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);

    void write(const uint8_t* data, size_t size);
    // write() without the throw, at the file's end or at `offset`: false once a write has
    // failed, and commit() then throws that failure.
    bool append(const uint8_t* data, size_t size);
    bool writeAt(size_t offset, const uint8_t* data, size_t size);
    void commit();
    int fd() const { return file_.fd(); }
    // The error of the last failure of write() or commit(), as strerror words it.
    const std::string& failure() const { return file_.error().reason; }

private:
    [[noreturn]] void fail();
    std::string path_;
    fdn::FileReplacement file_;
};

using workers::forRowBands;

// Deflates all of z's input into `out` from `used` on (at `finish`, to the stream's end),
// growing `out` as it fills; false when zlib fails. `used` counts what was written.
bool deflateInto(z_stream& z, std::vector<uint8_t>& out, size_t& used, bool finish);

// One row of N (2 to 4) 8-bit planes to interleaved samples and back, in one pass over the row
// (SampleRows.cpp).
template <int N>
void interleaveRow(uint8_t* __restrict out, const uint8_t* const* src, size_t n);
template <int N>
void deinterleaveRow(uint8_t* const* dst, const uint8_t* __restrict in, size_t n);
// Whether a plane's n samples equal every Nth byte of the interleaved samples.
template <int N>
bool samePlaneSamples(const uint8_t* plane, const uint8_t* interleaved, size_t n);
// interleaveRow (N = 3 or 4) with each sample less the one left of it in its plane, as the
// TIFF predictor's horizontal differencing leaves an interleaved row.
template <int N>
void interleaveDifferenceRow(uint8_t* __restrict out, const uint8_t* const* src, size_t n);

// A PNG's chunks walked before a decoder sees them (png/PngChunks.cpp): a chunk that claims
// more bytes than the file has left throws "NAME: damaged PNG file (...)" (a cut image data
// chunk is left to the decoder, which allocates nothing by it); what the file carries besides
// its pixels comes back, and what of it is damaged or too large to keep goes to `notes`.
struct PngChunks {
    FileMetadata metadata;
};
PngChunks scanPng(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes = nullptr);
// A PNG gathered from a stream: the signature, then each chunk whole up to its end (IEND), or
// with `headerOnly` up to IHDR. `take(out, n)` appends at most n more bytes to `out`, true when
// all came. A stream that is no PNG gives what was read of it, for the reader to say so.
std::vector<uint8_t> gatherPng(const std::function<bool(std::vector<uint8_t>&, uint64_t)>& take, bool headerOnly);

// readPng's fast path (png/PngFastReader.cpp): true with the document in `out`, false when the file is to
// be read by libpng (readPngReference). With `scratch` (at least `size` bytes), the
// compressed image data is gathered there, which may be the file's own bytes; `scratchUsed`
// tells whether they were changed.
bool readPngFast(const uint8_t* data, size_t size, uint8_t* scratch, Document& out, bool& scratchUsed);

// OpenRaster's stack.xml (OraStackWriter.cpp): the archive entry of each layer's PNG (what it was read
// from where that is a sound name, else data/layerN.png), and the text of stack.xml with the
// document's groups and what was read of the stack, top layer first, refused where the reader
// would not take it.
std::vector<std::string> oraLayerEntries(const Document& doc);
std::string oraStackXml(const Document& doc, const std::vector<std::string>& entries);

// The host's own editing events (events/): selection, clipboard, canvas, placement, layers.
void registerEditingEvents(Session& s);

// The channel-port suite and record procedures (FilterRun.cpp).
PSChannelPortsSuite1& channelPortsSuite();
ChannelPortProcs& channelPortRecordProcs();

}  // namespace host
