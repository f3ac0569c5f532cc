// What a PNG (or an OpenRaster's layer PNGs) keeps of what the file read carried, and the
// save's notes for what it leaves out or changes.
#include <foundation/Printable.h>
#include <foundation/Sizes.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../HostInternal.h"
#include "PngPrivate.h"
#include "host/Formats.h"

namespace host {

using namespace png;

namespace png {

// The file's background as `colors` values for the file being written. An equal count passes
// unchanged, and one grey value is repeated for RGB, so {0.5} becomes {0.5, 0.5, 0.5}. Three
// values cannot serve a grey picture and are refused. An empty result with `why` untouched means
// the record had no background, so nothing is lost.
std::optional<std::vector<double>> pngBackground(const FileMetadata& m, int colors, std::string* why) {
    const std::vector<double>& bg = m.background;
    if (bg.empty()) return std::nullopt;
    if (static_cast<int>(bg.size()) == colors) return bg;
    if (bg.size() == 1 && colors == 3) return std::vector<double>{bg[0], bg[0], bg[0]};
    if (why) *why = "the background colour is left out, the picture is grey now";
    return std::nullopt;
}

// Returns one entry per channel written, colours first and alpha last, or nothing. The order of
// `significantBits` is the same, and its length alone tells the layout: 1 grey, 2 grey with alpha,
// 3 RGB, 4 RGB with alpha.
std::optional<std::vector<uint8_t>> pngSignificantBits(const FileMetadata& m, int colors, bool alpha, int bits,
                                                       std::string* why) {
    const std::vector<uint8_t>& b = m.significantBits;
    if (b.empty()) return std::nullopt;
    // A count of significant bits means something only against the sample depth it was given for:
    // 5 of 8 bits says nothing true of samples rewritten at 16.
    if (m.significantBitsDepth != bits) {
        if (why)
            *why = "the significant bits (sBIT) of its " + std::to_string(m.significantBitsDepth) +
                   "-bit samples are left out, the file is written at " + std::to_string(bits) + " bits";
        return std::nullopt;
    }
    const size_t fileColors = b.size() <= 2 ? 1 : 3;
    const bool fileAlpha = b.size() == 2 || b.size() == 4;
    std::vector<uint8_t> out;
    // The file's own alpha entry is dropped here and decided below. For example, {5, 8} from a
    // grey file with alpha, saved as RGB with alpha, gives {5, 5, 5} and then {5, 5, 5, 8}; saved
    // without alpha it stays {5, 5, 5}.
    if (static_cast<int>(fileColors) == colors) out.assign(b.begin(), b.begin() + static_cast<long>(fileColors));
    else if (fileColors == 1 && colors == 3) out.assign(3, b[0]);
    else {
        if (why) *why = "the significant bits (sBIT) of its colours are left out, the picture is grey now";
        return std::nullopt;
    }
    // Where the file had no alpha but the picture now has, all bits of the alpha count as
    // significant.
    if (alpha) out.push_back(fileAlpha ? b.back() : static_cast<uint8_t>(bits));
    return out;
}

// A TIFF header is 8 bytes: byte-order mark, the number 42 and the offset of the first directory.
// The upper bound is the largest length a PNG chunk may have.
bool pngCanHoldExif(const std::vector<uint8_t>& exif) {
    return exif.size() >= 8 && exif.size() <= 0x7fffffffu &&
           (std::memcmp(exif.data(), "II*\0", 4) == 0 || std::memcmp(exif.data(), "MM\0*", 4) == 0);
}

// Works on a copy; the record in `m` keeps its Orientation. A block without a TIFF header is
// returned unchanged, so a caller still has to ask pngCanHoldExif before writing it.
std::vector<uint8_t> exifUpright(const FileMetadata& m) {
    std::vector<uint8_t> e = m.exif;
    if (m.orientation == 1 || !pngCanHoldExif(e)) return e;
    const bool le = e[0] == 'I';
    // Both readers follow the block's own byte order and check no bounds, so each use below must
    // have made sure that its bytes exist.
    auto u16 = [&](size_t at) { return le ? uint32_t(e[at] | e[at + 1] << 8) : uint32_t(e[at] << 8 | e[at + 1]); };
    auto u32 = [&](size_t at) { return le ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2)); };
    const size_t ifd = u32(4);
    // The offset comes from the file and may point anywhere. The subtraction cannot wrap, as
    // pngCanHoldExif has required at least 8 bytes.
    if (ifd > e.size() - 2) return e;
    const size_t n = u16(ifd);
    // The entry count is the file's claim too: the second condition stops at the last 12-byte
    // entry that lies wholly inside the block.
    for (size_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= e.size(); ++i) {
        const size_t at = ifd + 2 + 12 * i;
        // Tag 0x0112 is Orientation, type 3 a 16-bit number, count 1. A value that small sits in
        // the entry itself, in the first two bytes of the field at offset 8, so the 1 is written
        // as 01 00 or 00 01 by byte order and no offset in the block moves.
        if (u16(at) == 0x0112 && u16(at + 2) == 3 && u32(at + 4) == 1) {
            e[at + 8] = le ? 1 : 0;
            e[at + 9] = le ? 0 : 1;
        }
    }
    return e;
}

}  // namespace png

