// TIFF files as image editors write them, through plughost: baseline files of few bits, YCbCr
// and Lab open as libtiff's own RGBA reader shows them, their colour profile survives every
// save, and a header that claims more than the file holds is refused at once.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "TestUtil.h"
#include "host/Formats.h"
#include "testsupport/PeakMemory.h"

using namespace host;
using testutil::quote;
using testutil::TempDir;

namespace {

std::string editors(const std::string& name) { return testutil::sourceDir() + "/tests/data/tiff-editors/" + name; }

testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                         quote(testutil::binaryDir() + "/test-plugins") + " " + args);
}

struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // top row first
};

// The picture as libtiff's RGBA reader gives it, the reader other programs use.
Rgba libtiffRgba(const std::string& path) {
    Rgba r;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return r;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
    r.pixels.resize(size_t(r.width) * r.height);
    if (!TIFFReadRGBAImageOriented(t, r.width, r.height, r.pixels.data(), ORIENTATION_TOPLEFT, 1)) r.pixels.clear();
    TIFFClose(t);
    return r;
}

std::vector<uint8_t> tiffProfile(const std::string& path) {
    std::vector<uint8_t> icc;
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        uint32_t n = 0;
        void* p = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &p)) icc.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
        TIFFClose(t);
    }
    return icc;
}

// The profile of a PNG's iCCP chunk, inflated here (ImageMagick drops profiles it takes for sRGB).
std::vector<uint8_t> pngProfile(const std::string& path) {
    const std::vector<uint8_t> f = readFileBytes(path);
    auto be32 = [&](size_t at) { return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3]; };
    for (size_t at = 8; at + 12 <= f.size();) {
        const uint32_t n = be32(at);
        if (n > f.size() - at - 12) break;
        if (std::memcmp(&f[at + 4], "iCCP", 4) == 0) {
            const uint8_t* body = &f[at + 8];
            const size_t nameEnd = static_cast<size_t>(std::find(body, body + n, 0) - body);
            std::vector<uint8_t> icc(1 << 20);
            uLongf size = icc.size();
            if (nameEnd + 2 > n || uncompress(icc.data(), &size, body + nameEnd + 2, n - nameEnd - 2) != Z_OK) return {};
            icc.resize(size);
            return icc;
        }
        at += 12 + n;
    }
    return {};
}

// A SHORT tag of the file as libtiff reads it, its default where the file has none.
uint16_t tiffShort(const std::string& path, uint32_t tag) {
    uint16_t v = 0;
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        TIFFGetFieldDefaulted(t, tag, &v);
        TIFFClose(t);
    }
    return v;
}

// The samples of a one-strip, one-row TIFF as stored (decoded, not converted).
std::vector<uint8_t> tiffRow(const std::string& path) {
    std::vector<uint8_t> row;
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        row.resize(static_cast<size_t>(TIFFScanlineSize(t)));
        if (TIFFReadScanline(t, row.data(), 0, 0) < 0) row.clear();
        TIFFClose(t);
    }
    return row;
}

// A little-endian TIFF of one uncompressed strip: `tags` (tag -> type and the values' bytes)
// and `data`, the image's samples as stored.
struct Tag {
    uint16_t type;  // 3 short, 4 long
    std::vector<uint32_t> values;
};
std::vector<uint8_t> makeTiff(uint32_t width, uint32_t height, std::map<uint16_t, Tag> tags, const std::vector<uint8_t>& data) {
    tags[256] = {4, {width}};
    tags[257] = {4, {height}};
    tags[259] = {3, {1}};
    tags[273] = {4, {0}};  // filled below
    tags[278] = {4, {height}};
    tags[279] = {4, {static_cast<uint32_t>(data.size())}};
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [](std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    const size_t ifdEnd = 8 + 2 + 12 * tags.size() + 4;
    std::vector<uint8_t> extra;  // values longer than four bytes, after the IFD
    std::vector<uint8_t> ifd;
    put(ifd, static_cast<uint32_t>(tags.size()), 2);
    for (auto& [tag, t] : tags) {
        const int size = t.type == 3 ? 2 : 4;
        put(ifd, tag, 2);
        put(ifd, t.type, 2);
        put(ifd, static_cast<uint32_t>(t.values.size()), 4);
        std::vector<uint8_t> bytes;
        for (uint32_t v : t.values) put(bytes, v, size);
        if (bytes.size() <= 4) {
            bytes.resize(4, 0);
            ifd.insert(ifd.end(), bytes.begin(), bytes.end());
        } else {
            put(ifd, static_cast<uint32_t>(ifdEnd + extra.size()), 4);
            extra.insert(extra.end(), bytes.begin(), bytes.end());
        }
    }
    put(ifd, 0, 4);
    out.insert(out.end(), ifd.begin(), ifd.end());
    out.insert(out.end(), extra.begin(), extra.end());
    const uint32_t dataAt = static_cast<uint32_t>(out.size());
    // The strip's offset, known now: into StripOffsets' entry.
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t at = 10 + 12 * i;
        if (out[at] == (273 & 0xff) && out[at + 1] == (273 >> 8))
            for (int k = 0; k < 4; ++k) out[at + 8 + k] = static_cast<uint8_t>(dataAt >> (8 * k));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PNG whose header claims a 16-bit RGBA picture of `w` x `h` with 64 zero bytes of image data.
std::vector<uint8_t> claimingPng(uint32_t w, uint32_t h, uint8_t interlace) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(body.size() + 4)));
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int k = 3; k >= 0; --k) ihdr.push_back(static_cast<uint8_t>(v >> (8 * k)));
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, interlace});
    const std::vector<uint8_t> zeros(64);
    std::vector<uint8_t> idat(compressBound(zeros.size()));
    uLongf n = idat.size();
    compress(idat.data(), &n, zeros.data(), zeros.size());
    idat.resize(n);
    chunk("IHDR", ihdr);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

}  // namespace

