// The repeat end to end: plughost runs iterana64 (which plays Hidden) on real files with a
// settings file, OK pressed by the scripted user. The copies layer is checked against a
// reference built here from the repeat's geometry alone: positions −1..n on both axes, row
// 0 at the bottom, a column's shift down and a row's shift right (remainder of the motif
// size), the copy scaled about its centre, flipped top↔bottom (first mirror) and
// left↔right (second), turned clockwise about its centre, later copies over earlier ones,
// the canvas the pattern size. Exact cases are also built by ImageMagick from the motif PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "RapportRecord.h"
#include "RepeatReference.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using testutil::quote;
using testutil::run;
using testutil::TempDir;
using namespace repeatref;

namespace {

// Lays down the settings file that the run reads at startup, so it has to be called before
// plughost starts and with the same home. It starts from the defaults and overwrites what the case
// decides.
void writeSettings(const Case& c, const std::string& home, const host::Document& d) {
    iterana::RapportRecord r;
    // Zeroed first, so that whatever writeDefaults leaves alone reaches the file as 0 and not as
    // leftover stack bytes.
    std::memset(&r, 0, sizeof r);
    iterana::writeDefaults(r);
    r.repeatCountH = static_cast<int16_t>(c.nH);
    r.repeatCountV = static_cast<int16_t>(c.nV);
    // The defaults come with a checkerboard of active cells. All 20 × 20 are switched off, or a
    // case that lists one cell would get extra copies that the reference does not draw.
    for (int h = 0; h < 20; ++h)
        for (int v = 0; v < 20; ++v) r.cell(h, v).active = 0;
    for (const CellSet& cs : c.cells) {
        iterana::RapportCell& cell = r.cell(cs.h, cs.v);
        cell.active = 1;
        cell.rotation = cs.rotation;
        cell.mirrorA = cs.mirrorA;
        cell.mirrorB = cs.mirrorB;
        cell.scale = cs.scale;
    }
    r.offsetH = c.offH;
    r.offsetV = c.offV;
    // A size of 0 stands for motif × count; the test works out PW and PH by the same rule.
    r.patternWidth = c.patternW;
    r.patternHeight = c.patternH;
    // Document values as a stale file would hold them: the second hidden call replaces them.
    r.motifWidth = 7;
    r.motifHeight = 7;
    r.resolution = d.hRes;
    // An ofstream does not create missing directories, and the home of a new TempDir is still
    // empty.
    std::filesystem::create_directories(home + "/.config/Velorix");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the run opens it.
    std::ofstream(home + "/.config/Velorix/" + iterana::kPrefsFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(iterana::imageSlice(r)), iterana::kImageBytes);
}

// The copies layer built by ImageMagick from the motif PNG with -flip, -flop, -rotate and
// -geometry -composite, against the .ora's layer PNG placed on the canvas.
std::string imagemagickAE(const Case& c, const TempDir& dir, const std::string& motifPng, int W, int H, int PW, int PH,
                          size_t fromTop) {
    // The transparent canvas comes first on the command line. Each -composite keeps the size of
    // the image below, so copies that reach over an edge are clipped to the pattern.
    std::string cmd = "convert -size " + std::to_string(PW) + "x" + std::to_string(PH) + " xc:none";
    // Each copy is composited onto the result so far, so the order of placements decides which
    // copy lies on top.
    for (const Placement& p : placements(c, W, H, PW, PH)) {
        const CellSet& cs = *p.cell;
        // Quarter turns wrapped to 0..3: 270 gives 3, and -90 gives -1 % 4 = -1, then 3. This
        // holds only for multiples of 90, which is why the function is called for exact cases
        // alone.
        const int q = ((int(std::lround(cs.rotation / 90.0)) % 4) + 4) % 4;
        // A turn by 90 or 270 degrees swaps the sides of the copy.
        const int w = (q % 2) ? H : W, h = (q % 2) ? W : H;
        // p is the corner of the unturned box; the turned copy is centred on that box. With 41 ×
        // 30 turned by 90, w = 30 and h = 41, so x moves by floor(5.5) = 5 and y by floor(-5.5) =
        // -6. Plain integer division would round the negative half the other way, to -5.
        const long x = std::lround(p.x) + long(std::floor((W - w) / 2.0)), y = std::lround(p.y) + long(std::floor((H - h) / 2.0));
        // The parentheses keep flip, flop and rotate to this copy and off the canvas. The mirrors
        // come before the turn, as swapping them would give another picture at 90 or 270 degrees.
        // A negative offset brings its own minus, so only the plus is added by hand.
        cmd += " \\( " + quote(motifPng) + (cs.mirrorA ? " -flip" : "") + (cs.mirrorB ? " -flop" : "") +
               (q ? " -rotate " + std::to_string(90 * q) : "") + " \\) -geometry " + (x >= 0 ? "+" : "") + std::to_string(x) +
               (y >= 0 ? "+" : "") + std::to_string(y) + " -composite";
    }
    cmd += " PNG32:" + quote(dir / "im-ref.png");
    auto r = run(cmd);
    // The caller compares the returned text with "0", so an error text fails the test and shows
    // its cause.
    if (r.exitCode != 0) return "convert failed: " + r.output;
    // An .ora is a zip archive. The old directory is removed first, so unzip neither asks about
    // overwriting nor leaves earlier layers behind.
    r = run("cd " + quote(dir.path().string()) + " && rm -rf uz && mkdir uz && cd uz && unzip -q ../out.ora");
    if (r.exitCode != 0) return "unzip failed: " + r.output;
    // The copies layer is the fromTop-th of the stack (top first); it lies at its x, y.
    std::ifstream in(dir / "uz/stack.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string xml = ss.str();
    // Finds the first layer element, then steps on fromTop times; 0 stays at the topmost layer.
    size_t at = xml.find("<layer ");
    for (size_t k = 0; k < fromTop && at != std::string::npos; ++k) at = xml.find("<layer ", at + 1);
    // Reads an attribute from the layer found above. The leading space keeps "x" from matching the
    // end of a longer name, and the value starts after the space, the name, the equals sign and
    // the quote, hence size + 3: 6 characters for src.
    auto attr = [&](const std::string& name) {
        const size_t k = xml.find(" " + name + "=\"", at);
        const size_t s = k + name.size() + 3;
        return xml.substr(s, xml.find('"', s) - s);
    };
    // The layer's PNG may be smaller than the canvas, so it is placed on one of the reference's
    // size before the two are compared.
    const std::string placed = "convert -size " + std::to_string(PW) + "x" + std::to_string(PH) + " xc:none " +
                               quote(dir / ("uz/" + attr("src"))) + " -geometry +" + attr("x") + "+" + attr("y") +
                               " -composite PNG32:" + quote(dir / "ours.png");
    r = run(placed);
    if (r.exitCode != 0) return "convert failed: " + r.output;
    // AE is the number of differing pixels, so equal images give "0". The exit code is not tested
    // here, because compare also ends non-zero when the images merely differ; the text carries the
    // result.
    r = run("compare -metric AE " + quote(dir / "im-ref.png") + " " + quote(dir / "ours.png") + " null:");
    return r.output;
}

class Repeat : public ::testing::TestWithParam<Case> {};

// One run for each case: build the document, write settings and script, run, then check the canvas
// size, the motif layer and the copies layer in turn. The expected motif is cut from the document
// in memory, not from anything the run wrote.
TEST_P(Repeat, CopiesLayerFollowsTheGeometry) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string home = dir / "home";
    host::Document doc = motifDocument(c.motifW, c.motifH, c.ppi);
    std::string docPath = dir / "motif.png";
    // VRect is ordered top, left, bottom, right, so the height comes before the width.
    VRect motifRect{0, 0, c.motifH, c.motifW};
    const host::Layer* source = &doc.layers[0];
    if (c.layered) {
        // Three layers; the target is a smaller layer of its own, offset into the canvas.
        host::Document d = host::Document::make(c.motifW, c.motifH, host::ColorMode::RGB, 8);
        d.hRes = d.vRes = c.ppi;
        d.layers[0].color[0].fill(0.2);
        host::Layer mid = doc.layers[0];
        mid.name = "Motif";
        // Opaque at first; the rows cleared next make the copies carry transparency, so a copy
        // lying over another lets it show through there.
        mid.transparency = host::Channel(c.motifW, c.motifH, 8, 1.0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < c.motifW; ++x) mid.transparency->row(y)[x] = 0;  // a clear band on top
        host::Layer top = mid;
        top.name = "Top";
        // The top layer began as a copy of the full-size one, so its colour channels and its
        // transparency must be rebuilt to match the 5 × 5 bounds.
        top.bounds = VRect{0, 0, 5, 5};
        for (auto& ch : top.color) ch = host::Channel(5, 5, 8, 1.0);
        top.transparency = host::Channel(5, 5, 8, 1.0);
        // Layers are stored bottom first, so this one gets index 1, the number given to
        // --target-layer.
        d.layers.push_back(mid);
        d.layers.push_back(top);
        doc = d;
        // Taken again after the assignment, which replaces the layers that the earlier pointer
        // referred to.
        source = &doc.layers[1];
        docPath = dir / "layers.ora";
    }
    host::saveDocument(doc, docPath);
    if (!c.selection.empty()) {
        int x, y, w, h;
        // The selection is x, y, width, height: "10,5,30,24" becomes top 5, left 10, bottom 29,
        // right 40. An incomplete parse must stop here, as the remaining values would be
        // uninitialised.
        ASSERT_EQ(std::sscanf(c.selection.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
        motifRect = VRect{y, x, y + h, x + w};
    }
    const Rgba motif = cut(doc, *source, motifRect);
    writeSettings(c, home, doc);
    {
        // The enclosing braces end the stream's life, so the script is flushed before plughost
        // reads it.
        std::ofstream(dir / "ok.play") << "click IteranaWindow/okButton\n";
    }
    const std::string cmd = quote(testutil::plughost()) + " --offscreen --home " + quote(home) + " --plugins " +
                            quote(testutil::pluginDir()) + " automate iterana64 " + quote(docPath) + " --play " +
                            quote(dir / "ok.play") + " --events " + quote(dir / "E") + " --save " + quote(dir / "out.ora") +
                            (c.selection.empty() ? "" : " --selection " + c.selection) + (c.layered ? " --target-layer 1" : "");
    const auto r = run(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0\nhistory: Iterana\n"), std::string::npos) << r.output;

    const int W = motif.w, H = motif.h;
    // W and H are those of the cut motif, not of the document: the selection case gives 30 × 3 =
    // 90 by 24 × 2 = 48. A set pattern size wins, as with 100 × 80 in place of 120 × 90.
    const int PW = c.patternW > 0 ? int(c.patternW) : W * c.nH, PH = c.patternH > 0 ? int(c.patternH) : H * c.nV;
    const host::Document out = host::loadDocument(dir / "out.ora");
    ASSERT_EQ(out.width, PW);
    ASSERT_EQ(out.height, PH);
    // Two new layers above the target: the motif, then the copies.
    const size_t before = c.layered ? 2 : 1;
    ASSERT_EQ(out.layers.size(), (c.layered ? 3u : 1u) + 2) << "two new layers: the motif and the copies";
    // The number of layers up to the target is also the index of the first new one. In the layered
    // case the new layers are 2 and 3, and the old top layer moves up to 4.
    const host::Layer& motifLayer = out.layers[before];
    EXPECT_EQ(motifLayer.bounds.left, 0);
    EXPECT_EQ(motifLayer.bounds.top, 0);
    EXPECT_EQ(motifLayer.width(), W);
    EXPECT_EQ(motifLayer.height(), H);
    EXPECT_EQ(cut(out, motifLayer, VRect{0, 0, H, W}).px, motif.px);

    const Rgba expected = reference(c, motif, PW, PH);
    const Rgba ours = onCanvas(out, out.layers[before + 1]);
    if (c.exact) {
        int differing = 0;
        // All four bytes of a pixel must agree, except where both images are fully transparent:
        // the colour under zero alpha is not visible and may differ.
        for (int y = 0; y < PH; ++y)
            for (int x = 0; x < PW; ++x)
                if (std::memcmp(expected.at(x, y), ours.at(x, y), 4) != 0 && (expected.at(x, y)[3] || ours.at(x, y)[3])) {
                    // Only the first three pixels are named, to keep the log readable; the count
                    // goes on and is checked after the loops.
                    if (differing++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
                }
        EXPECT_EQ(differing, 0);
        const std::string motifPng = dir / "motif-cut.png";
        // The cut motif is written out with its own transparency, so ImageMagick starts from the
        // same pixels as the reference, also when the motif is a selection or one layer of
        // several.
        host::Document md = host::Document::make(W, H, host::ColorMode::RGB, 8, true);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                for (int k = 0; k < 3; ++k) md.layers[0].color[k].row(y)[x] = motif.at(x, y)[k];
                md.layers[0].transparency->row(y)[x] = motif.at(x, y)[3];
            }
        host::saveDocument(md, motifPng);
        // The document counts layers from the bottom, stack.xml from the top. The copies are at
        // index before + 1, which is size - 2 - before from the top: 3 - 2 - 1 = 0 for a flat
        // document, 5 - 2 - 2 = 1 where the old top layer lies above.
        EXPECT_EQ(imagemagickAE(c, dir, motifPng, W, H, PW, PH, out.layers.size() - 2 - before), "0");
    } else {
        // Resampled copies: within a mean of 2 levels, a few edge samples further off.
        const Differences d = compareImages(expected, ours);
        EXPECT_LT(d.mean, 2.0);
        // Resampling differs along the outlines of the copies, so the limits grow with the side
        // lengths and not with the area. For the 80 × 60 canvas of these cases they are 140 and
        // 280 pixels.
        EXPECT_LT(d.alphaMismatch, PW + PH) << "coverage of the copies";
        EXPECT_LT(d.over, (PW + PH) * 2);
    }
}

// Cells where column + row is odd, the same pattern as the defaults: (0, 0) is empty and (1, 0) is
// set. A 3 × 3 repeat gives (0, 1), (1, 0), (1, 2) and (2, 1).
std::vector<CellSet> checker(int nH, int nV) {
    std::vector<CellSet> v;
    for (int h = 0; h < nH; ++h)
        for (int r = 0; r < nV; ++r)
            if ((h + r) % 2) v.push_back({h, r});
    return v;
}

// The last two flags of a case are layered and exact. Only the arbitrary turn and the scaling
// switch exact off, since they need resampling; the others are compared pixel for pixel.
INSTANTIATE_TEST_SUITE_P(
    Settings, Repeat,
    ::testing::Values(
        Case{"checkerboard", 40, 30, 72, 3, 3, 0, 0, checker(3, 3)},
        Case{"one_cell_edges", 40, 30, 72, 3, 3, 0, 0, {{0, 0}}},
        Case{"counts_4x2_offsets", 40, 30, 72, 4, 2, 20, 15, checker(4, 2)},
        Case{"offset_remainder", 40, 30, 72, 3, 3, 30, 10, {{0, 0}, {1, 1}, {2, 1}}},
        Case{"mirrors", 40, 30, 72, 3, 2, 0, 0, {{0, 0, 0, true}, {1, 0, 0, false, true}, {2, 1, 0, true, true}}},
        Case{"quarter_turns_odd_sides", 41, 30, 72, 3, 3, 0, 0, {{0, 0, 90}, {1, 1, 180}, {2, 2, 270, true}}},
        Case{"arbitrary_turn", 40, 30, 72, 2, 2, 0, 0, {{0, 0, 30}, {1, 1, -45, false, true}}, 0, 0, "", false, false},
        Case{"scale", 40, 30, 72, 2, 2, 0, 0, {{0, 0, 0, false, false, 0.5f}, {1, 1, 0, false, false, 1.5f}}, 0, 0, "", false, false},
        Case{"selection", 60, 50, 72, 3, 2, 10, 0, checker(3, 2), 0, 0, "10,5,30,24"},
        Case{"layer_of_three", 36, 28, 72, 3, 3, 0, 14, checker(3, 3), 0, 0, "", true},
        Case{"ppi_300", 50, 40, 300, 3, 3, 25, 0, checker(3, 3)},
        Case{"pattern_smaller_than_motifs", 40, 30, 72, 3, 3, 0, 0, checker(3, 3), 100, 80}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace repeatref;

// A working directory with its own home, so each instance starts without a settings file. Its
// members are initialised in order: dir has to stay before home, which is built from it.
struct PlugRun {
    TempDir dir;
    std::string home = dir / "home";
    testutil::CommandResult result;

    std::string plughost(const std::string& args, const std::string& plugins = testutil::pluginDir()) {
        return quote(testutil::plughost()) + " --offscreen --home " + quote(home) + " --plugins " + quote(plugins) + " " + args;
    }
    // Runs the plugin on a document and keeps the result for later checks. The text in global goes
    // ahead of the automate command and must end in a space; a null play leaves out --play.
    testutil::CommandResult automate(const std::string& doc, const std::string& extra, const char* play = "click IteranaWindow/okButton\n",
                                     const std::string& plugins = testutil::pluginDir(), const std::string& global = "") {
        std::string args = "automate iterana64 " + quote(doc) + " --events " + quote(dir / "E") + " " + extra;
        if (play) {
            std::ofstream(dir / "run.play") << play;
            args += " --play " + quote(dir / "run.play");
        }
        result = run(plughost(global + args, plugins));
        return result;
    }
    std::string prefsPath() const { return home + "/.config/Velorix/" + iterana::kPrefsFileName; }
    std::vector<std::string> eventLines() {
        std::ifstream in(dir / "E");
        std::vector<std::string> v;
        // rfind with position 0 matches only at the start of a line, so the indented parameters
        // listed below an event are skipped.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("event ", 0) == 0) v.push_back(line);
        return v;
    }
    std::string eventsText() {
        std::ifstream in(dir / "E");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// The sizes and the number of layers are compared first, so the loop can index both documents with
// the same i. Each layer must then have the same bounds and the same colour data.
bool samePixels(const host::Document& a, const host::Document& b) {
    if (a.width != b.width || a.height != b.height || a.layers.size() != b.layers.size()) return false;
    for (size_t i = 0; i < a.layers.size(); ++i) {
        const host::Layer &x = a.layers[i], &y = b.layers[i];
        if (!(x.bounds.left == y.bounds.left && x.bounds.top == y.bounds.top && x.width() == y.width() && x.height() == y.height()))
            return false;
        for (size_t c = 0; c < x.color.size(); ++c)
            if (x.color[c].data != y.color[c].data) return false;
    }
    return true;
}

TEST(RepeatRun, FreshRunOkAtOnce) {
    PlugRun r;
    host::Document doc = motifDocument(100, 80, 144);
    host::saveDocument(doc, r.dir / "motif.png");
    r.automate(r.dir / "motif.png", "--save " + quote(r.dir / "out.png"));
    ASSERT_EQ(r.result.exitCode, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("result: 0\nhistory: Iterana\nsaved:"), std::string::npos) << r.result.output;
    // The size of the record slice from byte 776 to 10935: 10935 - 776 + 1 = 10160.
    EXPECT_EQ(std::filesystem::file_size(r.prefsPath()), 10160u);

    // The settings file holds the defaults and pixel values.
    iterana::RapportRecord rec;
    std::memset(&rec, 0, sizeof rec);
    std::ifstream(r.prefsPath(), std::ios::binary).read(reinterpret_cast<char*>(iterana::imageSlice(rec)), iterana::kImageBytes);
    EXPECT_EQ(rec.repeatCountH, 3);
    EXPECT_EQ(rec.repeatCountV, 3);
    EXPECT_EQ(rec.gap, 2);
    EXPECT_EQ(rec.unitIndexH, 1);
    // The default 3 × 3 repeat in pixels: 100 × 3 = 300 and 80 × 3 = 240.
    EXPECT_EQ(double(rec.patternWidth), 300.0);
    EXPECT_EQ(double(rec.patternHeight), 240.0);
    EXPECT_EQ(double(rec.resolution), 144.0);
    EXPECT_EQ(double(rec.motifWidth), 100.0);
    EXPECT_EQ(rec.motifRight, 100);
    EXPECT_EQ(rec.motifBottom, 80);
    EXPECT_EQ(rec.cell(0, 0).active, 0);
    EXPECT_EQ(rec.cell(1, 0).active, 1);
    EXPECT_EQ(float(rec.cell(2, 2).scale), 1.0f);

    const auto ev = r.eventLines();
    ASSERT_EQ(ev.size(), 48u);
    // The log opens with two calls of the Hidden filter, before the first event that works on the
    // document.
    EXPECT_EQ(ev[0], "event com.velorix.hidden.iterana result 0 suspended");
    EXPECT_EQ(ev[1], ev[0]);
    const char* start[] = {"'setd'", "'copy'", "'setd'", "'past'", "'CnvS'"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ev[2 + i], std::string("event ") + start[i] + " result 0 suspended");
    EXPECT_EQ(ev.back(), "event 'Crop' result 0 suspended");
    const std::string text = r.eventsText();
    // Distances in the events are in units of 1/72 inch, not pixels. At 144 ppi the motif of 100 ×
    // 80 pixels is 50 × 40.
    EXPECT_NE(text.find("'T   ' Objc 'Rctn' {\n    'Top ' UntF '#Rlt' 0\n    'Left' UntF '#Rlt' 0\n    'Btom' UntF '#Rlt' 40\n"
                        "    'Rght' UntF '#Rlt' 50\n"),
              std::string::npos)
        << text.substr(0, 2000);
    // The canvas size by the same conversion: 300 × 72 / 144 = 150 and 240 × 72 / 144 = 120.
    EXPECT_NE(text.find("'Wdth' UntF '#Rlt' 150\n  'Hght' UntF '#Rlt' 120\n  'Hrzn' enum 'HrzL' 'Left'\n  'Vrtc' enum 'VrtL' 'Top '"),
              std::string::npos);
    const host::Document out = host::loadDocument(r.dir / "out.png");
    EXPECT_EQ(out.width, 300);
    EXPECT_EQ(out.height, 240);

    // --undo takes the one state back: the original, byte for byte.
    r.home = r.dir / "home-undo";
    r.automate(r.dir / "motif.png", "--undo --save " + quote(r.dir / "undone.png"));
    ASSERT_EQ(r.result.exitCode, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("undone: Iterana"), std::string::npos);
    EXPECT_TRUE(samePixels(host::loadDocument(r.dir / "undone.png"), doc));
}

TEST(RepeatRun, CancelAndAbout) {
    PlugRun r;
    host::saveDocument(motifDocument(40, 30, 72), r.dir / "motif.png");
    r.automate(r.dir / "motif.png", "--save " + quote(r.dir / "out.png"), "click IteranaWindow/cancelButton\n");
    ASSERT_EQ(r.result.exitCode, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("result: -128\n"), std::string::npos) << r.result.output;
    EXPECT_EQ(r.result.output.find("history:"), std::string::npos) << "nothing changed, no state";
    // Settings are written on OK; after Cancel in a new home there must be no file at all.
    EXPECT_FALSE(std::filesystem::exists(r.prefsPath()));
    EXPECT_TRUE(samePixels(host::loadDocument(r.dir / "out.png"), host::loadDocument(r.dir / "motif.png")));
    const auto about = run(r.plughost("about iterana64"));
    EXPECT_EQ(about.output, "result: 0\n");
}

// Failures end the run with a code and leave the designer's layers as they were.
TEST(RepeatRun, FailuresEndWithACodeLayersIntact) {
    const host::Document doc = motifDocument(40, 30, 72);
    {
        PlugRun r;
        host::saveDocument(doc, r.dir / "motif.png");
        // The script needs a second step here: the failing copy raises an alert, which has to be
        // answered before the run can end.
        r.automate(r.dir / "motif.png", "--save " + quote(r.dir / "out.png"), "click IteranaWindow/okButton\nalert OK\n",
                   testutil::pluginDir(), "--inject event:copy ");
        EXPECT_NE(r.result.output.find("result: -10000\n"), std::string::npos) << r.result.output;
        EXPECT_TRUE(samePixels(host::loadDocument(r.dir / "out.png"), doc));
        const auto ev = r.eventLines();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back(), "event 'copy' result -10000 suspended") << "nothing after the failing copy";
    }
    {
        // No Hidden installed: the run ends before the window opens.
        PlugRun r;
        host::saveDocument(doc, r.dir / "motif.png");
        std::filesystem::create_directories(r.dir / "plugins");
        // Only iterana64 is copied into this plugin directory, so its call to Hidden finds no
        // filter.
        std::filesystem::copy_file(testutil::pluginDir() + "/iterana64.so", r.dir / "plugins/iterana64.so");
        r.automate(r.dir / "motif.png", "--save " + quote(r.dir / "out.png"), "# the run ends before the window opens\n",
                   r.dir / "plugins");
        EXPECT_NE(r.result.output.find("result: -1708\n"), std::string::npos) << r.result.output;
        EXPECT_TRUE(samePixels(host::loadDocument(r.dir / "out.png"), doc));
    }
}

// Settings files with values out of bounds are clamped; a short one is ignored whole.
TEST(RepeatRun, SettingsFilesAreBounded) {
    // The motif is 10 × 8, so the canvas shows which counts were used: 0 is raised to 1 (10 × 8),
    // 99 is lowered to 20 (200 × 160), and non-finite sizes fall back to motif × 3 (30 × 24).
    struct Bad {
        const char* what;
        std::function<void(iterana::RapportRecord&)> spoil;
        int width, height;  // the canvas the run leaves
    } cases[] = {
        {"counts 0", [](auto& r) { r.repeatCountH = 0, r.repeatCountV = 0; }, 10, 8},
        {"counts 99", [](auto& r) { r.repeatCountH = 99, r.repeatCountV = 99; }, 200, 160},
        {"non-finite sizes",
         [](auto& r) {
             r.patternWidth = NAN, r.patternHeight = INFINITY, r.offsetH = NAN;
             r.cell(1, 0).scale = NAN, r.cell(1, 0).rotation = INFINITY;
         },
         30, 24},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.what);
        PlugRun r;
        host::saveDocument(motifDocument(10, 8, 72), r.dir / "motif.png");
        iterana::RapportRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.motifWidth = 10, rec.motifHeight = 8;
        iterana::writeDefaults(rec);
        // With a stored pattern size the canvas would take that size and not reveal the clamped
        // counts.
        rec.patternWidth = 0, rec.patternHeight = 0;  // motif × count
        // Called after the zeroes above, as the last case puts its own non-finite values in the
        // same fields.
        b.spoil(rec);
        std::filesystem::create_directories(r.home + "/.config/Velorix");
        std::ofstream(r.prefsPath(), std::ios::binary).write(reinterpret_cast<const char*>(iterana::imageSlice(rec)), iterana::kImageBytes);
        r.automate(r.dir / "motif.png", "--save " + quote(r.dir / "out.png"));
        ASSERT_EQ(r.result.exitCode, 0) << r.result.output;
        EXPECT_NE(r.result.output.find("result: 0\n"), std::string::npos) << r.result.output;
        const host::Document out = host::loadDocument(r.dir / "out.png");
        EXPECT_EQ(out.width, b.width);
        EXPECT_EQ(out.height, b.height);
    }
    {
        PlugRun r;
        host::saveDocument(motifDocument(10, 8, 72), r.dir / "motif.png");
        std::filesystem::create_directories(r.home + "/.config/Velorix");
        // 100 bytes where 10160 are needed. The width of 30 checked below is 10 × 3, the default
        // count.
        std::ofstream(r.prefsPath(), std::ios::binary) << std::string(100, '\x7f');
        r.automate(r.dir / "motif.png", "--save " + quote(r.dir / "out.png"));
        EXPECT_NE(r.result.output.find("result: 0\n"), std::string::npos) << r.result.output;
        EXPECT_EQ(host::loadDocument(r.dir / "out.png").width, 30) << "the defaults, 3 × 3";
    }
}

}  // namespace
