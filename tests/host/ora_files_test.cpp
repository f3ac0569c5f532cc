// OpenRaster files from other programs and hostile ones, made here with libzip: stack.xml read
// in one pass, layers decoded once and within a budget, layers of any colour type, and what a
// file held written back so that the host and Python's XML reader (ora_xml.py) read it again.
#include <gtest/gtest.h>
#include <zip.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "host/Formats.h"

using namespace host;
using testutil::quote;
using testutil::TempDir;

// Each entry the host opens in an archive, by name: a layer's PNG is read once for its header
// and once to decode it, however many layers name it.
namespace {
std::atomic<int> gOneOpens{0};
}
extern "C" zip_file_t* zip_fopen(zip_t* z, const char* name, zip_flags_t flags) {
    using Open = zip_file_t* (*)(zip_t*, const char*, zip_flags_t);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "zip_fopen"));
    if (name && std::strcmp(name, "one.png") == 0) ++gOneOpens;
    return real(z, name, flags);
}

namespace {

struct ZipEntry {
    std::string name;
    std::vector<uint8_t> bytes;
    bool store = false;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An archive with "mimetype" stored first, then `entries` in order.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    auto add = [&](const ZipEntry& e) {
        zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << e.name;
        ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1), 0);
    };
    const ZipEntry mimetype{"mimetype", bytesOf("image/openraster"), true};
    add(mimetype);
    for (const ZipEntry& e : entries) add(e);
    ASSERT_EQ(zip_close(z), 0);
}

std::vector<ZipEntry> zipEntries(const std::string& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    std::vector<ZipEntry> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry e{st.name, std::vector<uint8_t>(static_cast<size_t>(st.size)), st.comp_method == ZIP_CM_STORE};
        if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
            if (!e.bytes.empty()) EXPECT_EQ(zip_fread(f, e.bytes.data(), e.bytes.size()), static_cast<zip_int64_t>(e.bytes.size()));
            zip_fclose(f);
        }
        out.push_back(std::move(e));
    }
    zip_discard(z);
    return out;
}

const ZipEntry* entryNamed(const std::vector<ZipEntry>& es, const std::string& name) {
    const auto it = std::find_if(es.begin(), es.end(), [&](const ZipEntry& e) { return e.name == name; });
    return it == es.end() ? nullptr : &*it;
}

// A one-layer PNG of one colour (0..255 each; grey takes the first).
std::vector<uint8_t> flatPng(int w, int h, ColorMode mode, int depth, std::vector<double> colour, double alpha = 1.0) {
    Document d = Document::make(w, h, mode, depth, alpha < 1.0);
    for (size_t c = 0; c < d.layers[0].color.size(); ++c) d.layers[0].color[c].fill(colour[c] / 255.0);
    if (d.layers[0].transparency) d.layers[0].transparency->fill(alpha);
    return writePng(d);
}

std::string imageXml(int w, int h, const std::string& stack) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image version=\"0.0.3\" w=\"" + std::to_string(w) + "\" h=\"" +
           std::to_string(h) + "\">\n <stack>\n" + stack + " </stack>\n</image>\n";
}

testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen " + args);
}

