// plughost end to end: the real invert test module loaded from its folder, run on real
// files of 8, 16 and 32 bits; only the target layer (or the selection in it) changes; the
// registry and the recorded descriptor hold what the filter wrote; bad input gets a clear
// message and an exit code, never a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <foundation/Files.h>
#include <testsupport/ReplaceTable.h>

#include "TestUtil.h"
#include "host/Descriptor.h"
#include "host/Formats.h"
#include "host/Plugins.h"
#include "host/Session.h"

using namespace host;
using testutil::quote;
using testutil::TempDir;

namespace {

using testutil::plughost;
std::string testPlugins() { return testutil::binaryDir() + "/test-plugins"; }

testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                         quote(testPlugins()) + " " + args);
}

Document layered(int depth) {
    Document d = Document::make(30, 20, ColorMode::RGB, depth, true);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) d.layers[0].color[c].set(x, y, (x * 8 + c * 20) / 255.0);
    Layer top = d.layers[0];
    top.name = "motif";
    for (int c = 0; c < 3; ++c) top.color[c].fill(0.25);
    d.layers.push_back(top);
    return d;
}

// Noise that packs badly under layered(8)'s motif layer: files of some size.
Document noisyLayers(int32_t width, int32_t height) {
    Document d = Document::make(width, height, ColorMode::RGB, 8, true);
    uint32_t s = 7;
    for (Channel& c : d.layers[0].color)
        for (uint8_t& v : c.data) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
    d.layers.push_back(layered(8).layers[1]);
    return d;
}

}  // namespace

class PlughostDepth : public ::testing::TestWithParam<int> {};

TEST_P(PlughostDepth, InvertChangesOnlyTheSelectionOfTheTargetLayer) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    const int depth = GetParam();
    TempDir dir;
    const Document doc = layered(depth);
    // TIFF keeps only the composite, so the layered document goes through .ora for 8 and 16
    // bits; the 32-bit case is a one-layer TIFF.
    const bool tiff = depth == 32;
    Document in = tiff ? Document::make(30, 20, ColorMode::RGB, 32) : doc;
    if (tiff)
        for (int c = 0; c < 3; ++c) in.layers[0].color[c] = doc.layers[0].color[c];
    const std::string src = dir / (tiff ? "in.tif" : "in.ora"), out = dir / (tiff ? "out.tif" : "out.ora");
    saveDocument(in, src);
    const std::string layerArg = tiff ? "" : " --target-layer 0";
    const auto r = runHost(dir, "filter InvertTest " + quote(src) + " --selection 5,4,10,6" + layerArg + " --save " + quote(out) +
                                 " --record " + quote(dir / "rec.desc"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document after = loadDocument(out);
    ASSERT_EQ(after.layers.size(), in.layers.size());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 4 && y < 10;
            for (int c = 0; c < 3; ++c) {
                const double v = in.layers[0].color[c].get(x, y);
                EXPECT_NEAR(after.layers[0].color[c].get(x, y), inside ? 1.0 - v : v, 1e-6) << x << "," << y << " c" << c;
            }
            if (!tiff) {
                EXPECT_EQ(after.layers[1].color[0].get(x, y), in.layers[1].color[0].get(x, y));  // the other layer is untouched
            }
            if (!tiff) {
                EXPECT_EQ(after.layers[0].transparency->get(x, y), 1.0);
            }
        }
    // The recorded descriptor and the registry hold what the filter wrote.
    const auto rec = readFileBytes(dir / "rec.desc");
    EXPECT_EQ(std::string(rec.begin(), rec.end()), "'Amnt' UntF '#Prc' 100\n");
    const auto reg = readFileBytes(dir / "home/.local/share/plughost/registry.txt");
    const std::string regText(reg.begin(), reg.end());
    EXPECT_NE(regText.find("[com.velorix.test.invert]\n'Amnt' UntF '#Prc' 100\n'Runs' long 1\n"), std::string::npos) << regText;
}

INSTANTIATE_TEST_SUITE_P(Depths, PlughostDepth, ::testing::Values(8, 16, 32));