namespace {

// What of `m` a PNG has a place for, named for a note.
std::string pngParts(const FileMetadata& m) {
    std::vector<std::string> parts;
    if (m.gamma) parts.push_back("gamma");
    if (m.chromaticities) parts.push_back("chromaticities");
    if (m.srgbIntent) parts.push_back("sRGB intent");
    if (!m.background.empty()) parts.push_back("background colour");
    if (!m.significantBits.empty()) parts.push_back("significant bits");
    if (!m.texts.empty()) parts.push_back("text");
    if (!m.xmp.empty()) parts.push_back("XMP");
    if (!m.exif.empty()) parts.push_back("Exif");
    std::string out;
    // Joined as a sentence has it: "gamma, text and Exif" for three parts, "gamma and Exif" for
    // two.
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? (i + 1 == parts.size() ? " and " : ", ") : "") + parts[i];
    return out;
}

// Samples a 16-bit file cannot hold as they are: outside 0…1, or no number.
uint64_t clippedSamples(const Channel& c) {
    // Integer samples cannot leave the range, and the cast below is right for 32-bit planes only.
    if (c.depth != 32) return 0;
    const size_t n = fdn::sizeOf(c.width, c.height).saturated();
    const auto* f = reinterpret_cast<const float*>(c.data.data());
    uint64_t k = 0;
    // Written as a negation so that NaN, which fails both comparisons, is counted. The count is of
    // samples, not pixels: an RGB pixel too bright in all its colours adds 3.
    for (size_t i = 0; i < n; ++i) k += !(f[i] >= 0.0f && f[i] <= 1.0f);
    return k;
}

// What the composite written clips, made band by band as the writer makes it.
uint64_t clippedInComposite(const Document& doc) {
    uint64_t k = 0;
    // Here the single layer is the composite, so its planes are counted directly. A full
    // transparency plane is skipped.
    if (isOwnComposite(doc)) {
        const Layer& l = doc.layers[0];
        for (const Channel& c : l.color) k += clippedSamples(c);
        if (l.transparency && !planeIsFull(*l.transparency)) k += clippedSamples(*l.transparency);
        return k;
    }
    const bool alpha = !doc.compositeIsOpaque();
    Document::Composite band;
    constexpr int32_t kRows = 64;
    // Bands keep the whole composite out of memory. A height of 150 gives rows 0–64, 64–128 and
    // 128–150.
    for (int32_t y = 0; y < doc.height; y += kRows) {
        doc.compositeBand(y, std::min(doc.height, y + kRows), band);
        for (const Channel& c : band.color) k += clippedSamples(c);
        if (alpha) k += clippedSamples(band.alpha);
    }
    return k;
}

// Adds a note only where something is really lost: the two calls return nothing both for an absent
// value and for a refused one, and only a refusal fills `why`.
void noteRecord(const FileMetadata& m, int colors, bool alpha, int bits, const std::string& path, std::vector<std::string>& notes) {
    if (m.animationFrames > 0)
        notes.push_back(path + ": the animation (" + std::to_string(m.animationFrames) +
                        " frames in the file read) is left out; the file holds its still picture");
    std::string why;
    if (!pngBackground(m, colors, &why) && !why.empty()) notes.push_back(path + ": " + why);
    // Without this the background's reason would be noted a second time when the file had no
    // significant bits.
    why.clear();
    if (!pngSignificantBits(m, colors, alpha, bits, &why) && !why.empty()) notes.push_back(path + ": " + why);
}

}  // namespace

// The modification time and the frame count are tested beside empty(), so a record with nothing
// else still counts.
bool carriesAnything(const FileMetadata& m) { return !m.empty() || m.modificationTime || m.animationFrames; }

// The document's own record goes before a layer's, and a layer's is taken only when it is the sole
// layer. The pointer leads into `doc` and is good only as long as that record stays in place.
const FileMetadata* pngMetadataOf(const Document& doc) {
    if (carriesAnything(doc.metadata)) return &doc.metadata;
    if (doc.layers.size() == 1 && doc.layers[0].metadata) return doc.layers[0].metadata.get();
    return nullptr;
}