// Baseline files every viewer opens: paletted (1, 2 and 4 bits; a 16 or an old 8-bit colour
// map) into RGB, grey of 2 and 4 bits into 8-bit grey, YCbCr with LZW and subsampled chroma into RGB, each pixel as libtiff's RGBA
// reader gives it; saved as PNG and TIFF, they read back the same.
TEST(TiffEditors, BaselineFilesOpenAsLibtiffShowsThem) {
    TempDir dir;
    // Made here: 2-bit grey (min-is-white) and paletted images of 2 and 4 bits, 5 x 2 pixels.
    std::vector<uint32_t> map2, map4;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i) map2.push_back(static_cast<uint32_t>((i * 20000 + c * 7000) % 65536));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) map4.push_back(static_cast<uint32_t>((i * 4099 + c * 15000) % 65536));
    writeBytes(dir / "grey2.tif", makeTiff(5, 2, {{258, {3, {2}}}, {262, {3, {0}}}, {277, {3, {1}}}}, {0x1b, 0xc0, 0xe4, 0x40}));
    writeBytes(dir / "pal2.tif", makeTiff(5, 2, {{258, {3, {2}}}, {262, {3, {3}}}, {277, {3, {1}}}, {320, {3, map2}}},
                                          {0x1b, 0xc0, 0xe4, 0x40}));
    std::vector<uint32_t> map8;  // an old writer's 8-bit colour map
    for (int i = 0; i < 48; ++i) map8.push_back(static_cast<uint32_t>((i * 37) % 256));
    writeBytes(dir / "pal4-map8.tif", makeTiff(5, 2, {{258, {3, {4}}}, {262, {3, {3}}}, {277, {3, {1}}}, {320, {3, map8}}},
                                               {0x01, 0x23, 0x40, 0xfe, 0xdc, 0xb0}));
    writeBytes(dir / "pal4.tif", makeTiff(5, 2, {{258, {3, {4}}}, {262, {3, {3}}}, {277, {3, {1}}}, {320, {3, map4}}},
                                          {0x01, 0x23, 0x40, 0xfe, 0xdc, 0xb0}));
    const struct {
        std::string file;
        ColorMode mode;
    } cases[] = {{editors("palette-1c-1b.tiff"), ColorMode::RGB}, {editors("hopper_gray_4bpp.tif"), ColorMode::Gray},
                 {editors("ycbcr-cat.tif"), ColorMode::RGB},      {dir / "grey2.tif", ColorMode::Gray},
                 {dir / "pal2.tif", ColorMode::RGB},              {dir / "pal4.tif", ColorMode::RGB},
                 {dir / "pal4-map8.tif", ColorMode::RGB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Rgba want = libtiffRgba(c.file);
        ASSERT_FALSE(want.pixels.empty());
        // The PNG read back by the host, the TIFF by libtiff again.
        for (const char* ext : {".png", ".tif"}) {
            const std::string out = dir / (std::string("out") + ext);
            const auto r = runHost(dir, "convert " + quote(c.file) + " " + quote(out));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const Document d = loadDocument(out);
            EXPECT_EQ(d.mode, c.mode);
            EXPECT_EQ(d.depth, 8);
            const Rgba got = formatForPath(out) == FileFormat::TIFF ? libtiffRgba(out) : Rgba{};
            ASSERT_EQ(d.width, int32_t(want.width));
            ASSERT_EQ(d.height, int32_t(want.height));
            int wrong = 0;
            for (uint32_t y = 0; y < want.height; ++y)
                for (uint32_t x = 0; x < want.width; ++x) {
                    const size_t i = size_t(y) * want.width + x;
                    for (size_t k = 0; k < d.layers[0].color.size(); ++k) {
                        const int expected = int(want.pixels[i] >> (8 * k) & 0xff);
                        const int seen = got.pixels.empty() ? int(d.layers[0].color[k].row(int32_t(y))[x])
                                                            : int(got.pixels[i] >> (8 * k) & 0xff);
                        if (seen != expected && ++wrong < 5)
                            ADD_FAILURE() << ext << " pixel " << x << "," << y << " channel " << k << ": " << seen
                                          << ", libtiff " << expected;
                    }
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The 3,144-byte sRGB profile that libpng calls "known incorrect" is written back as the file
// held it in every save: convert to PNG, OpenRaster and TIFF, PNG to PNG, and a filter's run
// saved as PNG and OpenRaster. Each reads back with the same profile bytes and pixels, by the
// host and by another reader (PNG: its iCCP chunk; TIFF: ImageMagick).
TEST(TiffEditors, ProfileKeptInEverySave) {
    TempDir dir;
    const std::string src = editors("hopper.iccprofile.tif");
    const std::vector<uint8_t> icc = tiffProfile(src);
    ASSERT_EQ(icc.size(), 3144u);
    const Document original = loadDocument(src);
    const std::string saves[] = {"convert " + quote(src) + " " + quote(dir / "out.png"),
                                 "convert " + quote(src) + " " + quote(dir / "out.ora"),
                                 "convert " + quote(src) + " " + quote(dir / "out.tif"),
                                 "convert " + quote(dir / "out.png") + " " + quote(dir / "again.png"),
                                 "filter InvertTest " + quote(src) + " --save " + quote(dir / "inverted.png"),
                                 "filter InvertTest " + quote(src) + " --save " + quote(dir / "inverted.ora")};
    const char* outputs[] = {"out.png", "out.ora", "out.tif", "again.png", "inverted.png", "inverted.ora"};
    for (size_t i = 0; i < std::size(saves); ++i) {
        SCOPED_TRACE(saves[i]);
        const auto r = runHost(dir, saves[i]);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("profile"), std::string::npos) << r.output;
        const std::string out = dir / outputs[i];
        const Document back = loadDocument(out);
        EXPECT_EQ(back.icc, icc);
        ASSERT_EQ(back.layers[0].color.size(), 3u);
        if (std::string(outputs[i]).find("inverted") == std::string::npos)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(back.layers[0].color[c].data, original.layers[0].color[c].data);
        if (formatForPath(out) == FileFormat::PNG) EXPECT_EQ(pngProfile(out), icc);
        if (formatForPath(out) == FileFormat::TIFF) {
            ASSERT_EQ(testutil::run("convert " + quote(out) + " " + quote(out + ".icc")).exitCode, 0);
            EXPECT_EQ(readFileBytes(out + ".icc"), icc) << "ImageMagick's profile of " << out;
        }
    }
}

// A profile PNG cannot hold at all (an RGB profile on a grey image, bytes that are no
// profile) is left out of a .png and an .ora with a note on stderr; the file is saved whole.
TEST(TiffEditors, AProfilePngCannotHoldIsLeftOutWithANote) {
    TempDir dir;
    const std::vector<uint8_t> rgbProfile = tiffProfile(editors("hopper.iccprofile.tif"));
    Document grey = loadDocument(editors("hopper_gray_4bpp.tif"));
    grey.icc = rgbProfile;
    saveDocument(grey, dir / "grey.tif");
    Document rgb = loadDocument(editors("hopper.iccprofile.tif"));
    rgb.icc.assign(200, 7);
    saveDocument(rgb, dir / "junk.tif");
    for (const char* name : {"grey", "junk"}) {
        const Document in = loadDocument(dir / (std::string(name) + ".tif"));
        ASSERT_FALSE(in.icc.empty()) << "TIFF keeps any profile";
        for (const char* ext : {".png", ".ora"}) {
            const std::string out = dir / (std::string(name) + ext);
            SCOPED_TRACE(out);
            const auto r = runHost(dir, "convert " + quote(dir / (std::string(name) + ".tif")) + " " + quote(out));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_NE(r.output.find(out + ": the colour profile is left out"), std::string::npos) << r.output;
            const Document back = loadDocument(out);
            EXPECT_TRUE(back.icc.empty());
            EXPECT_EQ(back.layers[0].color[0].data, in.layers[0].color[0].data);
        }
    }
}

// A header that claims a picture of gigabytes while the file holds a few bytes of it (TIFF
// strips, PNG image data, plain or interlaced): refused as damaged before anything is
// allocated, in the memory of a small file.
TEST(TiffEditors, SizeClaimsBeyondTheFileAreRefusedInBoundedMemory) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;  // path, the message's start
    for (const char* name : {"claims-float.tif", "claims-16bit.tif", "claims-deflate.tif"})
        files.emplace_back(testutil::sourceDir() + "/tests/data/tiff/" + name, "damaged image data");
    for (const uint8_t interlace : {0, 1}) {
        const std::string path = dir / ("claims" + std::to_string(interlace) + ".png");
        writeBytes(path, claimingPng(16384, 16384, interlace));
        files.emplace_back(path, "damaged PNG file");
    }
    for (const auto& [path, message] : files) {
        SCOPED_TRACE(path);
        const auto r = testsupport::runMeasured(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " info " +
                                                quote(path));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(path + ": " + message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("scanline"), std::string::npos) << r.output;
        EXPECT_LT(r.peakKiB, 512 * 1024) << "peak memory of plughost in KiB";
    }
}

// Lab TIFFs are saved in the Lab encoding the file held: CIELab's signed a and b (which other
// readers show in the right colours) or ICCLab's offset ones, each sample as it was.
TEST(TiffEditors, LabSavedInTheEncodingTheFileHeld) {
    TempDir dir;
    // White, grey, a green-yellow and a purple; a and b of CIELab as two's complement.
    const std::vector<uint8_t> cie8 = {255, 0, 0, 128, 0, 0, 136, 0xd8, 0x40, 136, 40, 0xe0};
    std::vector<uint8_t> icc8 = cie8;
    for (size_t i = 0; i < icc8.size(); ++i)
        if (i % 3) icc8[i] ^= 0x80;
    std::vector<uint8_t> cie16;
    for (uint8_t v : cie8) {
        cie16.push_back(0x40);  // the host's 16 bits may change a low byte by one, never the high one
        cie16.push_back(v);
    }
    const struct {
        const char* name;
        uint16_t photometric, bits;
        std::vector<uint8_t> samples;
    } cases[] = {{"cielab8", PHOTOMETRIC_CIELAB, 8, cie8}, {"icclab8", PHOTOMETRIC_ICCLAB, 8, icc8},
                 {"cielab16", PHOTOMETRIC_CIELAB, 16, cie16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / (std::string(c.name) + ".tif"), out = dir / (std::string(c.name) + "-saved.tif");
        writeBytes(in, makeTiff(4, 1, {{258, {3, {c.bits, c.bits, c.bits}}}, {262, {3, {c.photometric}}}, {277, {3, {3}}}},
                                c.samples));
        const auto r = runHost(dir, "convert " + quote(in) + " " + quote(out));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(tiffShort(out, TIFFTAG_PHOTOMETRIC), c.photometric);
        const std::vector<uint8_t> saved = tiffRow(out);
        ASSERT_EQ(saved.size(), c.samples.size());
        for (size_t i = 0; i < saved.size(); ++i) {
            if (c.bits == 16 && i % 2 == 0) continue;  // the lowest bits are the host's 16 bits' own
            EXPECT_EQ(saved[i], c.samples[i]) << "byte " << i;
        }
        if (c.photometric != PHOTOMETRIC_CIELAB) continue;
        const Rgba a = libtiffRgba(in), b = libtiffRgba(out);
        ASSERT_EQ(a.pixels.size(), 4u);
        ASSERT_EQ(b.pixels.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(int(a.pixels[i] >> (8 * k) & 0xff), int(b.pixels[i] >> (8 * k) & 0xff), c.bits == 16 ? 1 : 0)
                    << "pixel " << i << " as libtiff shows it";
    }
}

// What the host still does not read is refused with the message it always had.
TEST(TiffEditors, UnsupportedSamplesKeepTheirMessages) {
    TempDir dir;
    const struct {
        const char* name;
        std::map<uint16_t, Tag> tags;
        std::vector<uint8_t> data;
        const char* message;
    } cases[] = {
        {"64bit.tif", {{258, {3, {64}}}, {262, {3, {1}}}, {277, {3, {1}}}}, std::vector<uint8_t>(16),
         "64-bit samples are not supported (8, 16 and 32-bit are)"},
        {"half.tif", {{258, {3, {16}}}, {262, {3, {1}}}, {277, {3, {1}}}, {339, {3, {3}}}}, std::vector<uint8_t>(4),
         "floating-point samples must be 32-bit"},
        {"logluv.tif", {{258, {3, {16, 16, 16}}}, {262, {3, {32845}}}, {277, {3, {3}}}}, std::vector<uint8_t>(12),
         "photometric interpretation 32845 is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / c.name, makeTiff(2, 1, c.tags, c.data));
        const auto r = runHost(dir, "info " + quote(dir / c.name));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(dir / c.name + ": " + c.message), std::string::npos) << r.output;
    }
}

namespace {

// Where the picture's stored sample (sx, sy) shows, as the Orientation tag describes it: where
// the stored row 0 and column 0 lie (1 top/left, 2 top/right, 3 bottom/right, 4 bottom/left,
// 5 left/top, 6 right/top, 7 right/bottom, 8 left/bottom). `w` x `h` is the upright picture.
void shownAt(int o, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t& x, int32_t& y) {
    if (o <= 4) {
        y = o <= 2 ? sy : h - 1 - sy;
        x = o == 1 || o == 4 ? sx : w - 1 - sx;
    } else {
        x = o == 5 || o == 8 ? sy : w - 1 - sy;
        y = o == 5 || o == 6 ? sx : h - 1 - sx;
    }
}

// The layouts the reader takes, each written by libtiff.
struct Layout {
    const char* name;
    uint16_t photometric, bits, samples, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                                           compression = COMPRESSION_NONE;
    uint32_t tile = 0;       // 0: strips of two rows
    uint16_t alphas = 0;     // extra samples after the colours: an unassociated alpha, then unspecified ones
};

// Sample s of the upright picture at (x, y), as stored in the layout: no two neighbours, rows
// or columns alike, so any turn or mirror shows.
void putSample(const Layout& l, uint8_t* row, size_t index, int32_t x, int32_t y, int s) {
    const uint32_t v = static_cast<uint32_t>(x * 5 + y * 11 + s * 70 + x * y);
    switch (l.bits) {
    case 1:
    case 4: {
        const unsigned bits = l.bits, value = l.bits == 1 ? (v % 7 < 3) : v % 16;
        const size_t bit = index * bits;
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | value << (8 - bits - bit % 8));
        break;
    }
    case 8: row[index] = static_cast<uint8_t>(v); break;
    case 16: {
        const uint16_t w = static_cast<uint16_t>(v * 397);
        std::memcpy(row + index * 2, &w, 2);
        break;
    }
    case 32: {
        const float f = static_cast<float>(x) * 3.25f - static_cast<float>(y) * 100.5f + static_cast<float>(s);
        std::memcpy(row + index * 4, &f, 4);
        break;
    }
    }
}

// The upright picture of `w` x `h` stored as orientation `o` asks, in the layout.
void writeOriented(const std::string& path, const Layout& l, int o, int32_t w, int32_t h) {
    const bool across = o >= 5;
    const uint32_t sw = static_cast<uint32_t>(across ? h : w), sh = static_cast<uint32_t>(across ? w : h);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, sw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, sh);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(o));
    // The upright picture is 300 ppi across and 150 down when turned: the stored rows run down.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, across ? 150.0f : 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1));
    std::vector<uint16_t> map(3 * 16);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 7919 % 65536);
    if (l.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 16, map.data() + 32);
    if (l.alphas) {
        std::vector<uint16_t> types(l.alphas, EXTRASAMPLE_UNSPECIFIED);
        types[0] = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, l.alphas, types.data());
    }
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const int perPixel = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    // The stored image, plane by plane, rows packed.
    const uint32_t cols = l.tile ? (sw + l.tile - 1) / l.tile * l.tile : sw;
    const size_t rowBytes = (size_t(cols) * perPixel * l.bits + 7) / 8;
    std::vector<std::vector<uint8_t>> stored(planes, std::vector<uint8_t>(rowBytes * sh));
    for (uint32_t sy = 0; sy < sh; ++sy)
        for (uint32_t sx = 0; sx < sw; ++sx) {
            int32_t x, y;
            shownAt(o, w, h, int32_t(sx), int32_t(sy), x, y);
            for (int s = 0; s < l.samples; ++s) {
                const int p = planes > 1 ? s : 0;
                putSample(l, stored[p].data() + sy * rowBytes, size_t(sx) * perPixel + (planes > 1 ? 0 : s), x, y, s);
            }
        }
    if (l.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
        const size_t tileRow = (size_t(l.tile) * perPixel * l.bits + 7) / 8;
        std::vector<uint8_t> tile(tileRow * l.tile);
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < sh; ty += l.tile)
                for (uint32_t tx = 0; tx < sw; tx += l.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = 0; y < l.tile && ty + y < sh; ++y)
                        std::memcpy(tile.data() + y * tileRow, stored[p].data() + (ty + y) * rowBytes + tx * tileRow / l.tile, tileRow);
                    ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, uint16_t(p)), 0);
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < sh; ++y) ASSERT_GE(TIFFWriteScanline(t, stored[p].data() + y * rowBytes, y, uint16_t(p)), 0);
    }
    TIFFClose(t);
}

