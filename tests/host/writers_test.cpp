// The writers made on the workers: the composite, PNG's image data and OpenRaster's entries
// are the bytes of the one-thread way (libpng alone, libzip's own deflate, one pass over the
// canvas) with 1, 2 and 8 workers; a save that fails half way leaves the old file alone.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <lcms2.h>
#include <tbb/global_control.h>
#include <zip.h>

#include "TestUtil.h"
#include "testsupport/IccProfiles.h"
#include "testsupport/ReplaceTable.h"
#include "host/Formats.h"

using namespace host;
using testutil::TempDir;

namespace {

bool underTsan() { return !testutil::env("SUITE_UNDER_TSAN").empty(); }

// Samples of every kind a row filter meets: flat runs (0, a half or 1 by the seed), gradients,
// a repeated motif and noise (fixed seed), in bands across the image so that Sub wins some
// rows and Up others, and an alpha has opaque, transparent and partial runs.
void fillMixed(Channel& c, uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            s = s * 1103515245u + 12345u;
            const int kind = (y / 7 + x / 101) % 4;
            const double v = kind == 0   ? (seed % 3) / 2.0  // none, half, full
                             : kind == 1 ? (x + y) % 256 / 255.0
                             : kind == 2 ? ((x % 13) * 19 + (y % 5) * 7) % 256 / 255.0
                                         : (s >> 16) % 256 / 255.0;
            c.set(x, y, v);
        }
}

Document mixed(ColorMode mode, int depth, bool alpha, int32_t w, int32_t h) {
    Document d = Document::make(w, h, mode, depth, alpha);
    uint32_t seed = 1;
    for (Channel& c : d.layers[0].color) fillMixed(c, seed++);
    if (alpha) fillMixed(*d.layers[0].transparency, seed++);
    d.hRes = 300;
    d.vRes = 200;
    return d;
}

template <class F>
void forWorkers(F&& f) {
    for (int workers : {1, 2, 8}) {
        SCOPED_TRACE(::testing::Message() << "workers " << workers);
        const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
        f();
    }
}

// The composite as one pass over the canvas makes it, sample by sample through the planes'
// own conversions.
Document::Composite onePassComposite(const Document& d) {
    const int n = d.channelsPerLayer();
    std::vector<double> acc(static_cast<size_t>(d.width) * d.height * (n + 1), 0.0);
    for (const Layer& l : d.layers) {
        if (!l.visible) continue;
        const double o = (l.opacity / 255.0) * (l.fillOpacity / 255.0);
        for (int32_t y = std::max(0, l.bounds.top); y < std::min(d.height, l.bounds.bottom); ++y)
            for (int32_t x = std::max(0, l.bounds.left); x < std::min(d.width, l.bounds.right); ++x) {
                const int32_t lx = x - l.bounds.left, ly = y - l.bounds.top;
                const double as = o * (l.transparency ? std::clamp(l.transparency->get(lx, ly), 0.0, 1.0) : 1.0);
                if (as <= 0) continue;
                double* px = &acc[(static_cast<size_t>(y) * d.width + x) * (n + 1)];
                const double ab = px[n], ar = as + ab * (1 - as);
                for (int c = 0; c < n; ++c) {
                    const double cs = l.color[c].get(lx, ly), cb = px[c];
                    const double blended = l.blendKey == PIFourCC('M', 'l', 't', 'p') ? cb * cs : cs;
                    px[c] = ((1 - as) * ab * cb + as * ((1 - ab) * cs + ab * blended)) / ar;
                }
                px[n] = ar;
            }
    }
    Document::Composite out;
    for (int c = 0; c < n; ++c) out.color.emplace_back(d.width, d.height, d.depth);
    out.alpha = Channel(d.width, d.height, d.depth);
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x) {
            const double* px = &acc[(static_cast<size_t>(y) * d.width + x) * (n + 1)];
            for (int c = 0; c < n; ++c) out.color[c].set(x, y, px[c]);
            out.alpha.set(x, y, px[n]);
            if (px[n] < 1.0 - 1e-9) out.opaque = false;
        }
    return out;
}

