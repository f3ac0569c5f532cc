// The colour-reduction filter as a designer runs it: plughost loads the real Pinxora64
// module, the scripted user reduces a small design and presses OK or Cancel, and the saved
// document, the result code, the preferences file, the registry, the recorded descriptor,
// the desktop log and the exported TIFFs are checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <testsupport/PeakMemory.h>

#include "E2E.h"
#include "pinxora.h"

using namespace pinxora_e2e;

struct WriteBackCase {
    ColorMode mode;
    int depth;
    const char* rendering = "";  // an item of the rendering pop-up, or the default
};

class PinxoraWriteBack : public ::testing::TestWithParam<WriteBackCase> {};

// OK with "Colorize Design": the design comes back in three flat colours at the document's
// depth and in its own mode.
TEST_P(PinxoraWriteBack, ReducedDesignIsWrittenAtItsDepthInItsMode) {
    NEED_PLUGHOST();
    const auto [mode, depth, rendering] = GetParam();
    TempDir dir;
    saveDocument(stripes(mode, depth), dir / "in.tif");
    const std::string choice = *rendering ? "choose Pinxora/renderingPop " + std::string(rendering) + "\n" : "";
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                                    quote(writeScript(dir, "ok.play", choice + reduceAndOk(3, "Colorize Design"))) + " --save " +
                                    quote(dir / "out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document out = loadDocument(dir / "out.tif");
    ASSERT_EQ(out.mode, mode);
    ASSERT_EQ(out.depth, depth);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const auto want = stripeColor(mode, std::min(2, x * 3 / kW));
            for (size_t k = 0; k < want.size(); ++k) {
                const double got = out.layers[0].color[k].get(x, y);
                // Flat and dithered colours are the found colours (Lab means), a few levels off.
                ASSERT_NEAR(got, want[k], (*rendering ? 6.0 : 4.0) / 255) << x << "," << y << " plane " << k;
                // Every sample is an 8-bit value carried to the depth: v x 1285 + 5 over 10
                // at 16 bits, v / 255 at 32.
                if (depth == 16) {
                    const int s = static_cast<int>(std::lround(got * 32768));
                    bool form = false;
                    for (int v = 0; v < 256 && !form; ++v) form = (v * 1285 + 5) / 10 == s;
                    ASSERT_TRUE(form) << s;
                } else if (depth == 32) {
                    ASSERT_NEAR(got * 255, std::round(got * 255), 1e-3);
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, PinxoraWriteBack,
                         ::testing::Values(WriteBackCase{ColorMode::RGB, 8}, WriteBackCase{ColorMode::RGB, 16},
                                           WriteBackCase{ColorMode::RGB, 32}, WriteBackCase{ColorMode::Gray, 8},
                                           WriteBackCase{ColorMode::CMYK, 8}, WriteBackCase{ColorMode::CMYK, 16},
                                           WriteBackCase{ColorMode::CMYK, 16, "#0"}, WriteBackCase{ColorMode::CMYK, 16, "#1"},
                                           WriteBackCase{ColorMode::Lab, 16}));

// OK, then the host's repeat of the last filter: the second start opens no window and
// answers the last outcome; the recorded descriptor, the registry and the log hold what
// the entry wrote.
TEST(PinxoraEntry, OkThenAgainRecordsTheValuesAndLogsEverySelector) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                                    quote(writeScript(dir, "ok.play", reduceAndOk(3, "Colorize Design"))) +
                                    " --again --record " + quote(dir / "rec.desc"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(count(r.output, "result: 0"), 2u) << r.output;
    EXPECT_EQ(readText(dir / "rec.desc"), "'Amnt' UntF '#Prc' 50\n'disP' enum 'mooD' 'moD1'\n");
    const std::string reg = readText(dir / "home/.local/share/plughost/registry.txt");
    EXPECT_NE(reg.find("[com.velorix.pinxora]\n'Amnt' UntF '#Prc' 50\n'disP' enum 'mooD' 'moD1'\n'ignS' bool false\n"),
              std::string::npos)
        << reg;

    // One line per selector: "Selector: N seconds".
    std::istringstream log(readText(dir / "home/Desktop/Pinxora.log"));
    const std::regex line(R"(Selector: ([0-5]) [0-9]+(\.[0-9]+)?)");
    std::string l, selectors;
    while (std::getline(log, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "\"" << l << "\"";
        if (m[1] != "4") selectors += m[1].str();
    }
    EXPECT_EQ(selectors, "1235235");  // parameters, prepare, start, finish; then prepare, start, finish
}

// Cancel after a reduction: the document is unchanged, the preferences file holds the
// record with outcome 0 and output -1, and the host hears "cancelled"; a repeat without
// the window answers the same.
TEST(PinxoraEntry, CancelLeavesTheDocumentAndSavesTheRecord) {
    NEED_PLUGHOST();
    TempDir dir;
    const Document in = stripes(ColorMode::RGB, 8);
    saveDocument(in, dir / "in.tif");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                                    quote(writeScript(dir, "cancel.play",
                                                      "type Pinxora/colorsWanted 2\nclick Pinxora/computeReduction\n"
                                                      "click Pinxora/cancelButton\n")) +
                                    " --again --save " + quote(dir / "out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(count(r.output, "result: -128"), 2u) << r.output;
    const Document out = loadDocument(dir / "out.tif");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.layers[0].color[c].data, in.layers[0].color[c].data);
    const auto prefs = readFileBytes(prefsPath(dir));
    ASSERT_EQ(prefs.size(), 2505688u);
    EXPECT_EQ(le16(prefs, 2314320), 0);   // outcome
    EXPECT_EQ(le16(prefs, 2314346), -1);  // output
    EXPECT_EQ(le16(prefs, 6), 2);         // the reduction's colour count was kept
}

// A played step with its dialog off, and one with a key the filter does not know, open no
// window: the script's window never comes, so plughost reports the script unplayed.
TEST(PinxoraEntry, PlayedDescriptorsOpenNoWindow) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    const std::string script = writeScript(dir, "ok.play", "click Pinxora/okButton\n");
    for (const std::string desc : {"'Amnt' UntF '#Prc' 1e12\n'disP' enum 'mooD' 'moD9'\n", "'Amnt' UntF '#Prc' 50\n'Xtra' long 1\n"}) {
        std::ofstream(dir / "played.desc") << desc;
        const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --descriptor " +
                                        quote(dir / "played.desc") + " --play " + quote(script));
        EXPECT_EQ(r.exitCode, 3) << r.output;  // the script's window never opened
        EXPECT_NE(r.output.find("result: -128"), std::string::npos) << r.output;  // no windowed run yet
        EXPECT_FALSE(fs::exists(prefsPath(dir)));
    }
}

// All layers of a two-layer design as one picture (the script answers the layer question),
// written back with "Colorize on Background"; when the host refuses the write-back's
// request the host hears the error, not success, and the document is unchanged.
TEST(PinxoraEntry, AllLayersWrittenOnBackgroundAndARefusedWriteBackReachesTheHost) {
    NEED_PLUGHOST();
    TempDir dir;
    Document in = stripes(ColorMode::RGB, 8);
    Layer top = Document::make(kW, kH, ColorMode::RGB, 8, true).layers[0];
    top.name = "empty";
    top.transparency->fill(0.0);
    in.layers.push_back(top);
    saveDocument(in, dir / "in.ora");
    const std::string steps = "alert \"Colorize All Layers\"\n" + reduceAndOk(3, "Colorize on Background");
    for (const std::string inject : {"", "--inject advance-state:-108 "}) {
        // A refused write-back is told: "The design could not be written back."
        const std::string script = writeScript(dir, "ok.play", steps + (inject.empty() ? "" : "alert OK\n"));
        const auto r = runHost(dir, inject + "filter Pinxora64 " + quote(dir / "in.ora") + " --target-layer 0 --play " +
                                        quote(script) + " --save " + quote(dir / "out.ora"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Document out = loadDocument(dir / "out.ora");
        if (inject.empty()) {
            EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
            for (int x = 0; x < kW; ++x) {
                const auto want = stripeColor(ColorMode::RGB, std::min(2, x * 3 / kW));
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.layers[0].color[k].get(x, kH / 2), want[k], 4.0 / 255) << x;
            }
        } else {
            EXPECT_NE(r.output.find("result: -108"), std::string::npos) << r.output;
            for (int c = 0; c < 3; ++c) EXPECT_EQ(out.layers[0].color[c].data, in.layers[0].color[c].data);
        }
    }
}

// A document wider than the working size: every output pixel takes its work pixel by
// position (the work image is never read beyond its end).
TEST(PinxoraEntry, FilterRectangleLargerThanTheWorkingSize) {
    NEED_PLUGHOST();
    TempDir dir;
    const int w = 3700, h = 6;
    saveDocument(stripes(ColorMode::RGB, 8, w, h), dir / "wide.tif");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "wide.tif") + " --play " +
                                    quote(writeScript(dir, "ok.play", reduceAndOk(3, "Colorize Design"))) + " --save " +
                                    quote(dir / "out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document out = loadDocument(dir / "out.tif");
    ASSERT_EQ(out.width, w);
    for (int x : {0, w / 6, w / 2, w - 1 - w / 6, w - 1}) {
        const auto want = stripeColor(ColorMode::RGB, std::min(2, x * 3 / w));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.layers[0].color[k].get(x, h - 1), want[k], 6.0 / 255) << x;
    }
}

// A reduction drawn in coverage planes is drawn over the memory of the unreduced picture;
// what needs that picture later (another rendering, a new reduction) reads it again from the
// document, also at a working size smaller than the document. A wrong read shows as a design
// unlike the one made without it.
TEST(PinxoraEntry, TheUnreducedPictureIsReadAgainAfterTheResultWasDrawnOverIt) {
    NEED_PLUGHOST();
    const auto gradient = [](int w, int h) {
        Document d = Document::make(w, h, ColorMode::RGB, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                d.layers[0].color[0].set(x, y, double(x % 97) / 96);
                d.layers[0].color[1].set(x, y, double(y) / std::max(1, h - 1));
                d.layers[0].color[2].set(x, y, double((x + 3 * y) % 61) / 60);
            }
        return d;
    };
    const std::string flat = "choose Pinxora/renderingPop \"Flat colours\"\n";
    const std::string planes = "choose Pinxora/renderingPop \"Coverage planes\"\n";
    const std::string reduce4 = "type Pinxora/colorsWanted 4\nclick Pinxora/computeReduction\n";
    const std::string ok = reduceAndOk(3, "Colorize Design");
    struct Flows {
        const char* what;
        std::string drawnOver, readOnce;
    };
    const Flows flows[] = {
        {"flat colours after the planes", reduce4 + flat + "choose Pinxora/segmentedControl #1\nchoose Pinxora/okPop "
                                                          "\"Colorize Design\"\nclick Pinxora/okButton\n",
         flat + reduce4 + "choose Pinxora/segmentedControl #1\nchoose Pinxora/okPop \"Colorize Design\"\n"
                          "click Pinxora/okButton\n"},
        {"a second reduction", reduce4 + ok, flat + reduce4 + planes + ok},
    };
    for (const auto& [w, h] : {std::pair{48, 24}, std::pair{3700, 6}}) {
        TempDir dir;
        saveDocument(gradient(w, h), dir / "in.tif");
        for (const Flows& f : flows) {
            std::vector<uint8_t> out[2];
            for (int k = 0; k < 2; ++k) {
                fs::remove_all(dir / "home");
                const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                                                quote(writeScript(dir, "run.play", k ? f.readOnce : f.drawnOver)) +
                                                " --save " + quote(dir / "out.tif"));
                ASSERT_EQ(r.exitCode, 0) << f.what << "\n" << r.output;
                ASSERT_NE(r.output.find("result: 0"), std::string::npos) << f.what << "\n" << r.output;
                const Document d = loadDocument(dir / "out.tif");
                for (int c = 0; c < 3; ++c) out[k].insert(out[k].end(), d.layers[0].color[c].data.begin(), d.layers[0].color[c].data.end());
            }
            EXPECT_EQ(out[0], out[1]) << f.what << ", " << w << " x " << h;
        }
    }
}

// "Make Channels": one grey image per found colour, of the working size, dark exactly where
// its colour lies.
TEST(PinxoraExports, MakeChannelsWritesOneGreyImagePerColour) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                                    quote(writeScript(dir, "ok.play", reduceAndOk(3, "Make Channels"))));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    std::set<int> darkStripes;
    for (int c = 0; c < 3; ++c) {
        const std::string path = workPath(dir, "ChanelColor" + std::to_string(c) + ".tiff");
        ASSERT_TRUE(fs::exists(path)) << path;
        const Document img = loadDocument(path);
        ASSERT_EQ(img.width, kW);
        ASSERT_EQ(img.height, kH);
        int dark = -1;
        for (int s = 0; s < 3; ++s) {
            const double v = img.layers[0].color[0].get(s * kW / 3 + kW / 6, kH / 2);
            if (v < 0.1) {
                EXPECT_EQ(dark, -1) << "two stripes dark in colour " << c;
                dark = s;
            } else {
                EXPECT_GT(v, 0.9);
            }
        }
        darkStripes.insert(dark);
    }
    EXPECT_EQ(darkStripes, (std::set<int>{0, 1, 2}));
    EXPECT_FALSE(fs::exists(workPath(dir, "ChanelColor3.tiff")));
}

