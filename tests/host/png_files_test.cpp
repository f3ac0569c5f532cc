// PNG files made here chunk by chunk, through plughost: claims past the file's end refused
// before anything is allocated, what a PNG carries kept through a save (and an OpenRaster
// layer's PNG), and what a PNG or OpenRaster save leaves out said on stderr.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

namespace {

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::string chunk(const std::string& type, const std::string& body) {
    const std::string tb = type + body;
    return be32(static_cast<uint32_t>(body.size())) + tb +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), static_cast<uInt>(tb.size()))));
}

std::string deflated(const std::string& s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()));
    out.resize(n);
    return out;
}

std::string inflated(const std::string& s) {
    std::string out(1 << 20, '\0');
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size())) != Z_OK)
        return "(not inflated)";
    out.resize(n);
    return out;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// A 2 × 2 PNG of colour type `ct` and `depth`, with `before` between IHDR and the image data
// (and a palette for type 3) and `after` between the image data and IEND.
std::string pngOf(int ct, int depth, const std::vector<std::string>& before, const std::vector<std::string>& after = {}) {
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    std::string ihdr = be32(2) + be32(2);
    ihdr += char(depth), ihdr += char(ct), ihdr += std::string(3, '\0');
    std::string f = kSignature + chunk("IHDR", ihdr);
    if (ct == 3) f += chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6));
    for (const std::string& c : before) f += c;
    const size_t row = (2 * kChannels[ct] * depth + 7) / 8;
    std::string raw;
    for (int y = 0; y < 2; ++y) raw += '\0' + std::string(row, char(ct == 3 ? 0 : 0x55 + y));
    f += chunk("IDAT", deflated(raw));
    for (const std::string& c : after) f += c;
    return f + chunk("IEND", "");
}

struct Chunk {
    std::string type, body;
};
std::vector<Chunk> chunksOf(const std::string& f) {
    std::vector<Chunk> out;
    for (size_t p = 8; p + 12 <= f.size();) {
        const uint32_t len = be32(f, p);
        if (len > f.size() - p - 12) break;
        out.push_back({f.substr(p + 4, 4), f.substr(p + 8, len)});
        p += 12 + size_t(len);
    }
    return out;
}
const Chunk* find(const std::vector<Chunk>& cs, const std::string& type, const std::string& keyword = "") {
    for (const Chunk& c : cs)
        if (c.type == type && c.body.compare(0, keyword.size(), keyword) == 0) return &c;
    return nullptr;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeAll(const std::string& path, const std::string& bytes) { writeFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())); }

testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen " + args);
}

std::pair<long, testutil::CommandResult> measured(const TempDir& dir, const std::string& args) {
    return testutil::measuredHost(dir / "home", dir / "rss.txt", args);
}

// An OpenRaster file of the given layer PNGs (top first), each over the whole canvas.
void writeOra(const std::string& path, const std::vector<std::pair<std::string, std::string>>& layers, int w = 2, int h = 2) {
    std::string stack;
    for (const auto& l : layers) stack += "  <layer src=\"" + l.first + "\" name=\"" + l.first + "\"/>\n";
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image version=\"0.0.3\" w=\"" + std::to_string(w) +
                            "\" h=\"" + std::to_string(h) + "\">\n <stack>\n" + stack + " </stack>\n</image>\n";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    std::vector<std::pair<std::string, std::string>> entries = {{"mimetype", "image/openraster"}, {"stack.xml", xml}};
    entries.insert(entries.end(), layers.begin(), layers.end());
    for (const auto& [name, bytes] : entries) {
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string oraEntry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        out.resize(static_cast<size_t>(st.size));
        if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
            zip_fread(f, out.data(), out.size());
            zip_fclose(f);
        }
    }
    zip_discard(z);
    return out;
}

bool hasPlughost() { return std::filesystem::exists(testutil::plughost()); }

const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
// Exif as a little-endian TIFF block: one directory holding Orientation 6.
const std::string kExif = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);

}  // namespace

