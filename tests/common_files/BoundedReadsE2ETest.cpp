// The files of one record that the plug-ins read (the picker's and the filter's preferences,
// the colourways chooser file, a saved state), made gigabytes long by a sparse tail: the real
// modules under plughost read only what the record holds, so the run ends with its result
// and its peak memory is that of a run with the ordinary file, within a few times the
// record and the allocator's noise. The repeat's files have their own in tests/iterana.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <testsupport/PeakMemory.h>

#include "TestUtil.h"

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uintmax_t kTwoGiB = uintmax_t(2) << 30;
constexpr size_t kPinxoraRecord = 2505688, kTabloraFile = 3040536, kChooser = 17;

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void writeBytes(const std::string& path, const Bytes& b) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

bool ready() {
    return fs::exists(testutil::plughost()) && fs::exists(testutil::pluginDir() + "/Tablora64.so") &&
           fs::exists(testutil::pluginDir() + "/Pinxora64.so");
}

struct BoundedReads : ::testing::Test {
    TempDir dir;
    std::string home = dir / "home";
    std::string prefsFolder() const { return home + "/.config/Velorix/"; }

    std::string command(const std::string& args, const std::string& steps) {
        std::ofstream(dir / "run.play") << steps;
        // Fontconfig keeps its configuration until the process ends; not the modules' leak.
        std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
        return "LSAN_OPTIONS=suppressions=" + quote(dir / "lsan.supp") + " exec " + quote(testutil::plughost()) +
               " --offscreen --home " + quote(home) + " --plugins " + quote(testutil::pluginDir()) + " " + args +
               " --play " + quote(dir / "run.play");
    }
    std::string filter() const { return "filter Pinxora64 " + quote(testutil::sourceDir() + "/samples/textile-design.png"); }

    // The run with `file` as it is, then with its bytes followed by a sparse tail to 2 GiB:
    // the second ends as the first did, and takes no more memory than a record's few times.
    void compare(const std::string& file, const std::string& args, const std::string& steps, size_t recordBytes) {
        const Bytes ordinary = readBytes(file);
        ASSERT_FALSE(ordinary.empty()) << file;
        const auto plain = testsupport::runMeasured(command(args, steps));
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
        writeBytes(file, ordinary);
        fs::resize_file(file, kTwoGiB);
        const auto huge = testsupport::runMeasured(command(args, steps));
        EXPECT_EQ(huge.exitCode, 0) << huge.output;
        const size_t at = plain.output.rfind("result: ");
        ASSERT_NE(at, std::string::npos) << plain.output;
        const std::string result = plain.output.substr(at, plain.output.find('\n', at) - at);
        EXPECT_NE(huge.output.find(result), std::string::npos) << result << " expected:\n" << huge.output;
        const long allowanceKiB = long(4 * recordBytes / 1024) + 32 * 1024;
        EXPECT_LE(huge.peakKiB, plain.peakKiB + allowanceKiB) << "with the ordinary file: " << plain.peakKiB << " KiB";
    }
};