// A second "Make Channels" in the same home keeps the first run's images beside the new
// ones and says so; every file written is printed as a whole path, and --sheets puts a copy
// of each in the designer's folder, where an earlier copy is kept the same way.
TEST(PinxoraExports, ASecondRunKeepsTheFirstRunsImagesAndCopiesThemWhereAsked) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    const std::string script = quote(writeScript(dir, "ok.play", reduceAndOk(3, "Make Channels")));
    const std::string sheets = dir / "my sheets";
    const auto first = runHost(dir, "filter Pinxora64 " + quote(dir / "in.tif") + " --play " + script);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::vector<std::string> earlier;
    for (int c = 0; c < 3; ++c) {
        const std::string path = workPath(dir, "ChanelColor" + std::to_string(c) + ".tiff");
        EXPECT_NE(first.output.find("wrote: " + path + "\n"), std::string::npos) << first.output;
        earlier.push_back(readText(path));
    }
    EXPECT_EQ(first.output.find("kept:"), std::string::npos) << first.output;
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto again = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --sheets " + quote(sheets) +
                                         " --offscreen --plugins " + quote(testutil::pluginDir()) + " filter Pinxora64 " +
                                         quote(dir / "in.tif") + " --play " + script);
        ASSERT_EQ(again.exitCode, 0) << again.output;
        for (int c = 0; c < 3; ++c) {
            const std::string leaf = "ChanelColor" + std::to_string(c), path = workPath(dir, leaf + ".tiff");
            const std::string kept = workPath(dir, leaf + " (" + std::to_string(run) + ").tiff");
            EXPECT_NE(again.output.find("kept: the earlier " + path + " as " + kept + "\n"), std::string::npos) << again.output;
            EXPECT_EQ(readText(kept), earlier[size_t(c)]) << kept;
            EXPECT_NE(again.output.find("wrote: " + path + "\n"), std::string::npos) << again.output;
            EXPECT_NE(again.output.find("copied: " + sheets + "/" + leaf + ".tiff\n"), std::string::npos) << again.output;
            EXPECT_EQ(readText(sheets + "/" + leaf + ".tiff"), readText(path));
            if (run == 3) {
                EXPECT_NE(again.output.find("kept: " + sheets + "/" + leaf + ".tiff as " + sheets + "/" + leaf + " (2).tiff"),
                          std::string::npos)
                    << again.output;
                EXPECT_TRUE(fs::exists(sheets + "/" + leaf + " (2).tiff"));
            }
        }
    }
    EXPECT_FALSE(fs::exists(workPath(dir, "ChanelColor0 (4).tiff")));
    // A folder that cannot be one is refused before the plug-in runs.
    const auto refused = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --sheets " +
                                       quote(dir / "in.tif") + " --offscreen --plugins " + quote(testutil::pluginDir()) +
                                       " filter Pinxora64 " + quote(dir / "in.tif") + " --play " + script);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("--sheets " + dir / "in.tif" + ": it is no folder"), std::string::npos) << refused.output;
}

