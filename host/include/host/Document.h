// The test host's document: canvas, mode and depth, resolution, ICC profile, ordered
// layers (bottom first) whose bounds may lie outside the canvas, alpha channels, a
// selection mask, the target layer, a clipboard and the history.
//
// Samples are kept at the document's depth: 8 bits (uint8 0..255), 16 bits (uint16 in the
// host's range 0..32768) or 32 bits (float, 0..1 nominal). A multichannel document keeps its
// channels in one internal layer and shows them to plug-ins as its alpha-channel list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pluginapi/PITypes.h>

#include "host/SampleMemory.h"

namespace host {

// Every fault of a file, an argument or a request: the message names the file and the fault.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class ColorMode { Gray, RGB, CMYK, Lab, Multichannel };

int colorChannelCount(ColorMode mode);            // 1, 3, 4, 3; multichannel: 0 (per document)
const char* modeName(ColorMode mode);
// The host's image-mode code: RGB 3/11/16, grey 1/10/17, CMYK 4/13, Lab 9/12,
// multichannel 7/14 for depth 8/16/32. -1 for a combination the host does not have.
int16_t imageModeCode(ColorMode mode, int depth);

// One plane of samples with its own size.
struct Channel {
    int32_t width = 0, height = 0, depth = 8;
    SampleBytes data;  // rows packed, width × bytesPerSample per row

    Channel() = default;
    Channel(int32_t w, int32_t h, int d, double fill = 0.0);
    // A plane whose samples are unset, for a reader that writes every one of them.
    static Channel unset(int32_t w, int32_t h, int d);
    int bytesPerSample() const { return depth / 8; }
    size_t rowBytes() const { return static_cast<size_t>(width) * bytesPerSample(); }
    uint8_t* row(int32_t y) { return data.data() + static_cast<size_t>(y) * rowBytes(); }
    const uint8_t* row(int32_t y) const { return data.data() + static_cast<size_t>(y) * rowBytes(); }
    // Sample as 0..1 and back (16-bit: 0..32768; 32-bit: the float as stored, unclamped).
    double get(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, double v);
    void fill(double v);
};

// Host sample conversions between depths.
double sampleToUnit(const uint8_t* p, int depth);
void unitToSample(uint8_t* p, int depth, double v);
inline uint16_t to16(uint16_t v65535) { return static_cast<uint16_t>((v65535 * 32768u + 32767u) / 65535u); }
inline uint16_t from16(uint16_t v32768) {
    uint32_t v = v32768 > 32768 ? 32768u : v32768;
    return static_cast<uint16_t>((v * 65535u + 16384u) / 32768u);
}

// What a file carried besides its pixels that still describes the picture, kept so that the
// file written back carries it too: each reader fills what it found, each writer puts what its
// format has a place for, and what it cannot hold is named in the save's notes.
struct FileMetadata {
    // Blocks other programs write, kept as stored.
    std::vector<uint8_t> xmp;             // the XMP packet (UTF-8 XML)
    std::vector<uint8_t> exif;            // Exif as a TIFF-structured block ("II*\0…" / "MM\0*…"), as PNG's eXIf holds it
    std::vector<uint8_t> iptc;            // IPTC-NAA records
    std::vector<uint8_t> imageResources;  // a TIFF's image-resource block, which only its own editor reads
    // A TIFF tag kept by number: GeoTIFF's keys and model tags. `bytes` hold `count` values of
    // TIFF type `type` in the machine's byte order.
    struct Tag {
        uint16_t tag = 0, type = 0;
        uint32_t count = 0;
        std::vector<uint8_t> bytes;
        bool operator==(const Tag&) const = default;
    };
    std::vector<Tag> geoTiff;
    // The Orientation the file asked for (1…8); the document's pixels are upright whatever it was.
    uint16_t orientation = 1;
    // PNG's descriptions of the picture.
    std::optional<uint32_t> gamma;                       // gAMA, × 100000
    std::optional<std::vector<uint32_t>> chromaticities;  // cHRM: white, red, green, blue x/y, × 100000
    std::optional<uint8_t> srgbIntent;                   // sRGB rendering intent
    std::vector<double> background;                      // bKGD per colour channel, 0…1; empty when none
    std::vector<uint8_t> significantBits;                // sBIT per channel (colour, then alpha); empty when none
    struct Text {
        enum class Kind { plain, compressed, international } kind = Kind::plain;
        std::string keyword, text, language, translatedKeyword;  // text in Latin-1 for plain/compressed, UTF-8 for international
        bool operator==(const Text&) const = default;
    };
    std::vector<Text> texts;
    // What else the file held that no writer keeps (a TIFF's other tags, by name), for each
    // save to name; nothing a writer puts back, so empty() does not ask.
    std::vector<std::string> notKept;
    bool empty() const {
        return xmp.empty() && exif.empty() && iptc.empty() && imageResources.empty() && geoTiff.empty() &&
               !gamma && !chromaticities && !srgbIntent && background.empty() && significantBits.empty() &&
               texts.empty();
    }
    // PNG's besides: the sample depth sBIT was read for (8 or 16; the file's 1, 2 and 4-bit
    // samples are read as 8), whether the file had a tIME (written again as the time of the
    // save), and an animated PNG's frame count (acTL; the document holds its image, the first).
    int significantBitsDepth = 0;
    bool modificationTime = false;
    uint32_t animationFrames = 0;
};

struct Layer {
    std::string name;
    VRect bounds{0, 0, 0, 0};        // document coordinates of the pixels
    std::vector<Channel> color;      // one per colour channel of the mode, bounds-sized
    std::optional<Channel> transparency;
    bool visible = true;
    bool pixelBased = true;
    uint8_t opacity = 255;
    uint8_t fillOpacity = 255;
    PIType blendKey = PIFourCC('N', 'r', 'm', 'l');
    // Place in the layer groups: the innermost group around it (index into Document::groups),
    // -1 at the top level. A group's layers are consecutive in the list.
    int group = -1;
    // The number of the layer's element in the file it came from (1 up; 0 for a layer the host
    // made): what the file's record (Document::oraFile) keeps of it.
    uint32_t fileKey = 0;
    // What the layer's own file (an OpenRaster layer's PNG) carried besides its pixels; null
    // for none.
    std::shared_ptr<const FileMetadata> metadata;