// Python's XML reader on the file's stack.xml: its tree, or "not well-formed: ...".
std::string pythonTree(const std::string& ora) {
    return testutil::run("python3 " + quote(testutil::sourceDir() + "/tests/host/ora_xml.py") + " " + quote(ora)).output;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Each case a stack.xml of about 16 MB that a reader taking quadratic time (a search of the
// rest of the text at each declaration or '&') could not finish: it is read, or refused with
// its bound's message.
TEST(OraFiles, LargeStackXmlIsReadInOnePass) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string layer = "  <layer src=\"data/a.png\"/>\n";
    const std::string note = "  <note v=\"" + std::string(65000, '&') + "\"/>\n";
    struct Case {
        const char* what;
        std::string xml;
        const char* message;  // empty: the file reads
    };
    const Case cases[] = {
        {"declarations", repeat("<!x>", (size_t(4) << 20) - 1024) + imageXml(2, 2, layer),
         "stack.xml has more than 100000 comments, declarations and processing instructions"},
        {"long declarations under the bound", repeat("<!x" + std::string(180, 'a') + ">", 90000) + imageXml(2, 2, layer), ""},
        {"comments", repeat("<!---->", size_t(2) << 20) + imageXml(2, 2, layer),
         "stack.xml has more than 100000 comments, declarations and processing instructions"},
        {"a document type with its internal subset", "<!DOCTYPE image [ <!ENTITY a \"b\"> <!ELEMENT image ANY> ]>" + imageXml(2, 2, layer), ""},
        // Each '&' is five bytes written back: the file would not open again.
        {"values of '&' without an end", imageXml(2, 2, repeat(note, 250) + layer),
         "big.ora: stack.xml as the host writes it back is larger than 16 MB (the host's limit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeZip(dir / "big.ora", {{"stack.xml", bytesOf(c.xml)}, {"data/a.png", flatPng(2, 2, ColorMode::RGB, 8, {10, 20, 30})}});
        const auto r = runHost(dir, "info " + quote(dir / "big.ora"));
        if (!*c.message) {
            EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output.substr(0, 2000);
        }
    }
}

// Many layers naming one entry: the layers' pixels are counted from the header before any is
// decoded, and an entry is decoded once and read no further than its PNG's end.
TEST(OraFiles, LayersNamingOneEntryAreBudgetedAndDecodedOnce) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    // 40 layers of 8192 × 8192 (a header alone: the file is refused before decoding).
    std::vector<uint8_t> big = flatPng(1, 1, ColorMode::RGB, 8, {0, 0, 0});
    for (int at : {16, 20}) big[static_cast<size_t>(at) + 2] = 0x20;  // 1 → 8192 (the CRC no longer matches: never read)
    writeZip(dir / "budget.ora", {{"stack.xml", bytesOf(imageXml(8192, 8192, repeat("  <layer src=\"big.png\"/>\n", 40)))},
                                  {"big.png", big}});
    auto r = runHost(dir, "info " + quote(dir / "budget.ora"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("budget.ora: the layers hold more than 536870912 pixels in all, the host's limit for one document"),
              std::string::npos)
        << r.output;

    // 10,000 layers naming one 1 × 1 PNG followed by 64 MB of zeros in its entry.
    std::vector<uint8_t> padded = flatPng(1, 1, ColorMode::RGB, 8, {200, 100, 50});
    padded.resize(padded.size() + (size_t(64) << 20), 0);
    writeZip(dir / "many.ora", {{"stack.xml", bytesOf(imageXml(4, 4, repeat("  <layer src=\"one.png\" x=\"1\"/>\n", 10000)))},
                                {"one.png", padded}});
    r = runHost(dir, "convert " + quote(dir / "many.ora") + " " + quote(dir / "many.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
    const Document flat = loadDocument(dir / "many.png");
    EXPECT_EQ(std::lround(flat.layers[0].color[0].get(1, 0) * 255), 200);
    gOneOpens = 0;
    const Document doc = loadDocument(dir / "many.ora");
    EXPECT_EQ(doc.layers.size(), 10000u);
    EXPECT_EQ(gOneOpens.load(), 2) << "its header read once, its pixels decoded once";
}

// Layers of any colour type and depth are taken into the document's mode: RGB unless every
// layer is grey, 16 bits when any layer is. The composite of a grey layer is its grey in red,
// green and blue.
TEST(OraFiles, LayersOfEveryColourTypeTakeTheDocumentsMode) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    struct LayerPng {
        ColorMode mode;
        int depth;
        std::vector<double> colour;
        double alpha;
    };
    struct Case {
        const char* what;
        std::vector<LayerPng> layers;  // top first; the top one is at the left half only
        const char* info;              // the document's line of `info`
        std::vector<long> left, right; // the composite's 8-bit RGB (grey: one value)
    };
    const Case cases[] = {
        {"RGB over grey with alpha", {{ColorMode::RGB, 8, {200, 10, 20}, 1.0}, {ColorMode::Gray, 8, {100}, 1.0}}, "mode: RGB (image mode 3)\ndepth: 8\n",
         {200, 10, 20}, {100, 100, 100}},
        {"grey with alpha over RGB", {{ColorMode::Gray, 8, {100}, 0.5}, {ColorMode::RGB, 8, {0, 0, 200}, 1.0}}, "mode: RGB (image mode 3)\ndepth: 8\n",
         {50, 50, 150}, {0, 0, 200}},
        {"grey 8 over grey 16", {{ColorMode::Gray, 8, {60}, 1.0}, {ColorMode::Gray, 16, {180}, 1.0}}, "mode: grayscale (image mode 10)\ndepth: 16 ", {60}, {180}},
        {"RGB 16 over grey 8", {{ColorMode::RGB, 16, {255, 0, 0}, 1.0}, {ColorMode::Gray, 8, {30}, 1.0}}, "mode: RGB (image mode 11)\ndepth: 16 ",
         {255, 0, 0}, {30, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stack;
        std::vector<ZipEntry> entries{{"stack.xml", {}}};
        for (size_t i = 0; i < c.layers.size(); ++i) {
            const LayerPng& l = c.layers[i];
            const std::string src = "data/l" + std::to_string(i) + ".png";
            stack += "  <layer src=\"" + src + "\"/>\n";
            entries.push_back({src, flatPng(i == 0 ? 2 : 4, 2, l.mode, l.depth, l.colour, l.alpha)});
        }
        entries[0].bytes = bytesOf(imageXml(4, 2, stack));
        writeZip(dir / "types.ora", entries);
        const auto r = runHost(dir, "convert " + quote(dir / "types.ora") + " " + quote(dir / "types.png"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto info = runHost(dir, "info " + quote(dir / "types.ora"));
        EXPECT_NE(info.output.find(c.info), std::string::npos) << info.output;
        const Document flat = loadDocument(dir / "types.png");
        auto at = [&](int x) {
            std::vector<long> v;
            for (const Channel& ch : flat.layers[0].color) v.push_back(std::lround(ch.get(x, 0) * 255));
            return v;
        };
        EXPECT_EQ(at(0), c.left);
        EXPECT_EQ(at(3), c.right);
    }
}

// 10,000 empty sibling groups, each standing above the next: written without recursion, and
// read again with every group.
TEST(OraFiles, ManyEmptyGroupsAreWrittenBack) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeZip(dir / "groups.ora", {{"stack.xml", bytesOf(imageXml(2, 2, repeat("  <stack/>\n", 10000) + "  <layer src=\"a.png\"/>\n"))},
                                  {"a.png", flatPng(2, 2, ColorMode::RGB, 8, {1, 2, 3})}});
    const auto r = runHost(dir, "convert " + quote(dir / "groups.ora") + " " + quote(dir / "back.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
    EXPECT_EQ(loadDocument(dir / "back.ora").groups.size(), 10000u);
    EXPECT_EQ(count(pythonTree(dir / "back.ora"), "\n    stack"), 10000u);
}

// What a drawing program's file holds besides its layers is written back as it stood: other
// entries byte for byte, other elements and text in place, one element selected, characters
// an XML reader reads as spaces or refuses written so that it reads them the same; and the
// host writes a thumbnail of the composite.
TEST(OraFiles, RoundTripKeepsWhatTheFileHeld) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    // Python refuses the control characters of "ctl" (a reference and a raw byte); "clean" is
    // the same file with '?' for them, as the host reads them.
    const auto stackXml = [](const std::string& ctl) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<image version=\"0.0.3\" w=\"600\" h=\"300\" xmlns:app=\"urn:example:app\">\n"
        " <stack>\n"
        "  <app:annotation at=\"3 4\">A &amp; B &lt;here&gt;</app:annotation>\n"
        "  <stack name=\"Group\" selected=\"true\">\n"
        "   <layer name=\"Top\" src=\"data/top.png\" app:strokemap=\"data/top_strokemap.dat\" note=\"a&#10;b&#9;c&#13;d\" ctl=\"" + ctl + "\"/>\n"
        "   <app:marker/>\n"
        "  </stack>\n"
        "  <layer name=\"Paper\" src=\"data/paper.png\" selected=\"true\"><app:frame n=\"1\"/></layer>\n"
        "  <app:tail/>\n"
        " </stack>\n"
        " <app:timeline fps=\"24\"><app:frame n=\"2\"/></app:timeline>\n"
        " <stack name=\"second\"/>\n"
        "</image>\n";
    };
    const std::vector<uint8_t> strokes = {0, 1, 2, 3, 250, 255, 7, 7, 7, 7};
    for (const char* file : {"in.ora", "clean.ora"})
    writeZip(dir / file, {{"stack.xml", bytesOf(stackXml(file[0] == 'i' ? "x&#1;y\x01z" : "x?y?z"))},
                              {"data/top.png", flatPng(300, 300, ColorMode::RGB, 8, {250, 0, 0})},
                              {"data/paper.png", flatPng(600, 300, ColorMode::RGB, 8, {0, 0, 250})},
                              {"data/top_strokemap.dat", strokes, true},
                              {"settings.conf", bytesOf(repeat("brush = soft\n", 200))},
                              {"data/background.png", flatPng(8, 8, ColorMode::Gray, 8, {128})},
                              {"mergedimage.png", flatPng(600, 300, ColorMode::RGB, 8, {9, 9, 9})},
                              {"Thumbnails/thumbnail.png", flatPng(256, 128, ColorMode::RGB, 8, {9, 9, 9})}});
    const auto r = runHost(dir, "convert " + quote(dir / "in.ora") + " " + quote(dir / "out.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("in.ora: stack.xml has a second top-level <stack>; kept in the file, not drawn"), std::string::npos)
        << r.output;

    const std::vector<ZipEntry> in = zipEntries(dir / "in.ora"), out = zipEntries(dir / "out.ora");
    for (const char* name : {"data/top_strokemap.dat", "settings.conf", "data/background.png"}) {
        const ZipEntry* e = entryNamed(out, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(e->bytes == entryNamed(in, name)->bytes) << name;
    }
    EXPECT_TRUE(entryNamed(out, "data/top_strokemap.dat")->store);
    ASSERT_EQ(std::count_if(out.begin(), out.end(), [](const ZipEntry& e) { return e.name == "Thumbnails/thumbnail.png"; }), 1);

    // The thumbnail: the composite at 256 × 128, red over blue.
    const ZipEntry* thumb = entryNamed(out, "Thumbnails/thumbnail.png");
    const Document t = readPng(thumb->bytes.data(), thumb->bytes.size(), "thumbnail.png");
    EXPECT_EQ(t.width, 256);
    EXPECT_EQ(t.height, 128);
    EXPECT_EQ(std::lround(t.layers[0].color[0].get(10, 10) * 255), 250);
    EXPECT_EQ(std::lround(t.layers[0].color[2].get(250, 10) * 255), 250);

    // Python reads the same tree from both files, each "selected" where it stood. What XML
    // cannot hold reads '?' from the file written.
    EXPECT_NE(pythonTree(dir / "in.ora").find("not well-formed"), std::string::npos);
    std::string want = pythonTree(dir / "clean.ora");
    ASSERT_EQ(want.find("not well-formed"), std::string::npos) << want;
    const std::string got = pythonTree(dir / "out.ora");
    ASSERT_EQ(got.find("not well-formed"), std::string::npos) << got;
    EXPECT_EQ(got, want);

    EXPECT_NE(got.find("ctl='x?y?z' name='Top' note='a\\nb\\tc\\rd'"), std::string::npos) << got;

    // The host reads what it wrote as it read the first file, and writes it again the same.
    const Document a = loadDocument(dir / "in.ora"), b = loadDocument(dir / "out.ora");
    ASSERT_EQ(a.layers.size(), b.layers.size());
    for (size_t i = 0; i < a.layers.size(); ++i) EXPECT_EQ(a.layers[i].name, b.layers[i].name);
    ASSERT_EQ(runHost(dir, "convert " + quote(dir / "out.ora") + " " + quote(dir / "again.ora")).exitCode, 0);
    EXPECT_TRUE(entryNamed(zipEntries(dir / "again.ora"), "stack.xml")->bytes == entryNamed(out, "stack.xml")->bytes);
}

// Files the host wrote and then refused: a target layer that already has 256 attributes gets
// "selected" and is read again; a repeat of a 10,000-layer file (two layers more than the
// reader takes) is not saved as OpenRaster, with a message.
TEST(OraFiles, WhatTheHostWritesItReadsAgain) {
    TempDir dir;
    std::string attrs;
    for (int i = 0; i < 256; ++i) attrs += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    writeZip(dir / "attrs.ora", {{"stack.xml", bytesOf(imageXml(2, 2, "  <layer src=\"a.png\"" + attrs + "/>\n  <layer src=\"b.png\" selected=\"true\"/>\n"))},
                                 {"a.png", flatPng(2, 2, ColorMode::RGB, 8, {1, 2, 3})},
                                 {"b.png", flatPng(2, 2, ColorMode::RGB, 8, {1, 2, 3})}});
    Document doc = loadDocument(dir / "attrs.ora");
    doc.targetLayer = 1;  // the layer with 256 attributes
    saveDocument(doc, dir / "attrs-back.ora");
    EXPECT_EQ(loadDocument(dir / "attrs-back.ora").targetLayer, 1);

    const std::string plugin = testutil::pluginDir() + "/iterana64.so";
    if (!std::filesystem::exists(testutil::plughost()) || !std::filesystem::exists(plugin)) GTEST_SKIP() << "plughost or iterana64 not built";
    writeZip(dir / "full.ora", {{"stack.xml", bytesOf(imageXml(8, 8, repeat("  <layer src=\"a.png\"/>\n", 10000)))},
                                {"a.png", flatPng(8, 8, ColorMode::RGB, 8, {200, 10, 10})}});
    std::ofstream(dir / "ok.play") << "click IteranaWindow/okButton\n";
    const auto r = runHost(dir, "--plugins " + quote(testutil::pluginDir()) + " automate iterana64 " + quote(dir / "full.ora") +
                                    " --play " + quote(dir / "ok.play") + " --save " + quote(dir / "out.ora"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("out.ora: OpenRaster files the host reads hold at most 10000 layers; this document has 10002"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ora"));
}

namespace {

// Whether python3's zipfile reads the file and every entry's bytes match their CRC.
std::string pythonZipCheck(const std::string& ora) {
    return testutil::run("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " + quote(ora)).output;
}

}  // namespace

// Whatever the host opens it saves as OpenRaster, and opens again: what the reader counts the
// writer counts the same way (each element once, the <stack> it writes around layers that
// stood straight in <image> included), and a text of '&' is written no longer than it was read.
TEST(OraFiles, WhatOpensSavesBackAndOpensAgain) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto bare = [](const std::string& inner) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image w=\"2\" h=\"2\">" + inner + "</image>\n";
    };
    const auto nested = [](int n) { return repeat("<n>", static_cast<size_t>(n)) + repeat("</n>", static_cast<size_t>(n)); };
    struct Case {
        const char* what;
        std::string xml;
        const char* refused;  // the message at opening; empty: it opens, saves and opens again
    };
    const Case cases[] = {
        // image, stack, 10 layers and 99,980 other elements: 99,992.
        {"99,992 elements", imageXml(2, 2, repeat("  <layer src=\"a.png\"/>\n", 10) + repeat("<n/>", 99980)), ""},
        {"a text of 4 MB of '&' (20 MB escaped)", imageXml(2, 2, "  <note>" + std::string(size_t(4) << 20, '&') + "</note>\n  <layer src=\"a.png\"/>\n"), ""},
        {"layers in <image>, one with 61 nested children", bare("<layer src=\"a.png\">" + nested(61) + "</layer>"), ""},
        {"layers in <image>, one with 62 nested children", bare("<layer src=\"a.png\">" + nested(62) + "</layer>"),
         "in.ora: stack.xml as the host writes it back nests elements more than 64 deep (the host's limit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "out.ora");
        writeZip(dir / "in.ora", {{"stack.xml", bytesOf(c.xml)}, {"a.png", flatPng(2, 2, ColorMode::RGB, 8, {10, 20, 30})}});
        auto r = runHost(dir, "convert " + quote(dir / "in.ora") + " " + quote(dir / "out.ora"));
        if (*c.refused) {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.output.find(c.refused), std::string::npos) << r.output.substr(0, 2000);
            continue;
        }
        if (r.exitCode != 0) {
            ADD_FAILURE() << r.output.substr(0, 2000);
            continue;
        }
        r = runHost(dir, "convert " + quote(dir / "out.ora") + " " + quote(dir / "again.ora"));

        EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
        EXPECT_TRUE(entryNamed(zipEntries(dir / "again.ora"), "stack.xml")->bytes == entryNamed(zipEntries(dir / "out.ora"), "stack.xml")->bytes);
    }
    // Python reads the text of '&' from the file written as it stood.
    writeZip(dir / "in.ora", {{"stack.xml", bytesOf(cases[1].xml)}, {"a.png", flatPng(2, 2, ColorMode::RGB, 8, {10, 20, 30})}});
    ASSERT_EQ(runHost(dir, "convert " + quote(dir / "in.ora") + " " + quote(dir / "out.ora")).exitCode, 0);
    EXPECT_EQ(testutil::run("python3 -c 'import sys, zipfile, xml.etree.ElementTree as ET; t = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read(\"stack.xml\")).find(\"stack/note\").text; print(len(t), set(t))' " +
                            quote(dir / "out.ora")).output,
              std::to_string(size_t(4) << 20) + " {'&'}\n");
}

// A group's attributes stay on the group: a painting program's selected group (its current
// layer is the group) is written back so, and the top layer, which the host takes as its
// target when no layer is selected, gains no "selected".
TEST(OraFiles, GroupAttributesStayWhereTheyWereRead) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeZip(dir / "outlines.ora",
             {{"stack.xml", bytesOf(imageXml(4, 4,
                                             "  <stack name=\"Outlines\" selected=\"true\" visibility=\"visible\">\n"
                                             "   <layer name=\"Line\" src=\"data/line.png\"/>\n"
                                             "   <layer name=\"Fill\" src=\"data/fill.png\"/>\n"
                                             "  </stack>\n"
                                             "  <layer name=\"Paper\" src=\"data/paper.png\"/>\n"))},
              {"data/line.png", flatPng(4, 4, ColorMode::RGB, 8, {0, 0, 0}, 0.5)},
              {"data/fill.png", flatPng(4, 4, ColorMode::RGB, 8, {200, 0, 0})},
              {"data/paper.png", flatPng(4, 4, ColorMode::RGB, 8, {255, 255, 255})}});
    const auto r = runHost(dir, "convert " + quote(dir / "outlines.ora") + " " + quote(dir / "out.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string got = pythonTree(dir / "out.ora");
    EXPECT_EQ(got, pythonTree(dir / "outlines.ora"));
    EXPECT_NE(got.find("stack name='Outlines' selected='true' visibility='visible'\n      layer name='Line' src="), std::string::npos) << got;
    EXPECT_EQ(loadDocument(dir / "out.ora").targetLayer, 2);  // Line, the top layer
}

// Names of the archive's other entries go back as their bytes stood, with their UTF-8 mark
// (a control byte, a CP437 name without the mark, a UTF-8 name with it); of two entries of
// one name the host keeps the first, which it reads, and says that it leaves out the second.
TEST(OraFiles, EntryNamesAreCarriedAsStored) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string stack = imageXml(2, 2, "  <layer src=\"a.png\"/>\n");
    {
        int err = 0;
        zip_t* z = zip_open((dir / "names.ora").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        const std::vector<uint8_t> png = flatPng(2, 2, ColorMode::RGB, 8, {1, 2, 3});
        struct Named {
            std::string name, bytes;
            zip_flags_t encoding;
        };
        const Named entries[] = {{"mimetype", "image/openraster", ZIP_FL_ENC_UTF_8},
                                 {"stack.xml", stack, ZIP_FL_ENC_UTF_8},
                                 {"a.png", std::string(png.begin(), png.end()), ZIP_FL_ENC_UTF_8},
                                 {"a\x01" "b.dat", "control", ZIP_FL_ENC_CP437},
                                 {"\x81" "ber.dat", "cp437", ZIP_FL_ENC_CP437},
                                 {"\xc3\xa9t\xc3\xa9.dat", "utf-8", ZIP_FL_ENC_UTF_8},
                                 {"dup.daA", "first", ZIP_FL_ENC_UTF_8},
                                 {"dup.daB", "second", ZIP_FL_ENC_UTF_8}};
        for (const Named& e : entries) {
            zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
            const zip_int64_t idx = zip_file_add(z, e.name.c_str(), s, e.encoding);
            ASSERT_GE(idx, 0) << e.name;
            ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0), 0);
        }
        ASSERT_EQ(zip_close(z), 0);
        // Two entries of one name, which libzip will not write: the names made one in place.
        std::ifstream in(dir / "names.ora", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = bytes.find("dup.da"); at != std::string::npos; at = bytes.find("dup.da", at + 1)) bytes[at + 6] = 't';
        std::ofstream(dir / "names.ora", std::ios::binary) << bytes;
    }
    const auto r = runHost(dir, "convert " + quote(dir / "names.ora") + " " + quote(dir / "out.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("names.ora: the archive has more than one entry named \"dup.dat\"; the host reads the first, and entry 8 is "
                            "left out of the file written"),
              std::string::npos)
        << r.output;
    // Each name's bytes, its UTF-8 mark and its entry's bytes, as python3's zipfile reads them.
    const auto listing = [](const std::string& ora) {
        return testutil::run("python3 -c 'import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "for i in z.infolist():\n"
                             "    u = i.flag_bits & 0x800\n"
                             "    if i.filename.endswith(\".dat\"): print(i.filename.encode(\"utf-8\" if u else \"cp437\").hex(), bool(u), z.read(i))' " +
                             quote(ora))
            .output;
    };
    const std::string want = "610162" "2e646174 False b'control'\n"
                             "81626572" "2e646174 False b'cp437'\n"
                             "c3a974c3a9" "2e646174 True b'utf-8'\n"
                             "6475702e646174 False b'first'\n";
    EXPECT_EQ(listing(dir / "out.ora"), want);
    EXPECT_EQ(pythonZipCheck(dir / "out.ora"), "None\n");
}

namespace {

uint32_t crc32Of(const std::string& s) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A zip written by hand, every entry stored, whose directory may claim other sizes for one
// entry than it holds (in a Zip64 field past 4 GB).
std::string claimingZip(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& claimant,
                        uint64_t packedClaim, uint64_t sizeClaim) {
    auto le = [](std::string& o, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) o += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string out, dir;
    for (const auto& [name, data] : entries) {
        const uint32_t at = static_cast<uint32_t>(out.size()), crc = crc32Of(data);
        le(out, 0x04034b50, 4), le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4), le(out, crc, 4);
        le(out, data.size(), 4), le(out, data.size(), 4), le(out, name.size(), 2), le(out, 0, 2);
        out += name + data;
        const bool claims = name == claimant;
        const uint64_t packed = claims ? packedClaim : data.size(), size = claims ? sizeClaim : data.size();
        const bool wide = packed >= 0xffffffffu || size >= 0xffffffffu;
        std::string extra;
        if (wide) le(extra, 1, 2), le(extra, 16, 2), le(extra, size, 8), le(extra, packed, 8);
        le(dir, 0x02014b50, 4), le(dir, wide ? 45 : 20, 2), le(dir, wide ? 45 : 20, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4);
        le(dir, crc, 4), le(dir, wide ? 0xffffffffu : packed, 4), le(dir, wide ? 0xffffffffu : size, 4);
        le(dir, name.size(), 2), le(dir, extra.size(), 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 4), le(dir, at, 4);
        dir += name + extra;
    }
    const uint32_t dirAt = static_cast<uint32_t>(out.size());
    out += dir;
    le(out, 0x06054b50, 4), le(out, 0, 4), le(out, entries.size(), 2), le(out, entries.size(), 2), le(out, dir.size(), 4);
    le(out, dirAt, 4), le(out, 0, 2);
    return out;
}

std::pair<long, testutil::CommandResult> measured(const TempDir& dir, const std::string& args) {
    return testutil::measuredHost(dir / "home", dir / "rss.txt", args);
}

}  // namespace

// Sizes the zip directory claims that the archive cannot hold (packed bytes past its end, a
// stored entry larger than its bytes), and a layer's PNG chunk that claims more than its
// entry: refused as damaged in bounded memory, or read no further than the entry.
TEST(OraFiles, ClaimedSizesAreCheckedAgainstTheArchive) {
    if (!std::filesystem::exists(testutil::plughost()) || !std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "plughost or time missing";
    TempDir dir;
    const std::vector<uint8_t> png = flatPng(1, 1, ColorMode::RGB, 8, {1, 2, 3});
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"mimetype", "image/openraster"},
        {"stack.xml", imageXml(1, 1, "  <layer src=\"a.png\"/>\n")},
        {"a.png", std::string(png.begin(), png.end())},
        {"notes.dat", "a painting program's notes"}};
    struct Case {
        const char* what;
        std::string claimant;
        uint64_t packed, size;
    };
    const Case cases[] = {
        {"4 GB", "notes.dat", 0xffffff00u, 0xffffff00u},
        {"1 TB in Zip64", "notes.dat", uint64_t(1) << 40, uint64_t(1) << 40},
        {"2^62 in Zip64", "notes.dat", uint64_t(1) << 62, uint64_t(1) << 62},
        {"2^64 - 1 in Zip64", "notes.dat", UINT64_MAX, UINT64_MAX},
        {"a stored entry of 1 TB from 26 bytes", "notes.dat", 26, uint64_t(1) << 40},
        {"stack.xml of 4 GB", "stack.xml", 0xffffff00u, 0xffffff00u},
        {"a layer of 2^62 in Zip64", "a.png", uint64_t(1) << 62, uint64_t(1) << 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "claims.ora", std::ios::binary) << claimingZip(entries, c.claimant, c.packed, c.size);
        const auto [kb, r] = measured(dir, "info " + quote(dir / "claims.ora"));
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find("claims.ora: \"" + c.claimant + "\" is damaged"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("vector"), std::string::npos) << r.output;
        EXPECT_GT(kb, 0);
        EXPECT_LT(kb, 400 * 1024) << "KB at the peak";
    }
    // A layer's image data chunk claiming about 1 GB in a PNG of 70 bytes.
    std::string big(png.begin(), png.end());
    const size_t idat = big.find("IDAT") - 4;
    big[idat] = 0x3f, big[idat + 1] = 0xff, big[idat + 2] = 0xff, big[idat + 3] = 0x00;
    std::vector<std::pair<std::string, std::string>> chunky = entries;
    chunky[2].second = big;
    std::ofstream(dir / "chunk.ora", std::ios::binary) << claimingZip(chunky, "", 0, 0);
    const auto [kb, r] = measured(dir, "info " + quote(dir / "chunk.ora"));
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("chunk.ora:a.png"), std::string::npos) << r.output;
    EXPECT_LT(kb, 400 * 1024) << "KB at the peak";
}
