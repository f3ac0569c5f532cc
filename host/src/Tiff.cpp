// TIFF through libtiff, in memory. Strips or tiles, contiguous or separate planes, every
// compression libtiff decodes; 8, 16 bits and 32-bit float samples, and 1, 2 and 4 bits in grey
// and paletted images; shown upright whatever the file's orientation. What the file carries
// for other programs (XMP, IPTC, Exif, GeoTIFF) is read from its bytes as stored (TiffTags.h)
// and written back the same way.
#include <fcntl.h>
#include <tiffio.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <libdeflate.h>
#include <tbb/task_arena.h>

#include <foundation/Printable.h>
#include <foundation/Sizes.h>

#include "host/Formats.h"
#include "HostInternal.h"
#include "TiffTags.h"

namespace host {
namespace {

struct MemFile {
    SampleBytes bytes;  // grown without clearing what is written at once; gaps are cleared
    const uint8_t* data = nullptr;  // reading
    size_t size = 0;
    size_t pos = 0;
    bool writing = false;
    // Writing into a file as well: the bytes before `streamed` are there already; any of them
    // libtiff writes again lie in [dirtyLo, dirtyHi).
    size_t streamed = 0, dirtyLo = SIZE_MAX, dirtyHi = 0;
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const size_t have = f->size > f->pos ? f->size - f->pos : 0;
    const size_t k = std::min<size_t>(have, static_cast<size_t>(n));
    if (k) std::memcpy(buf, f->data + f->pos, k);
    f->pos += k;
    return static_cast<tsize_t>(k);
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (!f->writing) return 0;
    const size_t end = f->pos + static_cast<size_t>(n);
    if (f->pos < f->streamed) {
        f->dirtyLo = std::min(f->dirtyLo, f->pos);
        f->dirtyHi = std::max(f->dirtyHi, std::min(end, f->streamed));
    }
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(n));
    f->pos = end;
    f->size = f->bytes.size();
    f->data = f->bytes.data();
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->pos) : int64_t(f->size);
    int64_t p = base + int64_t(off);
    if (p < 0) return static_cast<toff_t>(-1);
    if (f->writing && static_cast<size_t>(p) > f->bytes.size()) {
        f->bytes.resize(static_cast<size_t>(p), 0);
        f->size = f->bytes.size();
        f->data = f->bytes.data();
    }
    f->pos = static_cast<size_t>(p);
    return static_cast<toff_t>(p);
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

thread_local std::string tLastError;
void errorHandler(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    tLastError = std::string(module ? module : "") + (module ? ": " : "") + buf;
}
void warningHandler(const char*, const char*, va_list) {}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's horizontal differencing of one row (predictor 2): each sample less the same
// sample of the pixel before it, from the right so every difference takes the original.
template <typename T>
void differenceRow(uint8_t* row, size_t width, int spp) {
    if (width < 2) return;
    const size_t stride = static_cast<size_t>(spp), n = width * stride;
    for (size_t i = n - 1; i >= stride; --i) {
        T a, b;
        std::memcpy(&a, row + i * sizeof(T), sizeof(T));
        std::memcpy(&b, row + (i - stride) * sizeof(T), sizeof(T));
        const T d = static_cast<T>(a - b);
        std::memcpy(row + i * sizeof(T), &d, sizeof(T));
    }
}

void installHandlers() {
    static bool done = false;
    if (!done) {
        TIFFSetErrorHandler(errorHandler);
        TIFFSetWarningHandler(warningHandler);
        done = true;
    }
}

// Sample `index` of a row of `bits` (1, 2 or 4) bit samples, first sample in the high bits.
unsigned packedSample(const uint8_t* row, size_t index, int bits) {
    const size_t bit = index * static_cast<size_t>(bits);
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// The most one byte of a compression's data can decode to: none, PackBits' 2 bytes for 128,
// an LZW code of at least 9 bits for a string of at most 4096, Deflate's 1032. Other codecs
// have no small bound; theirs is generous.
uint32_t maxExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return 65536;
    }
}

// Every strip or tile lies inside the file, and together they can decode to the picture the
// header claims: checked before the picture is allocated, so a small file cannot make the
// reader spend memory it has no data for. Pictures of up to 64 MB are left to the decoders.
void checkDataFitsFile(TIFF* t, size_t fileSize, fdn::Size decoded, uint16_t compression, const std::string& name) {
    const bool tiled = TIFFIsTiled(t);
    const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const char* what = tiled ? "tile" : "strip";
    fdn::Size total;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t off = TIFFGetStrileOffset(t, i), count = TIFFGetStrileByteCount(t, i);
        if (!(fdn::Size(off) + fdn::Size(count)).within(fileSize))
            throw Error(name + ": damaged image data (" + what + " " + std::to_string(i + 1) + " of " + std::to_string(n) +
                        " runs past the end of the file)");
        total += count;
    }
    // An overflowed claim is beyond any file; an overflowed room holds any picture.
    const fdn::Size room = total * fdn::Size(maxExpansion(compression));
    if (!decoded.within(uint64_t(64) << 20) && room.saturated() < decoded.saturated())
        throw Error(name + ": damaged image data (" + std::to_string(total.saturated()) + " bytes in its " + what +
                    "s cannot hold the " + (decoded.ok() ? std::to_string(decoded.saturated()) + " bytes" : "more bytes than memory holds") +
                    " of the picture it claims)");
}

