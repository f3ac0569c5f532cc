// The repeat and the hidden filter against damaged files, injected faults and full or
// read-only disks, end to end: plughost loads the real modules, the scripted user answers
// the window and the alerts, and the test reads what the designer and the host get.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <testsupport/PeakMemory.h>
#include <toolkit/Graphics.h>

#include "RapportRecord.h"
#include "TestUtil.h"

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void writeFile(const std::string& path, const Bytes& b) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// `b` at the start of a sparse file of `size` bytes: the disk holds only `b`.
void writeSparse(const std::string& path, const Bytes& b, uintmax_t size) {
    writeFile(path, b);
    fs::resize_file(path, size);
}
constexpr uintmax_t kTwoGiB = uintmax_t(2) << 30;

// The settings of a fresh window for the 200 × 200 motif the runs select, changed by `edit`.
template <class F>
Bytes settings(F edit) {
    iterana::RapportRecord r{};
    r.motifWidth = 200;
    r.motifHeight = 200;
    r.resolution = 72;
    iterana::writeDefaults(r);
    edit(r);
    const uint8_t* p = iterana::imageSlice(r);
    return Bytes(p, p + iterana::kImageBytes);
}
Bytes settings() {
    return settings([](iterana::RapportRecord&) {});
}

struct Faults : ::testing::Test {
    TempDir dir;
    std::string home = dir / "home";
    std::string prefs() const { return home + "/.config/Velorix/" + iterana::kPrefsFileName; }
    std::string workFolder() const { return home + "/.local/share/VPlugSuport"; }
    // Put before plughost where a fault would make the run wait for ever: it is ended instead.
    std::string hangGuard;

