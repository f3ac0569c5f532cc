// The repeat window end to end: plughost runs iterana64 on the sample design with a fresh
// home, the scripted user drives IteranaWindow (and the history panel), and what OK writes
// (the settings file, record bytes 776..10935) is checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "RapportRecord.h"
#include "TestUtil.h"

using testutil::quote;
using testutil::run;
using testutil::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::string& path, const Bytes& b) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A record whose settings slice is `b`.
iterana::RapportRecord record(const Bytes& b) {
    iterana::RapportRecord r{};
    std::memcpy(iterana::imageSlice(r), b.data(), std::min(b.size(), iterana::kImageBytes));
    return r;
}
Bytes slice(iterana::RapportRecord& r) {
    const uint8_t* p = iterana::imageSlice(r);
    return Bytes(p, p + iterana::kImageBytes);
}

// Record byte → settings-file byte.
constexpr size_t at(size_t recordByte) { return recordByte - iterana::kImageOffset; }

struct Window : ::testing::Test {
    TempDir dir;
    std::string home = dir / "home";
    std::string prefs() const { return home + "/.config/Velorix/" + iterana::kPrefsFileName; }

    // One run: the play `steps`, then OK unless the steps end the window themselves.
    testutil::CommandResult play(const std::string& steps, bool ok = true, const std::string& global = "") {
        std::ofstream(dir / "run.play") << steps << (ok ? "click IteranaWindow/okButton\n" : "");
        const std::string cmd = quote(testutil::plughost()) + " --offscreen --log --home " + quote(home) + " " + global + "--plugins " +
                                quote(testutil::pluginDir()) + " automate iterana64 " +
                                quote(testutil::sourceDir() + "/tests/data/iterana/textile-design-crop.png") +
                                " --selection 250,40,200,200 --play " + quote(dir / "run.play");
        return run(cmd);
    }
    // The settings file as a first OK writes it for this document, with cell (1, 0) (active)
    // selected and 7 undo levels, put in place for the next run.
    Bytes start() {
        std::filesystem::remove_all(home);
        auto r = play("");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        iterana::RapportRecord rec = record(readFile(prefs()));
        rec.selectedH = 1;
        rec.undoLevels = 7;
        Bytes b = slice(rec);
        writeFile(prefs(), b);
        return b;
    }
    // A run from the settings `from` whose settings file after OK is returned.
    Bytes after(const Bytes& from, const std::string& steps) {
        writeFile(prefs(), from);
        auto r = play(steps);
        EXPECT_EQ(r.exitCode, 0) << steps << "\n" << r.output;
        return readFile(prefs());
    }
};

TEST_F(Window, UndoAndRedoOfACommandRestoreTheRecordByteForByte) {
    const Bytes s0 = start();
    ASSERT_EQ(s0.size(), iterana::kImageBytes);
    ASSERT_EQ(s0[at(800 + 480 * 1)], 1) << "cell (1, 0) starts active";

    const Bytes killed = after(s0, "click IteranaWindow/killOne\n");
    ASSERT_EQ(killed.size(), s0.size());
    EXPECT_EQ(killed[at(800 + 480 * 1)], 0);
    iterana::RapportRecord k = record(killed);
    EXPECT_EQ(k.undoLevels, 20) << "the step writes the panel's level count";

    // Undo gives back the bytes before the command (the level count included) and the
    // random fields their initial values.
    const Bytes undone = after(s0,
                               "type IteranaWindow/deckung 70\ntype IteranaWindow/rotMax 45\n"
                               "click IteranaWindow/killOne\nclick IteranaWindow/doUndo\n"
                               "expect IteranaWindow/deckung 50\nexpect IteranaWindow/scaleMin 20\n"
                               "expect IteranaWindow/scaleMax 120\nexpect IteranaWindow/rotMin 10\n"
                               "expect IteranaWindow/rotMax 300\n");
    EXPECT_TRUE(undone == s0);

    // Redo from the history panel gives back the command's bytes.
    const Bytes redone = after(s0,
                               "click IteranaWindow/killOne\nclick IteranaWindow/showProtocolWindow\n"
                               "click ProtocolPanel/undoAction\nexpect IteranaWindow/repeatsH 3\n"
                               "click ProtocolPanel/redoAction\n");
    EXPECT_TRUE(redone == killed);
}

