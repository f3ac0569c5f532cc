// PNG written: the chunks before the image data by libpng, the image data made on the workers
// exactly as libpng makes it (encodePng), or by libpng alone (the reference).
#include <libdeflate.h>
#include <png.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <foundation/Sizes.h>

#include "../HostInternal.h"
#include "PngPrivate.h"
#include "host/Formats.h"

namespace host {

using namespace png;

namespace {

void writeFn(png_structp png, png_bytep d, png_size_t n) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), d, d + n);
}
void flushFn(png_structp) {}

void appendBe32(std::vector<uint8_t>& v, uint32_t x) {
    const uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
    v.insert(v.end(), b, b + 4);
}

// What the file read carried, put back where PNG has a place for it. Gamma, chromaticities
// and the sRGB intent go as the file held them, past libpng's comparison of them with each
// other and with the profile, which would leave out all four (the profile too) where one
// file's values disagree.
void putMetadata(png_structp png, png_infop info, const PngImage& im, const FileMetadata& m) {
    std::vector<png_unknown_chunk> raw;
    std::vector<std::vector<uint8_t>> bodies;
    auto put = [&](const char* type, std::vector<uint8_t> body) {
        bodies.push_back(std::move(body));
        png_unknown_chunk c{};
        std::memcpy(c.name, type, 5);
        c.data = bodies.back().data();
        c.size = bodies.back().size();
        c.location = PNG_HAVE_IHDR;
        raw.push_back(c);
    };
    bodies.reserve(3);
    if (m.gamma) {
        std::vector<uint8_t> b;
        appendBe32(b, *m.gamma);
        put("gAMA", std::move(b));
    }
    if (m.chromaticities && m.chromaticities->size() == 8) {
        std::vector<uint8_t> b;
        for (uint32_t v : *m.chromaticities) appendBe32(b, v);
        put("cHRM", std::move(b));
    }
    if (m.srgbIntent) put("sRGB", {*m.srgbIntent});
    if (!raw.empty()) {
        static const png_byte kRaw[] = "gAMA\0cHRM\0sRGB\0";
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kRaw, 3);
        png_set_unknown_chunks(png, info, raw.data(), static_cast<int>(raw.size()));
    }
    const double top = im.bits == 16 ? 65535.0 : 255.0;
    if (const std::optional<std::vector<double>> bg = pngBackground(m, im.colors)) {
        png_color_16 c{};
        auto v = [&](double x) { return static_cast<png_uint_16>(std::lround(std::clamp(x, 0.0, 1.0) * top)); };
        if (im.colors == 1) c.gray = v((*bg)[0]);
        else c.red = v((*bg)[0]), c.green = v((*bg)[1]), c.blue = v((*bg)[2]);
        png_set_bKGD(png, info, &c);
    }
    if (const std::optional<std::vector<uint8_t>> bits = pngSignificantBits(m, im.colors, im.alpha, im.bits)) {
        png_color_8 b{};
        const std::vector<uint8_t>& v = *bits;
        if (im.colors == 1) b.gray = v[0];
        else b.red = v[0], b.green = v[1], b.blue = v[2];
        if (im.alpha) b.alpha = v.back();
        png_set_sBIT(png, info, &b);
    }
    std::vector<png_text> texts;
    for (const FileMetadata::Text& t : m.texts) {
        if (!soundKeyword(t.keyword)) continue;
        png_text x{};
        x.compression = t.kind == FileMetadata::Text::Kind::plain        ? PNG_TEXT_COMPRESSION_NONE
                        : t.kind == FileMetadata::Text::Kind::compressed ? PNG_TEXT_COMPRESSION_zTXt
                                                                        : PNG_ITXT_COMPRESSION_NONE;
        x.key = const_cast<char*>(t.keyword.c_str());
        x.text = const_cast<char*>(t.text.c_str());
        x.text_length = t.text.size();
        x.lang = const_cast<char*>(t.language.c_str());
        x.lang_key = const_cast<char*>(t.translatedKeyword.c_str());
        texts.push_back(x);
    }
    const std::string xmp(m.xmp.begin(), m.xmp.end());
    if (!xmp.empty()) {
        png_text x{};
        x.compression = PNG_ITXT_COMPRESSION_NONE;
        x.key = const_cast<char*>("XML:com.adobe.xmp");
        x.text = const_cast<char*>(xmp.c_str());
        x.lang = const_cast<char*>("");
        x.lang_key = const_cast<char*>("");
        texts.push_back(x);
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    if (pngCanHoldExif(m.exif)) {
        const std::vector<uint8_t> exif = exifUpright(m);
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
    }
    if (m.modificationTime) {
        png_time t{};
        png_convert_from_time_t(&t, im.saved);
        png_set_tIME(png, info, &t);
    }
}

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
    if (im.metadata) putMetadata(png, info, im, *im.metadata);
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
size_t pngRowBytes(const PngImage& im) { return fdn::sizeOf(im.width, pngChannels(im), im.bits / 8).saturated(); }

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
        slot.filtered.resize(fdn::sizeOf(y1 - y0, stride).saturated());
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
    im.metadata = pngMetadataOf(doc);
    im.saved = std::time(nullptr);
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