    int32_t width() const { return bounds.right - bounds.left; }
    int32_t height() const { return bounds.bottom - bounds.top; }
    bool contains(int32_t x, int32_t y) const {
        return x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom;
    }
};

struct AlphaChannel {
    std::string name;
    Channel data;  // canvas-sized
};

// A layer group of a layered file (an OpenRaster nested stack). Its visibility and opacity
// apply to everything inside it; plug-ins see only the flat layer list, with each layer's
// visibility and opacity as the groups make them.
struct LayerGroup {
    std::string name;
    int parent = -1;          // enclosing group (always an earlier index), -1 at the top level
    bool visible = true;
    double opacity = 1.0;     // 0..1
    PIType blendKey = PIFourCC('N', 'r', 'm', 'l');
    bool isolate = false;     // composited on its own even when nothing else asks for it
    int32_t x = 0, y = 0;     // offset of its contents, relative to the parent
    // Composited on its own, then blended as one: asked for, or needed because its opacity or
    // blending would otherwise reach each child separately (see docs/ARCHITECTURE.md).
    bool isolated() const { return isolate || opacity < 1.0 || blendKey != PIFourCC('N', 'r', 'm', 'l'); }
};

struct OraFile;

class Document;

// A history state: its name and the document as it was before it (layers, canvas,
// selection, clipboard; without the history itself), so that undo restores it exactly.
struct HistoryState {
    std::string name;
    std::shared_ptr<const Document> before;
};

class Document {
public:
    std::string name;              // file name the document came from
    int32_t width = 0, height = 0;
    ColorMode mode = ColorMode::RGB;
    int depth = 8;
    double hRes = 72.0, vRes = 72.0;  // pixels per inch
    std::vector<uint8_t> icc;
    FileMetadata metadata;         // what the file carried besides its pixels and profile
    std::vector<Layer> layers;     // bottom first; a multichannel document has exactly one
    std::vector<AlphaChannel> alphas;
    std::vector<std::string> channelNames;  // multichannel: the channels' names
    // A Lab document read from a TIFF in ICC's Lab encoding (a and b offset, not signed) is
    // saved in it again; any other Lab document as CIELab, the encoding other programs read.
    bool iccLab = false;
    std::optional<Channel> selection;  // canvas-sized, 8-bit, 255 selected
    // The selection's bounds when it is known to be exactly that rectangle (selectRect and
    // the host's selection events set it); whatever else changes `selection` resets it.
    std::optional<VRect> selectionRect;
    int targetLayer = 0;
    std::optional<Layer> clipboard;
    std::vector<HistoryState> history;
    VPoint floatOffset{0, 0};      // offset of a floating selection, as filters see it in floatCoord
    std::vector<LayerGroup> groups;  // parents before their children, in file order
    // What an OpenRaster file held besides the document, for the file written back.
    std::shared_ptr<const OraFile> oraFile;