// Reads sample `index` of a decoded buffer as unit value. Signed integers (`offset`) keep
// their order, the minimum black; infinities are the largest floats of their sign and NaN 0.
double readSample(const uint8_t* buf, size_t index, int bits, int format, bool offset) {
    switch (bits) {
    case 8: return static_cast<uint8_t>(buf[index] ^ (offset ? 0x80 : 0)) / 255.0;
    case 16: {
        uint16_t v;
        std::memcpy(&v, buf + index * 2, 2);
        return static_cast<uint16_t>(v ^ (offset ? 0x8000 : 0)) / 65535.0;
    }
    case 32: {
        if (format == SAMPLEFORMAT_IEEEFP) {
            float f;
            std::memcpy(&f, buf + index * 4, 4);
            return std::isnan(f) ? 0.0 : std::clamp<double>(f, -FLT_MAX, FLT_MAX);
        }
        uint32_t v;
        std::memcpy(&v, buf + index * 4, 4);
        return v / 4294967295.0;
    }
    }
    return 0;
}

// The stored picture turned and mirrored as the Orientation tag (2 to 8) asks, so that the
// document holds it upright: every plane, the canvas, and the resolution of its sides.
void turnUpright(Document& doc, uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int32_t sw = doc.width, sh = doc.height;
    const bool across = orientation >= 5;  // the stored rows are the upright picture's columns
    const bool backX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool backY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    const int32_t w = across ? sh : sw, h = across ? sw : sh;
    auto stored = [=](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        const int32_t u = across ? y : x, v = across ? x : y;
        sx = backX ? sw - 1 - u : u;
        sy = backY ? sh - 1 - v : v;
    };
    for (Layer& l : doc.layers) {
        for (Channel& c : l.color) c = remapped(c, w, h, stored);
        if (l.transparency) *l.transparency = remapped(*l.transparency, w, h, stored);
        l.bounds = VRect{0, 0, h, w};
    }
    for (AlphaChannel& a : doc.alphas) a.data = remapped(a.data, w, h, stored);
    doc.width = w;
    doc.height = h;
    if (across) std::swap(doc.hRes, doc.vRes);
}

// The tags of the first directory the reader takes the picture from, or keeps: no other is
// left out without a word.
bool readerTakes(uint16_t tag) {
    static const uint16_t taken[] = {
        254, 255, 256, 257, 258, 259, 262, 266, 273, 274, 277, 278, 279, 282, 283, 284, 292, 293, 296, 317,
        320, 322, 323, 324, 325, 332, 333, 334, 338, 339, 347, 512, 513, 514, 515, 517, 518, 519, 520, 521,
        529, 530, 531, 532, tifftags::kXmp, tifftags::kIptc, tifftags::kImageResources, tifftags::kExifIfd, 34675};
    return std::find(std::begin(taken), std::end(taken), tag) != std::end(taken) ||
           std::find(std::begin(tifftags::kGeoTiffTags), std::end(tifftags::kGeoTiffTags), tag) != std::end(tifftags::kGeoTiffTags);
}

// What the file's first directory carries for other programs, as stored; the other tags the
// reader does not take are named for the saves.
void readCarried(TIFF* t, const uint8_t* data, size_t size, const std::string& name, FileMetadata& m,
                 std::vector<std::string>* notes) {
    const tifftags::Bytes file(data, size);
    std::string why = "no TIFF header";
    const auto entries = file.ok() ? file.directory(file.firstDirectory(), &why) : std::nullopt;
    if (!entries) {
        if (notes) notes->push_back(name + ": what the file carries besides its picture cannot be read (" + why + ") and is not kept");
        return;
    }
    // A directory of thousands of private tags is named in one line of a few.
    constexpr size_t kNamed = 16;
    size_t others = 0;
    for (const tifftags::Entry& e : *entries) {
        auto stored = [&] { return std::vector<uint8_t>(data + e.at, data + e.at + e.bytes); };
        switch (e.tag) {
        case tifftags::kXmp: m.xmp = stored(); break;
        case tifftags::kIptc: m.iptc = stored(); break;  // the records' bytes, whatever number type the tag claims
        case tifftags::kImageResources: m.imageResources = stored(); break;
        case tifftags::kExifIfd: {
            const auto at = file.number(e);
            auto block = at ? tifftags::exifBlock(file, *at, &why) : std::nullopt;
            if (block) m.exif = std::move(*block);
            else if (notes)
                notes->push_back(name + ": its Exif data is damaged (" + (at ? why : "its pointer is no offset") + ") and is not kept");
            break;
        }
        default:
            if (std::find(std::begin(tifftags::kGeoTiffTags), std::end(tifftags::kGeoTiffTags), e.tag) !=
                std::end(tifftags::kGeoTiffTags)) {
                m.geoTiff.push_back({e.tag, e.type, static_cast<uint32_t>(e.count), file.nativeValues(e)});
            } else if (!readerTakes(e.tag) && ++others <= kNamed) {
                const TIFFField* f = TIFFFindField(t, e.tag, TIFF_ANY);
                m.notKept.push_back(f && !TIFFFieldIsAnonymous(f) && TIFFFieldName(f) ? std::string(TIFFFieldName(f))
                                                                                       : "tag " + std::to_string(e.tag));
            }
        }
    }
    if (others > kNamed) m.notKept.push_back(std::to_string(others - kNamed) + " more");
}

}  // namespace