// Only appends to `notes`; the document is not changed. Modes other than RGB and grey get no notes
// here.
void notePngSave(const Document& doc, FileFormat format, const std::string& path, std::vector<std::string>& notes) {
    if (doc.mode != ColorMode::RGB && doc.mode != ColorMode::Gray) return;
    const bool ora = format == FileFormat::ORA;
    const char* kind = ora ? "OpenRaster" : "PNG";
    const int colors = doc.mode == ColorMode::RGB ? 3 : 1;
    // A 32-bit document counts as 16 from here on, which is also the depth its significant bits
    // are compared with.
    const int bits = doc.depth == 8 ? 8 : 16;
    const std::string why = pngProfileRefusal(doc.icc, colors);
    if (!why.empty()) notes.push_back(path + ": the colour profile is left out, PNG cannot hold it (" + why + ")");
    if (!doc.alphas.empty()) {
        std::string names;
        for (size_t i = 0; i < doc.alphas.size(); ++i)
            names += (i ? ", \"" : "\"") + fdn::printable(doc.alphas[i].name) + "\"";
        notes.push_back(path + ": " + kind + " holds no alpha channels; " + names + " " +
                        (doc.alphas.size() == 1 ? "is" : "are") + " left out");
    }
    if (doc.depth == 32) {
        uint64_t clipped = 0;
        // OpenRaster stores the layers, so the samples of each are counted; a flat PNG stores the
        // composite, where blending may have changed them.
        if (ora) {
            for (const Layer& l : doc.layers) {
                for (const Channel& c : l.color) clipped += clippedSamples(c);
                if (l.transparency) clipped += clippedSamples(*l.transparency);
            }
        } else {
            clipped = clippedInComposite(doc);
        }
        // The change of depth is noted even when nothing is clipped.
        notes.push_back(path + ": the 32-bit document is written at 16 bits a sample; " +
                        (clipped ? std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") +
                                       " outside 0–1 " + (clipped == 1 ? "is" : "are") + " clipped"
                                 : std::string("no sample lies outside 0–1")));
    }
    const FileMetadata& m = doc.metadata;
    std::vector<std::string> tiffOnly;
    if (!m.iptc.empty()) tiffOnly.push_back("the IPTC records");
    if (!m.imageResources.empty()) tiffOnly.push_back("the image-resource block");
    if (!m.geoTiff.empty()) tiffOnly.push_back("the GeoTIFF keys");
    if (!m.exif.empty() && !pngCanHoldExif(m.exif)) tiffOnly.push_back("the Exif block");
    if (!tiffOnly.empty()) {
        std::string list;
        for (size_t i = 0; i < tiffOnly.size(); ++i)
            list += (i ? (i + 1 == tiffOnly.size() ? " and " : ", ") : "") + tiffOnly[i];
        notes.push_back(path + ": " + kind + " has no place for " + list + " of the file read; left out");
    }
    if (!ora) {
        if (const FileMetadata* held = pngMetadataOf(doc)) {
            noteRecord(*held, colors, !doc.compositeIsOpaque(), bits, path, notes);
        } else {
            // Reached with a count above zero only when there are several layers: a sole layer's
            // record would have been found by pngMetadataOf.
            size_t carried = 0;
            for (const Layer& l : doc.layers) carried += l.metadata != nullptr;
            if (carried) notes.push_back(path + ": what the layers' own PNGs carried is left out of the flat file");
        }
        return;
    }
    // OpenRaster keeps a record in a layer's own PNG only.
    const FileMetadata* one = doc.layers.size() == 1 ? pngMetadataOf(doc) : nullptr;
    // With a single layer the document's record can go into that layer's PNG and is judged in the
    // loop below; with several it has no place.
    if (!one && pngMetadataOf(doc) == &doc.metadata && !pngParts(m).empty())
        notes.push_back(path + ": OpenRaster keeps what a file carried only in a layer's own PNG; left out: " + pngParts(m));
    for (const Layer& l : doc.layers) {
        // A layer's own record comes first, then the one standing for a single-layer document.
        const FileMetadata* held = l.metadata ? l.metadata.get() : one;
        const bool alpha = l.width() <= 0 || l.height() <= 0 || (l.transparency && !planeIsFull(*l.transparency));
        if (held) noteRecord(*held, colors, alpha, bits, path + " (layer \"" + fdn::printable(l.name) + "\")", notes);
    }
}

}  // namespace host