// "Colorize as RGB" of a multichannel document: the recoloured picture at the document's
// size, with the document's resolution up to the whole points of its size.
TEST(PinxoraExports, ColorizeAsRgbOfAMultichannelDocument) {
    NEED_PLUGHOST();
    TempDir dir;
    Document d = Document::make(40, 20, ColorMode::Multichannel, 8, false, 2);
    d.channelNames = {"Red ink", "Blue ink"};
    d.hRes = d.vRes = 300;
    // Samples are the host's (1 = no ink): channel 0 inks the left half, channel 1 the right
    // quarter.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            d.layers[0].color[0].set(x, y, x < 20 ? 0.0 : 1.0);
            d.layers[0].color[1].set(x, y, x >= 30 ? 0.0 : 1.0);
        }
    saveDocument(d, dir / "inks.tif");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "inks.tif") + " --play " +
                                    quote(writeScript(dir, "ok.play",
                                                      "choose Pinxora/okPop \"Colorize as RGB\"\nclick Pinxora/okButton\n")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document img = loadDocument(workPath(dir, "RGBfromChannel.tiff"));
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 20);
    // 40 x 72 / 300 = 9.6 points, taken as 10: 288 pixels per inch.
    EXPECT_NEAR(img.hRes, 288.0, 0.01);
    EXPECT_NEAR(img.vRes, 288.0, 0.01);
    // No ink is white; inked pixels are not.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(img.layers[0].color[k].get(25, 10), 1.0, 1.0 / 255);
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += img.layers[0].color[k].get(5, 10);
    EXPECT_LT(sum, 2.9);
}