Document readTiff(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes) {
    installHandlers();
    tLastError.clear();
    MemFile mf;
    mf.data = data;
    mf.size = size;
    TiffPtr tif(TIFFClientOpen(name.c_str(), "rm", &mf, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap));
    if (!tif) throw Error(name + ": not a TIFF file" + (tLastError.empty() ? "" : " (" + tLastError + ")"));
    TIFF* t = tif.get();
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bits = 1, photo = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, compression = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    uint16_t orientation = ORIENTATION_TOPLEFT;  // libtiff takes no value outside 1 to 8
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) throw Error(name + ": TIFF without a photometric interpretation");
    checkImageSize(w, h, name);
    if (spp == 0 || spp > 64) throw Error(name + ": " + std::to_string(spp) + " samples per pixel are not supported");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32)
        throw Error(name + ": " + std::to_string(bits) + "-bit samples are not supported (8, 16 and 32-bit are)");
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP && format != SAMPLEFORMAT_VOID)
        throw Error(name + ": sample format " + std::to_string(format) + " is not supported (unsigned, signed and float are)");
    if (bits == 32 && format == SAMPLEFORMAT_INT) throw Error(name + ": signed 32-bit samples are not supported");
    // Signed samples are shifted onto the unsigned range, their order kept: the minimum is black.
    const bool signedSamples = format == SAMPLEFORMAT_INT && bits > 1;
    if (format == SAMPLEFORMAT_IEEEFP && bits != 32) throw Error(name + ": floating-point samples must be 32-bit");

    ColorMode mode;
    int colors;
    uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    bool invert = false, minIsWhite = false, palette = false, ycbcr = false;
    switch (photo) {
    case PHOTOMETRIC_MINISWHITE: minIsWhite = true; [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK: mode = ColorMode::Gray; colors = 1; break;
    case PHOTOMETRIC_RGB: mode = ColorMode::RGB; colors = 3; break;
    case PHOTOMETRIC_PALETTE: mode = ColorMode::RGB; colors = 1; palette = true; break;
    case PHOTOMETRIC_SEPARATED:
        invert = true;
        if (inkset == INKSET_MULTIINK) {
            mode = ColorMode::Multichannel;
            colors = spp;
        } else {
            mode = ColorMode::CMYK;
            colors = 4;
        }
        break;
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_CIELAB: mode = ColorMode::Lab; colors = 3; break;
    case PHOTOMETRIC_YCBCR:
        if (compression == COMPRESSION_JPEG) {
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            mode = ColorMode::RGB;
            colors = 3;
            break;
        }
        // Any other compression: upsampled and converted to RGB by libtiff's own RGBA reader.
        if (spp != 3 || bits != 8)
            throw Error(name + ": YCbCr TIFF files of " + std::to_string(spp) + " samples of " + std::to_string(bits) +
                        " bits are not supported (3 of 8 bits are)");
        ycbcr = true;
        mode = ColorMode::RGB;
        colors = 3;
        break;
    default: throw Error(name + ": photometric interpretation " + std::to_string(photo) + " is not supported");
    }
    if (spp < colors) throw Error(name + ": " + std::to_string(spp) + " samples are too few for its colour mode");
    if (bits < 8 && ((mode != ColorMode::Gray && !palette) || spp != 1))
        throw Error(name + ": " + std::to_string(bits) + "-bit samples only in grey and paletted images of one sample");
    if (palette && bits > 16) throw Error(name + ": paletted TIFF with " + std::to_string(bits) + "-bit indexes");
    if (palette && signedSamples) throw Error(name + ": paletted TIFF with signed indexes");
    const int depth = bits == 16 ? 16 : bits == 32 ? 32 : 8;

    // Extra samples: an alpha first becomes the layer's transparency, the rest alpha channels.
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const int extras = spp - colors;
    bool hasTransparency = false, associated = false;
    if (extras > 0 && mode != ColorMode::Multichannel && extraTypes && extraCount > 0 &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        hasTransparency = true;
        associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    // Decode the whole image into one buffer per plane group.
    const bool tiled = TIFFIsTiled(t);
    const int groups = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const int perGroup = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
    // A row's samples packed as stored: whole bytes, a row of fewer bits padded to the next.
    const fdn::Size rowBits = fdn::sizeOf(w, perGroup, bits) + fdn::Size(7);
    const size_t rowBytesPacked = rowBits.saturated() / 8;  // an overflow stays beyond the bound below
    const fdn::Size planeBytes = fdn::sizeOf(rowBytesPacked, h);
    // Decoded samples and the document together must fit in memory a host would spend.
    if (!(planeBytes * fdn::Size(groups)).within(uint64_t(4) << 30))
        throw Error(name + ": image too large (" + std::to_string(w) + "x" + std::to_string(h) + ", " +
                    std::to_string(spp) + " samples of " + std::to_string(bits) + " bits)");
    // What the strips or tiles decode to as libtiff counts it (subsampled chroma included).
    const fdn::Size decoded = tiled ? fdn::sizeOf(TIFFTileSize64(t), TIFFNumberOfTiles(t))
                                    : fdn::sizeOf(TIFFVStripSize64(t, h), groups);
    checkDataFitsFile(t, size, decoded, compression, name);
    std::vector<uint32_t> rgba;  // a YCbCr image as libtiff's RGBA reader gives it
    std::vector<std::vector<uint8_t>> planes(ycbcr ? 0 : groups, std::vector<uint8_t>(planeBytes.saturated()));
    if (ycbcr) {
        char why[1024] = "";
        if (!TIFFRGBAImageOK(t, why)) throw Error(name + ": YCbCr TIFF not supported (" + std::string(why) + ")");
        rgba.resize(fdn::sizeOf(w, h).saturated());
        // As stored, like every other layout: the picture is turned upright below.
        TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        if (!TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 1))
            throw Error(name + ": damaged image data (" + tLastError + ")");
    } else if (tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0 || tw > 65536 || th > 65536) throw Error(name + ": bad tile size");
        const tmsize_t tileSize = TIFFTileSize(t);
        const size_t tileRow = (fdn::sizeOf(tw, perGroup, bits) + fdn::Size(7)).saturated() / 8;
        if (tileSize <= 0 || !fdn::sizeOf(tileRow, th).within(static_cast<uint64_t>(tileSize))) throw Error(name + ": bad tile size");
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        for (int g = 0; g < groups; ++g)
            for (uint32_t ty = 0; ty < h; ty += th)
                for (uint32_t tx = 0; tx < w; tx += tw) {
                    if (TIFFReadTile(t, tile.data(), tx, ty, 0, static_cast<uint16_t>(g)) < 0)
                        throw Error(name + ": damaged tile (" + tLastError + ")");
                    if (bits < 8 && (size_t(tx) * bits) % 8 != 0) throw Error(name + ": packed tiles must be byte-aligned");
                    const size_t pxBytes = bits < 8 ? 0 : perGroup * (bits / 8);
                    for (uint32_t y = 0; y < th && ty + y < h; ++y) {
                        const uint32_t cols = std::min(tw, w - tx);
                        const size_t n = bits < 8 ? (size_t(cols) * bits + 7) / 8 : cols * pxBytes;
                        const size_t at = bits < 8 ? size_t(tx) * bits / 8 : tx * pxBytes;
                        std::memcpy(planes[g].data() + (ty + y) * rowBytesPacked + at, tile.data() + y * tileRow,
                                    std::min(n, rowBytesPacked - at));
                    }
                }
    } else {
        const tmsize_t scan = TIFFScanlineSize(t);
        if (scan <= 0 || size_t(scan) < rowBytesPacked) throw Error(name + ": bad strip layout");
        std::vector<uint8_t> line(static_cast<size_t>(scan));
        for (int g = 0; g < groups; ++g)
            for (uint32_t y = 0; y < h; ++y) {
                if (TIFFReadScanline(t, line.data(), y, static_cast<uint16_t>(g)) < 0)
                    throw Error(name + ": damaged image data (" + tLastError + ")");
                std::memcpy(planes[g].data() + y * rowBytesPacked, line.data(), rowBytesPacked);
            }
    }

    Document doc = Document::make(static_cast<int32_t>(w), static_cast<int32_t>(h), mode, depth, hasTransparency,
                                  mode == ColorMode::Multichannel ? colors : 0);
    doc.name = name;
    Layer& layer = doc.layers[0];
    layer.name = hasTransparency ? "Layer 1" : "Background";
    for (int e = hasTransparency ? 1 : 0; e < extras; ++e)
        doc.alphas.push_back(AlphaChannel{"Alpha " + std::to_string(doc.alphas.size() + 1),
                                          Channel(static_cast<int32_t>(w), static_cast<int32_t>(h), depth)});
    std::vector<std::string> inkNames;
    if (mode == ColorMode::Multichannel) {
        char* names = nullptr;
        uint16_t inks = 0;
        // libtiff counts the NUL-ended names it validated as the number of inks; reading
        // more would run past the tag's bytes.
        if (TIFFGetField(t, TIFFTAG_INKNAMES, &names) && names && TIFFGetField(t, TIFFTAG_NUMBEROFINKS, &inks)) {
            const char* p = names;
            for (int i = 0; i < std::min<int>(colors, inks); ++i) {
                inkNames.emplace_back(p);
                p += inkNames.back().size() + 1;
            }
        }
    }

    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (palette && !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue))
        throw Error(name + ": paletted TIFF without a colour map");
    const size_t paletteSize = size_t(1) << bits;
    // A colour map none of whose entries reaches 256 is an old writer's 8-bit map, as libtiff's
    // RGBA reader and ImageMagick take it.
    bool eightBitMap = palette;
    for (size_t i = 0; eightBitMap && i < paletteSize; ++i) eightBitMap = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const unsigned packedMax = (1u << std::min<int>(bits, 8)) - 1;

    if (ycbcr)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t px = rgba[size_t(y) * w + x];
                const size_t at = size_t(y) * w + x;
                layer.color[0].data[at] = static_cast<uint8_t>(TIFFGetR(px));
                layer.color[1].data[at] = static_cast<uint8_t>(TIFFGetG(px));
                layer.color[2].data[at] = static_cast<uint8_t>(TIFFGetB(px));
            }
    for (uint32_t y = 0; y < h && !ycbcr; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double alpha = 1.0;
            // Last sample first, so an associated alpha is known before the colours.
            for (int s = spp - 1; s >= 0; --s) {
                const int g = planar == PLANARCONFIG_SEPARATE ? s : 0;
                const size_t idx = planar == PLANARCONFIG_SEPARATE ? x : size_t(x) * spp + s;
                const uint8_t* rowp = planes[g].data() + y * rowBytesPacked;
                if (palette && s == 0) {
                    size_t i = bits < 8 ? packedSample(rowp, idx, bits) : rowp[idx];
                    if (bits == 16) {
                        uint16_t v;
                        std::memcpy(&v, rowp + idx * 2, 2);
                        i = v;
                    }
                    if (i >= paletteSize) i = 0;
                    const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
                    const uint16_t* maps[3] = {red, green, blue};
                    for (int c = 0; c < 3; ++c) {
                        uint8_t* p = layer.color[c].data.data() + (size_t(yi) * w + xi) * layer.color[c].bytesPerSample();
                        const uint16_t v = eightBitMap ? static_cast<uint16_t>(maps[c][i] * 257) : maps[c][i];
                        if (depth == 8) *p = static_cast<uint8_t>(v >> 8);
                        else {
                            uint16_t hv = to16(v);
                            std::memcpy(p, &hv, 2);
                        }
                    }
                    continue;
                }
                Channel* dst;
                const bool isColor = s < colors;
                if (isColor) dst = &layer.color[s];
                else if (s == colors && hasTransparency) dst = &*layer.transparency;
                else dst = &doc.alphas[s - colors - (hasTransparency ? 1 : 0)].data;
                uint8_t* p = dst->data.data() + (size_t(y) * w + x) * dst->bytesPerSample();
                const bool flip = isColor && (minIsWhite || invert);
                const bool offset = signedSamples || (isColor && s > 0 && photo == PHOTOMETRIC_CIELAB);
                const bool unpremultiply = isColor && associated && !invert;
                if (bits < 8) {  // scaled to 8 bits as libtiff's RGBA reader scales them
                    unsigned v = packedSample(rowp, idx, bits);
                    if (minIsWhite) v = packedMax - v;
                    *p = static_cast<uint8_t>(v * 255 / packedMax);
                } else if (bits == 8 && !unpremultiply) {
                    uint8_t v = rowp[idx];
                    if (offset) v ^= 0x80;
                    if (flip) v = static_cast<uint8_t>(255 - v);
                    *p = v;
                } else if (bits == 16 && depth == 16 && !unpremultiply) {
                    uint16_t v;
                    std::memcpy(&v, rowp + idx * 2, 2);
                    if (offset) v ^= 0x8000;
                    if (flip) v = static_cast<uint16_t>(65535 - v);
                    v = to16(v);
                    std::memcpy(p, &v, 2);
                } else {
                    double v = readSample(rowp, idx, bits, format, offset);
                    if (flip) v = 1.0 - v;
                    if (!isColor && s == colors && hasTransparency) alpha = v;
                    if (unpremultiply) v = alpha > 0 ? std::min(1.0, v / alpha) : 0.0;
                    unitToSample(p, depth, v);
                    continue;
                }
                if (!isColor && s == colors && hasTransparency) alpha = readSample(rowp, idx, bits, format, offset);
            }
        }

    if (const tdir_t pages = TIFFNumberOfDirectories(t); pages > 1 && notes)
        notes->push_back(name + ": the file holds " + std::to_string(pages) + " pages; only the first is read");

    doc.iccLab = photo == PHOTOMETRIC_ICCLAB;
    if (mode == ColorMode::Multichannel) {
        layer.name = "Channels";
        doc.channelNames = inkNames;
    }

    float xr = 0, yr = 0;
    uint16_t resUnit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &resUnit);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && std::isfinite(xr) && xr > 0 && xr < 1e6)
        doc.hRes = resUnit == RESUNIT_CENTIMETER ? xr * 2.54 : xr;
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) && std::isfinite(yr) && yr > 0 && yr < 1e6)
        doc.vRes = resUnit == RESUNIT_CENTIMETER ? yr * 2.54 : yr;
    else
        doc.vRes = doc.hRes;
    uint32_t iccLen = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen && iccLen < (64u << 20))
        doc.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLen);
    readCarried(t, data, size, name, doc.metadata, notes);
    turnUpright(doc, orientation);
    doc.metadata.orientation = orientation;
    return doc;
}

