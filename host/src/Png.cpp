// PNG in memory: the common files (8-bit grey or RGB with or without alpha, not interlaced)
// inflated whole with libdeflate and unfiltered here; everything else, and every file the
// fast path has any doubt about, through libpng.
#include <libdeflate.h>
#include <png.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "host/Formats.h"
#include "HostInternal.h"

namespace host {
namespace {

// The most a byte of zlib data can inflate to (Deflate's bound is 1032), with room to spare.
constexpr double kMaxInflateRatio = 1100;

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

struct ReadState {
    const uint8_t* data;
    size_t size, pos;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    if (n > s->size - s->pos) png_error(png, "file ends early");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

struct ErrorText {
    std::string text;
    std::string warning;  // the last one
};
void errorFn(png_structp png, png_const_charp msg) {
    auto* e = static_cast<ErrorText*>(png_get_error_ptr(png));
    if (e) e->text = msg ? msg : "error";
    png_longjmp(png, 1);
}
void warnFn(png_structp png, png_const_charp msg) {
    if (auto* e = static_cast<ErrorText*>(png_get_error_ptr(png))) e->warning = msg ? msg : "";
}

void writeFn(png_structp png, png_bytep d, png_size_t n) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), d, d + n);
}
void flushFn(png_structp) {}

void finishPngDocument(Document& doc, double hres, double vres, std::vector<uint8_t> icc, bool hasAlpha) {
    // Pixels per metre are whole numbers: a resolution that was a whole number of pixels per
    // inch comes back as that number.
    auto snap = [](double ppi) { return std::fabs(ppi - std::round(ppi)) < 0.02 ? std::round(ppi) : ppi; };
    doc.hRes = snap(hres);
    doc.vRes = snap(vres);
    doc.icc = std::move(icc);
    doc.layers[0].name = hasAlpha ? "Layer 1" : "Background";
}

}  // namespace

Document readPngReference(const uint8_t* data, size_t size, const std::string& name) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) throw Error(name + ": not a PNG file");
    // A sound file beyond the host's limits is not damaged: say which limit it passes.
    if (size >= 8 + 25 && be32(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0 &&
        libdeflate_crc32(0, data + 12, 17) == be32(data + 29))
        checkImageSize(be32(data + 16), be32(data + 20), name);
    ErrorText err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, errorFn, warnFn);
    if (!png) throw Error(name + ": out of memory");
    png_infop info = png_create_info_struct(png);
    ReadState st{data, size, 0};
    Document doc;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::vector<uint8_t*> dst;  // before the jump point: an error leaves no destructor unrun
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Error(name + ": damaged PNG file (" + err.text + ")");
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_set_read_fn(png, &st, readFn);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (int64_t(w) * h > kMaxPixels) png_error(png, "image too large");
    // The file's rows, before any expansion, must fit in what its bytes can inflate to: a
    // header claiming gigabytes from a small file is refused before the picture is allocated.
    if (double(png_get_rowbytes(png, info)) * h > double(size) * kMaxInflateRatio) {
        char text[160];
        std::snprintf(text, sizeof text, "%zu bytes cannot hold the %u x %u picture the header claims", size,
                      unsigned(w), unsigned(h));
        png_error(png, text);
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_swap(png);  // host byte order
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    const int ct = png_get_color_type(png, info);
    const bool hasAlpha = (ct & PNG_COLOR_MASK_ALPHA) != 0;
    const int colors = (ct & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    if (channels != colors + (hasAlpha ? 1 : 0)) png_error(png, "unexpected channel layout");
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes < size_t(w) * channels * (depth / 8)) png_error(png, "unexpected row size");
    doc = Document::makeUnset(static_cast<int32_t>(w), static_cast<int32_t>(h),
                              colors == 3 ? ColorMode::RGB : ColorMode::Gray, depth, hasAlpha);
    Layer& l = doc.layers[0];
    dst.assign(static_cast<size_t>(channels), nullptr);
    for (int c = 0; c < channels; ++c) dst[c] = (c < colors ? l.color[c] : *l.transparency).data.data();
    // Spreads one decoded row of interleaved samples over the planes.
    auto spread = [&](const uint8_t* src, png_uint_32 y) {
        const size_t plane = static_cast<size_t>(w) * (depth / 8);
        if (depth == 8) {
            if (channels == 1) {
                std::memcpy(dst[0] + y * plane, src, plane);
                return;
            }
            for (int c = 0; c < channels; ++c) {
                uint8_t* d = dst[c] + y * plane;
                const uint8_t* sc = src + c;
                for (png_uint_32 x = 0; x < w; ++x) d[x] = sc[static_cast<size_t>(x) * channels];
            }
            return;
        }
        for (int c = 0; c < channels; ++c) {
            uint8_t* d = dst[c] + y * plane;
            for (png_uint_32 x = 0; x < w; ++x) {
                uint16_t v;
                std::memcpy(&v, src + (static_cast<size_t>(x) * channels + c) * 2, 2);
                v = to16(v);
                std::memcpy(d + x * 2, &v, 2);
            }
        }
    };
    if (passes == 1) {
        // Row by row: only one row of interleaved samples is ever held.
        pixels.resize(rowBytes);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, pixels.data(), nullptr);
            spread(pixels.data(), y);
        }
    } else {
        pixels.resize(rowBytes * h);
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + y * rowBytes;
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < h; ++y) spread(rows[y], y);
    }

    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    double hres = 72, vres = 72;
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
        hres = rx * 0.0254;
        vres = ry * 0.0254;
    }
    std::vector<uint8_t> icc;
    png_charp iccName = nullptr;
    png_bytep iccData = nullptr;
    png_uint_32 iccLen = 0;
    int comp = 0;
    if (png_get_iCCP(png, info, &iccName, &comp, &iccData, &iccLen) && iccData && iccLen)
        icc.assign(iccData, iccData + iccLen);
    png_destroy_read_struct(&png, &info, nullptr);

    doc.name = name;
    finishPngDocument(doc, hres, vres, std::move(icc), hasAlpha);
    return doc;
}