// Each layer one colour: the outputs without a meaning for a filter ("Colorize each Layer")
// cannot be chosen, and "Colorize on Background" exports the layers composited at the
// document's size.
TEST(PinxoraExports, EachLayerOneColourOnBackground) {
    NEED_PLUGHOST();
    TempDir dir;
    Document d = Document::make(30, 20, ColorMode::RGB, 8);
    for (int c = 0; c < 3; ++c) d.layers[0].color[c].fill(kStripes[1][c] / 255.0);
    d.hRes = d.vRes = 72;
    Layer top = Document::make(30, 20, ColorMode::RGB, 8, true).layers[0];
    top.name = "motif";
    for (int c = 0; c < 3; ++c) top.color[c].fill(kStripes[0][c] / 255.0);
    top.transparency->fill(0.0);
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 20; ++x) top.transparency->set(x, y, 1.0);
    d.layers.push_back(top);
    saveDocument(d, dir / "layers.ora");
    const std::string layerAnswer = "alert \"Each Layer corespond to one Color\"\n";

    auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "layers.ora") + " --play " +
                              quote(writeScript(dir, "each.play", layerAnswer + "choose Pinxora/okPop \"Colorize each Layer\"\n")));
    EXPECT_EQ(r.exitCode, 3) << r.output;  // a disabled item cannot be chosen

    r = runHost(dir, "filter Pinxora64 " + quote(dir / "layers.ora") + " --play " +
                         quote(writeScript(dir, "bg.play", layerAnswer +
                                                               "choose Pinxora/okPop \"Colorize on Background\"\n"
                                                               "click Pinxora/okButton\n")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document img = loadDocument(workPath(dir, "RGBfromChannel.tiff"));
    ASSERT_EQ(img.width, 30);
    ASSERT_EQ(img.height, 20);
    EXPECT_NEAR(img.hRes, 72.0, 0.01);
    // Its colours are the colourway's, which starts from the layers' colours.
}

// The about box: "OK" does nothing more, the other two buttons open the maker's site and
// the partner page through the host.
TEST(PinxoraEntry, AboutBoxButtonsBrowseTheirAddresses) {
    NEED_PLUGHOST();
    const struct {
        std::string answer, browsed;
    } cases[] = {{"OK", ""}, {kPinxoraMakerWebAddress, kPinxoraMakerWebAddress},
                 {kPinxoraPartnerWebAddress, kPinxoraPartnerWebAddress}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto r = runHost(dir, "about Pinxora64 --play " +
                                        quote(writeScript(dir, "about.play", "alert \"" + c.answer + "\"\n")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
        EXPECT_EQ(count(r.output, "browse: "), c.browsed.empty() ? 0u : 1u) << r.output;
        if (!c.browsed.empty()) EXPECT_NE(r.output.find("browse: " + c.browsed), std::string::npos) << r.output;
        EXPECT_TRUE(std::regex_match(readText(dir / "home/Desktop/Pinxora.log"), std::regex(R"(Selector: 0 [0-9.]+\n)")));
    }
}

// A host suite missing at start: the host hears -1 and no window opens.
TEST(PinxoraEntry, MissingSuiteAtStartGivesMinusOne) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    const auto r = runHost(dir, "--inject suite:host.descriptorregistry filter Pinxora64 " + quote(dir / "in.tif") +
                                    " --play " + quote(writeScript(dir, "ok.play", "click Pinxora/okButton\n")));
    EXPECT_EQ(r.exitCode, 3) << r.output;  // the window never opened
    EXPECT_NE(r.output.find("result: -1\n"), std::string::npos) << r.output;
}

// A layer with transparency (four planes): the fourth plane receives the work image's
// coverage, so the layer keeps its transparency.
TEST(PinxoraEntry, TransparencyOfTheLayerIsKept) {
    NEED_PLUGHOST();
    TempDir dir;
    Document in = stripes(ColorMode::RGB, 8);
    Layer& l = in.layers[0];
    l.transparency = Channel(kW, kH, 8, 1.0);
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW; ++x) l.transparency->set(x, y, 0.0);
    saveDocument(in, dir / "in.png");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.png") + " --play " +
                                    quote(writeScript(dir, "ok.play", reduceAndOk(3, "Colorize Design"))) + " --save " +
                                    quote(dir / "out.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document out = loadDocument(dir / "out.png");
    ASSERT_TRUE(out.layers[0].transparency);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            ASSERT_EQ(out.layers[0].transparency->get(x, y), y < kH / 2 ? 0.0 : 1.0) << x << "," << y;
            if (y >= kH / 2) {
                const auto want = stripeColor(ColorMode::RGB, std::min(2, x * 3 / kW));
                for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.layers[0].color[k].get(x, y), want[k], 4.0 / 255) << x << "," << y;
            }
        }
}

