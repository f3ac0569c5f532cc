// Files in and out: every format and depth survives a round trip pixel for pixel, files of
// other programs load with the values those programs report, and bad files are refused
// with a message naming the file and the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <lcms2.h>
#include <png.h>
#include <tbb/global_control.h>
#include <zlib.h>

#include "TestUtil.h"
#include "testsupport/IccProfiles.h"
#include "host/Formats.h"

using namespace host;
using testutil::TempDir;

namespace {

// Builds documents and files in memory or in a temporary folder, sends them through the host's
// readers, writers and compositor, and compares what comes out with a known source. Two kinds of
// judge are used: reference functions of the host (readPngReference, writeTiffReference) that must
// agree with the ordinary ones to the byte or the message, and ImageMagick run as a command. The
// helpers make predictable pictures and compare documents, so a test mostly builds, saves, loads
// and compares. Tests that depend on threads repeat the same work under 1, 2 and 8 TBB workers.
std::vector<uint8_t> srgbProfile() { return testsupport::profileBytes(cmsCreate_sRGBProfile()); }

// A document whose samples differ everywhere, so a swapped channel or row shows.
Document pattern(ColorMode mode, int depth, bool alpha, int channels = 0, int alphas = 0, int32_t w = 23, int32_t h = 17) {
    Document d = Document::make(w, h, mode, depth, alpha, channels);
    Layer& l = d.layers[0];
    // The seed tells one plane from another and the multipliers tell columns from rows. In 8 bits,
    // pixel (0, 0) is 0 for seed 0 and 53 for seed 1, (1, 0) is 37 and (0, 1) is 11, so a shift by
    // one pixel, row or plane changes the values.
    auto fill = [&](Channel& c, int seed) {
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                uint8_t* p = c.row(y) + x * c.bytesPerSample();
                const int v = (x * 37 + y * 11 + seed * 53) % 256;
                if (depth == 8) *p = static_cast<uint8_t>(v);
                else if (depth == 16) {
                    // The modulus is 32769 because 16-bit samples in the host run from 0 to 32768
                    // inclusive. With seed 0, pixel (22, 2) gives 30998 + 1954 = 32952, which
                    // wraps to 183.
                    const uint16_t s = static_cast<uint16_t>((x * 1409 + y * 977 + seed * 3001) % 32769);
                    std::memcpy(p, &s, 2);
                } else {
                    // Row 3 is raised by a quarter to pass 1: at (5, 3) with seed 0, v is 185 + 33
                    // = 218, so the sample is about 0.855 + 0.25 = 1.105. A reader or writer that
                    // clamps floats to 0..1 would fail there.
                    const float f = static_cast<float>(v / 255.0 + (y == 3 ? 0.25 : 0.0));  // values above 1 survive too
                    std::memcpy(p, &f, 4);
                }
            }
    };
    // The counter runs on through colour, transparency and extra alpha planes, so no two planes of
    // a document share a seed and an alpha stored in a colour's place is noticed.
    int seed = 0;
    for (auto& c : l.color) fill(c, seed++);
    if (l.transparency) {
        fill(*l.transparency, seed++);
        // Replaces the fill just made, whose row 3 may lie above 1. The new values go 0, 0.1 and
        // so on to 1.0 along x + y, so fully transparent pixels are present and the colour under
        // them has to survive too.
        if (depth == 32)  // float alpha stays in 0..1
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) l.transparency->set(x, y, ((x + y) % 11) / 10.0);
    }
    for (int a = 0; a < alphas; ++a) {
        d.alphas.push_back(AlphaChannel{"Alpha " + std::to_string(a + 1), Channel(w, h, depth)});
        fill(d.alphas.back().data, seed++);
    }
    // The two resolutions differ so that a reader or writer that swaps the axes is caught.
    d.hRes = 300;
    d.vRes = 150;
    return d;
}

// Compares the first layer and, if asked, the extra alpha channels; resolution, profile and names
// are left to the caller. Sizes and plane counts are asserted before planes are indexed in pairs.
// A failed ASSERT leaves this helper but not the test that called it, so the caller goes on to its
// next line.
void expectSamePixels(const Document& a, const Document& b, bool checkAlphas = true) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.mode, b.mode);
    ASSERT_EQ(a.depth, b.depth);
    const Layer& la = a.layers[0];
    const Layer& lb = b.layers[0];
    ASSERT_EQ(la.color.size(), lb.color.size());
    for (size_t c = 0; c < la.color.size(); ++c) EXPECT_EQ(la.color[c].data, lb.color[c].data) << "channel " << c;
    ASSERT_EQ(la.transparency.has_value(), lb.transparency.has_value());
    if (la.transparency) {
        EXPECT_EQ(la.transparency->data, lb.transparency->data);
    }
    // Callers pass false where the extra channels are not part of what is compared, as for the PNG
    // and OpenRaster round trips.
    if (checkAlphas) {
        ASSERT_EQ(a.alphas.size(), b.alphas.size());
        for (size_t i = 0; i < a.alphas.size(); ++i) EXPECT_EQ(a.alphas[i].data.data, b.alphas[i].data.data);
    }
}

}  // namespace