TEST(Plughost, PlayedDescriptorAgainAndPersistentRegistry) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    Document d = Document::make(8, 8, ColorMode::Gray, 8);
    d.layers[0].color[0].fill(0.0);
    saveDocument(d, dir / "black.png");
    writeFileBytes(dir / "half.desc", {});
    {
        std::ofstream f(dir / "half.desc");
        f << "# invert by half\n'Amnt' UntF '#Prc' 50\n";
    }
    auto r = runHost(dir, "filter InvertTest " + quote(dir / "black.png") + " --descriptor " + quote(dir / "half.desc") +
                           " --save " + quote(dir / "grey.png") + " --record " + quote(dir / "rec.desc"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NEAR(loadDocument(dir / "grey.png").layers[0].color[0].get(2, 2), 128 / 255.0, 1.0 / 255);
    auto rec = readFileBytes(dir / "rec.desc");
    EXPECT_EQ(std::string(rec.begin(), rec.end()), "'Amnt' UntF '#Prc' 50\n");
    // --again repeats with the recorded values and no dialog: two half steps.
    r = runHost(dir, "filter InvertTest " + quote(dir / "black.png") + " --again --save " + quote(dir / "twice.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    size_t results = 0;
    for (size_t p = r.output.find("result: 0"); p != std::string::npos; p = r.output.find("result: 0", p + 1)) ++results;
    EXPECT_EQ(results, 2u) << r.output;
    EXPECT_EQ(loadDocument(dir / "twice.png").layers[0].color[0].get(0, 0), 0.0);  // inverted twice
    const auto reg = readFileBytes(dir / "home/.local/share/plughost/registry.txt");
    EXPECT_NE(std::string(reg.begin(), reg.end()).find("'Runs' long 3"), std::string::npos);  // across three host sessions
}

// A registry file damaged by another program is set aside and the user told; the run goes
// on with a fresh registry.
TEST(Plughost, DamagedRegistryIsKeptAndReported) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(Document::make(4, 4, ColorMode::RGB, 8), dir / "a.png");
    const std::string folder = dir / "home/.local/share/plughost";
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> junk = {'[', 'k', ']', '\n', 0, 1, 2, 0xff, '\n'};
    writeFileBytes(folder + "/registry.txt", junk);
    const auto r = runHost(dir, "filter InvertTest " + quote(dir / "a.png"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("registry ignored: " + folder + "/registry.txt:2: binary data (byte 0) in a text file; the file is kept as " +
                            folder + "/registry.txt.damaged"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(readFileBytes(folder + "/registry.txt.damaged"), junk);
    const auto reg = readFileBytes(folder + "/registry.txt");
    EXPECT_NE(std::string(reg.begin(), reg.end()).find("'Runs' long 1"), std::string::npos);
}

// A registry that is there but cannot be read, too large (refused by its size, unread) or
// not the run's to read (another user's, mode 0600): told once, and never written over, so
// the sections of the other plug-ins stay in it.
TEST(Plughost, ARegistryThatCannotBeReadIsNeverWrittenOver) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    saveDocument(Document::make(4, 4, ColorMode::RGB, 8), dir / "a.png");
    const std::string folder = dir / "home/.local/share/plughost", registry = folder + "/registry.txt";
    std::filesystem::create_directories(folder);
    const std::string sections = "[other plug-in]\n'Keep' long 7\n";
    const auto stamp = [&] {
        struct stat st {};
        ::stat(registry.c_str(), &st);
        return std::make_pair(uint64_t(st.st_ino), uint64_t(st.st_size));
    };
    {
        SCOPED_TRACE("too large");
        writeFileBytes(registry, std::vector<uint8_t>(sections.begin(), sections.end()));
        ASSERT_EQ(::truncate(registry.c_str(), (off_t(2) << 30) + 1), 0);
        const auto before = stamp();
        const auto r = runHost(dir, "filter InvertTest " + quote(dir / "a.png"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("registry ignored: " + registry +
                                ": file too large; the file is left as it is and this run saves nothing in it"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(stamp(), before);
        std::ifstream in(registry, std::ios::binary);
        std::string head(sections.size(), '\0');
        in.read(head.data(), std::streamsize(head.size()));
        EXPECT_EQ(head, sections);
    }
    {
        SCOPED_TRACE("another user's");
        if (::geteuid() != 0 || std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
            GTEST_SKIP() << "no other user to run as (needs root and setpriv)";
        std::filesystem::remove(registry);
        writeFileBytes(registry, std::vector<uint8_t>(sections.begin(), sections.end()));
        std::filesystem::permissions(registry, std::filesystem::perms(0600));
        ASSERT_EQ(std::system(("chown -R 65534:65534 " + quote(dir / "home") + " && chown 0:0 " + quote(registry)).c_str()), 0);
        const auto before = stamp();
        const auto r = testutil::run("setpriv --reuid=65534 --regid=65534 --clear-groups -- " + quote(plughost()) + " --home " +
                                     quote(dir / "home") + " --offscreen --plugins " + quote(testPlugins()) +
                                     " filter InvertTest " + quote(dir / "a.png"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("registry ignored: " + registry + ": Permission denied; the file is left as it is"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(stamp(), before);
        EXPECT_EQ(readFileBytes(registry), std::vector<uint8_t>(sections.begin(), sections.end()));
    }
}

// The same rule for the plug-ins' own settings files (the filter's and the picker's
// preferences, the repeat's settings): one there that the run cannot read (another user's,
// mode 0600) is told once (an alert the script answers, and the log), the window opens on
// the defaults, and OK or Cancel saves nothing over it.
TEST(Plughost, SettingsFilesThatCannotBeReadAreToldAndNeverSavedOver) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    const std::string plugins = testutil::pluginDir();
    for (const char* p : {"Pinxora64", "Tablora64", "iterana64"})
        if (!std::filesystem::exists(plugins + "/" + p + ".so")) GTEST_SKIP() << "the plug-ins are not built";
    if (::geteuid() != 0 || std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
        GTEST_SKIP() << "no other user to run as (needs root and setpriv)";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    saveDocument(layered(8), dir / "a.png");
    const struct {
        const char* file;
        std::string command, script, told;
    } cases[] = {
        {"com_Velorix_Pinxora_64_3-50.prf", "filter Pinxora64 " + quote(dir / "a.png"), "alert OK\nclick Pinxora/cancelButton\n",
         "Pinxora: preferences not read: "},
        {"com_Velorix_Tablora_64_3-50.prf", "pick Tablora64", "alert ok\nclick tabloraWindow/cancelButton\n",
         "Tablora: the preferences were not read: "},
        {"com_Velorix_Iterana_64_1-00.prf", "automate iterana64 " + quote(dir / "a.png"),
         "alert OK\nclick IteranaWindow/okButton\n", "The settings could not be read. "},
    };
    const std::string theirs(4000, 'k');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string home = dir / c.file, prefs = home + "/.config/Velorix/" + c.file;
        std::filesystem::create_directories(home + "/.config/Velorix");
        writeFileBytes(prefs, std::vector<uint8_t>(theirs.begin(), theirs.end()));
        std::filesystem::permissions(prefs, std::filesystem::perms(0600));
        ASSERT_EQ(std::system(("chown -R 65534:65534 " + quote(home) + " && chown 0:0 " + quote(prefs)).c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(prefs.c_str(), &before), 0);
        const std::string script = dir / (std::string(c.file) + ".play");
        writeFileBytes(script, std::vector<uint8_t>(c.script.begin(), c.script.end()));
        const auto r = testutil::run("timeout 300 setpriv --reuid=65534 --regid=65534 --clear-groups -- " + quote(plughost()) +
                                     " --home " + quote(home) + " --offscreen --log --plugins " + quote(plugins) + " " +
                                     c.command + " --play " + quote(script) + " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.told + prefs + ": Permission denied"), std::string::npos) << r.output;
        struct stat after {};
        ASSERT_EQ(::stat(prefs.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "saved over";
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(readFileBytes(prefs), std::vector<uint8_t>(theirs.begin(), theirs.end()));
    }
}

TEST(Plughost, InjectedFailuresReachThePluginAsHostCodes) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(Document::make(4, 4, ColorMode::RGB, 8), dir / "a.png");
    const struct {
        const char* fault;
        const char* result;
    } cases[] = {
        {"handle", "result: -108"},                                // no parameters handle
        {"advance-state:-30100", "result: -30100"},                // the driver stops on the error
        {"suite:host.descriptorregistry", "result: -1"},           // the filter's suite accessor throws
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto r = runHost(dir, std::string("--inject ") + c.fault + " filter InvertTest " + quote(dir / "a.png"));
        EXPECT_EQ(r.exitCode, 0) << r.output;  // the run completed, whatever the plug-in answered
        EXPECT_NE(r.output.find(c.result), std::string::npos) << r.output;
    }
}

TEST(Plughost, InfoConvertAndPlugins) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    Document d = Document::make(12, 9, ColorMode::CMYK, 16);
    d.hRes = d.vRes = 300;
    saveDocument(d, dir / "c.tif");
    auto r = testutil::run(quote(plughost()) + " info " + quote(dir / "c.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("size: 12 x 9"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mode: CMYK (image mode 13)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("resolution: 300 x 300 ppi"), std::string::npos) << r.output;
    // The file's 0..65535 is held as 0..32768: info says what a save gives back.
    EXPECT_NE(r.output.find("depth: 16 (held as the host's 0–32768: saved again, about half the file's values move by one)"),
              std::string::npos)
        << r.output;
    r = testutil::run(quote(plughost()) + " convert " + quote(dir / "c.tif") + " " + quote(dir / "c.png"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("c.png: PNG holds grey and RGB documents only"), std::string::npos) << r.output;
    r = testutil::run(quote(plughost()) + " --plugins " + quote(testPlugins()) + " plugins");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The maker under "vendor", not the submenu; a module that names none leaves it empty.
    EXPECT_NE(r.output.find("filter\tInvertTest\tVelorix Test Works\tcom.velorix.test.invert\t" + testPlugins() + "/InvertTest.so\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("picker\tPickTest\t\t\t" + testPlugins() + "/PickTest.so\n"), std::string::npos) << r.output;
}

TEST(Plughost, BadFilesArgumentsAndModulesGetClearMessages) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(Document::make(4, 4, ColorMode::RGB, 8), dir / "a.png");
    writeFileBytes(dir / "bad.png", {'n', 'o', 'p', 'e'});
    std::filesystem::create_directories(dir / "mods");
    writeFileBytes(dir / "mods/Broken.so", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
    const struct {
        std::string args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"filter InvertTest " + quote(dir / "bad.png"), 1, "bad.png: not a PNG file"},
        {"filter InvertTest " + quote(dir / "missing.tif"), 1, "missing.tif: cannot open"},
        {"filter NoSuchFilter " + quote(dir / "a.png"), 2, "no plug-in named \"NoSuchFilter\""},
        {"filter InvertTest " + quote(dir / "a.png") + " --selection 1,2,3", 1, "--selection wants X,Y,W,H"},
        {"filter InvertTest " + quote(dir / "a.png") + " --selection 50,50,3,3", 1, "does not overlap"},
        {"filter InvertTest " + quote(dir / "a.png") + " --selection 1,b,3,4", 1, "--selection Y (top edge) must be"},
        {"filter InvertTest " + quote(dir / "a.png") + " --selection a,b,c,d", 1, "--selection X (left edge) must be"},
        {"filter InvertTest " + quote(dir / "a.png") + " --save " + quote(dir / "nowhere/x.png"), 1, "no such folder"},
        {"filter InvertTest " + quote(dir / "a.png") + " --save " + quote(dir / "a.png/x.png"), 1, "is not a folder"},
        {"filter InvertTest " + quote(dir / "a.png") + " --save " + quote(dir / "mods"), 1, "mods: is a folder, not a file"},
        {"convert " + quote(dir / "a.png") + " " + quote(dir / "mods"), 1, "mods: is a folder, not a file"},
        {"filter InvertTest " + quote(dir / "a.png") + " --target-layer 4", 1, "--target-layer must be"},
        {"filter InvertTest " + quote(dir / "a.png") + " --save " + quote(dir / "x.jpg"), 1, "unknown file type"},
        {"filter InvertTest " + quote(dir / "a.png") + " --descriptor " + quote(dir / "a.png"), 1, "a.png:1:"},
        {"pick --color rgb:1,2,x", 1, "--color rgb:1,2,x: rgb number 3 must be"},
        {"frobnicate", 1, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = runHost(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    const auto r = testutil::run(quote(plughost()) + " --plugins " + quote(dir / "mods") + " plugins");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("Broken.so: cannot load the module"), std::string::npos) << r.output;
}

// A file or layer name holding an escape sequence and a line break is printed with both
// shown, on stdout and stderr alike: the terminal is not turned to inverse video and no
// second "saved:" line is forged.
TEST(Plughost, NamesWithControlBytesArePrintedEscaped) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string hostile = "\x1b[7m\nsaved: fake", shown = "\\x1B[7m\\nsaved: fake";
    Document d = layered(8);
    // OpenRaster holds a line break in a name, and the one-byte CSI, not ESC.
    d.layers[1].name = "motif\xC2\x9B" "7m\nsaved: fake";
    const std::string in = dir / ("in" + hostile + ".ora"), out = dir / ("out" + hostile + ".ora");
    saveDocument(d, in);
    const auto lines = [](const std::string& text, const std::string& head) {
        std::istringstream in(text);
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(head, 0) == 0;
        return n;
    };
    const struct {
        std::string args, told;
        int exitCode;
    } cases[] = {
        {"info " + quote(in), "file: " + dir / ("in" + shown + ".ora"), 0},
        {"info " + quote(in), "layer 1 \"motif\\u009B7m\\nsaved: fake\"", 0},
        {"convert " + quote(in) + " " + quote(out), "saved: " + dir / ("out" + shown + ".ora"), 0},
        {"filter InvertTest " + quote(in) + " --save " + quote(out), "saved: " + dir / ("out" + shown + ".ora"), 0},
        {"info " + quote(dir / ("gone" + hostile + ".png")), dir / ("gone" + shown + ".png: cannot open"), 1},
        {"filter InvertTest " + quote(in) + " --play " + quote(dir / ("gone" + hostile + ".play")),
         dir / ("gone" + shown + ".play: cannot read the script"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = runHost(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
        EXPECT_LE(lines(r.output, "saved: "), 1u) << r.output;
    }
}

TEST(Plughost, HostPickerAndScriptFailures) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeFileBytes(dir / "pick.play", {'p', 'i', 'c', 'k', ' ', '1', '0', ' ', '2', '0', ' ', '3', '0', '\n'});
    auto r = runHost(dir, "pick --color rgb:65535,0,0,0 --play " + quote(dir / "pick.play"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0\ncolor: rgb:2570,5140,7710,0"), std::string::npos) << r.output;
    // Its Cancel says that no colour was chosen.
    writeFileBytes(dir / "cancel.play", {'p', 'i', 'c', 'k', ' ', 'c', 'a', 'n', 'c', 'e', 'l', '\n'});
    r = runHost(dir, "pick --play " + quote(dir / "cancel.play"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -128\ncolor: none (no colour was chosen)\n"), std::string::npos) << r.output;
    {
        std::ofstream f(dir / "bad.play");
        f << "# a window that never opens\nclick Nowhere/button\n";
    }
    saveDocument(Document::make(4, 4, ColorMode::RGB, 8), dir / "a.png");
    r = runHost(dir, "filter InvertTest " + quote(dir / "a.png") + " --play " + quote(dir / "bad.play"));
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("bad.play:2:"), std::string::npos) << r.output;
}

namespace {
// The automation side of an event-played filter, as the pattern-repeat plug-in uses it:
// inside one suspended history state, play the filter by its identifier with a request.
SPErr playInvertInsideHistory(void*) {
    SPBasicSuite* basic = Session::current()->basicSuite();
    const void* p = nullptr;
    basic->AcquireSuite(kPSActionControlSuite, kPSActionControlSuiteVersion, &p);
    auto* control = static_cast<const PSActionControlProcs*>(p);
    basic->AcquireSuite(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion, &p);
    auto* desc = static_cast<const PSActionDescriptorProcs*>(p);
    PIActionDescriptor request = nullptr, reply = nullptr;
    desc->Make(&request);
    desc->PutUnitFloat(request, PIFourCC('A', 'm', 'n', 't'), unitPercent, 100);
    DescriptorTypeID event = 0;
    control->StringIDToTypeID("com.velorix.test.invert", &event);
    SPErr e = control->Play(&reply, event, request, plugInDialogSilent);
    double amount = 0;
    DescriptorUnitID unit = 0;
    if (e == kSPNoError && desc->GetUnitFloat(reply, PIFourCC('A', 'm', 'n', 't'), &unit, &amount) != kSPNoError) e = -2;
    if (e == kSPNoError && amount != 100) e = -3;
    desc->Free(reply);
    desc->Free(request);
    return e;
}
}  // namespace

TEST(Plughost, LoadedFilterPlaysByItsIdentifierInsideOneHistoryState) {
    TempDir dir;
    const PluginScan scan = scanPlugins(testPlugins());
    ASSERT_TRUE(findPlugin(scan, "InvertTest")) << (scan.errors.empty() ? "" : scan.errors[0]);
    SessionOptions o;
    o.hostFolder = dir / "plughost";
    Session session(o);
    registerPluginEvents(session, scan);
    Document doc = Document::make(6, 6, ColorMode::RGB, 8);
    session.activeDocument = &doc;
    const void* p = nullptr;
    ASSERT_EQ(session.basicSuite()->AcquireSuite(kPSActionControlSuite, kPSActionControlSuiteVersion, &p), kSPNoError);
    auto* control = static_cast<const PSActionControlProcs*>(p);
    ASSERT_EQ(control->SuspendHistory(nullptr, playInvertInsideHistory, nullptr, nullptr), kSPNoError);
    EXPECT_EQ(doc.layers[0].color[0].get(2, 2), 0.0);  // white inverted
    ASSERT_EQ(doc.history.size(), 1u);
    session.faults.failingEvents.insert("com.velorix.test.invert");
    EXPECT_EQ(control->SuspendHistory(nullptr, playInvertInsideHistory, nullptr, nullptr), errAEEventFailed);
    EXPECT_EQ(doc.history.size(), 1u);
}

TEST(Plughost, PickerAndAutomationModules) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    // A grey given in the picker's 16-bit range comes back as RGB through the host's services.
    auto r = runHost(dir, "pick PickTest --color gray:12850,0,0,0");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0\ncolor: rgb:52685,52685,52685,0"), std::string::npos) << r.output;
    r = runHost(dir, "pick AutoTest");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("\"AutoTest\" is an automation plug-in, not a picker plug-in"), std::string::npos) << r.output;

    Document d = Document::make(5, 5, ColorMode::RGB, 8);
    saveDocument(d, dir / "white.png");
    r = runHost(dir, "automate AutoTest " + quote(dir / "white.png") + " --save " + quote(dir / "black.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    EXPECT_EQ(loadDocument(dir / "black.png").layers[0].color[1].get(4, 4), 0.0);
    r = runHost(dir, "--inject event:com.velorix.test.invert automate AutoTest " + quote(dir / "white.png"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -10000"), std::string::npos) << r.output;
}

// A save the disk cannot take (a file size limit stands in for a full disk) fails with the
// file's name and exit code 1 and leaves the old file as it was: the OpenRaster archive
// streamed into its file as the PNG written whole.
TEST(Plughost, SaveThatTheDiskCannotTakeKeepsTheOldFile) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(noisyLayers(400, 300), dir / "in.ora");
    for (const char* name : {"out.ora", "out.png"}) {
        SCOPED_TRACE(name);
        writeFileBytes(dir / name, {'o', 'l', 'd'});
        const auto r = testutil::run("sh -c " + quote("trap \"\" XFSZ; ulimit -f 16; exec " + plughost() + " convert " +
                                                      dir / "in.ora" + " " + dir / name));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(dir / name + ": cannot write"), std::string::npos) << r.output;
        EXPECT_EQ(readFileBytes(dir / name), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "a temporary file is left";  // in, out.ora, out.png
}

// Signed and float TIFF samples reach the host in their order: signed ones shifted so that the
// minimum is black, infinities at the ends of the float range and NaN black (seen through
// `convert` into a PNG). A file of several pages says on stderr that only the first is read.
TEST(Plughost, TiffSamplesKeepTheirOrderAndOtherPagesAreNamed) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string data = testutil::sourceDir() + "/tests/data/tiff/";
    const struct {
        const char* file;
        std::vector<double> row;  // the samples of the file, each pixel's value
    } cases[] = {
        {"signed8.tif", {0, 108 / 255.0, 128 / 255.0, 147 / 255.0, 1}},                     // -128 -20 0 19 127
        {"signed16.tif", {0, 27768 / 65535.0, 32768 / 65535.0, 37766 / 65535.0, 1}},       // -32768 -5000 0 4998 32767
        {"float-inf.tif", {0, 0, 0.5, 1, 1, 0}},                                             // -inf 0 0.5 3.4e38 inf NaN
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = testutil::run(quote(plughost()) + " convert " + quote(data + c.file) + " " + quote(dir / "out.png"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Document d = loadDocument(dir / "out.png");
        ASSERT_EQ(d.width, static_cast<int32_t>(c.row.size()));
        for (int x = 0; x < d.width; ++x) EXPECT_NEAR(d.layers[0].color[0].get(x, 0), c.row[x], 1.0 / 512) << "x " << x;
    }
    const auto r = testutil::run(quote(plughost()) + " info " + quote(data + "pages.tif"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("size: 2 x 2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("pages.tif: the file holds 3 pages; only the first is read"), std::string::npos) << r.output;
}

// A file is read as what its first bytes say it is, whatever its name; a save writes what its
// name says.
TEST(Plughost, FilesAreReadByTheirContentAndSavedByTheirName) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(Document::make(4, 3, ColorMode::RGB, 8), dir / "made.png");
    saveDocument(Document::make(4, 3, ColorMode::RGB, 16), dir / "made.tif");
    saveDocument(layered(8), dir / "made.ora");
    const struct {
        const char *made, *named, *size, *layers;
    } cases[] = {
        {"made.png", "png.tif", "size: 4 x 3", "layers: 1"},
        {"made.png", "png.ora", "size: 4 x 3", "layers: 1"},
        {"made.tif", "tif.png", "size: 4 x 3", "layers: 1"},
        {"made.ora", "ora.tiff", "size: 30 x 20", "layers: 2"},
        {"made.ora", "ora.jpg", "size: 30 x 20", "layers: 2"},
    };
    auto head = [](const std::string& path) {
        const auto b = readFileBytes(path);
        return std::string(b.begin(), b.begin() + std::min<size_t>(b.size(), 4));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        std::filesystem::copy_file(dir / c.made, dir / c.named);
        auto r = testutil::run(quote(plughost()) + " info " + quote(dir / c.named));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.size), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.layers), std::string::npos) << r.output;
        r = testutil::run(quote(plughost()) + " convert " + quote(dir / c.named) + " " + quote(dir / "out.tif"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(head(dir / "out.tif"), std::string("II*\0", 4));
    }
}

namespace {
// plughost started with `args`, its output thrown away; its process id.
pid_t startHost(std::vector<std::string> args) {
    args.insert(args.begin(), plughost());
    std::vector<char*> argv;  // made before the fork: the child only calls what is safe there
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The bytes held by the files `pid` has open in `dir` that have no name there.
uintmax_t unnamedBytesOpenIn(pid_t pid, const std::filesystem::path& dir) {
    uintmax_t bytes = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(dir.string() + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
            bytes += std::filesystem::file_size(e.path(), ec);
    }
    return bytes;
}
}  // namespace

// A save killed (SIGKILL) with part of its file written leaves the old file whole and no file
// of ours: the unnamed temporary file goes with the process; a named one, where the file
// system makes no unnamed files, is removed by the next save to that file there, which leaves
// a designer's own "out.png.tmp999999" alone.
TEST(Plughost, SaveKilledHalfWayLeavesTheOldFileAndNoTemporary) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(noisyLayers(300, 200), dir / "in.ora");
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    const bool unnamedFiles = probe >= 0;
    if (unnamedFiles) ::close(probe);
    for (const char* name : {"out.png", "out.tif", "out.ora"})
        for (const bool named : {false, true}) {
            if (!named && !unnamedFiles) continue;  // a file system without them: the named path only
            SCOPED_TRACE(std::string(name) + (named ? " named" : " unnamed"));
            writeFileBytes(dir / name, old);
            std::vector<std::string> args{"--inject", "save-stop", "convert", dir / "in.ora", dir / name};
            if (named) args.insert(args.begin(), {"--inject", "save-named-temporary"});
            const pid_t pid = startHost(args);
            ASSERT_GT(pid, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the save did not stop half-way";
            const std::string temporary = fdn::temporaryName(name, pid);
            if (named) {
                EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"in.ora", name, temporary}));
                EXPECT_GT(std::filesystem::file_size(dir / temporary), 0u);
            } else {
                EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"in.ora", name}));
                EXPECT_GT(unnamedBytesOpenIn(pid, dir.path()), 0u);
            }
            ::kill(pid, SIGKILL);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(readFileBytes(dir / name), old);
            if (named) {
                // The next save on such a file system sweeps it, and a designer's look-alike stays.
                const std::string theirs = dir / (std::string(name) + ".tmp999999");
                writeFileBytes(theirs, old);
                const auto r = testutil::run(quote(plughost()) + " --inject save-named-temporary convert " +
                                             quote(dir / "in.ora") + " " + quote(dir / name));
                ASSERT_EQ(r.exitCode, 0) << r.output;
                EXPECT_EQ(loadDocument(dir / name).width, 300);
                EXPECT_EQ(readFileBytes(theirs), old);
                std::filesystem::remove(theirs);
            }
            EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"in.ora", name})) << "a temporary file is left";
            std::filesystem::remove(dir / name);
        }
}

// Every kind of file the host saves keeps the rules of every save: the mode of the file
// replaced, a link written through, a folder or a pipe at the name refused, and a read-only
// folder, a full disk and a file-size limit told with the old file as it was.
TEST(Plughost, EveryKindOfSaveKeepsTheRulesOfReplacingAFile) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(noisyLayers(300, 200), dir / "in.ora");
    for (const char* leaf : {"out.png", "out.tif", "out.ora"}) {
        SCOPED_TRACE(leaf);
        testsupport::SaveKind kind{dir.path() / "saved", leaf, {}, 20000};
        kind.save = [&](uint64_t limit) {
            const std::string bound = limit ? "prlimit --fsize=" + std::to_string(limit) + " " : "";
            const auto r = testutil::run(bound + "timeout 120 " + quote(plughost()) + " --home " + quote(dir / "home") +
                                         " convert " + quote(dir / "in.ora") + " " + quote((kind.folder / leaf).string()));
            EXPECT_NE(r.exitCode, 124) << "the save hung";
            return testsupport::Saved{r.exitCode == 0, r.output};
        };
        testsupport::checkReplaceRules(kind);
    }
}

// A named pipe wherever the host reads a file of its own accord is refused at once with a
// clear message (each run bounded, so a hang fails the test instead of stalling it), and a
// folder given as a script says that it is a folder.
TEST(Plughost, PipesWhereTheHostReadsAreRefusedAtOnce) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    saveDocument(Document::make(4, 4, ColorMode::RGB, 8), dir / "a.png");
    const std::string home = dir / "home", pipe = dir / "pipe";
    std::filesystem::create_directories(home + "/.local/share/plughost");
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(dir / "folder.play");
    const auto bounded = [&](const std::string& args) {
        return testutil::run("timeout 60 " + quote(plughost()) + " --home " + quote(home) + " --offscreen --plugins " +
                             quote(testPlugins()) + " " + args + " </dev/null");
    };
    // The registry's pipe is told and the run goes on (the filter hears that its values were
    // not kept); the others end the run.
    const struct {
        std::string fifo, args, told;
    } cases[] = {
        {pipe, "info " + quote(pipe), pipe + ": it is no plain file"},
        {pipe, "filter InvertTest " + quote(dir / "a.png") + " --play " + quote(pipe), pipe + ": it is no plain file"},
        {pipe, "filter InvertTest " + quote(dir / "a.png") + " --descriptor " + quote(pipe), pipe + ": it is no plain file"},
        {"", "filter InvertTest " + quote(dir / "a.png") + " --play " + quote(dir / "folder.play"),
         dir / "folder.play" + ": it is a folder"},
        {home + "/.local/share/plughost/registry.txt", "filter InvertTest " + quote(dir / "a.png"),
         "registry ignored: " + home + "/.local/share/plughost/registry.txt: it is no plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        if (!c.fifo.empty()) ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
        const auto r = bounded(c.args);
        EXPECT_NE(r.exitCode, 124) << "hung: " << r.output;
        if (c.told.rfind("registry", 0) != 0) EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
        if (!c.fifo.empty()) std::filesystem::remove(c.fifo);
    }
}

// The desktop logs, the host's and the colour reduction's, opened for appending: a pipe in
// either's place is refused unopened and the run goes on.
TEST(Plughost, PipesAsTheDesktopLogsAreRefusedAndTheRunGoesOn) {
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built";
    const std::string plugins = testutil::pluginDir();
    if (!std::filesystem::exists(plugins + "/Pinxora64.so") || !std::filesystem::exists(plugins + "/Tablora64.so"))
        GTEST_SKIP() << "the plug-ins are not built";
    TempDir dir;
    const std::string home = dir / "home";
    std::filesystem::create_directories(home + "/Desktop");
    ASSERT_EQ(::mkfifo((home + "/Desktop/plug-ins.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((home + "/Desktop/Pinxora.log").c_str(), 0600), 0);
    for (const std::string& args : {std::string("about Pinxora64"),
                                   "pick Tablora64 --color rgb:65535,32768,0,0 --play " +
                                       quote(testutil::sourceDir() + "/samples/tablora-demo.play")}) {
        SCOPED_TRACE(args);
        const auto r = testutil::run("timeout 120 " + quote(plughost()) + " --home " + quote(home) + " --offscreen --plugins " +
                                     quote(plugins) + " " + args + " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(home + "/Desktop/plug-ins.log"));
    EXPECT_TRUE(std::filesystem::is_fifo(home + "/Desktop/Pinxora.log"));
}
