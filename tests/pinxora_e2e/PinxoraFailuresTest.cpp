// Failures a designer can meet reach them as an alert and the host as an error, never as
// success: a read the host refuses, no memory for the write-back, files that cannot be
// written; and a state file is held to the checks of the preferences.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "E2E.h"
#include "PinxoraData.h"

using namespace pinxora_e2e;

namespace {

testutil::CommandResult runScript(const TempDir& dir, const std::string& before, const std::string& lines,
                                  const std::string& after = "") {
    return runHost(dir, before + "filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                            quote(writeScript(dir, "run.play", lines)) + " " + after);
}

}  // namespace

// A read the host refuses is told once, and the host hears its error however the window ends.
TEST(PinxoraFailures, ARefusedReadIsToldOnceAndReachesTheHost) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    // A second "No image!" would wait for an answer while the script clicks: the run fails.
    const auto r = runScript(dir, "--inject advance-state:-108 ", "alert #0\nclick Pinxora/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -108"), std::string::npos) << r.output;
}

// The unreduced picture read again after a reduction drew over it: a read the host refuses
// then is told, the step is not done, and the host hears the error however the window ends.
TEST(PinxoraFailures, ARefusedReadAgainIsToldAndReachesTheHost) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    const std::string lines = "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\n"
                              "choose Pinxora/renderingPop \"Flat colours\"\nalert OK\nclick Pinxora/cancelButton\n";
    // The window's reads are let through; while one of them is refused its own alert stops
    // the script at once. The first run the script ends is the one whose read again was refused:
    // its alert was answered.
    bool found = false;
    for (int n = 1; n < 20 && !found; ++n) {
        const auto r = runScript(dir, "--inject advance-state:-108:" + std::to_string(n) + " ", lines);
        if (r.exitCode != 0) continue;
        found = true;
        EXPECT_NE(r.output.find("result: -108"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(found);
}

// No memory for the write-back: the document is unchanged, the designer is told, the host
// hears the error. A design wider than the working size is drawn a band at a time into a
// buffer of its own, after the document-sized one is asked for: either refused is told so.
TEST(PinxoraFailures, NoMemoryForTheWriteBack) {
    NEED_PLUGHOST();
    const struct {
        const char* what;
        int w, h, refusalsTold;
    } cases[] = {{"at the working size", kW, kH, 1}, {"wider than the working size", 3600, 24, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Document in = stripes(ColorMode::RGB, 8, c.w, c.h);
        saveDocument(in, dir / "in.tif");
        // The write-back's buffers come after the reduction's; only their failures are told by
        // the write-back's alert (answered "OK"; the others have other buttons, or none).
        int told = 0;
        for (int n = 2; n < 40 && told < c.refusalsTold; ++n) {
            fs::remove(dir / "out.tif");
            const auto r = runScript(dir, "--inject buffer:" + std::to_string(n) + " ",
                                     reduceAndOk(3, "Colorize Design") + "alert OK\n", "--save " + quote(dir / "out.tif"));
            if (r.exitCode != 0) continue;
            if (r.output.find("result: 0") != std::string::npos) continue;  // a buffer the run does without
            ++told;
            EXPECT_NE(r.output.find("result: -108"), std::string::npos) << r.output;
            EXPECT_EQ(loadDocument(dir / "out.tif").layers[0].color[0].data, in.layers[0].color[0].data);
        }
        EXPECT_EQ(told, c.refusalsTold);
    }
}

// Exports that cannot be written are named with why; the result is an error only when none
// of the files asked for was written. A folder in the file's place stands for a folder the
// filter may not write into (root, which runs the tests here, may write anywhere). The
// exports get the permissions of the filter's other files.
TEST(PinxoraFailures, ExportsThatCannotBeWrittenAreToldAndReachTheHost) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    fs::create_directories(workPath(dir, "ChanelColor1.tiff") + "/in-the-way");
    auto r = runScript(dir, "--log ", reduceAndOk(3, "Make Channels") + "alert OK\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;  // two of the three were written
    EXPECT_NE(r.output.find("ChanelColor1.tiff: "), std::string::npos) << r.output;  // the alert as logged
    struct stat written{}, prefs{};
    ASSERT_EQ(::stat(workPath(dir, "ChanelColor0.tiff").c_str(), &written), 0);
    ASSERT_EQ(::stat(prefsPath(dir).c_str(), &prefs), 0);
    EXPECT_EQ(written.st_mode & 0777, prefs.st_mode & 0777);

    // Every file asked for failed: the host hears it.
    for (int c = 0; c < 3; ++c) {
        fs::remove_all(workPath(dir, "ChanelColor" + std::to_string(c) + ".tiff"));
        fs::create_directories(workPath(dir, "ChanelColor" + std::to_string(c) + ".tiff") + "/x");
    }
    r = runScript(dir, "", reduceAndOk(3, "Make Channels") + "alert OK\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -20"), std::string::npos) << r.output;
}

// Preferences that cannot be read (a folder in their place) are told as the window opens,
// with the file and why, and Cancel saves nothing over them.
TEST(PinxoraFailures, PreferencesThatCannotBeReadAreToldAndLeftAsTheyAre) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    fs::create_directories(prefsPath(dir) + "/in-the-way");
    const auto r = runScript(dir, "--log ", "alert OK\nclick Pinxora/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("preferences not read: " + prefsPath(dir) + ": it is a folder"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("preferences not saved"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_directory(prefsPath(dir) + "/in-the-way"));
}

// A state file goes through the preferences' checks: its undo limit 0 does not lift the
// history's limit, and a rendering mode out of range is held to the modes there are.
TEST(PinxoraFailures, AStateFileDoesNotLiftTheUndoLimit) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    std::vector<uint8_t> state(kStateRecordSize, 0);
    const auto put16 = [&](size_t at, int16_t v) { std::memcpy(state.data() + at, &v, 2); };
    put16(offsetof(PinxoraStateRecord, undoLevels), 0);
    put16(offsetof(PinxoraStateRecord, renderingMode), 7);
    {
        std::ofstream out(dir / "saved.rdX", std::ios::binary);
        out.write(reinterpret_cast<const char*>(state.data()), std::streamsize(state.size()));
    }
    const auto r = runScript(dir, "", "click Pinxora/loadState\nopen " + (dir / "saved.rdX") + "\nclick Pinxora/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto prefs = readFileBytes(prefsPath(dir));
    ASSERT_EQ(prefs.size(), kStateRecordSize);
    EXPECT_EQ(le16(prefs, offsetof(PinxoraStateRecord, undoLevels)), 20);
    EXPECT_LE(le16(prefs, offsetof(PinxoraStateRecord, renderingMode)), 2);
}

// A work folder that cannot take the planes (files held below a plane's size, as on a full
// disk): the designer is told where and why, the reduction is not taken, the planes of the
// design reduced before stay as they were, and OK has nothing to write from them.
TEST(PinxoraFailures, AWorkFolderThatCannotTakeThePlanesIsToldAndTheReductionNotTaken) {
    NEED_PLUGHOST();
    TempDir dir;
    // Planes (1600 x 1600 bytes) past the limit; the preferences (2,505,688 bytes) within it.
    const int side = 1600;
    saveDocument(stripes(ColorMode::RGB, 8, side, side), dir / "in.tif");
    auto r = runScript(dir, "", reduceAndOk(3, "Colorize Design"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<uint8_t>> before;
    for (int c = 0; c < 3; ++c) before.push_back(readFileBytes(workPath(dir, "com_VlxPnxLayer_" + std::to_string(c) + ".bld")));
    ASSERT_EQ(before[0].size(), size_t(side) * side);

    // Another design of that size, its colours the other way round.
    Document other = stripes(ColorMode::RGB, 8, side, side);
    for (auto& channel : other.layers[0].color) std::reverse(channel.data.begin(), channel.data.end());
    saveDocument(other, dir / "in.tif");
    const std::string limited = "trap '' XFSZ; prlimit --fsize=2530000 ";
    struct Case {
        const char* name;
        std::string after;
        int exitCode;
        const char* shown;
    };
    const Case cases[] = {
        {"Cancel", "click Pinxora/cancelButton\n", 0, "result: -128"},
        {"OK", "choose Pinxora/okPop \"Colorize Design\"\nclick Pinxora/okButton\n", 3, "is disabled"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(dir / "out.tif");
        r = testutil::run(limited + quote(plughost()) + " --log --home " + quote(dir / "home") + " --offscreen --plugins " +
                          quote(pluginDir()) + " filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
                          quote(writeScript(dir, "run.play",
                                            "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\nalert OK\n" +
                                                k.after)) +
                          " --save " + quote(dir / "out.tif"));
        EXPECT_EQ(r.exitCode, k.exitCode) << r.output;
        // The alert was answered; as logged, it names the folder, the file and why.
        EXPECT_NE(r.output.find("colour planes could not be written. The work folder " +
                                (dir / "home/.local/share/VPlugSuport") + " cannot take them: "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("com_VlxPnxLayer_0.bld: No space left on device"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(k.shown), std::string::npos) << r.output;
        if (k.exitCode == 0) EXPECT_EQ(loadDocument(dir / "out.tif").layers[0].color[0].data, other.layers[0].color[0].data);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(readFileBytes(workPath(dir, "com_VlxPnxLayer_" + std::to_string(c) + ".bld")), before[c]) << c;
    }
}

// A state saved where the disk cannot take it whole (files held below its size): the state
// saved there before is whole, nothing else is left beside it, and the designer hears why.
TEST(PinxoraFailures, AStateThatCannotBeSavedWholeLeavesTheOneBefore) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    fs::create_directories(dir / "states");
    const std::string saved = dir / "states/mine.rdX";
    const std::vector<uint8_t> older(1000, 7);
    std::ofstream(saved, std::ios::binary).write(reinterpret_cast<const char*>(older.data()), std::streamsize(older.size()));
    // The record alone is past the limit: the preferences written at Cancel are refused too.
    const auto r = testutil::run(
        "trap '' XFSZ; prlimit --fsize=2000000 " + quote(plughost()) + " --log --home " + quote(dir / "home") +
        " --offscreen --plugins " + quote(pluginDir()) + " filter Pinxora64 " + quote(dir / "in.tif") + " --play " +
        quote(writeScript(dir, "run.play",
                          "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\nclick Pinxora/saveState\nsave " +
                              saved + "\nalert OK\nclick Pinxora/cancelButton\nalert OK\n")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("state not saved: " + saved + ": No space left on device"), std::string::npos) << r.output;
    EXPECT_EQ(readFileBytes(saved), older);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "states"), {}), 1) << "nothing left beside it";
}

// A colour conversion the host fails, wherever it comes (the first eleven calls of the
// service, or no service at all): the designer is told, the host hears the code, and the
// document is not written from colours found without it.
TEST(PinxoraFailures, AColourConversionThatFailsIsToldAndWritesNothing) {
    NEED_PLUGHOST();
    TempDir dir;
    const Document in = stripes(ColorMode::RGB, 8);
    saveDocument(in, dir / "in.tif");
    const std::vector<std::string> steps = {"type Pinxora/colorsWanted 3", "click Pinxora/computeReduction",
                                            "choose Pinxora/segmentedControl #1",
                                            "choose Pinxora/okPop \"Colorize Design\"", "click Pinxora/okButton"};
    std::vector<std::pair<std::string, std::string>> faults;  // injection, the code the host hears
    for (int n = 0; n <= 10; ++n) faults.push_back({"proc:colorServices:" + std::to_string(n), "result: -108"});
    faults.push_back({"no-color-services", "result: -1"});
    for (const auto& [fault, code] : faults) {
        SCOPED_TRACE(fault);
        // The alert is answered where it comes: the script's line that met it says where.
        size_t at = steps.size();
        testutil::CommandResult r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string lines;
            for (size_t i = 0; i <= steps.size(); ++i) {
                if (i == at) lines += "alert OK\n";
                if (i < steps.size()) lines += steps[i] + "\n";
            }
            fs::remove(dir / "out.tif");
            r = runScript(dir, "--inject " + fault + " ", lines, "--save " + quote(dir / "out.tif"));
            const std::regex waiting(R"(run\.play:([0-9]+): an alert \("The colours could not be converted\."\) is waiting)");
            std::smatch m;
            if (r.exitCode != 3 || !std::regex_search(r.output, m, waiting)) break;
            const size_t line = std::stoul(m[1]) - 1;  // the script's line that met it
            if (line >= at) break;
            at = line;
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(code), std::string::npos) << r.output;
        const Document out = loadDocument(dir / "out.tif");
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out.layers[0].color[k].data, in.layers[0].color[k].data);
    }
}

// A grey document is written back through the host's conversion into grey: one that fails
// part-way (at the write-back's first conversion, and at its second, after the pixels of the
// first grey were written in another grey) leaves the document as the host handed it in,
// tells the designer at OK and answers the code. The calls are tried until the alert comes
// at OK.
TEST(PinxoraFailures, AConversionIntoTheDocumentsModeThatFailsWritesNothing) {
    NEED_PLUGHOST();
    TempDir dir;
    Document in = Document::make(kW, kH, ColorMode::Gray, 8);
    const double greys[3] = {0.5, 0.2, 0.8};  // the middle grey first: written as one of the others
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) in.layers[0].color[0].set(x, y, greys[x * 3 / kW]);
    saveDocument(in, dir / "in.tif");
    const std::string steps = "type Pinxora/colorsWanted 2\nclick Pinxora/computeReduction\n"
                              "choose Pinxora/renderingPop \"Flat colours\"\nchoose Pinxora/segmentedControl #1\n"
                              "choose Pinxora/okPop \"Colorize Design\"\nclick Pinxora/okButton\nalert OK\n";
    int atOk = 0;
    for (int n = 0; n < 80 && atOk < 2; ++n) {
        fs::remove(dir / "out.tif");
        const auto r = runScript(dir, "--inject proc:colorServices:" + std::to_string(n) + " ", steps,
                                 "--save " + quote(dir / "out.tif"));
        if (r.exitCode != 0) {
            if (atOk) break;  // the write-back's conversions are consecutive
            continue;         // told before OK
        }
        ++atOk;
        EXPECT_NE(r.output.find("result: -108"), std::string::npos) << n << ": " << r.output;
        EXPECT_EQ(loadDocument(dir / "out.tif").layers[0].color[0].data, in.layers[0].color[0].data) << n;
    }
    EXPECT_EQ(atOk, 2);
}