// What a script can name in the main window, listed as it opens; a slip in a name offers the
// nearest ones.
TEST(PinxoraEntry, TheControlsOfTheWindowAreListedAndASlipOffersTheNearestName) {
    NEED_PLUGHOST();
    TempDir dir;
    const std::string doc = dir / "d.png";
    saveDocument(stripes(ColorMode::RGB, 8), doc);
    const auto r = runHost(dir, "controls Pinxora64 " + quote(doc));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("window Pinxora: "), std::string::npos) << r.output;
    for (const char* line : {R"(\n  Pinxora/computeReduction \(getNLabColors\) +button +"Reduce"\n)",
                             R"(\n  Pinxora/colorsWanted \(inputNColors\) +text field +"[0-9]*"\n)",
                             R"(\n  Pinxora/renderingPop \(reductionModeChanged\) +pop-up +"Coverage planes"\n)",
                             R"(\n  Pinxora/findColor +search field +""\n)"})
        EXPECT_TRUE(std::regex_search(r.output, std::regex(line))) << line << "\n" << r.output;
    EXPECT_EQ(count(r.output, "result: "), 0u) << "the run ends at the window";

    const auto slip = runHost(dir, "filter Pinxora64 " + quote(doc) + " --play " +
                                       quote(writeScript(dir, "slip.play", "click Pinxora/computeRedution\n")));
    EXPECT_EQ(slip.exitCode, 3) << slip.output;
    EXPECT_NE(slip.output.find("slip.play:1: no control 'computeRedution' in window 'Pinxora' (did you mean "
                               "computeReduction?)"),
              std::string::npos)
        << slip.output;

    const auto picker = runHost(dir, "controls Tablora64 " + quote(doc));
    EXPECT_EQ(picker.exitCode, 1) << picker.output;
    EXPECT_NE(picker.output.find("controls Tablora64 takes no document"), std::string::npos) << picker.output;
}