namespace {
bool isGeoTiffTag(uint16_t tag) {
    return std::find(std::begin(tifftags::kGeoTiffTags), std::end(tifftags::kGeoTiffTags), tag) != std::end(tifftags::kGeoTiffTags);
}

// GeoTIFF's tags as the document carries them, when they still place its picture: the raster
// they refer to is the file's as stored, which a turned picture no longer is.
bool keepsGeoTiff(const Document& doc) { return !doc.metadata.geoTiff.empty() && doc.metadata.orientation == 1; }

// The document's Exif directory for a file being written, its first byte at `base`.
std::optional<std::vector<uint8_t>> exifFor(const Document& doc, uint32_t base, bool bigEndian, std::string* why) {
    if (doc.metadata.exif.empty()) return std::nullopt;
    return tifftags::exifForFile(doc.metadata.exif, base, bigEndian, doc.width, doc.height, why);
}

// libtiff knows no GeoTIFF tag: each is made known to it as the document holds it.
void setGeoTiff(TIFF* t, const Document& doc) {
    static char names[][24] = {"ModelPixelScaleTag", "ModelTiepointTag", "ModelTransformationTag",
                               "GeoKeyDirectoryTag", "GeoDoubleParamsTag", "GeoAsciiParamsTag"};
    for (const FileMetadata::Tag& g : doc.metadata.geoTiff) {
        const size_t at = static_cast<size_t>(std::find(std::begin(tifftags::kGeoTiffTags), std::end(tifftags::kGeoTiffTags), g.tag) -
                                              std::begin(tifftags::kGeoTiffTags));
        if (!isGeoTiffTag(g.tag) || g.count == 0 || !fdn::sizeOf(g.count, tifftags::typeSize(g.type)).within(g.bytes.size()) ||
            tifftags::typeSize(g.type) == 0)
            continue;
        const TIFFFieldInfo info = {g.tag, TIFF_VARIABLE2, TIFF_VARIABLE2, static_cast<TIFFDataType>(g.type), FIELD_CUSTOM, 1, 1, names[at]};
        if (!TIFFFindField(t, g.tag, TIFF_ANY)) TIFFMergeFieldInfo(t, &info, 1);
        TIFFSetField(t, g.tag, g.count, g.bytes.data());
    }
}
}  // namespace