// Layers over a background: partly off the canvas, half opaque, multiplied, hidden, without
// transparency, empty.
Document layered(int depth, int32_t w, int32_t h) {
    Document d = mixed(ColorMode::RGB, depth, true, w, h);
    fillMixed(*d.layers[0].transparency, 5);  // its flat runs opaque
    const VRect places[] = {{-7, -11, h / 2, w / 2}, {h / 3, w / 4, h + 9, w + 13}, {5, 5, 40, 60}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        Layer l;
        l.name = "layer " + std::to_string(i);
        l.bounds = places[i];
        for (int c = 0; c < 3; ++c) {
            l.color.emplace_back(l.width(), l.height(), depth);
            fillMixed(l.color.back(), 10 + i * 3 + c);
        }
        if (i != 2) {
            l.transparency = Channel(l.width(), l.height(), depth);
            fillMixed(*l.transparency, 40 + i);
        }
        l.opacity = i == 0 ? 128 : 255;
        l.blendKey = i == 1 ? PIFourCC('M', 'l', 't', 'p') : PIFourCC('N', 'r', 'm', 'l');
        l.visible = i != 3;
        d.layers.push_back(std::move(l));
    }
    d.targetLayer = 2;
    return d;
}

void expectSameComposite(const Document::Composite& got, const Document::Composite& want) {
    ASSERT_EQ(got.color.size(), want.color.size());
    for (size_t c = 0; c < got.color.size(); ++c) EXPECT_TRUE(got.color[c].data == want.color[c].data) << "channel " << c;
    EXPECT_TRUE(got.alpha.data == want.alpha.data);
    EXPECT_EQ(got.opaque, want.opaque);
}

}  // namespace

// Every pixel of the composite takes the steps of one pass over the canvas, whatever the
// bands and the workers: the samples at 8, 16 and 32 bits, and whether it is opaque.
TEST(Writers, CompositeMadeInBandsIsTheOnePassComposite) {
    for (int depth : {8, 16, 32}) {
        SCOPED_TRACE(::testing::Message() << "depth " << depth);
        const Document d = layered(depth, 301, 257);
        const Document::Composite want = onePassComposite(d);
        EXPECT_FALSE(want.opaque);
        forWorkers([&] { expectSameComposite(d.composite(), want); });
    }
    // An opaque background under a layer stays opaque.
    Document d = layered(8, 120, 90);
    d.layers[0].transparency.reset();
    const Document::Composite want = onePassComposite(d);
    EXPECT_TRUE(want.opaque);
    expectSameComposite(d.composite(), want);
}