TEST_F(BoundedReads, ThePickersPreferencesFile) {
    if (!ready()) GTEST_SKIP() << "plughost or modules not built";
    const std::string pick = "pick Tablora64 --color rgb:65535,32768,0,0";
    auto first = testutil::run(command(pick, "click tabloraWindow/cancelButton\n"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // List 1 named in the file: the name shows from the file's first bytes.
    const std::string file = prefsFolder() + "com_Velorix_Tablora_64_3-50.prf";
    Bytes prefs = readBytes(file);
    ASSERT_EQ(prefs.size(), kTabloraFile);
    const char name[] = "\x04Huge";
    std::memcpy(prefs.data() + 3040010, name, 5);
    writeBytes(file, prefs);
    compare(file, pick, "expect tabloraWindow/swatch1Name Huge\nclick tabloraWindow/cancelButton\n", kTabloraFile);
}

TEST_F(BoundedReads, TheFiltersPreferencesAndStateFiles) {
    if (!ready()) GTEST_SKIP() << "plughost or modules not built";
    const std::string state = dir / "saved.rdX";
    auto first = testutil::run(command(filter(), "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\n"
                                                 "click Pinxora/saveState\nsave " + state + "\nclick Pinxora/cancelButton\n"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string prefs = prefsFolder() + "com_Velorix_Pinxora_64_3-50.prf";
    ASSERT_EQ(fs::file_size(prefs), kPinxoraRecord);
    {
        SCOPED_TRACE("preferences");
        compare(prefs, filter(), "click Pinxora/cancelButton\n", kPinxoraRecord);
        EXPECT_EQ(fs::file_size(prefs), kPinxoraRecord) << "Cancel writes the record alone";
    }
    {
        SCOPED_TRACE("state");
        ASSERT_GT(fs::file_size(state), kPinxoraRecord);
        compare(state, filter(), "click Pinxora/loadState\nopen " + state + "\nclick Pinxora/cancelButton\n", fs::file_size(state));
    }
}

TEST_F(BoundedReads, TheColourwaysChooserFileGivesItsFirstBytes) {
    if (!ready()) GTEST_SKIP() << "plughost or modules not built";
    const std::string file = prefsFolder() + "com_Velorix_VariLayout_64_3-50.clo";
    Bytes cells(kChooser, 0);
    cells[9] = cells[15] = cells[16] = 1;
    writeBytes(file, cells);
    const std::string steps = "type Pinxora/colorsWanted 4\nclick Pinxora/computeReduction\nclick Pinxora/goVariantes\n"
                              "click variantePro/okButton\nclick Pinxora/cancelButton\n";
    compare(file, filter(), steps, kChooser);
    // OK wrote back what the window showed: the longer file's first 17 bytes.
    EXPECT_EQ(readBytes(file), cells);
}

}  // namespace

namespace {

// A named pipe where the plug-ins read a file (the picker's and the filter's preferences, a
// state chosen in Load…) is refused, not waited on: the run ends with its result. The
// preferences that could not be read are told in an alert as the window opens, and Cancel
// saves nothing over them: the pipe is left as it was.
TEST_F(BoundedReads, APipeInAFilesPlaceIsRefusedNotWaitedOn) {
    if (!ready()) GTEST_SKIP() << "plughost or modules not built";
    const std::string pipe = dir / "state.rdX";
    struct Case {
        const char* name;
        std::string path, args, steps, told;
    };
    const Case cases[] = {
        {"the picker's preferences", prefsFolder() + "com_Velorix_Tablora_64_3-50.prf",
         "pick Tablora64 --color rgb:65535,32768,0,0", "alert ok\nclick tabloraWindow/cancelButton\n", ": it is no plain file"},
        {"the filter's preferences", prefsFolder() + "com_Velorix_Pinxora_64_3-50.prf", filter(),
         "alert OK\nclick Pinxora/cancelButton\n", ": it is no plain file"},
        {"a state to load", pipe, filter(),
         "click Pinxora/loadState\nopen " + pipe + "\nalert OK\nclick Pinxora/cancelButton\n", "” is not a file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::create_directories(fs::path(k.path).parent_path());
        fs::remove(k.path);
        ASSERT_EQ(::mkfifo(k.path.c_str(), 0600), 0);
        std::ofstream(dir / "run.play") << k.steps;
        // Bounded: a run that waits on the pipe is ended (exit 124).
        const auto r = testutil::run("timeout 120 " + quote(testutil::plughost()) + " --log --offscreen --home " +
                                     quote(home) + " --plugins " + quote(testutil::pluginDir()) + " " + k.args +
                                     " --play " + quote(dir / "run.play"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("result: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(k.path + k.told), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("could not be saved"), std::string::npos) << r.output;
        if (k.path != pipe) EXPECT_TRUE(fs::is_fifo(k.path));
        fs::remove(k.path);
    }
}

}  // namespace