std::vector<std::string> tiffLeftOut(const Document& doc) {
    const FileMetadata& m = doc.metadata;
    std::vector<std::string> out;
    if (!m.imageResources.empty())
        out.push_back("the image-resource block (tag 34377) is left out: only the program that wrote it reads it");
    if (!m.geoTiff.empty() && !keepsGeoTiff(doc))
        out.push_back("the GeoTIFF keys are left out: they place the picture as the file stored it, before it was turned upright");
    std::string why;
    if (!m.exif.empty() && !exifFor(doc, 8, false, &why)) out.push_back("the Exif data is left out, it is damaged (" + why + ")");
    else if (!m.exif.empty() && tifftags::holdsMoreThanExif(m.exif))
        out.push_back("the Exif block's first directory (the camera's make and model, GPS) is left out; its Exif directory is kept");
    const char* png[][3] = {{m.gamma ? "gamma" : nullptr, "gAMA", " is"},
                            {m.chromaticities ? "chromaticities" : nullptr, "cHRM", " are"},
                            {m.srgbIntent ? "sRGB rendering intent" : nullptr, "sRGB", " is"},
                            {!m.background.empty() ? "background colour" : nullptr, "bKGD", " is"},
                            {!m.significantBits.empty() ? "significant bits" : nullptr, "sBIT", " are"}};
    for (const auto& [what, chunk, verb] : png)
        if (what)
            out.push_back(std::string("the PNG's ") + what + " (" + chunk + ")" + verb + " left out, TIFF has no place for " +
                          (verb[1] == 'a' ? "them" : "it"));
    if (!m.texts.empty()) {
        std::string keys;
        for (const FileMetadata::Text& text : m.texts) keys += (keys.empty() ? "\"" : ", \"") + fdn::printable(text.keyword) + "\"";
        const bool many = m.texts.size() > 1;
        out.push_back("the PNG's text" + std::string(many ? "s " : " ") + keys + (many ? " are" : " is") +
                      " left out, TIFF has no place for " + (many ? "them" : "it"));
    }
    return out;
}

