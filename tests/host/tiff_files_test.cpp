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

uint16_t tiffPhotometric(const std::string& path) {
    uint16_t photo = 0;
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
        TIFFClose(t);
    }
    return photo;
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
        EXPECT_EQ(tiffPhotometric(out), c.photometric);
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