// Layer groups in the banded composite: any rows of it are those rows of the whole, and it
// is told opaque exactly when it is (a wrong "opaque" would drop the PNG's alpha), with a
// hidden group, a group at half opacity, isolated and pass-through groups around an opaque
// background.
TEST(Writers, GroupsInTheBandedCompositeAndItsOpacity) {
    // The background inside group `bgGroup` (-1: at the top); above it a pass-through group
    // holding a layer, a hidden group and an isolated multiply group at half opacity.
    auto grouped = [](int bgGroup, bool bgGroupVisible, double bgGroupOpacity) {
        Document d = layered(8, 211, 173);
        d.layers[0].transparency.reset();  // opaque
        LayerGroup outer, inner, hidden, bg;
        outer.name = "Outer";  // passes through
        inner.name = "Inner";
        inner.parent = 0;
        inner.opacity = 0.5;
        inner.blendKey = PIFourCC('M', 'l', 't', 'p');
        hidden.name = "Hidden";
        hidden.parent = 0;
        hidden.visible = false;
        bg.name = "Paper";
        bg.visible = bgGroupVisible;
        bg.opacity = bgGroupOpacity;
        bg.isolate = true;
        d.groups = {outer, inner, hidden, bg};
        d.layers[0].group = bgGroup;
        d.layers[1].group = 0;
        d.layers[2].group = 2;
        d.layers[3].group = 1;
        d.layers[4].group = 1;
        d.validate();
        return d;
    };
    struct Case {
        const char* what;
        Document d;
        bool opaque;
    };
    Case cases[] = {
        {"opaque paper at the top", grouped(-1, true, 1.0), true},
        {"opaque paper in an isolated group", grouped(3, true, 1.0), true},
        {"paper in a group at half opacity", grouped(3, true, 0.5), false},
        {"paper in a hidden group", grouped(3, false, 1.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Document::Composite whole = c.d.composite();
        EXPECT_EQ(whole.opaque, c.opaque);
        const std::vector<uint8_t> want = writePngReference(c.d);
        forWorkers([&] {
            EXPECT_EQ(c.d.compositeIsOpaque(), c.opaque);
            for (int32_t top : {0, 1, 64, 172}) {
                const int32_t bottom = std::min<int32_t>(c.d.height, top + 71);
                Document::Composite band;
                c.d.compositeBand(top, bottom, band);
                const size_t row = static_cast<size_t>(c.d.width), from = top * row, to = bottom * row;
                for (size_t p = 0; p < band.color.size(); ++p)
                    EXPECT_TRUE(std::equal(band.color[p].data.begin(), band.color[p].data.end(),
                                           whole.color[p].data.begin() + from, whole.color[p].data.begin() + to))
                        << "rows " << top << ".." << bottom << ", plane " << p;
                EXPECT_TRUE(std::equal(band.alpha.data.begin(), band.alpha.data.end(), whole.alpha.data.begin() + from,
                                       whole.alpha.data.begin() + to));
            }
            EXPECT_TRUE(writePng(c.d) == want);
        });
        const Document back = readPng(want.data(), want.size(), "x.png");
        EXPECT_EQ(back.layers[0].transparency.has_value(), !c.opaque);
    }
}

// PNG's image data is filtered on the workers and compressed in one zlib stream: the file is
// libpng's own, byte for byte, for every colour type and depth the host writes, a profile,
// images small enough for libpng to narrow its window, a single row and a single column,
// and a composite of layers.
TEST(Writers, PngMadeOnWorkersIsLibpngsFile) {
    struct Case {
        const char* what;
        ColorMode mode;
        int depth;
        bool alpha;
        int32_t w, h;
    };
    const int32_t big = underTsan() ? 300 : 1100;
    const Case cases[] = {
        {"rgb8", ColorMode::RGB, 8, false, big, 701},
        {"rgba8", ColorMode::RGB, 8, true, 997, big},
        {"grey8", ColorMode::Gray, 8, false, 3001, 97},
        {"grey+alpha 8", ColorMode::Gray, 8, true, 513, 400},
        {"rgb16", ColorMode::RGB, 16, false, 640, 333},
        {"rgba16", ColorMode::RGB, 16, true, 300, 301},
        {"grey16", ColorMode::Gray, 16, false, 1200, 64},
        {"rgb32 written at 16 bits", ColorMode::RGB, 32, true, 257, 129},
        {"small: libpng narrows the window", ColorMode::RGB, 8, true, 40, 30},
        {"one row", ColorMode::RGB, 8, false, 20001, 1},
        {"one column", ColorMode::Gray, 8, true, 1, 30001},
        {"two columns", ColorMode::RGB, 8, false, 2, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d = mixed(c.mode, c.depth, c.alpha, c.w, c.h);
        if (c.mode == ColorMode::RGB && c.depth == 16) d.icc = testsupport::profileBytes(cmsCreate_sRGBProfile());
        const std::vector<uint8_t> want = writePngReference(d);
        forWorkers([&] {
            const std::vector<uint8_t> got = writePng(d);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        });
        const Document back = readPng(want.data(), want.size(), "x.png");
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.layers[0].transparency.has_value(), c.alpha);
    }
    // Layers composited band by band as the file is written, over a background with
    // transparency and over an opaque one (the file then has no alpha).
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "layers over an opaque background" : "layers");
        Document d = layered(8, big, 500);
        if (opaque) d.layers[0].transparency.reset();
        const std::vector<uint8_t> want = writePngReference(d);
        forWorkers([&] { EXPECT_TRUE(writePng(d) == want); });
        EXPECT_EQ(readPng(want.data(), want.size(), "x.png").layers[0].transparency.has_value(), !opaque);
    }
}

namespace {

// The archive's bytes with each entry's modification time and date cleared (libzip stamps
// them with the clock).
std::vector<uint8_t> withoutTimes(std::vector<uint8_t> z) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(z.at(at) | (z.at(at + 1) << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    EXPECT_GE(z.size(), 22u);
    const size_t end = z.size() - 22;  // no archive comment
    EXPECT_EQ(u32(end), 0x06054b50u);
    size_t at = u32(end + 16);
    for (uint32_t i = 0, n = u16(end + 10); i < n; ++i) {
        EXPECT_EQ(u32(at), 0x02014b50u);
        const size_t local = u32(at + 42);
        EXPECT_EQ(u32(local), 0x04034b50u);
        std::memset(&z[at + 12], 0, 4);
        std::memset(&z[local + 10], 0, 4);
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return z;
}

struct Entry {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Entry> entriesOf(const std::vector<uint8_t>& archive) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    EXPECT_NE(z, nullptr);
    std::vector<Entry> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        Entry e{st.name, std::vector<uint8_t>(static_cast<size_t>(st.size))};
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(f, e.bytes.data(), e.bytes.size()), static_cast<zip_int64_t>(e.bytes.size()));
        zip_fclose(f);
        out.push_back(std::move(e));
    }
    zip_discard(z);
    return out;
}

// The archive libzip makes of these entries by itself, "mimetype" stored.
std::vector<uint8_t> libzipArchive(const std::vector<Entry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const Entry& e : entries) {
        zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (e.name == "mimetype") zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    zip_stat_t st;
    zip_source_stat(src, &st);
    std::vector<uint8_t> out(static_cast<size_t>(st.size));
    zip_source_open(src);
    zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    zip_source_free(src);
    return out;
}

// A layer as the one-layer document of its size that its PNG is.
Document layerDocument(const Document& d, const Layer& l) {
    Document one = Document::make(std::max(1, l.width()), std::max(1, l.height()), d.mode, d.depth, true);
    one.hRes = d.hRes;
    one.vRes = d.vRes;
    one.icc = d.icc;
    if (l.width() <= 0 || l.height() <= 0) {
        for (Channel& c : one.layers[0].color) c.fill(0);
        one.layers[0].transparency->fill(0);
        return one;
    }
    one.layers[0].color = l.color;
    if (l.transparency) one.layers[0].transparency = *l.transparency;
    else one.layers[0].transparency->fill(1.0);
    return one;
}

}  // namespace

