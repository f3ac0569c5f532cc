// PNG's fast path: the common files (8-bit grey or RGB with or without alpha, not interlaced)
// inflated whole with libdeflate and unfiltered here, the rows spread over the planes on the
// workers; every file it has any doubt about is left to libpng (PngReader.cpp).
#include <libdeflate.h>
#include <png.h>

#include <cstdlib>
#include <cstring>

#include <foundation/Sizes.h>

#include "../HostInternal.h"
#include "PngPrivate.h"
#include "host/Formats.h"

namespace host {

using namespace png;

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
    const size_t rowBytes = fdn::sizeOf(w, channels).saturated();
    const size_t stride = rowBytes + 1;
    PngChunks chunks;
    try {
        chunks = scanPng(data, size, {});
    } catch (const Error&) {
        return false;  // libpng's path says what is wrong, naming the file
    }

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
    const fdn::Size inflated = fdn::sizeOf(stride, h);
    if (!inflated.within(fdn::sizeOf(zlen, kMaxInflateRatio).saturated())) return false;
    SampleBytes raw;
    try {
        raw.resize(inflated.saturated());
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
    doc.metadata = std::move(chunks.metadata);
    out = std::move(doc);
    return true;
}

}  // namespace host