TEST_F(Window, ARepeatFileSavedComesBackAfterClearingAndTheLoadUndoes) {
    const Bytes s0 = start();
    const std::string file = dir / "motif.rep";
    const Bytes loaded = after(s0,
                               "click IteranaWindow/saveRepeat\nsave " + file +
                                   "\nclick IteranaWindow/killAll\nclick IteranaWindow/loadRepeat\nopen " + file + "\n");
    // The file holds record bytes 776..10935 as the window had them.
    EXPECT_TRUE(readFile(file) == s0);
    EXPECT_TRUE(loaded == s0);

    const Bytes cleared = after(s0, "click IteranaWindow/killAll\n");
    const Bytes loadUndone = after(s0, "click IteranaWindow/killAll\nclick IteranaWindow/loadRepeat\nopen " + file +
                                           "\nclick IteranaWindow/doUndo\n");
    EXPECT_TRUE(loadUndone == cleared);
    iterana::RapportRecord c = record(cleared);
    for (int h = 0; h < iterana::kMaxRepeats; ++h)
        for (int v = 0; v < iterana::kMaxRepeats; ++v) ASSERT_EQ(c.cell(h, v).active, 0);
}

TEST_F(Window, ARepeatFileOfAnotherDocumentKeepsThisDocumentsValues) {
    const Bytes s0 = start();
    iterana::RapportRecord other = record(s0);
    other.motifWidth = 999;
    other.motifHeight = 77;
    other.resolution = 1200;
    other.motifLeft = 5;
    other.motifRight = 1004;
    other.repeatCountH = 6;
    Bytes otherBytes = slice(other);
    writeFile(dir / "other.rep", otherBytes);
    const Bytes out = after(s0, "click IteranaWindow/loadRepeat\nopen " + dir / "other.rep" +
                                    "\nexpect IteranaWindow/repeatsH 6\nexpect IteranaWindow/selectH 200\n");
    iterana::RapportRecord r = record(out), before = record(s0);
    EXPECT_EQ(r.repeatCountH, 6);
    EXPECT_EQ(r.motifWidth, before.motifWidth);
    EXPECT_EQ(r.motifHeight, before.motifHeight);
    EXPECT_EQ(r.resolution, before.resolution);
    EXPECT_EQ(r.motifLeft, before.motifLeft);
    EXPECT_EQ(r.motifRight, before.motifRight);
}

TEST_F(Window, AShortRepeatFileIsRefusedWithItsNameAndChangesNothing) {
    const Bytes s0 = start();
    writeFile(dir / "short.rep", Bytes(100, 0x7f));
    const auto out = after(s0, "click IteranaWindow/loadRepeat\nopen " + dir / "short.rep" + "\nalert OK\n");
    iterana::RapportRecord r = record(out), expected = record(s0);
    expected.undoLevels = 20;  // the load's step was taken all the same
    EXPECT_TRUE(slice(r) == slice(expected));
    // The alert names the file (the run's log, on stderr with --log, holds its text).
    writeFile(prefs(), s0);
    const auto res = play("click IteranaWindow/loadRepeat\nopen " + dir / "short.rep" + "\nalert OK\n");
    EXPECT_NE(res.output.find("\"short.rep\" is too short"), std::string::npos) << res.output;

    // A repeat file that cannot be written is told, and the window goes on.
    std::filesystem::create_directories(dir / "taken.rep");
    const auto bad = play("click IteranaWindow/saveRepeat\nsave " + dir / "taken.rep" + "\nalert OK\n");
    EXPECT_EQ(bad.exitCode, 0) << bad.output;
    EXPECT_NE(bad.output.find("The repeat file could not be saved"), std::string::npos) << bad.output;
}

// The motif preview's buffer (the third buffer of the run, after the record's and the hidden
// filter's) refused: the designer is told, and the repeat is still set up and built.
TEST_F(Window, NoMemoryForTheMotifPreviewIsToldAndTheRepeatStillBuilds) {
    const auto r = play("alert OK\nexpect IteranaWindow/repeatsH 3\n", true, "--inject buffer:2 ");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Not enough memory to show the motif."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("history: Iterana"), std::string::npos) << r.output;
}

