// PNG in memory as libpng reads it: every file the fast path (PngFastReader.cpp) leaves to it.
#include <libdeflate.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <foundation/Sizes.h>

#include "../HostInternal.h"
#include "PngPrivate.h"
#include "host/Formats.h"

namespace host {
namespace png {

// libpng requires that this never returns. It jumps to the setjmp of the function that made `png`,
// so the text must be stored first, in an object that outlives the jump.
void errorFn(png_structp png, png_const_charp msg) {
    auto* e = static_cast<ErrorText*>(png_get_error_ptr(png));
    if (e) e->text = msg ? msg : "error";
    png_longjmp(png, 1);
}
// Returning lets libpng carry on after a warning; a later one overwrites this text.
void warnFn(png_structp png, png_const_charp msg) {
    if (auto* e = static_cast<ErrorText*>(png_get_error_ptr(png))) e->warning = msg ? msg : "";
}

void finishPngDocument(Document& doc, double hres, double vres, std::vector<uint8_t> icc, bool hasAlpha) {
    // Pixels per metre are whole numbers: a resolution that was a whole number of pixels per
    // inch comes back as that number.
    auto snap = [](double ppi) { return std::fabs(ppi - std::round(ppi)) < 0.02 ? std::round(ppi) : ppi; };
    // 300 pixels per inch is stored as 11811 per metre, which reads back as 299.9994 and snaps to
    // 300. Rounding to whole pixels per metre shifts a value by at most 0.0127, inside the 0.02
    // allowed.
    doc.hRes = snap(hres);
    doc.vRes = snap(vres);
    doc.icc = std::move(icc);
    doc.layers[0].name = hasAlpha ? "Layer 1" : "Background";
}

}  // namespace png

using namespace png;

namespace {

// The file's bytes, not owned, and how far libpng has read. `pos` never passes `size`.
struct ReadState {
    const uint8_t* data;
    size_t size, pos;
};

void readFn(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    // The subtraction cannot wrap because of that, and png_error does not return, so the copy
    // below never runs past the data.
    if (n > s->size - s->pos) png_error(png, "file ends early");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

}  // namespace

// Throws Error, with `name` in front of the message, for whatever it refuses.
Document readPngReference(const uint8_t* data, size_t size, const std::string& name) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) throw Error(name + ": not a PNG file");
    // A sound file beyond the host's limits is not damaged: say which limit it passes.
    if (size >= 8 + 25 && be32(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0 &&
        libdeflate_crc32(0, data + 12, 17) == be32(data + 29))
        checkImageSize(be32(data + 16), be32(data + 20), name);
    // May throw, so it runs before the libpng structures exist and need freeing.
    PngChunks chunks = scanPng(data, size, name);
    ErrorText err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, errorFn, warnFn);
    if (!png) throw Error(name + ": out of memory");
    png_infop info = png_create_info_struct(png);
    // Starts at 0, as libpng checks the signature again itself.
    ReadState st{data, size, 0};
    Document doc;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::vector<uint8_t*> dst;  // before the jump point: an error leaves no destructor unrun
    // Every png_error below lands here, whatever step it came from. The structures are freed and
    // the jump is turned into an ordinary exception; `err` is a local of this function, so its
    // text outlasts them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Error(name + ": damaged PNG file (" + err.text + ")");
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, 64u << 20);
    // What scanPng read is skipped by libpng, which would take the memory first.
    static const png_byte kReadByScan[] = "tEXt\0zTXt\0iTXt\0eXIf\0tIME\0bKGD\0sBIT\0";
    // The last argument counts the names, five bytes each with the closing zero, and must change
    // with the list. What these chunks held reaches the document through `chunks.metadata`.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kReadByScan, 7);
    png_set_read_fn(png, &st, readFn);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    // Widened before multiplying: 100000 x 100000 would overflow 32 bits.
    if (int64_t(w) * h > kMaxPixels) png_error(png, "image too large");
    // The file's rows, before any expansion, must fit in what its bytes can inflate to: a
    // header claiming gigabytes from a small file is refused before the picture is allocated.
    if (!fdn::sizeOf(png_get_rowbytes(png, info), h).within(fdn::sizeOf(size, kMaxInflateRatio).saturated())) {
        // A plain array, since png_error jumps away and a std::string would never be destroyed. As
        // an example of the limit, 1000 bytes can give at most 1,100,000, so a 2000 x 2000 RGB
        // picture of 12,000,000 is refused.
        char text[160];
        std::snprintf(text, sizeof text, "%zu bytes cannot hold the %u x %u picture the header claims", size,
                      unsigned(w), unsigned(h));
        png_error(png, text);
    }
    // These transforms leave grey or RGB, with or without alpha, at 8 or 16 bits. They must all be
    // set before png_read_update_info, and the layout is asked for only after it, because the
    // getters then describe the rows as they will be delivered.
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
    // The plane pointers below rely on this: colours first, then at most one alpha.
    if (channels != colors + (hasAlpha ? 1 : 0)) png_error(png, "unexpected channel layout");
    const size_t rowBytes = png_get_rowbytes(png, info);
    // A shorter row would let `spread` read past its end.
    if (rowBytes < fdn::sizeOf(w, channels, depth / 8).saturated()) png_error(png, "unexpected row size");
    doc = Document::makeUnset(static_cast<int32_t>(w), static_cast<int32_t>(h),
                              colors == 3 ? ColorMode::RGB : ColorMode::Gray, depth, hasAlpha);
    Layer& l = doc.layers[0];
    dst.assign(static_cast<size_t>(channels), nullptr);
    // These point into the planes of `doc`, which must not be replaced or resized until the last
    // row is spread.
    for (int c = 0; c < channels; ++c) dst[c] = (c < colors ? l.color[c] : *l.transparency).data.data();
    // Spreads one decoded row of interleaved samples over the planes.
    auto spread = [&](const uint8_t* src, png_uint_32 y) {
        // Bytes in one row of a plane, the rows lying without gaps: 200 for 100 samples of 16
        // bits.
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
                // Copied through memcpy because the byte buffers promise no alignment. In 16-bit
                // RGBA, the green of pixel 2 starts at (2 * 4 + 1) * 2 = 18. Unlike 8-bit samples,
                // these go through to16 before they are stored.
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
        // An interlaced picture is complete only after its last pass, so all rows are held at
        // once. `rows` points into `pixels`, which must keep its size until they are spread.
        pixels.resize(fdn::sizeOf(rowBytes, h).saturated());
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + y * rowBytes;
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < h; ++y) spread(rows[y], y);
    }

    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    double hres = 72, vres = 72;
    // Without a unit the two numbers give only a pixel shape, so 72 stays.
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
        hres = rx * 0.0254;
        vres = ry * 0.0254;
    }
    std::vector<uint8_t> icc;
    png_charp iccName = nullptr;
    png_bytep iccData = nullptr;
    png_uint_32 iccLen = 0;
    int comp = 0;
    // The profile belongs to `info`, so it is copied before the structures are destroyed.
    if (png_get_iCCP(png, info, &iccName, &comp, &iccData, &iccLen) && iccData && iccLen)
        icc.assign(iccData, iccData + iccLen);
    png_destroy_read_struct(&png, &info, nullptr);

    doc.name = name;
    finishPngDocument(doc, hres, vres, std::move(icc), hasAlpha);
    doc.metadata = std::move(chunks.metadata);
    return doc;
}


// Passing no scratch memory keeps `data` intact, which the second reader needs when the fast path
// gives up. `doc` is filled only on success, and the name is set here because the fast path is not
// given it.
Document readPng(const uint8_t* data, size_t size, const std::string& name) {
    Document doc;
    bool scratchUsed = false;
    if (readPngFast(data, size, nullptr, doc, scratchUsed)) {
        doc.name = name;
        return doc;
    }
    return readPngReference(data, size, name);
}

}  // namespace host