namespace {


// The five row filters undone in place; `bpp` bytes a pixel, `prior` the row above
// (unfiltered already) or null for the first row.
template <int bpp>
bool unfilterRow(uint8_t filter, uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        if (prior)
            for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        return true;
    case 3:
        if (!prior) {
            for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - bpp] >> 1));
            return true;
        }
        for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        if (!prior) {  // with a zero row above, Paeth picks the left neighbour
            for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
            return true;
        }
        for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        for (size_t i = bpp; i < n; ++i) {
            const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            row[i] = static_cast<uint8_t>(row[i] + pred);
        }
        return true;
    default: return false;
    }
}

bool unfilter(int bpp, uint8_t filter, uint8_t* row, const uint8_t* prior, size_t n) {
    switch (bpp) {
    case 1: return unfilterRow<1>(filter, row, prior, n);
    case 2: return unfilterRow<2>(filter, row, prior, n);
    case 3: return unfilterRow<3>(filter, row, prior, n);
    default: return unfilterRow<4>(filter, row, prior, n);
    }
}

// Ancillary chunks that change what the reader returns; a file with any of them goes to
// libpng, as does one with a critical chunk other than IHDR, IDAT and IEND.
bool handledByLibpngOnly(const uint8_t* type) {
    return std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0 || !(type[0] & 0x20);
}

}  // namespace