// Every plane of two documents alike, sample for sample.
void expectSamePicture(const Document& a, const Document& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.depth, b.depth);
    ASSERT_EQ(a.layers[0].color.size(), b.layers[0].color.size());
    for (size_t c = 0; c < a.layers[0].color.size(); ++c) EXPECT_TRUE(a.layers[0].color[c].data == b.layers[0].color[c].data) << "channel " << c;
    ASSERT_EQ(a.layers[0].transparency.has_value(), b.layers[0].transparency.has_value());
    if (a.layers[0].transparency) EXPECT_TRUE(a.layers[0].transparency->data == b.layers[0].transparency->data) << "transparency";
    ASSERT_EQ(a.alphas.size(), b.alphas.size());
    for (size_t i = 0; i < a.alphas.size(); ++i) EXPECT_TRUE(a.alphas[i].data.data == b.alphas[i].data.data) << "alpha " << i;
}

}  // namespace

// A file stored turned or mirrored opens the way its Orientation tag shows it, in every layout
// the reader takes, and is saved upright with Orientation 1: the same picture as the file
// stored upright, its resolution on the sides it belongs to, and `info` says it was turned.
TEST(TiffOrientation, EveryLayoutOpensUprightAndSavesUpright) {
    TempDir dir;
    const Layout layouts[] = {
        {"rgb8-strips-lzw", PHOTOMETRIC_RGB, 8, 3, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_LZW},
        {"grey16-tiles", PHOTOMETRIC_MINISBLACK, 16, 1, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, 16},
        {"bilevel", PHOTOMETRIC_MINISWHITE, 1, 1, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS},
        {"palette4", PHOTOMETRIC_PALETTE, 4, 1},
        {"ycbcr", PHOTOMETRIC_YCBCR, 8, 3},
        {"rgb-alpha-extra-planar", PHOTOMETRIC_RGB, 8, 5, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 0, 2},
        {"float-tiles", PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 16},
    };
    const int32_t w = 37, h = 21;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string upright = dir / (std::string(l.name) + "-1.tif");
        writeOriented(upright, l, 1, w, h);
        const Document want = loadDocument(upright);
        ASSERT_EQ(want.width, w);
        if (l.bits == 8 && l.photometric == PHOTOMETRIC_RGB)  // the stored picture as written, to begin with
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) ASSERT_EQ(want.layers[0].color[1].row(y)[x], uint8_t(x * 5 + y * 11 + 70 + x * y));
        for (int o = 2; o <= 8; ++o) {
            SCOPED_TRACE("orientation " + std::to_string(o));
            const std::string in = dir / (std::string(l.name) + "-" + std::to_string(o) + ".tif"), out = dir / "out.tif";
            writeOriented(in, l, o, w, h);
            const auto r = runHost(dir, "convert " + quote(in) + " " + quote(out));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(tiffShort(out, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
            const Document got = loadDocument(out);
            expectSamePicture(got, want);
            EXPECT_EQ(got.hRes, 300);
            EXPECT_EQ(got.vRes, o >= 5 ? 150 : 300) << "a stored row's resolution belongs to the upright columns";
        }
    }
    const auto r = runHost(dir, "info " + quote(dir / "rgb-alpha-extra-planar-6.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("size: 37 x 21\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("orientation: turned 90\u00b0 clockwise, as the file asks (orientation 6)\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("alpha channels: 1\n"), std::string::npos) << r.output;
    EXPECT_EQ(runHost(dir, "info " + quote(dir / "rgb-alpha-extra-planar-1.tif")).output.find("orientation"), std::string::npos);
}

namespace {

// A TIFF of directories made here in either byte order, as cameras, GIS tools and editors
// write them: directory 0 holds a picture of one uncompressed strip, a field may point to
// another directory (Exif, Interoperability).
struct Field {
    uint16_t type = 0;
    std::vector<double> values = {};  // numbers; a rational as numerator and denominator
    std::string bytes = {};           // ASCII (with its NUL), BYTE and UNDEFINED
    int directory = -1;          // a LONG pointing to this directory
};
using Directory = std::map<uint16_t, Field>;

size_t unitOf(uint16_t type) {
    switch (type) {
    case 3: return 2;
    case 4: case 13: return 4;
    case 5: case 10: return 4;  // each half
    case 12: return 8;
    default: return 1;
    }
}

std::vector<uint8_t> buildTiff(bool big, std::vector<Directory> dirs, uint32_t w, uint32_t h, const std::vector<uint8_t>& strip) {
    dirs[0][256] = {4, {double(w)}};
    dirs[0][257] = {4, {double(h)}};
    dirs[0][259] = {3, {1}};
    dirs[0][273] = {4, {0}};  // the strip's place, below
    dirs[0][278] = {4, {double(h)}};
    dirs[0][279] = {4, {double(strip.size())}};
    auto encode = [&](const Field& f, const std::vector<uint32_t>& at) {
        std::vector<uint8_t> out(f.bytes.begin(), f.bytes.end());
        std::vector<double> values = f.directory >= 0 ? std::vector<double>{double(at[size_t(f.directory)])} : f.values;
        for (double v : values) {
            const size_t n = unitOf(f.type);
            uint64_t bits = 0;
            if (f.type == 12) std::memcpy(&bits, &v, 8);
            else bits = static_cast<uint64_t>(v);
            for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * (big ? n - 1 - i : i))));
        }
        return out;
    };
    auto count = [](const Field& f) {
        return f.directory >= 0 ? 1
               : !f.bytes.empty() ? f.bytes.size() / unitOf(f.type)
               : f.type == 5 || f.type == 10 ? f.values.size() / 2 : f.values.size();
    };
    // Two passes: the sizes give every directory's place, then the bytes.
    std::vector<uint32_t> at(dirs.size());
    uint32_t stripAt = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> out = big ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8} : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
        auto put = [&](std::vector<uint8_t>& v, size_t pos, uint64_t x, size_t n) {
            for (size_t i = 0; i < n; ++i) v[pos + i] = static_cast<uint8_t>(x >> (8 * (big ? n - 1 - i : i)));
        };
        dirs[0][273].values = {double(stripAt)};
        for (size_t d = 0; d < dirs.size(); ++d) {
            if (out.size() & 1) out.push_back(0);
            at[d] = static_cast<uint32_t>(out.size());
            const size_t start = out.size(), end = start + 2 + 12 * dirs[d].size() + 4;
            out.resize(end, 0);
            put(out, start, dirs[d].size(), 2);
            size_t e = start + 2;
            for (const auto& [tag, f] : dirs[d]) {
                const std::vector<uint8_t> bytes = encode(f, at);
                put(out, e, tag, 2);
                put(out, e + 2, f.directory >= 0 ? 4 : f.type, 2);
                put(out, e + 4, count(f), 4);
                if (bytes.size() <= 4) {
                    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(e + 8));
                } else {
                    if (out.size() & 1) out.push_back(0);
                    put(out, e + 8, out.size(), 4);
                    out.insert(out.end(), bytes.begin(), bytes.end());
                }
                e += 12;
            }
        }
        stripAt = static_cast<uint32_t>(out.size());
        out.insert(out.end(), strip.begin(), strip.end());
        if (pass == 1) return out;
    }
    return {};
}