// A chunk that claims more bytes than the file has left is refused before libpng sees it,
// which would take the claim's memory first (2 GB for a 44-byte file), in a PNG and in an
// OpenRaster layer's PNG.
TEST(PngFiles, ClaimsPastTheEndAreRefusedBeforeAnythingIsAllocated) {
    if (!hasPlughost() || !std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "plughost or time missing";
    TempDir dir;
    const std::string head = kSignature + chunk("IHDR", be32(1) + be32(1) + std::string("\x08\x02\0\0\0", 5));
    const std::string claim = head + be32(0x7ffffff0u) + "tEXt" + "abc";
    ASSERT_EQ(claim.size(), 44u);
    struct Case {
        const char* what;
        std::string file, bytes, said;
    };
    const Case cases[] = {
        {"text of 2 GB", "text.png", claim, "text.png: damaged PNG file (the tEXt chunk claims 2147483632 bytes, the file has 3 left)"},
        {"past PNG's own bound", "bound.png", head + be32(0xfffffff0u) + "zTXt" + "abc",
         "bound.png: damaged PNG file (the zTXt chunk claims 4294967280 bytes, the file has 3 left)"},
        {"a profile of 1 GB", "profile.png", head + be32(0x40000000u) + "iCCP" + std::string("ICC\0\0", 5) + std::string(100, 'x'),
         "profile.png: damaged PNG file (the iCCP chunk claims 1073741824 bytes, the file has 105 left)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(dir / c.file, c.bytes);
        const auto [kb, r] = measured(dir, "info " + quote(dir / c.file));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_LT(kb, 200 * 1024) << "KB at the peak";
    }
    writeOra(dir / "claim.ora", {{"data/a.png", claim}}, 1, 1);
    const auto [kb, r] = measured(dir, "info " + quote(dir / "claim.ora"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("claim.ora:data/a.png: damaged PNG file (the tEXt chunk claims 2147483632 bytes"), std::string::npos)
        << r.output;
    EXPECT_LT(kb, 200 * 1024) << "KB at the peak";
}

// Every kind of chunk that still describes the picture comes back from a save: as the file
// held it, or (zTXt, compressed iTXt) with the same text; the background in the document's
// colours; tIME as the time of the save. Files the fast reader takes and files libpng reads
// (16 bits, a palette), text before and after the image data.
TEST(PngFiles, WhatAPngCarriesIsKept) {
    if (!hasPlughost()) GTEST_SKIP() << "plughost missing";
    TempDir dir;
    const std::string chrm = be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) + be32(60000) + be32(15000) +
                             be32(6000);
    const std::string time2001 = std::string("\x07\xd1\x01\x02\x03\x04\x05", 7);
    const std::string itxt = std::string("Title\0\0\0fr\0Titre\0", 17) + "Motif à fleurs";
    const std::string itxtPacked = std::string("Comment\0\x01\0en\0\0", 14) + deflated("packed words");
    const std::string ztxt = std::string("Copyright\0\0", 11) + deflated("Studio 7, 2024");
    struct Case {
        const char* what;
        int ct, depth;
        std::vector<std::string> before, after;
        std::vector<Chunk> want;  // as the saved file must hold them
    };
    const Case cases[] = {
        {"gamma, chromaticities, text", 2, 8,
         {chunk("gAMA", be32(45455)), chunk("cHRM", chrm), chunk("tEXt", std::string("Author\0Ann Designer", 19))},
         {chunk("tEXt", std::string("Comment\0after the image", 23))},
         {{"gAMA", be32(45455)}, {"cHRM", chrm}, {"tEXt", std::string("Author\0Ann Designer", 19)},
          {"tEXt", std::string("Comment\0after the image", 23)}}},
        {"sRGB intent, background, significant bits", 6, 8,
         {chunk("sRGB", "\x01"), chunk("bKGD", std::string("\0\x10\0\x20\0\x30", 6)), chunk("sBIT", "\x05\x06\x05\x08")},
         {},
         {{"sRGB", "\x01"}, {"bKGD", std::string("\0\x10\0\x20\0\x30", 6)}, {"sBIT", "\x05\x06\x05\x08"}}},
        {"XMP and Exif", 0, 8,
         {chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmp), chunk("eXIf", kExif)},
         {},
         {{"iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmp}, {"eXIf", kExif}}},
        {"international text, 16-bit grey and its background", 0, 16,
         {chunk("iTXt", itxt), chunk("bKGD", std::string("\x80\x00", 2)), chunk("sBIT", "\x0c")},
         {},
         {{"iTXt", itxt}, {"bKGD", std::string("\x80\x00", 2)}, {"sBIT", "\x0c"}}},
        {"a palette's background becomes its colour", 3, 8, {chunk("bKGD", std::string("\x01", 1))}, {},
         {{"bKGD", std::string("\0\x40\0\x50\0\x60", 6)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(dir / "in.png", pngOf(c.ct, c.depth, c.before, c.after));
        const auto r = runHost(dir, "convert " + quote(dir / "in.png") + " " + quote(dir / "out.png"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("left out"), std::string::npos) << r.output;
        const std::vector<Chunk> out = chunksOf(readAll(dir / "out.png"));
        for (const Chunk& w : c.want) {
            const bool held = std::any_of(out.begin(), out.end(), [&](const Chunk& o) { return o.type == w.type && o.body == w.body; });
            EXPECT_TRUE(held) << w.type << " " << testutil::quote(w.body);
        }
    }
    // Compressed texts keep their words; tIME is the save's.
    writeAll(dir / "in.png", pngOf(2, 8, {chunk("zTXt", ztxt), chunk("iTXt", itxtPacked), chunk("tIME", time2001)}));
    const auto r = runHost(dir, "convert " + quote(dir / "in.png") + " " + quote(dir / "out.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<Chunk> out = chunksOf(readAll(dir / "out.png"));
    const Chunk* z = find(out, "zTXt", "Copyright");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(inflated(z->body.substr(11)), "Studio 7, 2024");
    const Chunk* i = find(out, "iTXt", "Comment");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->body, std::string("Comment\0\0\0en\0\0", 14) + "packed words");
    const Chunk* t = find(out, "tIME");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->body.size(), 7u);
    EXPECT_GE((static_cast<uint8_t>(t->body[0]) << 8) | static_cast<uint8_t>(t->body[1]), 2025);
}

// An OpenRaster layer's PNG keeps what it carried in the file written; a PNG saved as a
// one-layer OpenRaster file and back keeps it too.
TEST(PngFiles, AnOpenRasterLayerKeepsWhatItsPngCarried) {
    if (!hasPlughost()) GTEST_SKIP() << "plughost missing";
    TempDir dir;
    const std::string text = std::string("Author\0Ann Designer", 19);
    const std::string xmp = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmp;
    writeOra(dir / "in.ora", {{"data/top.png", pngOf(6, 8, {chunk("gAMA", be32(50000)), chunk("tEXt", text)})},
                              {"data/bottom.png", pngOf(2, 8, {chunk("iTXt", xmp)})}});
    auto r = runHost(dir, "convert " + quote(dir / "in.ora") + " " + quote(dir / "out.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<Chunk> top = chunksOf(oraEntry(dir / "out.ora", "data/top.png"));
    const std::vector<Chunk> bottom = chunksOf(oraEntry(dir / "out.ora", "data/bottom.png"));
    ASSERT_FALSE(top.empty());
    ASSERT_NE(find(top, "gAMA"), nullptr);
    EXPECT_EQ(find(top, "gAMA")->body, be32(50000));
    ASSERT_NE(find(top, "tEXt", "Author"), nullptr);
    EXPECT_EQ(find(top, "iTXt"), nullptr);
    ASSERT_NE(find(bottom, "iTXt", "XML:com.adobe.xmp"), nullptr);
    EXPECT_EQ(find(bottom, "iTXt", "XML:com.adobe.xmp")->body, xmp);
    EXPECT_EQ(find(bottom, "gAMA"), nullptr);
    // Flattened, the layers' records have no one place: said.
    r = runHost(dir, "convert " + quote(dir / "in.ora") + " " + quote(dir / "flat.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("flat.png: what the layers' own PNGs carried is left out of the flat file"), std::string::npos) << r.output;

    writeAll(dir / "in.png", pngOf(2, 8, {chunk("gAMA", be32(45455)), chunk("tEXt", text)}));
    ASSERT_EQ(runHost(dir, "convert " + quote(dir / "in.png") + " " + quote(dir / "one.ora")).exitCode, 0);
    r = runHost(dir, "convert " + quote(dir / "one.ora") + " " + quote(dir / "back.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<Chunk> back = chunksOf(readAll(dir / "back.png"));
    ASSERT_NE(find(back, "gAMA"), nullptr);
    EXPECT_EQ(find(back, "gAMA")->body, be32(45455));
    EXPECT_NE(find(back, "tEXt", "Author"), nullptr);
}

// What a save leaves out or changes is one line on stderr each, and the save goes on: an
// animation's frames, significant bits once the depth changes, damaged chunks of the file
// read; alpha channels and a 32-bit document's clipped samples in a .png and an .ora.
TEST(PngFiles, WhatASaveLeavesOutIsSaid) {
    if (!hasPlughost()) GTEST_SKIP() << "plughost missing";
    TempDir dir;
    writeAll(dir / "anim.png", pngOf(2, 8, {chunk("acTL", be32(3) + be32(0))}));
    auto r = runHost(dir, "convert " + quote(dir / "anim.png") + " " + quote(dir / "still.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("still.png: the animation (3 frames in the file read) is left out; the file holds its still picture"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(find(chunksOf(readAll(dir / "still.png")), "acTL"), nullptr);

    writeAll(dir / "bad.png", pngOf(2, 8, {chunk("tEXt", std::string("Author\0Ann", 10)).replace(10, 1, "X")}));
    r = runHost(dir, "info " + quote(dir / "bad.png"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("bad.png: the tEXt chunk is damaged (its checksum is wrong); left out"), std::string::npos) << r.output;

    // An 8-bit layer with sBIT beside a 16-bit one: the document is 16 bits.
    writeOra(dir / "mixed.ora", {{"data/a.png", pngOf(2, 8, {chunk("sBIT", "\x05\x05\x05")})}, {"data/b.png", pngOf(2, 16, {})}});
    r = runHost(dir, "convert " + quote(dir / "mixed.ora") + " " + quote(dir / "mixed2.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("mixed2.ora (layer \"data/a.png\"): the significant bits (sBIT) of its 8-bit samples are left out, "
                            "the file is written at 16 bits"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(find(chunksOf(oraEntry(dir / "mixed2.ora", "data/a.png")), "sBIT"), nullptr);

    // A 32-bit TIFF with an alpha channel beside its colours; two samples past 0…1.
    Document d = Document::make(4, 2, ColorMode::RGB, 32);
    d.layers[0].color[0].set(0, 0, 2.5);
    d.layers[0].color[1].set(1, 1, -0.5);
    d.alphas.push_back(AlphaChannel{"Mask", Channel(4, 2, 32, 1.0)});
    saveDocument(d, dir / "deep.tif");
    for (const char* out : {"deep.png", "deep.ora"}) {
        SCOPED_TRACE(out);
        r = runHost(dir, "convert " + quote(dir / "deep.tif") + " " + quote(dir / out));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string kind = std::string(out) == "deep.png" ? "PNG" : "OpenRaster";
        EXPECT_NE(r.output.find(std::string(out) + ": " + kind + " holds no alpha channels; \"Alpha 1\" is left out"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(std::string(out) + ": the 32-bit document is written at 16 bits a sample; 2 samples outside 0–1 are clipped"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(std::filesystem::exists(dir / out));
    }
    // CMYK stays refused for PNG.
    saveDocument(Document::make(2, 2, ColorMode::CMYK, 8), dir / "ink.tif");
    r = runHost(dir, "convert " + quote(dir / "ink.tif") + " " + quote(dir / "ink.png"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("save a CMYK document as TIFF"), std::string::npos) << r.output;
}

// What a TIFF carried goes into a PNG where PNG has a place for it (XMP in iTXt, Exif in
// eXIf, its Orientation 1 now that the pixels are upright); the rest is named.
TEST(PngFiles, XmpAndExifOfATiffGoIntoThePng) {
    TempDir dir;
    Document d = Document::make(2, 2, ColorMode::RGB, 8);
    d.metadata.xmp.assign(kXmp.begin(), kXmp.end());
    d.metadata.exif.assign(kExif.begin(), kExif.end());
    d.metadata.orientation = 6;
    d.metadata.iptc = {0x1c, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04};
    d.metadata.geoTiff.push_back({33550, 12, 3, std::vector<uint8_t>(24, 0)});
    std::vector<std::string> notes;
    saveDocument(d, dir / "out.png", &notes);
    const std::vector<Chunk> out = chunksOf(readAll(dir / "out.png"));
    ASSERT_NE(find(out, "iTXt", "XML:com.adobe.xmp"), nullptr);
    EXPECT_EQ(find(out, "iTXt", "XML:com.adobe.xmp")->body, std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmp);
    ASSERT_NE(find(out, "eXIf"), nullptr);
    std::string upright = kExif;
    upright[18] = 1;
    EXPECT_EQ(find(out, "eXIf")->body, upright);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], dir / "out.png" + ": PNG has no place for the IPTC records and the GeoTIFF keys of the file read; left out");
}