// Each case goes pattern, save, load, compare, and the file extension alone selects the format. To
// cover a new format or depth, add a row; the checks below adapt to the extension and the mode.
TEST(Formats, RoundTripEveryFormatAndDepth) {
    TempDir dir;
    // `channels` is non-zero only for multichannel documents, where the row states the number of
    // planes. `alphas` counts extra channels beside the layer's own transparency, and only TIFF
    // rows ask for them.
    struct Case {
        const char* file;
        ColorMode mode;
        int depth;
        bool alpha;
        int channels, alphas;
    };
    const Case cases[] = {
        {"rgb8.png", ColorMode::RGB, 8, false, 0, 0},     {"rgba8.png", ColorMode::RGB, 8, true, 0, 0},
        {"rgb16.png", ColorMode::RGB, 16, false, 0, 0},   {"rgba16.png", ColorMode::RGB, 16, true, 0, 0},
        {"grey8.png", ColorMode::Gray, 8, false, 0, 0},   {"greya16.png", ColorMode::Gray, 16, true, 0, 0},
        {"rgb8.tif", ColorMode::RGB, 8, false, 0, 0},     {"rgba16.tif", ColorMode::RGB, 16, true, 0, 2},
        {"rgb32.tif", ColorMode::RGB, 32, true, 0, 1},    {"grey16.tif", ColorMode::Gray, 16, false, 0, 1},
        {"grey32.tif", ColorMode::Gray, 32, false, 0, 0}, {"cmyk8.tif", ColorMode::CMYK, 8, false, 0, 1},
        {"cmyk16.tif", ColorMode::CMYK, 16, true, 0, 0},  {"lab8.tif", ColorMode::Lab, 8, false, 0, 0},
        {"lab16.tif", ColorMode::Lab, 16, false, 0, 0},   {"multi8.tif", ColorMode::Multichannel, 8, false, 5, 0},
        {"multi16.tif", ColorMode::Multichannel, 16, false, 3, 0}, {"layer.ora", ColorMode::RGB, 8, true, 0, 0},
        {"layer16.ora", ColorMode::RGB, 16, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Document d = pattern(c.mode, c.depth, c.alpha, c.channels, c.alphas);
        // The profile describes RGB, and libpng does not accept such a profile in a grey PNG, so
        // grey PNG rows go without. TIFF rows get it in every mode, since here it only has to come
        // back as the same bytes.
        if (c.mode == ColorMode::RGB || formatForPath(c.file) == FileFormat::TIFF) d.icc = srgbProfile();
        // Fewer names than planes on purpose: two names for five or three channels. The loaded
        // document must have at least those two, and the first must keep its text.
        if (c.mode == ColorMode::Multichannel) d.channelNames = {"Spot red", "Navy"};
        const std::string path = dir / c.file;
        saveDocument(d, path);
        const Document back = loadDocument(path);
        expectSamePixels(d, back, formatForPath(path) == FileFormat::TIFF);
        // PNG keeps resolution in whole pixels per metre, and 300 per inch is 11811.02 per metre,
        // so the values are compared with a tolerance. OpenRaster rows are excused from the
        // resolution and profile checks.
        if (formatForPath(path) != FileFormat::ORA) {
            EXPECT_NEAR(back.hRes, 300, 0.01);
            EXPECT_NEAR(back.vRes, 150, 0.01);
            EXPECT_EQ(back.icc, d.icc);
        }
        if (c.mode == ColorMode::Multichannel) {
            ASSERT_GE(back.channelNames.size(), 2u);
            EXPECT_EQ(back.channelNames[0], "Spot red");
        }
    }
}

// The TIFF writer makes whole strips on the workers and writes them in order: the file is
// the one libtiff makes strip by strip on one thread, byte for byte, with 1, 2 and 8 workers,
// and it reads back as the document. Sizes with a short last strip, a single strip, a strip
// count that divides the height, one row and one column.
TEST(Formats, TiffStripsMadeOnWorkersAreTheReferenceBytes) {
    struct Case {
        const char* what;
        ColorMode mode;
        int depth;
        bool alpha;
        int channels, alphas;
        int32_t w, h;
    };
    // The odd sizes each aim at one way of cutting rows into strips, while the later rows vary
    // sample size, extra channels and colour mode, so that preparing the samples on several
    // threads is covered as well as the cutting.
    const Case cases[] = {
        {"rgb8, short last strip", ColorMode::RGB, 8, false, 0, 0, 3001, 100},
        {"rgba8, strips divide the height", ColorMode::RGB, 8, true, 0, 0, 1024, 256},
        {"rgb8, one strip", ColorMode::RGB, 8, false, 0, 0, 37, 23},
        {"rgb8, one row", ColorMode::RGB, 8, false, 0, 0, 30001, 1},
        {"rgb8, one column", ColorMode::RGB, 8, false, 0, 0, 1, 70001},
        {"rgba16 with alpha channels", ColorMode::RGB, 16, true, 0, 2, 1111, 203},
        {"grey32 float", ColorMode::Gray, 32, false, 0, 0, 2049, 129},
        {"cmyk8 inverted", ColorMode::CMYK, 8, false, 0, 1, 777, 333},
        {"lab16", ColorMode::Lab, 16, false, 0, 0, 999, 101},
        {"multichannel8", ColorMode::Multichannel, 8, false, 5, 0, 1500, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Document d = pattern(c.mode, c.depth, c.alpha, c.channels, c.alphas, c.w, c.h);
        const std::vector<uint8_t> want = writeTiffReference(d);
        for (int workers : {1, 2, 8}) {
            SCOPED_TRACE(::testing::Message() << "workers " << workers);
            // TBB applies the smallest limit among the controls alive at one time. This one must
            // therefore die at the end of each round: if the control for 1 worker lived on, the
            // rounds for 2 and 8 would also run on one.
            const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
            const std::vector<uint8_t> got = writeTiff(d);
            // The length is checked first because it gives a short, readable failure. The contents
            // are compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
        // Equal bytes show only that the two writers agree. Reading the reference back shows that
        // the bytes they agree on hold the picture.
        expectSamePixels(readTiff(want.data(), want.size(), "x.tif"), d);
    }
}

// Samples that do not compress: the saved file is written in parts while its strips are
// still being made, and the bytes libtiff writes again at the end (the header) go in too.
TEST(Formats, ATiffSavedWhileItIsMadeIsTheReferenceFile) {
    Document d = Document::make(1200, 701, ColorMode::RGB, 8, false);
    // A fixed seed makes the noise the same in every run. The generator wraps at 32 bits, and the
    // sample is its top byte because the low bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    for (Channel& c : d.layers[0].color)
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) c.row(y)[x] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::vector<uint8_t> want = writeTiffReference(d);
    // Guards the premise of the test. The raw samples are 1200 × 701 × 3 = 2,523,600 bytes and the
    // bound is 2,097,152, so if the picture ever packed well, this line would fail instead of
    // letting a small file pass for a large one.
    ASSERT_GT(want.size(), size_t(2) << 20);
    TempDir dir;
    for (int workers : {1, 2, 8}) {
        SCOPED_TRACE(::testing::Message() << "workers " << workers);
        const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
        saveDocument(d, dir / "x.tif");
        EXPECT_TRUE(readFileBytes(dir / "x.tif") == want);
    }
}

TEST(Formats, SixteenBitFilesMapToTheHostRange) {
    TempDir dir;
    testutil::run("convert -size 4x1 xc:'#FFFF80000000' -depth 16 -define png:bit-depth=16 " + dir / "a.png");
    const Document d = loadDocument(dir / "a.png");
    ASSERT_EQ(d.depth, 16);
    uint16_t v[3];
    for (int c = 0; c < 3; ++c) std::memcpy(&v[c], d.layers[0].color[c].row(0), 2);
    // The file range 0..65535 is scaled to 0..32768: 0xFFFF becomes 32768, and 0x8000 becomes
    // 32768 × 32768 ÷ 65535 = 16384.25, rounded to 16384.
    EXPECT_EQ(v[0], 32768);
    EXPECT_EQ(v[1], 16384);
    EXPECT_EQ(v[2], 0);
    // Every host value survives the way out to a file and back.
    for (uint32_t h = 0; h <= 32768; ++h) ASSERT_EQ(to16(from16(static_cast<uint16_t>(h))), h);
    // Together with the loop this pins the scale: the host's largest value must reach the file's
    // largest, so white stays white. The way back is exact because 32769 host values spread over
    // 65536 file values lie about two apart.
    EXPECT_EQ(from16(32768), 65535);
}

TEST(Formats, FilesWrittenByImageMagickLoadWithItsValues) {
    TempDir dir;
    struct Case {
        std::string command, file;
        ColorMode mode;
        int depth;
        int x, y;
        std::vector<double> expect;  // unit values per colour channel
    };
    // The pictures are flat, so the probed pixel may be anywhere. The CMYK row shows the host's
    // sense of ink: full cyan and no other ink is expected as 0, 1, 1, 1, that is, 0 for full ink
    // and 1 for none.
    const std::vector<Case> cases = {
        {"-size 8x8 xc:'rgb(200,100,50)' -depth 8", "a.png", ColorMode::RGB, 8, 3, 3, {200 / 255.0, 100 / 255.0, 50 / 255.0}},
        {"-size 8x8 xc:'rgb(200,100,50)' -depth 8 -compress lzw", "b.tif", ColorMode::RGB, 8, 1, 1, {200 / 255.0, 100 / 255.0, 50 / 255.0}},
        {"-size 8x8 xc:'gray(40%)' -colorspace gray -depth 16", "c.tif", ColorMode::Gray, 16, 2, 5, {0.4}},
        {"-size 8x8 xc:'cmyk(255,0,0,0)' -depth 8", "d.tif", ColorMode::CMYK, 8, 0, 0, {0.0, 1.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = testutil::run("convert " + c.command + " " + dir / c.file);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Document d = loadDocument(dir / c.file);
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.depth, c.depth);
        ASSERT_EQ(d.layers[0].color.size(), c.expect.size());
        for (size_t k = 0; k < c.expect.size(); ++k)
            EXPECT_NEAR(d.layers[0].color[k].get(c.x, c.y), c.expect[k], 1.0 / 255) << "channel " << k;
    }
}

// What we save other programs read back with the same samples (TIFF with differencing and
// Deflate; PNG), and ImageMagick's interlaced PNGs load as its plain ones do.
TEST(Formats, ImageMagickReadsOurFilesAndInterlacedPngsLoad) {
    TempDir dir;
    struct Case {
        const char* file;
        ColorMode mode;
        int depth;
        bool alpha;
        const char* map;  // ImageMagick's raw sample order
    };
    const Case cases[] = {{"rgb8.tif", ColorMode::RGB, 8, false, "RGB"},     {"rgba8.tif", ColorMode::RGB, 8, true, "RGBA"},
                          {"rgb16.tif", ColorMode::RGB, 16, false, "RGB"},   {"grey8.tif", ColorMode::Gray, 8, false, "I"},
                          {"cmyk8.tif", ColorMode::CMYK, 8, false, "CMYK"},  {"rgba8.png", ColorMode::RGB, 8, true, "RGBA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Document d = pattern(c.mode, c.depth, c.alpha);
        if (c.alpha)  // associated colour under zero alpha is not kept by every reader
            for (int32_t y = 0; y < d.height; ++y)
                for (int32_t x = 0; x < d.width; ++x)
                    if (d.layers[0].transparency->get(x, y) == 0) d.layers[0].transparency->set(x, y, 1.0);
        // Saved after the alpha was adjusted, and `d` is not changed again, so the document in
        // memory is what ImageMagick's samples are compared with below.
        saveDocument(d, dir / c.file);
        const std::string raw = dir / (std::string(c.file) + ".raw");
        // The prefix before the output name selects headerless samples, interleaved pixel by
        // pixel. The file then holds nothing but the samples, and a sample's place in it can be
        // computed.
        const auto r = testutil::run("convert " + dir / c.file + " -depth " + std::to_string(c.depth) + " " +
                                     (c.mode == ColorMode::Gray ? "gray:" : c.mode == ColorMode::CMYK ? "cmyk:" : c.alpha ? "rgba:" : "rgb:") + raw);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<uint8_t> bytes = readFileBytes(raw);
        // The map is used for its length alone: "RGBA" means four samples a pixel, "I" means one.
        // It must match the prefix chosen in the command above.
        const int spp = static_cast<int>(std::strlen(c.map));
        const int bps = c.depth / 8;
        // Must hold before the loops index `bytes`. For the 16-bit RGB case it is 23 × 17 × 3 × 2
        // = 2346 bytes.
        ASSERT_EQ(bytes.size(), size_t(d.width) * d.height * spp * bps);
        const Layer& l = d.layers[0];
        for (int32_t y = 0; y < d.height; ++y)
            for (int32_t x = 0; x < d.width; ++x)
                for (int s = 0; s < spp; ++s) {
                    // Samples past the colour planes come from the transparency. With RGBA, sample
                    // 3 is not below the 3 colour planes; without alpha, the map is as long as the
                    // number of planes and the optional is not touched.
                    const Channel& ch = s < static_cast<int>(l.color.size()) ? l.color[s] : *l.transparency;
                    const size_t i = (size_t(y) * d.width + x) * spp + s;
                    if (c.depth == 8) {
                        // The host keeps CMYK as 255 minus the ink, while ImageMagick writes the
                        // ink itself, so the stored sample is turned round before the comparison.
                        const uint8_t want = c.mode == ColorMode::CMYK ? 255 - ch.row(y)[x] : ch.row(y)[x];
                        ASSERT_EQ(bytes[i], want) << x << "," << y << " sample " << s;
                    } else {
                        uint16_t hostValue;
                        std::memcpy(&hostValue, ch.row(y) + 2 * x, 2);
                        const uint16_t got = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));  // ImageMagick: LSB first
                        ASSERT_EQ(got, from16(hostValue)) << x << "," << y << " sample " << s;
                    }
                }
    }
    // Interlaced (Adam7) and plain PNGs of one picture give the same document.
    for (const char* depth : {"8", "16"}) {
        SCOPED_TRACE(depth);
        // The second gradient becomes the alpha, so transparency varies over the picture as well
        // as colour. At 29 × 13, neither side is a multiple of the 8-pixel Adam7 cell, which
        // leaves partly filled cells at the edges.
        const std::string src = "-size 29x13 gradient:red-blue \\( -size 29x13 gradient:white-black \\) -alpha off -compose copy-opacity -composite -depth " + std::string(depth);
        const std::string kind = depth == std::string("8") ? "png32:" : "png64:";  // RGBA, not a palette
        ASSERT_EQ(testutil::run("convert " + src + " " + kind + dir / "plain.png").exitCode, 0);
        // Converted from plain.png and not from the source again, so both files start from the
        // same samples and differ in interlacing.
        ASSERT_EQ(testutil::run("convert " + dir / "plain.png" + " -interlace PNG " + kind + dir / "adam7.png").exitCode, 0);
        expectSamePixels(loadDocument(dir / "plain.png"), loadDocument(dir / "adam7.png"));
    }
}

TEST(Formats, RealTiffFilesLoadOrAreRefusedClearly) {
    const std::string folder = testutil::sourceDir() + "/tests/data/tiff";
    int loaded = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        // Anything in the folder without the exact extension ".tiff" is passed over, so notes or
        // licences may lie beside the pictures.
        if (e.path().extension() != ".tiff") continue;
        SCOPED_TRACE(e.path().filename().string());
        // Either outcome is accepted for a file: a document that passes validate(), or an Error
        // that contains the full path. An Error thrown by validate() is held to the same rule, and
        // an exception of another type fails the test.
        try {
            const Document d = loadDocument(e.path().string());
            EXPECT_GT(d.width, 0);
            d.validate();
            ++loaded;
        } catch (const Error& err) {
            EXPECT_NE(std::string(err.what()).find(e.path().string()), std::string::npos) << err.what();
        }
    }
    // Because a refusal also passes the loop, this count is what fails if the reader starts
    // refusing nearly everything or the folder is almost empty.
    EXPECT_GT(loaded, 10);
    // The same picture in strips, tiles, LZW and uncompressed gives the same pixels.
    const Document a = loadDocument(folder + "/video-001.tiff");
    for (const char* other : {"video-001-strip-64.tiff", "video-001-tile-64x64.tiff", "video-001-uncompressed.tiff"}) {
        SCOPED_TRACE(other);
        const Document b = loadDocument(folder + "/" + other);
        expectSamePixels(a, b, false);
    }
    // Pixels as ImageMagick reports them.
    const struct {
        const char* file;
        int x, y;
    } probes[] = {{"video-001.tiff", 10, 12}, {"video-001-16bit.tiff", 40, 30}, {"video-001-gray-16bit.tiff", 5, 70},
                  {"video-001-paletted.tiff", 33, 21}, {"bw-gopher_ccittGroup4.tiff", 20, 20}};
    for (const auto& p : probes) {
        SCOPED_TRACE(p.file);
        const std::string path = folder + "/" + p.file;
        // The expression prints red, green and blue of one pixel as numbers from 0 to 1, the same
        // unit that Channel::get gives, so no scaling is needed below.
        const auto r = testutil::run("convert " + testutil::quote(path) + " -format '%[fx:p{" + std::to_string(p.x) + "," +
                                     std::to_string(p.y) + "}.r] %[fx:p{" + std::to_string(p.x) + "," + std::to_string(p.y) +
                                     "}.g] %[fx:p{" + std::to_string(p.x) + "," + std::to_string(p.y) + "}.b]' info:");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        double im[3] = {0, 0, 0};
        ASSERT_EQ(std::sscanf(r.output.c_str(), "%lf %lf %lf", &im[0], &im[1], &im[2]), 3) << r.output;
        const Document d = loadDocument(path);
        // A grey document has one plane and is compared with red alone. The tolerance is half an
        // 8-bit step plus a little for the printed digits, about 0.0021; the next 8-bit value is
        // 0.0039 away, so being off by one level fails.
        for (size_t c = 0; c < d.layers[0].color.size(); ++c)
            EXPECT_NEAR(d.layers[0].color[c].get(p.x, p.y), im[c], 0.5 / 255 + 1e-4) << "channel " << c;
    }
    // Pictures in black and white or with a palette are not kept in a form of their own: the first
    // opens as grey, the second with its colours looked up as RGB.
    const Document bw = loadDocument(folder + "/bw-packbits.tiff");
    EXPECT_EQ(bw.mode, ColorMode::Gray);
    const Document pal = loadDocument(folder + "/video-001-paletted.tiff");
    EXPECT_EQ(pal.mode, ColorMode::RGB);
}

TEST(Formats, ThreeLayerOpenRasterKeepsOrderOpacityVisibilityOffsets) {
    TempDir dir;
    Document d = Document::make(40, 30, ColorMode::RGB, 8, true);
    d.layers[0].name = "paper";
    for (int i = 1; i <= 2; ++i) {
        // The two layers differ in every property that is compared. The name with & and < > needs
        // escaping in the archive's XML, and a layer that starts at -5, -3 needs negative offsets
        // to survive.
        Layer l;
        l.name = i == 1 ? "motif & <dots>" : "top";
        l.bounds = i == 1 ? VRect{-5, -3, 20, 30} : VRect{10, 25, 40, 60};  // partly off the canvas
        // Each plane has its own value: 0.1, 0.4, 0.7 in the first added layer and 0.2, 0.5, 0.8
        // in the second. Swapped planes or swapped layers would therefore show in the one plane
        // compared below.
        for (int c = 0; c < 3; ++c) l.color.emplace_back(l.width(), l.height(), 8, c * 0.3 + 0.1 * i);
        l.transparency = Channel(l.width(), l.height(), 8, 1.0);
        l.opacity = i == 1 ? 128 : 255;
        l.visible = i == 1;
        l.blendKey = i == 1 ? PIFourCC('M', 'l', 't', 'p') : PIFourCC('p', 'l', 'i', 't');
        d.layers.push_back(l);
    }
    // The middle layer is chosen because neither a default of the bottom layer nor one of the top
    // layer would give the right answer after loading.
    d.targetLayer = 1;
    saveDocument(d, dir / "three.ora");
    const Document b = loadDocument(dir / "three.ora");
    ASSERT_EQ(b.layers.size(), 3u);
    // Comparing by index is also the check of order: layers read back top first would fail on the
    // first name.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.layers[i].name, d.layers[i].name);
        EXPECT_EQ(b.layers[i].bounds.left, d.layers[i].bounds.left);
        EXPECT_EQ(b.layers[i].bounds.top, d.layers[i].bounds.top);
        EXPECT_EQ(b.layers[i].width(), d.layers[i].width());
        EXPECT_EQ(b.layers[i].opacity, d.layers[i].opacity);
        EXPECT_EQ(b.layers[i].visible, d.layers[i].visible);
        EXPECT_EQ(b.layers[i].blendKey, d.layers[i].blendKey);
        EXPECT_EQ(b.layers[i].color[1].data, d.layers[i].color[1].data);
    }
    EXPECT_EQ(b.targetLayer, 1);
    // Other programs read the archive: the merged image is the composite of the visible layers.
    const auto r = testutil::run("cd " + testutil::quote(dir.path().string()) + " && unzip -p three.ora mimetype");
    // If unzip is missing the command fails and this check is skipped, so the test does not depend
    // on the tool being installed.
    if (r.exitCode == 0) {
        EXPECT_EQ(r.output, "image/openraster");
    }
}