Field ascii(const std::string& s) { return {2, {}, s + std::string(1, '\0')}; }

// A custom tag's values as libtiff reads them.
template <class T>
std::vector<T> tiffValues(TIFF* t, uint32_t tag) {
    uint32_t n = 0;
    T* p = nullptr;
    if (!TIFFGetField(t, tag, &n, &p) || !p) return {};
    return std::vector<T>(p, p + n);
}

}  // namespace

// What a TIFF carries for other programs comes back in a saved TIFF, from either byte order:
// XMP and IPTC byte for byte, GeoTIFF's model tags and keys, the Exif directory with its
// Interoperability directory and the picture's size in it; the image-resource block and the
// tags no writer keeps are named on stderr. A picture turned upright drops its GeoTIFF keys
// with a word, since they place the picture as stored.
TEST(TiffCarried, XmpIptcExifAndGeoTiffComeBackInATiff) {
    TempDir dir;
    TIFFSetWarningHandler(nullptr);  // GeoTIFF's tags are unknown to libtiff itself
    const std::string xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>";
    const std::string iptc = std::string("\x1c\x02\x00\x00\x02\x00\x04\x1c\x02\x05\x00\x05Title", 17);
    const std::string iptcLongs = iptc + std::string(3, '\0');  // padded to whole LONGs, as image editors store it
    const std::string resources = std::string("8BIM\x04\x04\0\0\0\0\0\0", 12);
    const std::string keyBytes = "geo";
    const std::vector<double> keys = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 3072, 34737, 7, 0};
    const std::string makerNote = std::string("Maker\0\x01\x02\x03\x04", 10);
    for (const bool big : {false, true})
        for (const int orientation : {1, 6}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + " orientation " + std::to_string(orientation));
            Directory ifd0 = {{258, {3, {8, 8, 8}}}, {262, {3, {2}}}, {274, {3, {double(orientation)}}}, {277, {3, {3}}},
                              {305, ascii("Scanner 2")}, {315, ascii("Ann Weaver")}, {700, {1, {}, xmp}},
                              {33723, {4, {}, iptcLongs}},
                              {34377, {7, {}, resources}}, {34665, {4, {}, {}, 1}},
                              {33550, {12, {0.5, 0.25, 0}}}, {33922, {12, {0, 0, 0, 440720, 3751320, 0}}},
                              {34735, {3, keys}}, {34737, ascii("UTM zone 11N|")}};
            const Directory exif = {{33434, {5, {1, 250}}}, {34855, {3, {200}}}, {36867, ascii("2024:05:01 10:00:00")},
                                    {37500, {7, {}, makerNote}}, {40962, {4, {4}}}, {40963, {3, {3}}}, {40965, {4, {}, {}, 2}}};
            const Directory interop = {{1, ascii("R98")}};
            const std::vector<uint8_t> pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120,
                                                 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13,
                                                 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33};
            const std::string in = dir / "carried.tif", out = dir / "out.tif";
            writeBytes(in, buildTiff(big, {ifd0, exif, interop}, 4, 3, pixels));
            const auto r = runHost(dir, "convert " + quote(in) + " " + quote(out));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_NE(r.output.find(out + ": the image-resource block (tag 34377) is left out"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(out + ": the TIFF tags Software, Artist of the file it came from are left out"), std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find(out + ": the GeoTIFF keys are left out") == std::string::npos, orientation == 1) << r.output;
            TIFF* t = TIFFOpen(out.c_str(), "r");
            ASSERT_NE(t, nullptr);
            const std::vector<uint8_t> gotXmp = tiffValues<uint8_t>(t, TIFFTAG_XMLPACKET);
            EXPECT_EQ(std::string(gotXmp.begin(), gotXmp.end()), xmp);
            const std::vector<uint8_t> records = tiffValues<uint8_t>(t, TIFFTAG_RICHTIFFIPTC);  // libtiff's UNDEFINED
            EXPECT_EQ(std::string(records.begin(), records.end()), iptcLongs) << "the records as stored";
            uint32_t n = 0;
            void* p = nullptr;
            EXPECT_FALSE(TIFFGetField(t, TIFFTAG_PHOTOSHOP, &n, &p));
            if (orientation == 1) {
                EXPECT_EQ(tiffValues<double>(t, 33550), (std::vector<double>{0.5, 0.25, 0}));
                EXPECT_EQ(tiffValues<double>(t, 33922), (std::vector<double>{0, 0, 0, 440720, 3751320, 0}));
                const std::vector<uint16_t> gotKeys = tiffValues<uint16_t>(t, 34735);
                EXPECT_EQ(std::vector<double>(gotKeys.begin(), gotKeys.end()), keys);
                const std::vector<char> params = tiffValues<char>(t, 34737);
                EXPECT_EQ(std::string(params.begin(), params.end()), std::string("UTM zone 11N|") + '\0');
            } else {
                EXPECT_TRUE(tiffValues<double>(t, 33550).empty());
                EXPECT_TRUE(tiffValues<uint16_t>(t, 34735).empty());
            }
            uint64_t exifAt = 0;
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
            ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
            char* when = nullptr;
            ASSERT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &when));
            EXPECT_STREQ(when, "2024:05:01 10:00:00");
            uint32_t width = 0, height = 0;
            EXPECT_TRUE(TIFFGetField(t, EXIFTAG_PIXELXDIMENSION, &width));
            EXPECT_TRUE(TIFFGetField(t, EXIFTAG_PIXELYDIMENSION, &height));
            EXPECT_EQ(width, orientation == 6 ? 3u : 4u) << "the size of the picture as saved";
            EXPECT_EQ(height, orientation == 6 ? 4u : 3u);
            uint16_t nMaker = 0;
            const uint8_t* maker = nullptr;
            ASSERT_TRUE(TIFFGetField(t, EXIFTAG_MAKERNOTE, &nMaker, &maker));
            EXPECT_EQ(std::string(maker, maker + nMaker), makerNote);
            TIFFClose(t);
            // The rational and the Interoperability directory, by the bytes libtiff would round.
            const std::vector<uint8_t> f = readFileBytes(out);
            auto u16 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
            auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
            ASSERT_EQ(f[0], 'I');
            std::map<uint32_t, uint32_t> exifValues;  // tag -> value field
            for (uint32_t i = 0, c = u16(exifAt); i < c; ++i) exifValues[u16(exifAt + 2 + 12 * i)] = u32(exifAt + 2 + 12 * i + 8);
            ASSERT_TRUE(exifValues.count(33434) && exifValues.count(40965));
            EXPECT_EQ(u32(exifValues[33434]), 1u);
            EXPECT_EQ(u32(exifValues[33434] + 4), 250u);
            const uint32_t io = exifValues[40965];
            ASSERT_LT(io + 14, f.size());
            EXPECT_EQ(u16(io), 1u);
            EXPECT_EQ(u16(io + 2), 1u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[io + 10]), 3), "R98");
            // Saved again, the host's record of it is the same.
            ASSERT_EQ(runHost(dir, "convert " + quote(out) + " " + quote(dir / "again.tif")).exitCode, 0);
            EXPECT_EQ(loadDocument(dir / "again.tif").metadata.exif, loadDocument(out).metadata.exif);
        }
}