TEST_F(Window, OptionAtOpeningSkipsTheSettingsFile) {
    const Bytes s0 = start();
    iterana::RapportRecord five = record(s0);
    five.repeatCountH = 5;
    five.repeatCountV = 5;
    const Bytes fiveBytes = slice(five);
    const Bytes skipped = after(fiveBytes, "hold option\nexpect IteranaWindow/repeatsH 3\nexpect IteranaWindow/repeatsV 3\n");
    EXPECT_EQ(record(skipped).repeatCountH, 3);
    const Bytes used = after(fiveBytes, "expect IteranaWindow/repeatsH 5\nexpect IteranaWindow/repeatsV 5\n");
    EXPECT_EQ(record(used).repeatCountH, 5);
}

TEST_F(Window, PatternMakerWithAndWithoutTheShift) {
    const Bytes s0 = start();
    const std::string grid = "type IteranaWindow/repeatsH 4\ntype IteranaWindow/repeatsV 4\ntype IteranaWindow/gapField 2\n";
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift" : "no shift");
        iterana::RapportRecord r =
            record(after(s0, grid + (shift ? "click IteranaWindow/pairImpair\n" : "") + "click IteranaWindow/patternMaker\n"));
        EXPECT_EQ(r.oddEvenShift, shift ? 1 : 0);
        for (int v = 0; v < 4; ++v)
            for (int h = 0; h < 4; ++h) {
                const bool odd = shift && v % 2 == 1;
                EXPECT_EQ(r.cell(h, v).active, (h % 2 == (odd ? 1 : 0)) ? 1 : 0) << "cell " << h << "," << v;
            }
        // Cells beyond the counts keep their checkerboard.
        EXPECT_EQ(r.cell(5, 0).active, 1);
        EXPECT_EQ(r.cell(4, 0).active, 0);
    }
}

TEST_F(Window, TypedValuesAreHeldToWhatTheRecordMayHold) {
    const Bytes s0 = start();
    iterana::RapportRecord r = record(after(s0,
                                            "type IteranaWindow/repeatsH 0\nexpect IteranaWindow/repeatsH 1\n"
                                            "type IteranaWindow/repeatsV 25\nexpect IteranaWindow/repeatsV 20\n"
                                            "type IteranaWindow/gapField 0\nclick IteranaWindow/patternMaker\n"
                                            "expect IteranaWindow/gapField 1\n"
                                            "type IteranaWindow/curScale 0\nexpect IteranaWindow/curScale 1\n"
                                            "type IteranaWindow/documentH abc\nexpect IteranaWindow/documentH 600\n"
                                            "type IteranaWindow/documentV -5\nexpect IteranaWindow/documentV 600\n"
                                            "type IteranaWindow/dropdownH 25\nexpect IteranaWindow/popDownH 1/4\n"));
    EXPECT_EQ(r.repeatCountH, 1);
    EXPECT_EQ(r.repeatCountV, 20);
    EXPECT_EQ(r.gap, 1);
    EXPECT_FLOAT_EQ(r.cell(1, 0).scale, 0.01f);
    EXPECT_EQ(r.patternWidth, 600.0);
    EXPECT_EQ(r.patternHeight, 600.0);
    EXPECT_FLOAT_EQ(r.offsetH, 50.0f);
    // A gap of 1 makes every cell inside the counts active.
    for (int v = 0; v < 20; ++v) EXPECT_EQ(r.cell(0, v).active, 1);
}

TEST_F(Window, EditingACountLeavesTheOtherSizesAsTheyWere) {
    // A pattern size whose unit text is rounded is not read back from its rounded text.
    const Bytes s0 = start();
    iterana::RapportRecord odd = record(s0);
    odd.patternWidth = 1234.5678;
    odd.offsetV = 33.3333f;
    odd.unitIndexH = 2;  // cm
    iterana::RapportRecord out = record(after(slice(odd), "type IteranaWindow/repeatsH 4\n"));
    EXPECT_EQ(out.repeatCountH, 4);
    EXPECT_EQ(out.patternWidth, 1234.5678);
    EXPECT_EQ(out.offsetV, 33.3333f);
}

}  // namespace