// The fast path. False leaves the file to libpng: anything unusual (interlacing, palettes,
// bit depths other than 8, transparency chunks, profiles), any checksum or length that does
// not match, a stream that does not inflate to exactly the image, an unknown row filter.
// With `scratch` (at least `size` bytes) the IDAT payloads are gathered there; it may be
// `data` itself, the file's own memory, which then no longer holds a valid PNG. Without it
// they are gathered in memory of their own.
bool readPngFast(const uint8_t* data, size_t size, uint8_t* scratch, Document& out, bool& scratchUsed) {
    scratchUsed = false;
    if (size < 8 + 25 || png_sig_cmp(data, 0, 8) != 0) return false;
    const uint8_t* ihdr = data + 8;
    if (be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
    if (libdeflate_crc32(0, ihdr + 4, 17) != be32(ihdr + 21)) return false;
    const uint32_t w = be32(ihdr + 8), h = be32(ihdr + 12);
    const int bitDepth = ihdr[16], colorType = ihdr[17];
    if (bitDepth != 8 || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) return false;
    if (colorType != 0 && colorType != 2 && colorType != 4 && colorType != 6) return false;
    if (w == 0 || h == 0 || w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide) || int64_t(w) * h > kMaxPixels) return false;
    const int channels = colorType == 0 ? 1 : colorType == 4 ? 2 : colorType == 2 ? 3 : 4;
    const size_t rowBytes = size_t(w) * channels;
    const size_t stride = rowBytes + 1;

    // Chunks up to the end of the first IDAT run, every checksum checked; libpng reads no
    // further for the image either.
    size_t p = 8 + 25;
    bool havePhys = false;
    uint32_t physX = 0, physY = 0;
    int physUnit = 0;
    SampleBytes own;
    uint8_t* z = scratch;
    size_t zlen = 0;
    bool inIdat = false;
    for (;;) {
        if (size - p < 12) return false;
        const uint32_t len = be32(data + p);
        // Longer than libpng takes for anything but the image data (the limit set above).
        if (len > (64u << 20) || size - p - 12 < len) return false;
        const uint8_t* type = data + p + 4;
        for (int k = 0; k < 4; ++k)
            if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return false;
        const uint8_t* body = data + p + 8;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (!idat && inIdat) break;
        if (libdeflate_crc32(0, type, size_t(len) + 4) != be32(body + len)) return false;
        if (idat) {
            if (!inIdat) {
                inIdat = true;
                if (!z) {
                    // Room for every IDAT payload that can follow.
                    own.resize(size - p);
                    z = own.data();
                } else {
                    scratchUsed = true;
                }
            }
            std::memmove(z + zlen, body, len);
            zlen += len;
        } else if (std::memcmp(type, "IEND", 4) == 0 || handledByLibpngOnly(type)) {
            return false;
        } else if (std::memcmp(type, "pHYs", 4) == 0) {
            if (len != 9 || havePhys) return false;
            havePhys = true;
            physX = be32(body);
            physY = be32(body + 4);
            physUnit = body[8];
        }
        p += size_t(len) + 12;
    }

    // The whole inflated image at once; where that much memory is not to be had, libpng
    // still reads the file row by row. More than the data can inflate to is libpng's to refuse.
    if (double(stride) * h > double(zlen) * kMaxInflateRatio) return false;
    SampleBytes raw;
    try {
        raw.resize(stride * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) throw std::bad_alloc();
    size_t inUsed = 0, got = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(d, z, zlen, raw.data(), raw.size(), &inUsed, &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || got != raw.size()) return false;

    const bool hasAlpha = colorType == 4 || colorType == 6;
    const int colors = channels - (hasAlpha ? 1 : 0);
    Document doc = Document::makeUnset(static_cast<int32_t>(w), static_cast<int32_t>(h),
                                       colors == 3 ? ColorMode::RGB : ColorMode::Gray, 8, hasAlpha);
    Layer& l = doc.layers[0];
    uint8_t* dst[4] = {};
    for (int c = 0; c < channels; ++c) dst[c] = (c < colors ? l.color[c] : *l.transparency).data.data();
    // A row filtered with None or Sub needs nothing of the row above, so it starts a run of
    // rows that can be undone on its own: the runs are undone and spread over the planes
    // on the workers (the inflate before them is one stream and stays on one thread).
    std::vector<uint32_t> starts;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t f = raw[y * stride];
        if (f > 4) return false;
        if (y == 0 || f <= 1) starts.push_back(static_cast<uint32_t>(y));
    }
    starts.push_back(h);
    auto undoRows = [&](size_t y0, size_t y1) {
        const uint8_t* prior = nullptr;  // a run's first row reads no row above
        for (size_t y = y0; y < y1; ++y) {
            uint8_t* row = raw.data() + y * stride;
            unfilter(channels, row[0], row + 1, prior, rowBytes);
            prior = row + 1;
            const uint8_t* s = row + 1;
            const size_t o = y * w;
            uint8_t* d[4] = {};
            for (int c = 0; c < channels; ++c) d[c] = dst[c] + o;
            switch (channels) {
            case 1: std::memcpy(d[0], s, w); break;
            case 2: deinterleaveRow<2>(d, s, w); break;
            case 3: deinterleaveRow<3>(d, s, w); break;
            default: deinterleaveRow<4>(d, s, w);
            }
        }
    };
    workers::forEach(starts.size() - 1, [&](size_t i) { undoRows(starts[i], starts[i + 1]); });
    double hres = 72, vres = 72;
    if (havePhys && physUnit == PNG_RESOLUTION_METER && physX > 0 && physY > 0) {
        hres = physX * 0.0254;
        vres = physY * 0.0254;
    }
    finishPngDocument(doc, hres, vres, {}, hasAlpha);
    out = std::move(doc);
    return true;
}