// What a TIFF cannot hold of a document is named in the save's notes, one line each, and the
// file is saved whole: a PNG's chunks, an Exif block that is no TIFF structure. A file whose
// Exif pointer leads outside it opens with a note and without it.
TEST(TiffCarried, WhatATiffCannotHoldIsNamed) {
    TempDir dir;
    Document d = Document::make(3, 2, ColorMode::RGB, 8);
    d.metadata.gamma = 45455;
    d.metadata.chromaticities = std::vector<uint32_t>(8, 30000);
    d.metadata.background = {1, 1, 1};
    d.metadata.texts = {{FileMetadata::Text::Kind::plain, "Author", "Ann", "", ""},
                        {FileMetadata::Text::Kind::plain, "Copy\x1bright", "x", "", ""}};
    d.metadata.exif = {'I', 'I', 42, 0, 0xff, 0xff, 0, 0};
    const std::string out = dir / "notes.tif";
    std::vector<std::string> notes;
    saveDocument(d, out, &notes);
    const std::vector<std::string> want = {
        out + ": the Exif data is left out, it is damaged (the directory at byte 65535 lies outside the 8 bytes)",
        out + ": the PNG's gamma (gAMA) is left out, TIFF has no place for it",
        out + ": the PNG's chromaticities (cHRM) are left out, TIFF has no place for them",
        out + ": the PNG's background colour (bKGD) is left out, TIFF has no place for it",
        out + ": the PNG's texts \"Author\", \"Copy\\x1Bright\" are left out, TIFF has no place for them"};
    EXPECT_EQ(notes, want);
    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t exifAt = 0;
    EXPECT_FALSE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
    TIFFClose(t);
    EXPECT_EQ(loadDocument(out).layers[0].color[0].data, d.layers[0].color[0].data);

    // An Exif block as a PNG's eXIf holds it from a camera: its Exif directory is kept, the
    // first directory around it named.
    const std::vector<uint8_t> block =
        buildTiff(false, {{{271, ascii("Camera")}, {34665, {4, {}, {}, 1}}}, {{36867, ascii("2024:05:01 10:00:00")}}}, 1, 1, {0});
    Document camera = Document::make(2, 2, ColorMode::Gray, 8);
    camera.metadata.exif = block;
    notes.clear();
    saveDocument(camera, dir / "camera.tif", &notes);
    EXPECT_EQ(notes, std::vector<std::string>{dir / "camera.tif" + ": the Exif block's first directory (the camera's make and model, "
                                              "GPS) is left out; its Exif directory is kept"});
    t = TIFFOpen((dir / "camera.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
    ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
    char* when = nullptr;
    ASSERT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &when));
    EXPECT_STREQ(when, "2024:05:01 10:00:00");
    TIFFClose(t);

    const std::string lost = dir / "lost-exif.tif";
    writeBytes(lost, buildTiff(false, {{{258, {3, {8}}}, {262, {3, {1}}}, {277, {3, {1}}}, {34665, {4, {1u << 20}}}}}, 2, 1, {5, 6}));
    const auto r = runHost(dir, "convert " + quote(lost) + " " + quote(dir / "lost-out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(lost + ": its Exif data is damaged (the directory at byte 1048576 lies outside the"), std::string::npos)
        << r.output;
    EXPECT_TRUE(loadDocument(dir / "lost-out.tif").metadata.exif.empty());
}