// The layers' PNGs and the merged image are made side by side and deflated for the archive
// while they are made: each entry is libpng's file, and the archive is the one libzip makes
// of those files by itself (but for the clock's time stamps), with 1, 2 and 8 workers, in
// memory and saved. Entries large enough to be deflated here and small ones libzip deflates
// or stores itself, an empty layer, 8 and 16 bits.
TEST(Writers, OpenRasterEntriesAreLibpngsFilesAsLibzipPacksThem) {
    TempDir dir;
    for (int depth : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << "depth " << depth);
        const Document d = layered(depth, underTsan() ? 520 : 700, underTsan() ? 400 : 420);
        const std::vector<uint8_t> want = withoutTimes(writeOra(d));
        const std::vector<Entry> entries = entriesOf(writeOra(d));
        ASSERT_EQ(entries.size(), d.layers.size() + 4);
        EXPECT_EQ(entries.front().name, "mimetype");
        EXPECT_EQ(entries[entries.size() - 3].name, "stack.xml");
        for (size_t k = 0; k < d.layers.size(); ++k) {
            SCOPED_TRACE(entries[1 + k].name);
            const size_t layer = d.layers.size() - 1 - k;  // top first
            EXPECT_EQ(entries[1 + k].name, "data/layer" + std::to_string(layer) + ".png");
            EXPECT_TRUE(entries[1 + k].bytes == writePngReference(layerDocument(d, d.layers[layer])));
        }
        EXPECT_EQ(entries[entries.size() - 2].name, "mergedimage.png");
        EXPECT_TRUE(entries[entries.size() - 2].bytes == writePngReference(d));
        EXPECT_EQ(entries.back().name, "Thumbnails/thumbnail.png");
        EXPECT_LT(entries[1].bytes.size(), size_t(1) << 10);    // the empty top layer: libzip's own
        EXPECT_GT(entries[3].bytes.size(), size_t(64) << 10);   // deflated here
        EXPECT_TRUE(withoutTimes(libzipArchive(entries)) == want);
        forWorkers([&] { EXPECT_TRUE(withoutTimes(writeOra(d)) == want); });
        saveDocument(d, dir / "layers.ora");
        EXPECT_TRUE(withoutTimes(readFileBytes(dir / "layers.ora")) == want);
        const Document back = loadDocument(dir / "layers.ora");
        EXPECT_EQ(back.layers.size(), d.layers.size());
    }
}


// A save that cannot be finished (here: a file size limit, as a full disk) throws an error
// naming the file, leaves the old file as it was and no temporary file beside it, in every
// format; the OpenRaster archive, written straight into its file, included. A file at the
// path that is no archive is replaced whole.
TEST(Writers, SaveThatFailsHalfWayLeavesTheOldFile) {
    TempDir dir;
    const Document d = layered(8, 600, 400);
    for (const char* name : {"old.ora", "old.png", "old.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        writeFileBytes(path, {'o', 'l', 'd'});
        try {
            const testsupport::FileSizeLimit limit(20000);
            saveDocument(d, path);
            ADD_FAILURE() << "the save did not fail";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path + ": cannot write"), std::string::npos) << e.what();
        }
        EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        size_t files = 0;
        for (const auto& f : std::filesystem::directory_iterator(dir.path())) files += f.path() == path ? 0 : 1;
        EXPECT_EQ(files, 0u) << "a temporary file is left";
        std::filesystem::remove(path);
    }
    writeFileBytes(dir / "junk.ora", {'n', 'o', ' ', 'z', 'i', 'p'});
    saveDocument(d, dir / "junk.ora");
    EXPECT_EQ(loadDocument(dir / "junk.ora").layers.size(), d.layers.size());
}
