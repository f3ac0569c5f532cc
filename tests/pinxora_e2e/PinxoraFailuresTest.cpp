// Failures a designer can meet reach them as an alert and the host as an error, never as
// success: a read the host refuses, no memory for the write-back, files that cannot be
// written; and a state file is held to the checks of the preferences.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// No memory for the write-back: the document is unchanged, the designer is told, the host
// hears the error.
TEST(PinxoraFailures, NoMemoryForTheWriteBack) {
    NEED_PLUGHOST();
    TempDir dir;
    const Document in = stripes(ColorMode::RGB, 8);
    saveDocument(in, dir / "in.tif");
    // The write-back's buffer is the first one after the reduction's whose failure is told
    // by the write-back's alert (answered "OK"; the others have other buttons, or none).
    bool found = false;
    for (int n = 2; n < 40 && !found; ++n) {
        fs::remove(dir / "out.tif");
        const auto r = runScript(dir, "--inject buffer:" + std::to_string(n) + " ",
                                 reduceAndOk(3, "Colorize Design") + "alert OK\n", "--save " + quote(dir / "out.tif"));
        if (r.exitCode != 0) continue;
        found = true;
        EXPECT_NE(r.output.find("result: -108"), std::string::npos) << r.output;
        EXPECT_EQ(loadDocument(dir / "out.tif").layers[0].color[0].data, in.layers[0].color[0].data);
    }
    EXPECT_TRUE(found);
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

// The preferences that cannot be written at Cancel (or OK) are told, with the file and why.
TEST(PinxoraFailures, PreferencesThatCannotBeWrittenAreTold) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "in.tif");
    fs::create_directories(prefsPath(dir) + "/in-the-way");
    const auto r = runScript(dir, "--log ", "click Pinxora/cancelButton\nalert OK\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("com_Velorix_Pinxora_64_3-50.prf"), std::string::npos) << r.output;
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