    // A one-layer document filled with `fill` (0..1 per colour channel).
    static Document make(int32_t w, int32_t h, ColorMode mode, int depth, bool withTransparency = false,
                         int channels = 0);
    // The same with every sample unset, for a reader that writes them all.
    static Document makeUnset(int32_t w, int32_t h, ColorMode mode, int depth, bool withTransparency = false,
                              int channels = 0);

    int channelsPerLayer() const;     // colour channels of each layer
    int16_t imageMode() const { return imageModeCode(mode, depth); }
    VRect canvas() const { return VRect{0, 0, height, width}; }
    Layer& target();
    const Layer& target() const;
    bool isMultichannel() const { return mode == ColorMode::Multichannel; }

    // Selection of the rectangle x, y, w, h (clipped to the canvas); throws on an empty one.
    void selectRect(int32_t x, int32_t y, int32_t w, int32_t h);
    // Bounds of the selected pixels, or the canvas without a selection.
    VRect selectionBounds() const;

    // The visible layers composited over transparency: colour channels and a canvas-sized
    // alpha at the document's depth. Blend keys of the host; keys without a
    // formula here draw as normal.
    struct Composite {
        std::vector<Channel> color;
        Channel alpha;
        bool opaque = true;
    };
    Composite composite() const;
    // Rows [top, bottom) of the composite, sample for sample, into planes of that many rows
    // (`out`'s own kept when they have that size); `opaque` tells of those rows alone.
    void compositeBand(int32_t top, int32_t bottom, Composite& out) const;
    // Whether composite() would be opaque, without making it.
    bool compositeIsOpaque() const;

    // The outermost group that hides the layer, or -1; the product of its groups' opacities;
    // its path through the groups ("Root/Group/Layer").
    int hidingGroup(const Layer& l) const;
    double groupOpacity(const Layer& l) const;
    std::string groupPath(const Layer& l) const;
    // Visible through its groups, and the 0..255 opacity the groups leave it: what plug-ins see.
    bool shown(const Layer& l) const { return l.visible && hidingGroup(l) < 0; }
    uint8_t shownOpacity(const Layer& l) const;

    // Grows the layer so that it covers r (new pixels transparent).
    static void extendLayer(Layer& layer, const VRect& r, int depth);
    void validate() const;  // throws Error when the invariants do not hold

private:
    void compositeRows(int32_t top, int32_t bottom, double* backdrop) const;
    bool storeBand(const double* backdrop, int32_t top, int32_t bottom, Composite& out, int32_t base) const;
};

}  // namespace host