std::vector<uint8_t> writeTiff(const Document& doc) {
    const SampleBytes bytes = writeTiffSamples(doc);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> writeTiffReference(const Document& doc) {
    const SampleBytes bytes = writeTiffSamples(doc, true);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

SampleBytes writeTiffSamples(const Document& doc, bool oneStripAtATime, AtomicFile* into) {
    installHandlers();
    tLastError.clear();
    const CompositeView comp = compositeView(doc);
    const bool multi = doc.isMultichannel();
    const int colors = static_cast<int>(comp.color.size());
    const bool alpha = !multi && !comp.opaque;
    const int spp = colors + (alpha ? 1 : 0) + static_cast<int>(doc.alphas.size());
    if (spp > 64) throw Error("too many channels for a TIFF file");
    MemFile mf;
    mf.writing = true;
    TiffPtr tif(TIFFClientOpen("document", "w", &mf, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap));
    if (!tif) throw Error("cannot write TIFF: " + tLastError);
    TIFF* t = tif.get();
    // The Exif directory right after the header, before anything else: libtiff puts each
    // strip and its own directory after what the file holds so far.
    const uint32_t exifAt = static_cast<uint32_t>(mf.bytes.size() + (mf.bytes.size() & 1));
    if (auto exif = mf.bytes.size() >= 8 ? exifFor(doc, exifAt, TIFFIsBigEndian(t), nullptr) : std::nullopt) {
        mf.bytes.resize(exifAt, 0);
        mf.bytes.insert(mf.bytes.end(), exif->begin(), exif->end());
        mf.size = mf.pos = mf.bytes.size();
        mf.data = mf.bytes.data();
        TIFFSetField(t, TIFFTAG_EXIFIFD, uint64_t(exifAt));
    }
    const int bits = doc.depth;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(doc.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(doc.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    // Deflate's fastest level after horizontal differencing: a 3508 x 3508 design is written
    // several times faster than at the default level, and the differences of flat colour
    // and smooth tones still pack tightly. Float samples are stored without a predictor.
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
    if (bits != 32) TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    uint16_t photo = PHOTOMETRIC_RGB;
    bool invert = false;
    switch (doc.mode) {
    case ColorMode::Gray: photo = PHOTOMETRIC_MINISBLACK; break;
    case ColorMode::RGB: photo = PHOTOMETRIC_RGB; break;
    case ColorMode::CMYK: photo = PHOTOMETRIC_SEPARATED; invert = true; break;
    case ColorMode::Lab: photo = doc.iccLab ? PHOTOMETRIC_ICCLAB : PHOTOMETRIC_CIELAB; break;
    case ColorMode::Multichannel: photo = PHOTOMETRIC_SEPARATED; invert = true; break;
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photo);
    if (doc.mode == ColorMode::CMYK) TIFFSetField(t, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
    if (multi) {
        TIFFSetField(t, TIFFTAG_INKSET, uint16_t(INKSET_MULTIINK));
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, uint16_t(colors));
        std::string names;
        for (int i = 0; i < colors; ++i) {
            names += i < static_cast<int>(doc.channelNames.size()) && !doc.channelNames[i].empty()
                         ? doc.channelNames[i]
                         : "Channel " + std::to_string(i + 1);
            names.push_back('\0');
        }
        TIFFSetField(t, TIFFTAG_INKNAMES, static_cast<int>(names.size()), names.data());
    }
    const int extras = spp - colors;
    if (extras > 0) {
        std::vector<uint16_t> types(extras, EXTRASAMPLE_UNSPECIFIED);
        if (alpha) types[0] = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(extras), types.data());
    }
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(doc.hRes));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(doc.vRes));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    const int bps = bits / 8;
    const size_t rowBytes = static_cast<size_t>(doc.width) * spp * bps;
    // Strips of about 256 KB: Deflate sees more than one row of context, and a reader still
    // needs little memory for a strip.
    const uint32_t stripRows = static_cast<uint32_t>(std::clamp<size_t>((size_t(256) << 10) / rowBytes, 1, size_t(doc.height)));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, stripRows);
    if (!doc.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(doc.icc.size()), doc.icc.data());
    const FileMetadata& carried = doc.metadata;
    if (!carried.xmp.empty()) TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(carried.xmp.size()), carried.xmp.data());
    if (!carried.iptc.empty()) {
        // The records' bytes as they are, counted in the unit libtiff has for the tag: bytes
        // (UNDEFINED), or numbers of four bytes where a libtiff knows it as LONG, padded.
        const TIFFField* f = TIFFFindField(t, TIFFTAG_RICHTIFFIPTC, TIFF_ANY);
        const size_t unit = f && (TIFFFieldDataType(f) == TIFF_LONG || TIFFFieldDataType(f) == TIFF_SLONG) ? 4 : 1;
        std::vector<uint8_t> records((carried.iptc.size() + unit - 1) / unit * unit, 0);
        std::memcpy(records.data(), carried.iptc.data(), carried.iptc.size());
        TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32_t(records.size() / unit), records.data());
    }
    if (keepsGeoTiff(doc)) setGeoTiff(t, doc);

    std::vector<const Channel*> srcs = comp.color;
    if (alpha) srcs.push_back(comp.alpha);
    for (const AlphaChannel& a : doc.alphas) srcs.push_back(&a.data);
    // Compressed output of smooth designs is rarely larger than the samples; reserving that
    // much (untouched until written) saves the copies of a growing buffer.
    mf.bytes.reserve(std::min<size_t>(rowBytes * doc.height + (size_t(1) << 20), size_t(1) << 31));
    // CIELab stores a and b as signed numbers; the host's planes (and ICCLab) offset them.
    const bool signedAB = doc.mode == ColorMode::Lab && !doc.iccLab;
    // The plain 8-bit case of three or four samples a pixel, in one pass over each row.
    bool plain8 = bits == 8 && !invert && !signedAB && (spp == 3 || spp == 4);
    for (const Channel* c : srcs) plain8 = plain8 && c->depth == 8;
    auto fillRow = [&](int32_t y, uint8_t* const rowStart) {
        if (plain8) {
            const uint8_t* rows[4] = {};
            for (int s = 0; s < spp; ++s) rows[s] = srcs[s]->row(y);
            if (spp == 3) interleaveRow<3>(rowStart, rows, static_cast<size_t>(doc.width));
            else interleaveRow<4>(rowStart, rows, static_cast<size_t>(doc.width));
        }
        for (int s = 0; !plain8 && s < spp; ++s) {
            const Channel& c = *srcs[s];
            const bool inv = invert && s < colors;
            const uint16_t flip = signedAB && (s == 1 || s == 2) ? (bits == 16 ? 0x8000 : 0x80) : 0;
            const uint8_t* src = c.row(y);
            const int32_t w = doc.width;
            if (c.depth != bits) {  // not made by the host's own code: convert each sample
                for (int32_t x = 0; x < w; ++x) {
                    double u = c.get(x, y);
                    if (bits != 32) u = std::clamp(u, 0.0, 1.0);
                    if (inv) u = 1 - u;
                    uint8_t* p = rowStart + (static_cast<size_t>(x) * spp + s) * bps;
                    if (bits == 8) *p = static_cast<uint8_t>(std::lround(u * 255) ^ flip);
                    else if (bits == 16) {
                        const uint16_t v = static_cast<uint16_t>(std::lround(u * 65535) ^ flip);
                        std::memcpy(p, &v, 2);
                    } else {
                        const float f = static_cast<float>(u);
                        std::memcpy(p, &f, 4);
                    }
                }
            } else if (bits == 8) {
                uint8_t* p = rowStart + s;
                if (inv)
                    for (int32_t x = 0; x < w; ++x) p[static_cast<size_t>(x) * spp] = static_cast<uint8_t>(255 - src[x]);
                else
                    for (int32_t x = 0; x < w; ++x) p[static_cast<size_t>(x) * spp] = static_cast<uint8_t>(src[x] ^ flip);
            } else if (bits == 16) {
                for (int32_t x = 0; x < w; ++x) {
                    uint16_t raw;
                    std::memcpy(&raw, src + x * 2, 2);
                    const uint16_t v = inv ? from16(static_cast<uint16_t>(32768 - std::min<uint16_t>(raw, 32768)))
                                           : static_cast<uint16_t>(from16(raw) ^ flip);
                    std::memcpy(rowStart + (static_cast<size_t>(x) * spp + s) * 2, &v, 2);
                }
            } else {
                for (int32_t x = 0; x < w; ++x) {
                    float f;
                    std::memcpy(&f, src + x * 4, 4);
                    if (inv) f = 1.0f - f;
                    std::memcpy(rowStart + (static_cast<size_t>(x) * spp + s) * 4, &f, 4);
                }
            }
        }
    };
    // What libtiff has written so far into the file too, a megabyte or more at a time; a
    // failed write stops it, and the commit reports it.
    bool streaming = into != nullptr;
    auto stream = [&](size_t least) {
        if (!streaming || mf.bytes.size() - mf.streamed < least) return;
        const size_t from = mf.streamed, n = mf.bytes.size() - from;
        streaming = into->append(mf.bytes.data() + from, n);
        mf.streamed = mf.bytes.size();
        // Their way to the disk begun now, so that the sync before the file is put in place
        // waits for little more than the last of them.
        if (streaming) ::sync_file_range(into->fd(), static_cast<off_t>(from), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    };
    // Once libtiff is done: the rest, and what it wrote again of the bytes already there.
    auto finishStream = [&] {
        stream(1);
        if (streaming && mf.dirtyHi > mf.dirtyLo)
            into->writeAt(mf.dirtyLo, mf.bytes.data() + mf.dirtyLo, mf.dirtyHi - mf.dirtyLo);
    };
    if (oneStripAtATime) {
        // The reference: every strip's rows on the calling thread, compressed by libtiff.
        std::vector<uint8_t> strip(rowBytes * stripRows);
        for (int32_t y = 0; y < doc.height; ++y) {
            fillRow(y, strip.data() + static_cast<size_t>(y % stripRows) * rowBytes);
            if ((y + 1) % stripRows == 0 || y + 1 == doc.height) {
                const size_t rows = static_cast<size_t>(y) % stripRows + 1;
                if (TIFFWriteEncodedStrip(t, static_cast<uint32_t>(y) / stripRows, strip.data(),
                                          static_cast<tmsize_t>(rows * rowBytes)) < 0)
                    throw Error("cannot write TIFF: " + tLastError);
            }
        }
        tif.reset();
        finishStream();
        return std::move(mf.bytes);
    }
    // Every whole strip is made on the workers as libtiff makes it (its rows, horizontal
    // differencing, then one libdeflate call at the file's level) and handed to libtiff in
    // order as raw strip data; a few strips are in flight at a time. A last strip of fewer
    // rows goes through libtiff, which compresses such a strip with zlib's stream instead.
    const uint32_t strips = static_cast<uint32_t>((static_cast<size_t>(doc.height) + stripRows - 1) / stripRows);
    const uint32_t whole = static_cast<uint32_t>(static_cast<size_t>(doc.height) / stripRows);
    const size_t stripBytes = rowBytes * stripRows;
    struct Slot {
        std::vector<uint8_t> raw, packed;
        size_t packedSize = 0;
        libdeflate_compressor* compressor = nullptr;
        ~Slot() {
            if (compressor) libdeflate_free_compressor(compressor);
        }
    };
    // One strip in flight a worker: each adds one strip's scratch and no more.
    const size_t tokens = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    std::vector<Slot> slots(std::min<size_t>(tokens, std::max<uint32_t>(whole, 1)));
    auto pack = [&](size_t index, size_t s) {
        Slot& slot = slots[s];
        slot.raw.resize(stripBytes);
        for (uint32_t k = 0; k < stripRows; ++k) {
            uint8_t* row = slot.raw.data() + static_cast<size_t>(k) * rowBytes;
            const int32_t y = static_cast<int32_t>(index * stripRows + k);
            if (plain8) {  // the rows and their differences in one pass
                const uint8_t* rows[4] = {};
                for (int s = 0; s < spp; ++s) rows[s] = srcs[s]->row(y);
                if (spp == 3) interleaveDifferenceRow<3>(row, rows, static_cast<size_t>(doc.width));
                else interleaveDifferenceRow<4>(row, rows, static_cast<size_t>(doc.width));
                continue;
            }
            fillRow(y, row);
            if (bits == 8) differenceRow<uint8_t>(row, static_cast<size_t>(doc.width), spp);
            else if (bits == 16) differenceRow<uint16_t>(row, static_cast<size_t>(doc.width), spp);
        }
        if (!slot.compressor && !(slot.compressor = libdeflate_alloc_compressor(1))) throw std::bad_alloc();
        slot.packed.resize(libdeflate_zlib_compress_bound(slot.compressor, stripBytes));
        const size_t packed =
            libdeflate_zlib_compress(slot.compressor, slot.raw.data(), stripBytes, slot.packed.data(), slot.packed.size());
        slot.packedSize = packed;
        if (!packed) throw Error("cannot write TIFF: the strip could not be compressed");
    };
    auto put = [&](size_t index, size_t s) {
        Slot& slot = slots[s];
        if (TIFFWriteRawStrip(t, static_cast<uint32_t>(index), slot.packed.data(), static_cast<tmsize_t>(slot.packedSize)) < 0)
            throw Error("cannot write TIFF: " + tLastError);
        stream(size_t(1) << 20);
        return true;
    };
    workers::inOrder(whole, slots.size(), pack, put);
    if (whole < strips) {
        const size_t rows = static_cast<size_t>(doc.height) - static_cast<size_t>(whole) * stripRows;
        std::vector<uint8_t> strip(rows * rowBytes);
        for (size_t k = 0; k < rows; ++k)
            fillRow(static_cast<int32_t>(whole * stripRows + k), strip.data() + k * rowBytes);
        if (TIFFWriteEncodedStrip(t, whole, strip.data(), static_cast<tmsize_t>(rows * rowBytes)) < 0)
            throw Error("cannot write TIFF: " + tLastError);
    }
    tif.reset();
    finishStream();
    return std::move(mf.bytes);
}

}  // namespace host