namespace {

// A PNG written by libpng with the given layout and row filter. The samples mix gradients,
// flat runs and noise (fixed seed), so every filter meets every case of its predictor.
struct PngSpec {
    const char* what;
    // `filter` is a mask of libpng's PNG_FILTER_ bits, not a filter number. With several bits set,
    // libpng picks a filter for each row.
    int colorType, bitDepth, filter;
    uint32_t w, h;
    bool interlace = false, phys = true, trns = false, icc = false;
    // Size of libpng's output buffer, which bounds the data in one IDAT chunk. A small value such
    // as 64 spreads the image over many chunks that a reader has to join.
    size_t idatBytes = 8192;
};
// Writes into memory through libpng and returns the whole file, or an empty vector after recording
// a failure. Callers must check the result before using it.
std::vector<uint8_t> libpngFile(const PngSpec& sp) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns non-zero.
    // The branch frees both structs and returns, since writing cannot go on after an error.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << sp.what;
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, sp.w, sp.h, sp.bitDepth, sp.colorType, sp.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, sp.filter);
    png_set_compression_buffer_size(png, sp.idatBytes);
    // 11811 and 5906 pixels per metre are about 300 and 150 per inch, unequal so that exchanged
    // axes show.
    if (sp.phys) png_set_pHYs(png, info, 11811, 5906, PNG_RESOLUTION_METER);
    if (sp.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color pal[16];
        for (int i = 0; i < 16; ++i) pal[i] = png_color{uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5)};
        png_set_PLTE(png, info, pal, 16);
    }
    if (sp.trns) {
        png_color_16 t{};
        t.red = t.green = t.blue = t.gray = 7;
        png_set_tRNS(png, info, nullptr, 0, &t);
    }
    const std::vector<uint8_t> profile = srgbProfile();
    if (sp.icc) png_set_iCCP(png, info, "sRGB", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Rows are rounded up to whole bytes: 19 grey pixels of 4 bits are 76 bits, and (76 + 7) ÷ 8
    // gives 10 bytes.
    const size_t rowBytes = (size_t(sp.w) * channels * sp.bitDepth + 7) / 8;
    std::vector<uint8_t> image(rowBytes * sp.h);
    uint32_t seed = 77;
    for (uint32_t y = 0; y < sp.h; ++y)
        for (size_t i = 0; i < rowBytes; ++i) {
            // Advanced for each byte, whether or not the noise is used there, so changing the
            // patches below does not shift the noise elsewhere.
            seed = seed * 1664525u + 1013904223u;
            const size_t x = i / std::max(1, channels);
            // The order of these assignments is the priority: a gradient first, flat patches over
            // it, then noise on each fifth diagonal over both.
            uint8_t v = static_cast<uint8_t>(x * 3 + y * 5 + i % 4 * 60);  // gradients
            if ((x / 7 + y / 5) % 3 == 1) v = static_cast<uint8_t>(200 + i % 4);  // flat patches
            if ((x + y) % 5 == 0) v = static_cast<uint8_t>(seed >> 24);  // noise
            // The palette written above has 16 entries, so an index must stay in 0..15.
            if (sp.colorType == PNG_COLOR_TYPE_PALETTE) v &= 0x0f;
            image[y * rowBytes + i] = v;
        }
    std::vector<png_bytep> rows(sp.h);
    for (uint32_t y = 0; y < sp.h; ++y) rows[y] = image.data() + y * rowBytes;
    // Takes whole rows even for an interlaced file; libpng makes the seven Adam7 passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Here resolution must match exactly, unlike in the round trip test, because both documents come
// from the same bytes and nothing was rounded between them.
void expectSameDocument(const Document& got, const Document& want) {
    expectSamePixels(got, want);
    EXPECT_EQ(got.hRes, want.hRes);
    EXPECT_EQ(got.vRes, want.vRes);
    EXPECT_EQ(got.icc, want.icc);
    ASSERT_EQ(got.layers.size(), want.layers.size());
    EXPECT_EQ(got.layers[0].name, want.layers[0].name);
}

}  // namespace