    std::string command(const std::string& steps, const std::string& global = "", const std::string& extra = "") {
        std::ofstream(dir / "run.play") << steps;
        // --log: the alerts the script answers and the windows' log lines reach the output read.
        // Fontconfig keeps its configuration until the process ends; not the modules' leak.
        std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
        return "LSAN_OPTIONS=suppressions=" + quote(dir / "lsan.supp") + " exec " + hangGuard + quote(testutil::plughost()) +
               " --offscreen --log --home " + quote(home) + " " + global + "--plugins " + quote(testutil::pluginDir()) +
               " automate iterana64 " + quote(testutil::sourceDir() + "/tests/data/iterana/textile-design-crop.png") +
               " --selection 250,40,200,200 --play " + quote(dir / "run.play") + " " + extra;
    }
    testutil::CommandResult play(const std::string& steps, const std::string& global = "", const std::string& extra = "") {
        return testutil::run(command(steps, global, extra));
    }
    // What plughost says of the document saved after the run.
    std::string layers(const std::string& ora) {
        const std::string info = testutil::run(quote(testutil::plughost()) + " info " + quote(ora)).output;
        return info.substr(std::min(info.size(), info.find('\n') + 1));  // less its "file:" line
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Cells turned by a hair (1e-10 or 1e-300 degrees) from the settings file or a repeat file
// loaded with Load…: the preview opens, draws every cell and Cancel ends the run.
TEST_F(Faults, CellsTurnedByAHairOpenTheWindowAndCancelEndsTheRun) {
    for (int n : {2, 20})
        for (double hair : {1e-10, 1e-300}) {
            SCOPED_TRACE(std::to_string(n) + " × " + std::to_string(n) + ", " + std::to_string(hair));
            const Bytes tiny = settings([&](iterana::RapportRecord& r) {
                r.repeatCountH = r.repeatCountV = int16_t(n);
                for (auto& column : r.cells)
                    for (auto& c : column) c.active = 1, c.rotation = hair;
            });
            const std::string count = std::to_string(n);
            writeFile(prefs(), tiny);
            auto r = play("expect IteranaWindow/repeatsH " + count + "\nsnapshot IteranaWindow " + (dir / "from-settings.png") +
                          "\nclick IteranaWindow/cancelButton\n");
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_TRUE(has(r.output, "result: -128")) << r.output;

            if (n != 20 || hair != 1e-300) continue;  // Load… reads through the same bounds once
            fs::remove(prefs());
            writeFile(dir / "tiny.rep", tiny);
            r = play("click IteranaWindow/loadRepeat\nopen " + (dir / "tiny.rep") + "\nexpect IteranaWindow/repeatsV " + count +
                     "\nsnapshot IteranaWindow " + (dir / "loaded.png") + "\nclick IteranaWindow/cancelButton\n");
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_TRUE(has(r.output, "result: -128")) << r.output;
        }
}

// A settings file or a repeat file gigabytes long (sparse: its first bytes a record) is read
// for its record alone: the run ends with its result, and its peak memory is that of a run
// with an ordinary file within a few times the record and the allocator's own noise.
TEST_F(Faults, AHugeSettingsOrRepeatFileIsReadForItsRecordOnly) {
    const Bytes five = settings([](iterana::RapportRecord& r) { r.repeatCountH = 5; });
    const std::string steps = "expect IteranaWindow/repeatsH 5\nclick IteranaWindow/cancelButton\n";
    const long allowanceKiB = long(4 * iterana::kImageBytes / 1024) + 32 * 1024;

    writeFile(prefs(), five);
    const auto plain = testsupport::runMeasured(command(steps));
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    writeSparse(prefs(), five, kTwoGiB);
    const auto huge = testsupport::runMeasured(command(steps));
    EXPECT_EQ(huge.exitCode, 0) << huge.output;
    EXPECT_TRUE(has(huge.output, "result: -128")) << huge.output;
    EXPECT_LE(huge.peakKiB, plain.peakKiB + allowanceKiB) << "an ordinary settings file: " << plain.peakKiB << " KiB";

    fs::remove(prefs());
    writeSparse(dir / "huge.rep", five, kTwoGiB);
    const auto loaded = testsupport::runMeasured(command("click IteranaWindow/loadRepeat\nopen " + (dir / "huge.rep") + "\n" + steps));
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    EXPECT_TRUE(has(loaded.output, "result: -128")) << loaded.output;
    EXPECT_LE(loaded.peakKiB, plain.peakKiB + allowanceKiB) << "an ordinary settings file: " << plain.peakKiB << " KiB";
}

// Cells scaled by 100 and by 10,000 on a 1 × 1 and a 20 × 20 grid: the window opens, draws
// and takes Cancel; OK refuses the copies that the host could not hold, before anything is
// played, in the memory of a run that cancels.
TEST_F(Faults, LargeCellScalesOpenTheWindowAndOkRefusesThemInBoundedMemory) {
    for (int n : {1, 20})
        for (float scale : {100.0f, 1e4f}) {
            const std::string count = std::to_string(n);
            SCOPED_TRACE(count + " × " + count + " at " + std::to_string(scale));
            writeFile(prefs(), settings([&](iterana::RapportRecord& r) {
                          r.repeatCountH = r.repeatCountV = int16_t(n);
                          for (auto& column : r.cells)
                              for (auto& c : column) c.active = 1, c.scale = scale;
                      }));
            const auto cancelled = testsupport::runMeasured(command(
                "expect IteranaWindow/repeatsH " + count + "\nsnapshot IteranaWindow/proxyView " + (dir / "large.png") +
                "\nclick IteranaWindow/cancelButton\n"));
            EXPECT_EQ(cancelled.exitCode, 0) << cancelled.output;
            EXPECT_TRUE(has(cancelled.output, "result: -128")) << cancelled.output;

            const auto ok = testsupport::runMeasured(command("click IteranaWindow/okButton\nalert OK\n", "", "--save " + quote(dir / "after.ora")));
            EXPECT_EQ(ok.exitCode, 0) << ok.output;
            EXPECT_TRUE(has(ok.output, "The repeat could not be built. The cell in column")) << ok.output;
            EXPECT_TRUE(has(ok.output, "more than the host can hold")) << ok.output;
            EXPECT_TRUE(has(ok.output, "result: -108\n")) << ok.output;
            EXPECT_FALSE(has(ok.output, "history:")) << ok.output;
            EXPECT_LE(ok.peakKiB, cancelled.peakKiB + 64 * 1024) << "a run that cancels: " << cancelled.peakKiB << " KiB";
        }
}

// The random fill with its scale range up to 10,000 %: the preview draws the cells it made,
// and OK refuses them with the alert, in bounded memory.
TEST_F(Faults, ARandomFillUpTo10000PercentIsRefusedInBoundedMemory) {
    writeFile(prefs(), settings());
    const std::string fill = "type IteranaWindow/scaleMin 5000\ntype IteranaWindow/scaleMax 10000\nclick IteranaWindow/scalingButton\n"
                             "click IteranaWindow/doRandom\nsnapshot IteranaWindow/proxyView " + (dir / "random.png") + "\n";
    const auto cancelled = testsupport::runMeasured(command(fill + "click IteranaWindow/cancelButton\n"));
    EXPECT_EQ(cancelled.exitCode, 0) << cancelled.output;
    EXPECT_TRUE(has(cancelled.output, "result: -128")) << cancelled.output;
    const auto ok = testsupport::runMeasured(command(fill + "click IteranaWindow/okButton\nalert OK\n"));
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_TRUE(has(ok.output, "The repeat could not be built.")) << ok.output;
    EXPECT_TRUE(has(ok.output, "result: -108\n")) << ok.output;
    EXPECT_LE(ok.peakKiB, cancelled.peakKiB + 64 * 1024) << "a run that cancels: " << cancelled.peakKiB << " KiB";
}

// Scaled copies that the host could hold but that together are far beyond the canvas are
// refused as well; at 400 % a 1 × 1 repeat is still built.
TEST_F(Faults, ScaledCopiesFarBeyondTheCanvasAreRefusedAndModestOnesBuilt) {
    const struct {
        int n;
        float scale;
        bool built;
    } cases[] = {{1, 4, true}, {1, 5, false}, {20, 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " × " + std::to_string(c.n) + " at " + std::to_string(c.scale));
        writeFile(prefs(), settings([&](iterana::RapportRecord& r) {
                      r.repeatCountH = r.repeatCountV = int16_t(c.n);
                      for (auto& column : r.cells)
                          for (auto& cell : column) cell.active = 1, cell.scale = c.scale;
                  }));
        const auto r = play(c.built ? "click IteranaWindow/okButton\n" : "click IteranaWindow/okButton\nalert OK\n");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (c.built) {
            EXPECT_TRUE(has(r.output, "result: 0\n")) << r.output;
            continue;
        }
        EXPECT_TRUE(has(r.output, "The repeat could not be built. Its scaled copies would hold")) << r.output;
        EXPECT_TRUE(has(r.output, "result: -108\n")) << r.output;
    }
}

// A repeat whose copies the host could each hold, but whose copies beyond the pattern's
// edges make the merged layer too large (a 16000 × 16000 pattern of one cell at 100 %: the
// copies at −16000 and 16000 span 32,200 pixels a side), is refused before anything is
// played, with the alert that names why, in the memory of a run that cancels.
TEST_F(Faults, ARepeatWhoseMergedCopiesPassTheHostsLimitIsRefusedBeforeItIsPlayed) {
    const Bytes large = settings([](iterana::RapportRecord& r) {
        r.repeatCountH = r.repeatCountV = 1;
        r.patternWidth = r.patternHeight = 16000;
        r.cell(0, 0).active = 1;
    });
    writeFile(prefs(), large);
    const auto cancelled = testsupport::runMeasured(command("click IteranaWindow/cancelButton\n"));
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.output;
    writeFile(prefs(), large);
    const auto ok = testsupport::runMeasured(command("click IteranaWindow/okButton\nalert OK\n"));
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_TRUE(has(ok.output, "The repeat could not be built. Its copies merged into one layer would cover 32,200 × 32,200 pixels"))
        << ok.output;
    EXPECT_TRUE(has(ok.output, "result: -108\n")) << ok.output;
    EXPECT_FALSE(has(ok.output, "history:")) << ok.output;
    EXPECT_FALSE(has(ok.output, "failed (code")) << "no step was played: " << ok.output;
    EXPECT_LE(ok.peakKiB, cancelled.peakKiB + 64 * 1024) << "a run that cancels: " << cancelled.peakKiB << " KiB";
}

// A named pipe at the settings file's path or chosen in Load… is refused with the alert and
// never opened to wait for a writer; the settings file that could not be read is left as it
// was: OK saves nothing over it and tells nothing more.
TEST_F(Faults, ANamedPipeForTheSettingsOrARepeatFileIsRefused) {
    fs::create_directories(fs::path(prefs()).parent_path());
    ASSERT_EQ(::mkfifo(prefs().c_str(), 0600), 0);
    const std::string pipe = dir / "pipe.rep";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    hangGuard = "timeout -s KILL 300 ";  // a run that waits on the pipe fails rather than never ends
    const auto r = play("alert OK\nexpect IteranaWindow/repeatsH 3\nclick IteranaWindow/loadRepeat\nopen " + pipe +
                            "\nalert OK\nclick IteranaWindow/okButton\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "The settings could not be read. " + prefs() + ": it is no plain file.")) << r.output;
    EXPECT_TRUE(has(r.output, "The repeat file \"pipe.rep\" could not be read. " + pipe + ": it is no plain file.")) << r.output;
    EXPECT_FALSE(has(r.output, "The settings could not be saved.")) << r.output;
    EXPECT_TRUE(has(r.output, "result: 0\n")) << r.output;
    EXPECT_TRUE(fs::is_fifo(prefs()));
}

// A pattern size between 0 and 1 pixel cannot make a canvas: the file's value is refused when
// it is read (0: motif × count stands in), and OK builds the repeat on a 600 × 600 canvas.
TEST_F(Faults, APatternSizeUnderOnePixelIsRefusedWhenTheFileIsRead) {
    writeFile(prefs(), settings([](iterana::RapportRecord& r) {
                  r.unitIndexH = r.unitIndexV = 0;  // pixels
                  r.patternWidth = 1e-300;
                  r.patternHeight = 0.5;
              }));
    const auto r = play("expect IteranaWindow/documentH 0\nexpect IteranaWindow/documentV 0\nclick IteranaWindow/okButton\n", "",
                        "--save " + quote(dir / "repeat.ora"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "result: 0")) << r.output;
    EXPECT_TRUE(has(r.output, "history: Iterana")) << r.output;
    EXPECT_TRUE(has(layers(dir / "repeat.ora"), "size: 600 x 600")) << layers(dir / "repeat.ora");
}

// A build that fails part-way leaves the document as it was before OK, adds no history
// state, tells the designer which step failed and answers the failure's code.
TEST_F(Faults, ABuildThatFailsPartWayLeavesTheDocumentAsItWas) {
    writeFile(prefs(), settings());
    const auto cancelled = play("click IteranaWindow/cancelButton\n", "", "--save " + quote(dir / "before.ora"));
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.output;
    const std::string before = layers(dir / "before.ora");
    ASSERT_TRUE(has(before, "layer")) << before;
    const struct {
        const char* event;
        const char* step;
    } cases[] = {
        {"CnvS", "Canvas Size (CnvS)"}, {"move", "Move a copy (move)"}, {"Trnf", "Rotate a copy (Trnf)"},
        {"Mrg2", "Merge Down (Mrg2)"},  {"Crop", "Crop (Crop)"},        {"past", "Paste the motif (past)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        writeFile(prefs(), settings());
        const auto r = play("click IteranaWindow/okButton\nalert OK\n", std::string("--inject event:") + c.event + " ",
                            "--save " + quote(dir / "after.ora"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(has(r.output, "result: -10000")) << r.output;
        EXPECT_FALSE(has(r.output, "history:")) << r.output;
        EXPECT_TRUE(has(r.output, "The repeat could not be built.")) << r.output;
        EXPECT_TRUE(has(r.output, std::string("The step \"") + c.step + "\" failed")) << r.output;
        EXPECT_EQ(layers(dir / "after.ora"), before);
    }
}

// A host suite that is missing answers the host's own code (-1), not a suite's
// four-character code.
TEST_F(Faults, AMissingHostSuiteAnswersTheHostsCode) {
    for (const char* suite : {"host.buffer", "host.actioncontrol", "host.actiondescriptor", "host.zstring"}) {
        SCOPED_TRACE(suite);
        const auto r = play("", std::string("--inject suite:") + suite + " ");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(has(r.output, "result: -1\n")) << r.output;
    }
}

// The hidden filter cannot write its preview file: the designer is told which file and why,
// the run answers the write failure (-20), and no window shows cells without the motif.
TEST_F(Faults, APreviewFileThatCannotBeWrittenIsToldAndEndsTheRun) {
    const std::string file = workFolder() + "/com_VlxItr.bld";
    auto check = [&](const std::string& why) {
        const auto r = play("alert OK\n");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(has(r.output, "The preview file could not be written: " + file + ": " + why)) << r.output;
        EXPECT_TRUE(has(r.output, "result: -20\n")) << r.output;
        EXPECT_FALSE(has(r.output, "Done with init")) << "no repeat window: " << r.output;
    };
    fs::create_directories(file);
    {
        SCOPED_TRACE("a folder at the file's name");
        check("it is a folder");
    }
    fs::remove_all(workFolder());
    fs::create_directories(workFolder());
    // A full or read-only work folder needs a file system of its own.
    if (::geteuid() != 0 || ::mount("tmpfs", workFolder().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a full or read-only work folder needs root to mount a small tmpfs";
    {
        SCOPED_TRACE("a full work folder (64 KiB for a 160,000-byte motif)");
        check("No space left on device");
        EXPECT_TRUE(fs::is_empty(workFolder())) << "no partial file is left behind";
    }
    ::umount(workFolder().c_str());
    if (::mount("tmpfs", workFolder().c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) GTEST_SKIP() << "no read-only tmpfs";
    {
        SCOPED_TRACE("a read-only work folder");
        check("Read-only file system");
    }
    ::umount(workFolder().c_str());
}

// The host refuses the motif's pixels (no memory, a read error): the run ends with the host's
// code before any window, instead of opening on a motif that was never read.
TEST_F(Faults, AMotifTheHostCannotHandOverEndsTheRunWithItsCode) {
    for (const char* code : {"-108", "-30100"}) {
        SCOPED_TRACE(code);
        const bool memory = std::string(code) == "-108";  // told as well
        const auto r = play(memory ? "alert OK\n" : "", std::string("--inject advance-state:") + code + " ");
        EXPECT_EQ(has(r.output, "Not enough memory to open the repeat."), memory) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(has(r.output, std::string("result: ") + code + "\n")) << r.output;
        EXPECT_FALSE(has(r.output, "Done with init")) << "no repeat window: " << r.output;
        EXPECT_FALSE(has(r.output, "could not be read from the preview file")) << r.output;
    }
}

// Runs at once on one home, each on a motif of a colour of its own: every window's preview
// shows its own motif, never the one that another run's hidden filter wrote in between.
TEST_F(Faults, RunsAtOnceOnOneHomeEachShowTheirOwnMotif) {
    constexpr int kRuns = 16, kSide = 40;
    std::vector<std::array<int, 3>> colours;
    for (int i = 0; i < kRuns; ++i) {
        // Hues around the wheel, alternately darker, far from the frames' red and cyan mixes.
        const double h = 6.0 * i / kRuns, f = h - std::floor(h), v = i % 2 ? 230 : 150, lo = v * 0.2;
        const double up = lo + (v - lo) * f, down = v - (v - lo) * f;
        const double rgb[6][3] = {{v, up, lo}, {down, v, lo}, {lo, v, up}, {lo, down, v}, {up, lo, v}, {v, lo, down}};
        const auto& c = rgb[int(h) % 6];
        colours.push_back({int(c[0]), int(c[1]), int(c[2])});
    }
    std::vector<uint8_t> stripes(size_t(kRuns) * kSide * kSide * 4, 255);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kRuns * kSide; ++x)
            for (int k = 0; k < 3; ++k) stripes[(size_t(y) * kRuns * kSide + x) * 4 + k] = uint8_t(colours[x / kSide][k]);
    const std::string design = dir / "stripes.png";
    ASSERT_TRUE(tk::Image::fromRGBA(stripes.data(), kRuns * kSide, kSide, size_t(kRuns) * kSide * 4, tk::AlphaInfo::Last).writePNG(design));

    std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
    std::string all = "LSAN_OPTIONS=suppressions=" + quote(dir / "lsan.supp") + "; export LSAN_OPTIONS; ";
    for (int i = 0; i < kRuns; ++i) {
        const std::string n = std::to_string(i);
        std::ofstream(dir / ("run" + n + ".play")) << "snapshot IteranaWindow/proxyView " << (dir / ("preview" + n + ".png"))
                                                  << "\nclick IteranaWindow/cancelButton\n";
        all += quote(testutil::plughost()) + " --offscreen --home " + quote(home) + " --plugins " + quote(testutil::pluginDir()) +
               " automate iterana64 " + quote(design) + " --selection " + std::to_string(i * kSide) + ",0," +
               std::to_string(kSide) + "," + std::to_string(kSide) + " --play " + quote(dir / ("run" + n + ".play")) + " > " +
               quote(dir / ("run" + n + ".log")) + " 2>&1 & ";
    }
    testutil::run(all + "wait");

    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        std::ifstream in(dir / ("run" + std::to_string(i) + ".log"));
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(has(log, "result: -128")) << log;
        const tk::Image preview = tk::Image::fromFile(dir / ("preview" + std::to_string(i) + ".png"));
        ASSERT_FALSE(preview.isNull()) << log;
        std::vector<int> seen(kRuns, 0);
        for (int y = 0; y < preview.height(); ++y)
            for (int x = 0; x < preview.width(); ++x) {
                const tk::Color p = preview.pixel(x, y);
                for (int j = 0; j < kRuns; ++j)
                    if (std::abs(int(p.red * 255) - colours[j][0]) + std::abs(int(p.green * 255) - colours[j][1]) +
                            std::abs(int(p.blue * 255) - colours[j][2]) < 12)
                        ++seen[j];
            }
        EXPECT_EQ(std::max_element(seen.begin(), seen.end()) - seen.begin(), i) << "pixels of its own colour: " << seen[i];
    }
}

// A script saved with a byte-order mark plays from its first line; one too large to be a
// script (3 GB, sparse) says why it is not read.
TEST_F(Faults, AScriptWithAByteOrderMarkPlaysAndOneTooLargeSaysWhy) {
    auto r = play("\xEF\xBB\xBF" "click IteranaWindow/cancelButton\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "result: -128")) << r.output;
    const std::string huge = dir / "huge.play";
    writeSparse(huge, Bytes{'#'}, uintmax_t(3) << 30);
    r = play("", "", "--play " + quote(huge));  // the later --play is the one played
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(has(r.output, huge + ": cannot read the script (file too large; a script holds at most 16 MB)")) << r.output;
}

// A repeat file whose name holds an escape sequence and a C1 line end: the alert naming it
// reaches the terminal and the log with both shown, never obeyed.
TEST_F(Faults, AFileNameWithControlBytesIsLoggedAndPrintedEscaped) {
    const std::string name = "short\x1b[7m\xC2\x85saved: fake.rep", shown = "short\\x1B[7m\\u0085saved: fake.rep";
    writeFile(dir / name, Bytes(10, 0));
    const auto r = play("click IteranaWindow/loadRepeat\nopen \"" + dir / name +
                        "\"\nalert OK\nclick IteranaWindow/cancelButton\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "The repeat file \"" + shown + "\" is too short to be a repeat file.")) << r.output;
    EXPECT_FALSE(has(r.output, "\x1b")) << r.output;
    EXPECT_FALSE(has(r.output, "\xC2\x85")) << r.output;
    std::ifstream in(home + "/Desktop/plug-ins.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(has(log, "The repeat file \"" + shown + "\" is too short")) << log;
    EXPECT_FALSE(has(log, "\x1b")) << log;
}

// The work folder held by another process (here the test) past the repeat's bounded wait:
// the designer is told which process holds it, the host gets -47 (file busy) and nothing is
// played. A holder that lets go while the run waits is waited for, and the run goes on.
TEST_F(Faults, AWorkFolderHeldByAnotherProcessIsNamedAfterABoundedWait) {
    hangGuard = "timeout -s KILL 300 ";  // a run that waits for ever fails rather than never ends
    fs::create_directories(workFolder());
    const int held = ::open(workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto r = play("alert OK\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "The work folder is in use. Another run of the repeat (process " + std::to_string(::getpid()) +
                                  ") has held " + workFolder()))
        << r.output;
    EXPECT_TRUE(has(r.output, "result: -47\n")) << r.output;
    EXPECT_FALSE(has(r.output, "history:")) << r.output;
    EXPECT_FALSE(has(r.output, "Done with init")) << "no repeat window: " << r.output;

    // Let go once the run says it waits: it takes the folder and opens its window.
    const std::string log = home + "/Desktop/plug-ins.log";
    fs::remove(log);
    FILE* run = ::popen((command("click IteranaWindow/cancelButton\n") + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    const auto logged = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // The state looked for, or the run's end (its hang guard's 300 s at the most).
    for (int k = 0; k < 30000 && !has(logged(), "is held by process") && !has(logged(), "The work folder is in use."); ++k)
        ::usleep(10000);
    ::close(held);
    std::string output;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, run)) > 0;) output.append(buf, n);
    EXPECT_EQ(::pclose(run), 0) << output;
    EXPECT_TRUE(has(output, "result: -128\n")) << output;
    EXPECT_FALSE(has(output, "The work folder is in use.")) << output;
}

}  // namespace

namespace {

// The repeat's copy against the target layer's bounds (layer 2 of samples/layers.ora covers
// x 420..800, y 60..320, its corners transparent): a selection that meets none of its pixels
// ends the run at the copy with the alert, the document as it was; one that meets some builds.
TEST_F(Faults, ASelectionThatMissesTheTargetLayerEndsTheRunAtTheCopy) {
    const std::string doc = testutil::sourceDir() + "/samples/layers.ora";
    auto automate = [&](const std::string& selection, const std::string& steps, const std::string& save) {
        std::ofstream(dir / "run.play") << steps;
        std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
        return testutil::run("LSAN_OPTIONS=suppressions=" + quote(dir / "lsan.supp") + " exec " + quote(testutil::plughost()) +
                             " --offscreen --log --home " + quote(home) + " --plugins " + quote(testutil::pluginDir()) +
                             " automate iterana64 " + quote(doc) + " --target-layer 2 " + selection + " --play " +
                             quote(dir / "run.play") + " --save " + quote(save));
    };
    writeFile(prefs(), settings());
    const auto cancelled = automate("--selection 100,100,50,50", "click IteranaWindow/cancelButton\n", dir / "before.ora");
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.output;
    const std::string before = layers(dir / "before.ora");
    const struct {
        const char* where;
        const char* selection;
        bool builds;
    } cases[] = {
        {"left of it, across its rows", "--selection 100,100,50,50", false},
        {"right of it", "--selection 820,100,50,50", false},
        {"above it, across its columns", "--selection 500,0,50,40", false},
        {"below it", "--selection 500,400,50,50", false},
        {"off its top left corner", "--selection 380,20,30,30", false},
        {"off its bottom right corner", "--selection 810,330,40,40", false},
        {"one pixel left of it", "--selection 419,135,1,1", false},
        {"inside it, on transparent pixels only", "--selection 430,70,30,20", false},
        {"over its top left corner", "--selection 400,40,60,100", true},
        {"over its bottom right corner", "--selection 740,260,100,100", true},
        {"inside it", "--selection 500,100,100,80", true},
        {"one pixel of it", "--selection 525,135,1,1", true},
        {"no selection", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        writeFile(prefs(), settings());
        const auto r = automate(c.selection, c.builds ? "click IteranaWindow/okButton\n" : "click IteranaWindow/okButton\nalert OK\n",
                                dir / "after.ora");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (c.builds) {
            EXPECT_TRUE(has(r.output, "result: 0\n")) << r.output;
            EXPECT_TRUE(has(r.output, "history: Iterana")) << r.output;
            continue;
        }
        EXPECT_TRUE(has(r.output, "result: -10000\n")) << r.output;
        EXPECT_TRUE(has(r.output, "The repeat could not be built.")) << r.output;
        EXPECT_TRUE(has(r.output, "The step \"Copy the motif (copy)\" failed")) << r.output;
        EXPECT_FALSE(has(r.output, "history:")) << r.output;
        EXPECT_EQ(layers(dir / "after.ora"), before);
    }
}

}  // namespace

namespace {

// An allocation that fails inside a host procedure the repeat or the hidden filter calls
// answers the host's memory code to the plug-in, which ends or goes on as it does with any
// refusal: plughost ends whole with the run's result, and a failed build leaves the document.
// Before the window (the record, the history state, the hidden play and its request and
// reply) the run ends with the memory code and an alert, never with a window on a motif half read.
TEST_F(Faults, AnAllocationThatFailsInsideAHostProcedureReachesThePlugInAsTheMemoryCode) {
    const char* const noMemory = "Not enough memory to open the repeat.";
    const struct {
        const char* proc;
        const char* steps;
        const char* result;
        const char* told;  // what the designer is told, or null
    } cases[] = {
        {"sbNew", "alert OK\n", "result: -108\n", noMemory},
        {"acSuspendHistory", "alert OK\n", "result: -108\n", noMemory},
        {"acPlay", "alert OK\n", "result: -108\n", noMemory},
        {"acStringIDToTypeID", "alert OK\n", "result: -108\n", noMemory},
        {"adMake", "alert OK\n", "result: -108\n", noMemory},
        {"adPutFloat", "alert OK\n", "result: -108\n", noMemory},           // the hidden filter's reply
        {"adPutBoolean", "alert OK\n", "result: -108\n", noMemory},
        {"adHandleToDescriptor", "alert OK\n", "result: -108\n", noMemory},  // the hidden filter's request
        {"adHasKey", "alert OK\n", "result: -108\n", noMemory},
        {"adGetInteger", "alert OK\n", "result: -108\n", noMemory},
        {"adGetEnumerated", "alert OK\n", "result: -108\n", noMemory},
        {"adGetDataLength", "alert OK\n", "result: -108\n", noMemory},
        {"adGetData", "alert OK\n", "result: -108\n", noMemory},
        {"adAsHandle", "alert OK\n", "result: -108\n", noMemory},
        {"adGetInteger:3", "alert OK\n", "result: -108\n", noMemory},  // the repeat reads the reply
        {"adGetFloat", "alert OK\n", "result: -108\n", noMemory},
        {"acPlay:2", "click IteranaWindow/okButton\nalert OK\n", "result: -108\n",
         "The step \"Copy the motif (copy)\" failed (code -108)"},
        {"progressProc", "click IteranaWindow/cancelButton\n", "result: -128\n", nullptr},  // no progress; the window opens
        {"reportProgress", "click IteranaWindow/okButton\n", "result: 0\n", nullptr},      // the repeat is built
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc);
        writeFile(prefs(), settings());
        const auto r = play(c.steps, std::string("--inject proc:") + c.proc + " ", "--save " + quote(dir / "after.ora"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(has(r.output, c.result)) << r.output;
        if (c.told) EXPECT_TRUE(has(r.output, c.told)) << r.output;
        EXPECT_EQ(has(r.output, "history: Iterana"), std::string(c.result) == "result: 0\n") << r.output;
    }
}

}  // namespace