// 32,000 characters typed into the colour count key by key, its hook reading the number so
// far at every key: the run takes about the memory of one that types three (the hook's read
// copied the whole text at every key, 610 MB more under the sanitizer and growing with the
// square of the length).
TEST(PinxoraEntry, ALongTextTypedKeyByKeyTakesTheMemoryOfAShortOne) {
    NEED_PLUGHOST();
    TempDir dir;
    const std::string doc = dir / "d.png";
    saveDocument(stripes(ColorMode::RGB, 8), doc);
    std::string letters;
    for (int i = 0; i < 32000; ++i) letters += char('a' + i % 26);
    const auto typed = [&](const std::string& name, const std::string& text) {
        const std::string script = writeScript(dir, name + ".play", "type Pinxora/colorsWanted " + text + "\nclick Pinxora/cancelButton\n");
        return testsupport::runMeasured(quote(plughost()) + " --home " + quote(dir / name) + " --offscreen --plugins " +
                                        quote(pluginDir()) + " filter Pinxora64 " + quote(doc) + " --play " + quote(script));
    };
    const auto few = typed("few", "abc"), many = typed("many", letters);
    ASSERT_EQ(few.exitCode, 0) << few.output;
    ASSERT_EQ(many.exitCode, 0) << many.output;
    EXPECT_NE(many.output.find("result: -128"), std::string::npos) << many.output;
    EXPECT_LE(many.peakKiB, few.peakKiB + 64 * 1024) << "three typed: " << few.peakKiB << " KiB";
}