Document readPng(const uint8_t* data, size_t size, const std::string& name) {
    Document doc;
    bool scratchUsed = false;
    if (readPngFast(data, size, nullptr, doc, scratchUsed)) {
        doc.name = name;
        return doc;
    }
    return readPngReference(data, size, name);
}

namespace {

// libpng's settings of every file the host writes, before the image data: the header, zlib's
// fastest level with the Sub and Up filters (a 3508 x 3508 design is written in a fraction of
// the default level's time, and flat colour still packs tightly), resolution and profile.
void startPng(png_structp png, png_infop info, const PngImage& im) {
    const int colors = im.colors;
    const bool alpha = im.alpha;
    png_set_IHDR(png, info, im.width, im.height, im.bits,
                 colors == 3 ? (alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB)
                             : (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(im.hRes / 0.0254)),
                 static_cast<png_uint_32>(std::lround(im.vRes / 0.0254)), PNG_RESOLUTION_METER);
    if (im.icc && !im.icc->empty())
        png_set_iCCP(png, info, "ICC profile", 0, im.icc->data(), static_cast<png_uint_32>(im.icc->size()));
}

// The file's profile is written back as the file held it: libpng's comparison with the sRGB
// profiles it knows (one of which, embedded in countless files, it calls "known incorrect")
// is skipped, and its complaints about a profile are warnings. A profile it still cannot take
// (a length that is not the profile's, a colour space the image does not have) it leaves out.
void keepHeldProfiles(png_structp png) {
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(png, 1);
}

// One row of the image as the file stores it: interleaved samples, 16-bit ones big-endian.
void pngRow(const PngImage& im, int32_t y, uint8_t* row) {
    const int channels = static_cast<int>(im.planes.size());
    const size_t w = static_cast<size_t>(im.width);
    bool plain8 = im.bits == 8;
    for (const Channel* c : im.planes) plain8 = plain8 && c->depth == 8;
    if (plain8) {
        const uint8_t* src[4] = {};
        for (int c = 0; c < channels; ++c) src[c] = im.planes[c]->row(y);
        switch (channels) {
        case 1: std::memcpy(row, src[0], w); return;
        case 2: interleaveRow<2>(row, src, w); return;
        case 3: interleaveRow<3>(row, src, w); return;
        default: interleaveRow<4>(row, src, w); return;
        }
    }
    for (int c = 0; c < channels; ++c) {
        const Channel& src = *im.planes[c];
        for (size_t x = 0; x < w; ++x) {
            const size_t i = x * channels + c;
            const int32_t xi = static_cast<int32_t>(x);
            if (im.bits == 8) {
                row[i] = src.depth == 8 ? src.row(y)[x]
                                        : static_cast<uint8_t>(std::lround(std::clamp(src.get(xi, y), 0.0, 1.0) * 255));
            } else {
                uint16_t v;
                if (src.depth == 16) {
                    uint16_t s;
                    std::memcpy(&s, src.row(y) + x * 2, 2);
                    v = from16(s);
                } else {
                    v = static_cast<uint16_t>(std::lround(std::clamp(src.get(xi, y), 0.0, 1.0) * 65535));
                }
                row[i * 2] = static_cast<uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<uint8_t>(v & 0xff);
            }
        }
    }
}

int pngChannels(const PngImage& im) { return im.colors + (im.alpha ? 1 : 0); }
size_t pngRowBytes(const PngImage& im) { return static_cast<size_t>(im.width) * pngChannels(im) * (im.bits / 8); }

// The filter libpng picks for a row among Sub and Up (its heuristic: the smaller sum of the
// bytes taken as signed magnitudes, Sub on a tie), written with its filter byte to `out`.
// `prior` is the row above as stored, or null for the first row (Up then sees zeros).
void filterRow(const uint8_t* __restrict raw, const uint8_t* __restrict prior, size_t n, size_t bpp,
               uint8_t* __restrict out, uint8_t* __restrict up) {
    size_t sumSub = 0, sumUp = 0;
    auto weight = [](unsigned v) { return v < 128 ? v : 256 - v; };
    uint8_t* sub = out + 1;
    for (size_t i = 0; i < bpp && i < n; ++i) sub[i] = raw[i];
    for (size_t i = bpp; i < n; ++i) sub[i] = static_cast<uint8_t>(raw[i] - raw[i - bpp]);
    for (size_t i = 0; i < n; ++i) sumSub += weight(sub[i]);
    if (prior)
        for (size_t i = 0; i < n; ++i) up[i] = static_cast<uint8_t>(raw[i] - prior[i]);
    else
        std::memcpy(up, raw, n);
    for (size_t i = 0; i < n; ++i) sumUp += weight(up[i]);
    if (sumUp < sumSub) {
        out[0] = PNG_FILTER_VALUE_UP;
        std::memcpy(sub, up, n);
    } else {
        out[0] = PNG_FILTER_VALUE_SUB;
    }
}

void appendBe32(std::vector<uint8_t>& v, uint32_t x) {
    const uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
    v.insert(v.end(), b, b + 4);
}

// A chunk of `n` bytes of `type`, its length before and its checksum after.
void appendChunk(std::vector<uint8_t>& v, const char* type, const uint8_t* data, size_t n) {
    appendBe32(v, static_cast<uint32_t>(n));
    const size_t at = v.size();
    v.insert(v.end(), type, type + 4);
    if (n) v.insert(v.end(), data, data + n);
    appendBe32(v, static_cast<uint32_t>(libdeflate_crc32(0, v.data() + at, n + 4)));
}

struct Deflater {
    z_stream z{};
    bool open = false;
    ~Deflater() {
        if (open) deflateEnd(&z);
    }
};

}  // namespace