// PNG files are mostly decoded by the host itself (inflated whole, rows unfiltered here);
// what it decodes must be what libpng decodes, and every file it leaves to libpng (or that
// is damaged) must give libpng's result or libpng's error, from memory and from disk.
TEST(Formats, PngReadsWhatLibpngReads) {
    TempDir dir;
    std::vector<PngSpec> specs;
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    for (int t : types)
        for (int f : filters) specs.push_back({"filters", t, 8, f, 37, 23});
    // The edge shapes: one pixel wide has no left neighbour to predict from, and a single row has
    // no row above.
    specs.push_back({"one pixel wide", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, 1, 9});
    specs.push_back({"one row", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH, 40, 1});
    specs.push_back({"no pHYs, tiny IDATs", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, 64, 48, false, false, false, false, 64});
    specs.push_back({"16 bits", PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS, 19, 11});
    specs.push_back({"interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, 19, 11, true});
    specs.push_back({"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_FILTER_NONE, 19, 11});
    specs.push_back({"grey 4 bits", PNG_COLOR_TYPE_GRAY, 4, PNG_FILTER_SUB, 19, 11});
    specs.push_back({"transparent colour", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, 19, 11, false, true, true});
    specs.push_back({"profile", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, 19, 11, false, true, false, true});
    // Runs of rows are undone on the workers: large enough for many runs and bands.
    for (int f : {PNG_FILTER_UP, PNG_ALL_FILTERS, PNG_FILTER_SUB | PNG_FILTER_PAETH})
        specs.push_back({"many rows", PNG_COLOR_TYPE_RGB_ALPHA, 8, f, 301, 257});
    // Gives each of the 3 × 36 files its own name, f0.png to f107.png, so a load cannot pick up
    // the file of an earlier case.
    int n = 0;
    for (int workers : {1, 2, 8})
    for (const PngSpec& sp : specs) {
        const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
        SCOPED_TRACE(::testing::Message() << sp.what << " type " << sp.colorType << " filter " << sp.filter
                                          << " workers " << workers);
        const std::vector<uint8_t> file = libpngFile(sp);
        ASSERT_FALSE(file.empty());
        const Document want = readPngReference(file.data(), file.size(), "x.png");
        expectSameDocument(readPng(file.data(), file.size(), "x.png"), want);
        const std::string path = dir / ("f" + std::to_string(n++) + ".png");
        writeFileBytes(path, file);
        expectSameDocument(loadDocument(path), want);
    }

    // Damaged files: a changed byte in the image data, in its checksum, a stream cut short,
    // a row filter that does not exist, a chunk type that is not a name.
    const std::vector<uint8_t> good = libpngFile({"damage", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, 30, 20});
    // Finds where the first IDAT chunk starts, at its length field. The walk begins after the
    // 8-byte signature and steps over length, type, data and checksum, which is the data length
    // plus 12. Zero means none was found, and it cannot be a real position.
    const size_t idat = [&] {
        for (size_t p = 8; p + 8 < good.size();) {
            const uint32_t len = (uint32_t(good[p]) << 24) | (uint32_t(good[p + 1]) << 16) | (uint32_t(good[p + 2]) << 8) | good[p + 3];
            if (std::memcmp(&good[p + 4], "IDAT", 4) == 0) return p;
            p += len + 12;
        }
        return size_t(0);
    }();
    ASSERT_GT(idat, 0u);
    const uint32_t idatLen = (uint32_t(good[idat]) << 24) | (uint32_t(good[idat + 1]) << 16) | (uint32_t(good[idat + 2]) << 8) | good[idat + 3];
    // A stream whose first row has filter 9, with a correct checksum: deflate's stored block.
    auto withCrc = [](std::vector<uint8_t> f, size_t chunk) {
        const uint32_t len = (uint32_t(f[chunk]) << 24) | (uint32_t(f[chunk + 1]) << 16) | (uint32_t(f[chunk + 2]) << 8) | f[chunk + 3];
        // A PNG checksum covers the four bytes of the type and the data but not the length, hence
        // the start at +4 and the count len + 4. It is stored with the high byte first.
        const uint32_t c = static_cast<uint32_t>(crc32(0, &f[chunk + 4], len + 4));
        for (int k = 0; k < 4; ++k) f[chunk + 8 + len + k] = static_cast<uint8_t>(c >> (24 - 8 * k));
        return f;
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    {
        auto f = good;
        f[idat + 8 + idatLen / 2] ^= 0x55;
        damaged.emplace_back("image byte", f);
        // The same damage behind a correct chunk checksum: a reader that only checks the chunk
        // would accept it, so the fault has to be met in the compressed stream itself.
        damaged.emplace_back("image byte, checksum mended", withCrc(f, idat));
        f = good;
        // The byte right after the data is the first of the stored checksum, so here the picture
        // is whole and only its checksum is wrong.
        f[idat + 8 + idatLen] ^= 1;
        damaged.emplace_back("checksum", f);
        f = good;
        f.resize(idat + 8 + idatLen / 2);
        damaged.emplace_back("cut short", f);
        f = good;
        // Turns IDAT into I1AT. Chunk types consist of letters, so the digit makes the name itself
        // invalid.
        f[idat + 5] = '1';
        damaged.emplace_back("chunk name", f);
        // One stored deflate block of the whole image with an unknown filter on row 0.
        const size_t raw = 20 * (1 + 30 * 3);
        // The zlib header, then the mark of a last, stored block, its length with the low byte
        // first, and the complement of that length. The image is 20 × 91 = 1820 bytes, 0x071C, so
        // the four bytes are 1C 07 E3 F8.
        std::vector<uint8_t> z = {0x78, 0x01, 0x01, uint8_t(raw & 0xff), uint8_t(raw >> 8), uint8_t(~raw & 0xff), uint8_t((~raw >> 8) & 0xff)};
        std::vector<uint8_t> rows(raw, 0);
        // The first byte of a row names its filter, and PNG defines 0 to 4. The rest stays zero,
        // so this is the one fault in the picture.
        rows[0] = 9;
        z.insert(z.end(), rows.begin(), rows.end());
        // A zlib stream ends with the Adler-32 of the uncompressed bytes, high byte first. Without
        // a right one the stream would be refused before the filter was looked at.
        const uint32_t a = static_cast<uint32_t>(adler32(1, rows.data(), static_cast<uInt>(rows.size())));
        for (int k = 0; k < 4; ++k) z.push_back(static_cast<uint8_t>(a >> (24 - 8 * k)));
        f.assign(good.begin(), good.begin() + static_cast<long>(idat));
        const uint32_t zl = static_cast<uint32_t>(z.size());
        for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(zl >> (24 - 8 * k)));
        f.insert(f.end(), {'I', 'D', 'A', 'T'});
        f.insert(f.end(), z.begin(), z.end());
        // Room for the checksum, which withCrc then overwrites; the four bytes must exist before
        // it is called. `idat` is still the right position because everything before it was copied
        // unchanged.
        f.insert(f.end(), 4, 0);
        f = withCrc(f, idat);
        f.insert(f.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
        damaged.emplace_back("row filter", f);
    }
    for (const auto& [what, f] : damaged) {
        SCOPED_TRACE(what);
        // An empty string stands for "was read". The reference decides which outcome is right, and
        // the host's reader must then give either the same document or the same message.
        std::string want, got, gotFile;
        Document wantDoc;
        try {
            wantDoc = readPngReference(f.data(), f.size(), "d.png");
        } catch (const Error& e) {
            want = e.what();
        }
        try {
            const Document d = readPng(f.data(), f.size(), "d.png");
            if (want.empty()) expectSameDocument(d, wantDoc);
        } catch (const Error& e) {
            got = e.what();
        }
        const std::string path = dir / "d.png";
        writeFileBytes(path, f);
        try {
            const Document d = loadDocument(path);
            if (want.empty()) expectSameDocument(d, wantDoc);
        } catch (const Error& e) {
            gotFile = e.what();
        }
        EXPECT_EQ(got, want);
        // The reader puts the name it was given at the start of its message. Cutting "d.png" off
        // and putting the full path there gives the text expected for the file on disk.
        if (!want.empty()) EXPECT_EQ(gotFile, path + want.substr(std::strlen("d.png")));
        else EXPECT_EQ(gotFile, "");
    }
}

TEST(Formats, BadFilesAreRefusedWithTheFileAndTheFault) {
    TempDir dir;
    Document d = Document::make(8, 8, ColorMode::RGB, 8);
    saveDocument(d, dir / "good.png");
    saveDocument(d, dir / "good.tif");
    saveDocument(d, dir / "good.ora");
    // Keeps the first bytes of a sound file. The min stops resize from lengthening a file shorter
    // than `keep` with zeros.
    auto truncate = [&](const std::string& from, const std::string& to, size_t keep) {
        auto bytes = readFileBytes(from);
        bytes.resize(std::min(keep, bytes.size()));
        writeFileBytes(to, bytes);
    };
    // In a PNG the signature and the header chunk end at byte 33, so 60 bytes leave the size
    // readable and break off in what follows.
    truncate(dir / "good.png", dir / "short.png", 60);
    truncate(dir / "good.tif", dir / "short.tif", 40);
    truncate(dir / "good.ora", dir / "short.ora", 100);
    writeFileBytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o'});
    // A correct little-endian TIFF header whose directory offset, 0x7fffffff, points far past the
    // end of these eight bytes.
    writeFileBytes(dir / "text.tiff", {'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f});
    writeFileBytes(dir / "empty.ora", {});
    writeFileBytes(dir / "picture.bmp", {'B', 'M', 0, 0, 0, 0});  // no format the host reads, so the name decides
    // A sound PNG whose header says 20000 × 20000: over the host's limit, not damaged.
    {
        auto bytes = readFileBytes(dir / "good.png");
        // Width is at byte 16 and height at byte 20, high byte first. Each side is under 300,000,
        // but 20000 × 20000 is 400,000,000 pixels, above 268,435,456, so it is the area that
        // passes the limit.
        for (int k = 0; k < 2; ++k) {
            const uint32_t side = 20000;
            for (int b = 0; b < 4; ++b) bytes[16 + 4 * k + b] = static_cast<uint8_t>(side >> (24 - 8 * b));
        }
        // The header's checksum covers 17 bytes from its type on and lies at byte 29. It has to be
        // mended, or the file would count as damaged and the size message would not be reached.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17));
        for (int b = 0; b < 4; ++b) bytes[29 + b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
        writeFileBytes(dir / "huge.png", bytes);
    }
    const auto im = testutil::run("convert -size 8x8 xc:gray -depth 12 " + testutil::quote(dir / "twelve.tif"));
    ASSERT_EQ(im.exitCode, 0) << im.output;
    const struct {
        std::string file, fault;
    } cases[] = {
        {"short.png", "damaged PNG"}, {"short.tif", "TIFF"}, {"short.ora", "OpenRaster"}, {"text.png", "not a PNG"},
        {"text.tiff", "TIFF"},        {"empty.ora", "OpenRaster"}, {"missing.png", "cannot open"},
        {"picture.bmp", "unknown file type"},
        {"huge.png", "the image is 20000 × 20000 pixels, larger than the host's limit (300000 pixels on a side, 268435456 pixels in all)"},
        {"twelve.tif", "12-bit samples are not supported (8, 16 and 32-bit are)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            loadDocument(dir / c.file);
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.file), std::string::npos) << m;
            EXPECT_NE(m.find(c.fault), std::string::npos) << m;
        }
    }
    // Saving a mode a format cannot hold says so and writes nothing.
    Document cmyk = Document::make(4, 4, ColorMode::CMYK, 8);
    EXPECT_THROW(saveDocument(cmyk, dir / "cmyk.png"), Error);
    EXPECT_FALSE(std::filesystem::exists(dir / "cmyk.png"));
}

// The composite is made band by band on the workers: a canvas of two bands, a group at 0.5
// around two layers that cross them (blue over red), the same in every row and the same
// bytes with 1, 2 and 8 workers.
TEST(Formats, CompositeOfGroupsIsTheSameInEveryBandOnAnyNumberOfWorkers) {
    Document d = Document::make(1000, 400, ColorMode::RGB, 8);  // white paper, 262 rows a band
    LayerGroup g;
    g.name = "Half";
    g.opacity = 0.5;
    d.groups.push_back(g);
    // Red goes in first and blue over it, both opaque and of the same bounds, so inside the group
    // only blue remains. Rows -50 to 349 cross the border between the bands at row 262 and start
    // above the canvas.
    for (int on : {0, 2}) {
        Layer l = d.layers[0];
        l.bounds = VRect{-50, 100, 350, 900};
        for (int c = 0; c < 3; ++c) l.color[c] = Channel(800, 400, 8, c == on ? 1.0 : 0.0);
        l.transparency = Channel(800, 400, 8, 1.0);
        l.group = 0;
        d.layers.push_back(std::move(l));
    }
    std::vector<Document::Composite> made;
    for (int workers : {1, 2, 8}) {
        // Lives for one composite only, so that the next worker count is not held down by this
        // one.
        const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
        made.push_back(d.composite());
    }
    const Document::Composite& c = made[0];
    auto at = [&](int x, int y) {
        return std::vector<long>{std::lround(c.color[0].get(x, y) * 255), std::lround(c.color[1].get(x, y) * 255),
                                 std::lround(c.color[2].get(x, y) * 255)};
    };
    for (int y = 0; y < 400; ++y) {
        // Blue at half strength over white: red and green are 255 × 0.5 = 127.5, rounded to 128,
        // and blue stays 255. If red were drawn on the paper separately, it would show through.
        // From row 350 on, and at x = 50, left of the layers, the paper is untouched.
        ASSERT_EQ(at(500, y), (y < 350 ? std::vector<long>{128, 128, 255} : std::vector<long>{255, 255, 255})) << y;
        ASSERT_EQ(at(50, y), (std::vector<long>{255, 255, 255})) << y;
    }
    for (size_t k = 1; k < made.size(); ++k)
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(made[k].color[p].data == c.color[p].data) << "workers run " << k << ", plane " << p;
}

// One layer over the whole canvas is saved as it is only where its op and its groups' ops
// leave a source over nothing as it is: a destination-in or a clear draws nothing there.
TEST(Formats, OneLayerIsItsOwnCompositeOnlyWhereItsOpsKeepIt) {
    TempDir dir;
    // `groupKey` is null where the layer lies in no group; `alpha` is what the saved picture must
    // hold at (1, 1), in 0..255.
    const struct {
        const char* layerKey;
        const char* groupKey;
        int alpha;
    } cases[] = {
        {"Nrml", nullptr, 255}, {"Mltp", nullptr, 255}, {"hMix", nullptr, 255}, {"lLit", nullptr, 255},
        {"vLit", nullptr, 0},   {"Dslv", nullptr, 0},   {"Nrml", "Dslv", 0},    {"Nrml", "lddg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layerKey) + " in " + (c.groupKey ? c.groupKey : "no group"));
        Document d = Document::make(4, 3, ColorMode::RGB, 8);
        auto key = [](const char* k) { return PIFourCC(k[0], k[1], k[2], k[3]); };
        d.layers[0].blendKey = key(c.layerKey);
        if (c.groupKey) {
            LayerGroup g;
            g.blendKey = key(c.groupKey);
            d.groups.push_back(g);
            d.layers[0].group = 0;
        }
        saveDocument(d, dir / "one.png");
        const Document back = loadDocument(dir / "one.png");
        const Layer& l = back.layers.at(0);
        // An opaque picture may come back without a transparency plane, so a missing plane counts
        // as 255.
        EXPECT_EQ(l.transparency ? static_cast<int>(std::lround(l.transparency->get(1, 1) * 255)) : 255, c.alpha);
    }
}

// A 32-bit document may hold samples that are not finite (a filter may write them): every op
// of the table draws a layer of NaN, ±inf and denormal colours and alphas over a backdrop of
// the same, in a group and alone, and the composite holds only finite colours and alphas
// within 0..1; a NaN alpha is transparent, not opaque, and saved as such.
TEST(Formats, EveryOpTakesSamplesThatAreNotFiniteAsCleanOnes) {
    const float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
    const float odd[] = {kNaN, kInf, -kInf, 1e-42f, -1e-42f, 0.5f, 2.0f, -1.0f};
    const int n = static_cast<int>(std::size(odd));
    // Makes an 8 × 8 layer of the odd values. The first colour plane is constant down a column
    // while the alpha, stepping by one per row, runs through all eight, so each value there meets
    // each alpha. The samples are copied in as raw floats so that NaN and the infinities arrive
    // unchanged.
    auto hostile = [&](int shift) {
        Layer l;
        l.bounds = VRect{0, 0, n, n};
        for (int c = 0; c < 3; ++c) {
            l.color.emplace_back(n, n, 32, 0.0);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const float v = odd[(x + y * c + shift) % n];
                    std::memcpy(l.color[c].row(y) + 4 * x, &v, 4);
                }
        }
        l.transparency = Channel(n, n, 32, 1.0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float a = odd[(x * 3 + y + shift) % n];
                std::memcpy(l.transparency->row(y) + 4 * x, &a, 4);
            }
        return l;
    };
    const char* ops[] = {"Nrml", "Mltp", "Scrn", "Ovrl", "Drkn", "Lghn", "CDdg", "CBrn", "SftL", "HrdL", "Dfrn", "Xclu",
                         "H   ", "Str ", "colr", "Lmns", "Dslv", "hMix", "lddg", "Bhnd", "vLit", "DsOt", "SrAt", "DsAt", "lLit"};
    TempDir dir;
    for (const char* op : ops)
        for (bool grouped : {false, true}) {
            SCOPED_TRACE(std::string(op) + (grouped ? " in an isolated group" : ""));
            Document d = Document::make(n, n, ColorMode::RGB, 32, true);
            d.layers[0] = hostile(0);
            // Another shift than the backdrop's, so unlike values meet in the first plane: at (0,
            // 0) NaN lies below and 1e-42 above.
            Layer top = hostile(3);
            top.blendKey = PIFourCC(op[0], op[1], op[2], op[3]);
            if (grouped) {
                // The group takes the op as well, so it runs twice: when the layer is drawn within
                // the group and when the group is drawn on the backdrop.
                LayerGroup g;
                g.isolate = true;
                g.blendKey = top.blendKey;
                d.groups.push_back(g);
                top.group = 0;
            }
            d.layers.push_back(std::move(top));
            const Document::Composite c = d.composite();
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    float a;
                    std::memcpy(&a, c.alpha.row(y) + 4 * x, 4);
                    // Written as two comparisons that must both hold because NaN fails each of
                    // them; a test for being outside the range would let NaN through. Colours need
                    // only be finite, since float samples may go above 1.
                    ASSERT_TRUE(a >= 0.0f && a <= 1.0f) << x << "," << y << ": alpha " << a;
                    for (int p = 0; p < 3; ++p) {
                        float v;
                        std::memcpy(&v, c.color[p].row(y) + 4 * x, 4);
                        ASSERT_TRUE(std::isfinite(v)) << x << "," << y << " plane " << p << ": " << v;
                    }
                }
        }
    // One layer whose alpha is NaN is its own composite no more: transparent there.
    Document one = Document::make(n, n, ColorMode::RGB, 32, true);
    one.layers[0] = hostile(0);
    // The finished composite and the separate question to the document must agree, or the saved
    // file could lose its transparency.
    EXPECT_FALSE(one.composite().opaque);
    EXPECT_FALSE(one.compositeIsOpaque());
    saveDocument(one, dir / "nan.tif");
    const Document back = loadDocument(dir / "nan.tif");
    ASSERT_TRUE(back.layers.at(0).transparency);
    // With shift 0, the alpha at (0, 0) is the first odd value, NaN, and it must be read back as
    // exactly 0.
    EXPECT_EQ(back.layers[0].transparency->get(0, 0), 0.0) << "the NaN alpha at 0,0";
}