namespace {
// The file as libpng writes it, row by row on the calling thread; with `headerOnly`, only the
// chunks before the image data, and the size of libpng's IDAT chunks in `idatBytes`. Why the
// profile was left out, if it was, goes to `profileLeftOut`.
std::vector<uint8_t> libpngFile(const PngImage& im, bool headerOnly, size_t* idatBytes = nullptr,
                                std::string* profileLeftOut = nullptr) {
    std::vector<uint8_t> out;
    ErrorText err;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, errorFn, warnFn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw std::bad_alloc();
    }
    std::vector<uint8_t> row(headerOnly ? 0 : pngRowBytes(im));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error("cannot write PNG: " + err.text);
    }
    keepHeldProfiles(png);
    png_set_write_fn(png, &out, writeFn, flushFn);
    startPng(png, info, im);
    if (profileLeftOut && im.icc && !im.icc->empty() && !png_get_valid(png, info, PNG_INFO_iCCP))
        *profileLeftOut = err.warning.empty() ? "libpng refuses it" : err.warning;
    png_write_info(png, info);
    if (headerOnly) {
        if (idatBytes) *idatBytes = png_get_compression_buffer_size(png);
        png_destroy_write_struct(&png, &info);
        return out;
    }
    for (int32_t y = 0; y < im.height; ++y) {
        pngRow(im, y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
}  // namespace

std::string pngProfileRefusal(const std::vector<uint8_t>& icc, int colors) {
    if (icc.empty()) return {};
    PngImage im;
    im.width = im.height = 1;
    im.colors = colors;
    im.icc = &icc;
    std::string why;
    try {
        libpngFile(im, true, nullptr, &why);
    } catch (const Error& e) {
        return e.what();
    }
    return why;
}

std::vector<uint8_t> encodePngReference(const PngImage& image) {
    // A composite made band by band elsewhere is made whole here.
    PngImage im = image;
    Document::Composite whole;
    if (im.composed) {
        whole = im.composed->composite();
        im.composed = nullptr;
        im.planes.clear();
        for (const Channel& c : whole.color) im.planes.push_back(&c);
        if (im.alpha) im.planes.push_back(&whole.alpha);
    }
    return libpngFile(im, false);
}

bool deflateInto(z_stream& z, std::vector<uint8_t>& out, size_t& used, bool finish) {
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2 + (size_t(64) << 10));
        // zlib counts in 32 bits: hand it at most that much room, and count what it wrote.
        const uInt room = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT_MAX));
        z.next_out = out.data() + used;
        z.avail_out = room;
        const int r = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        used += room - z.avail_out;
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
        if (finish ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return true;
    }
}

void encodePng(const PngImage& im, const PngSink& sink) {
    const size_t rowBytes = pngRowBytes(im);
    const size_t stride = rowBytes + 1;
    // Images libpng writes otherwise stay with it: a small one (its window narrowed to the
    // image's size), a single row or column (filtered one way only).
    if (im.width < 2 || im.height < 2 || stride * static_cast<size_t>(im.height) <= 16384) {
        const std::vector<uint8_t> file = encodePngReference(im);
        sink(file.data(), file.size());
        return;
    }
    // The chunks before the image data, by libpng.
    size_t idatBytes = 0;
    const std::vector<uint8_t> header = libpngFile(im, true, &idatBytes);
    if (idatBytes == 0) throw Error("cannot write PNG: no image data size");
    sink(header.data(), header.size());

    // The image data as libpng makes it, in bands of rows: each band's samples and filters on
    // the workers, then one zlib stream at libpng's settings fed band after band (without a
    // flush zlib's output does not depend on how its input is cut), cut into IDAT chunks of
    // libpng's 8 KB. The bytes are those of the one-thread reference whatever the workers.
    const size_t bpp = static_cast<size_t>(pngChannels(im)) * (im.bits / 8);
    const uint32_t bandRows = static_cast<uint32_t>(std::clamp<size_t>((size_t(512) << 10) / stride, 1, size_t(im.height)));
    const uint32_t bands = static_cast<uint32_t>((static_cast<size_t>(im.height) + bandRows - 1) / bandRows);
    struct Slot {
        std::vector<uint8_t> filtered, prior, raw, up, packed;
        size_t packedSize = 0;
        Document::Composite band;
    };
    // Two bands in flight a worker: the filters stay ahead of the one stream.
    const size_t tokens = 2 * static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    std::vector<Slot> slots(std::min<size_t>(tokens, bands));
    Deflater zs;
    if (deflateInit2(&zs.z, 1, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) throw std::bad_alloc();
    zs.open = true;
    std::vector<uint8_t> part;  // the stream's bytes not yet in a whole chunk
    part.reserve(idatBytes);
    std::vector<uint8_t> chunks;
    auto filter = [&](size_t index, size_t slotIndex) {
        Slot& slot = slots[slotIndex];
        const int32_t y0 = static_cast<int32_t>(index * bandRows);
        const int32_t y1 = std::min(im.height, static_cast<int32_t>((index + 1) * bandRows));
        slot.filtered.resize(static_cast<size_t>(y1 - y0) * stride);
        slot.raw.resize(rowBytes);
        slot.prior.resize(rowBytes);
        slot.up.resize(rowBytes);
        // A composite is made for the band's rows (and the row above) here.
        const int32_t from = im.composed && y0 > 0 ? y0 - 1 : y0;
        PngImage band;
        if (im.composed) {
            im.composed->compositeBand(from, y1, slot.band);
            band = im;
            band.planes.clear();
            for (const Channel& c : slot.band.color) band.planes.push_back(&c);
            if (im.alpha) band.planes.push_back(&slot.band.alpha);
        }
        const PngImage& rows = im.composed ? band : im;
        const int32_t base = im.composed ? from : 0;
        if (y0 > 0) pngRow(rows, y0 - 1 - base, slot.prior.data());
        for (int32_t y = y0; y < y1; ++y) {
            pngRow(rows, y - base, slot.raw.data());
            filterRow(slot.raw.data(), y > 0 ? slot.prior.data() : nullptr, rowBytes, bpp,
                      slot.filtered.data() + static_cast<size_t>(y - y0) * stride, slot.up.data());
            slot.raw.swap(slot.prior);
        }
    };
    // The band into the one stream, then what fills whole chunks to the sink.
    auto put = [&](size_t index, size_t slotIndex) {
        Slot& slot = slots[slotIndex];
        const bool last = index + 1 == bands;
        zs.z.next_in = slot.filtered.data();
        zs.z.avail_in = static_cast<uInt>(slot.filtered.size());
        slot.packedSize = 0;
        if (!deflateInto(zs.z, slot.packed, slot.packedSize, last))
            throw Error("cannot write PNG: the image data could not be compressed");
        chunks.clear();
        const uint8_t* p = slot.packed.data();
        size_t n = slot.packedSize;
        if (!part.empty()) {
            const size_t k = std::min(n, idatBytes - part.size());
            part.insert(part.end(), p, p + k);
            p += k;
            n -= k;
            if (part.size() == idatBytes) {
                appendChunk(chunks, "IDAT", part.data(), part.size());
                part.clear();
            }
        }
        for (; n >= idatBytes; p += idatBytes, n -= idatBytes) appendChunk(chunks, "IDAT", p, idatBytes);
        part.insert(part.end(), p, p + n);
        if (last) {
            if (!part.empty()) appendChunk(chunks, "IDAT", part.data(), part.size());
            appendChunk(chunks, "IEND", nullptr, 0);
        }
        if (!chunks.empty()) sink(chunks.data(), chunks.size());
        return true;
    };
    workers::inOrder(bands, slots.size(), filter, put);
}

namespace {
PngImage documentImage(const Document& doc) {
    PngImage im;
    im.width = doc.width;
    im.height = doc.height;
    im.colors = doc.mode == ColorMode::RGB ? 3 : 1;
    im.bits = doc.depth == 8 ? 8 : 16;  // 32-bit documents are written at 16 bits
    im.hRes = doc.hRes;
    im.vRes = doc.vRes;
    im.icc = &doc.icc;
    return im;
}

// The image writePng saves of a document at its depth: the composite (its own planes when it
// is its own composite) made whole, or made band by band as the file is written.
PngImage pngImageOf(const CompositeView& comp, const Document& doc) {
    PngImage im = documentImage(doc);
    im.planes = comp.color;
    im.alpha = !comp.opaque;
    if (im.alpha) im.planes.push_back(comp.alpha);
    return im;
}

PngImage pngImageOf(const Document& doc) {
    PngImage im = documentImage(doc);
    im.composed = &doc;
    im.alpha = !doc.compositeIsOpaque();
    return im;
}
}  // namespace

void encodeDocumentPng(const Document& doc, const PngSink& sink) {
    if (isOwnComposite(doc)) encodePng(pngImageOf(compositeView(doc), doc), sink);
    else encodePng(pngImageOf(doc), sink);  // the composite made band by band, never whole
}

std::vector<uint8_t> writePng(const Document& doc) {
    checkModeFits(doc, FileFormat::PNG);
    std::vector<uint8_t> out;
    encodeDocumentPng(doc, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    return out;
}

std::vector<uint8_t> writePngReference(const Document& doc) {
    checkModeFits(doc, FileFormat::PNG);
    const CompositeView comp = compositeView(doc);
    return encodePngReference(pngImageOf(comp, doc));
}

}  // namespace host
