// plughost with the real colour-reduction filter, as a new user meets it: a run nobody can
// answer ends at once without touching a file; a script that fails says so first and
// names the window left open; a script's paths are its own folder's; the checks made before
// the run; the layered sample's layers as info prints them; the log, the about box, the
// progress line, usage errors and the plug-in list; every window `controls` finds, and the
// messages that say what a play line should be.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <vector>

#include "Readme.h"
#include "TestUtil.h"

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;
using readmetest::runHost;

namespace {

std::string sample(const std::string& name) { return testutil::sourceDir() + "/samples/" + name; }

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FirstRun, NobodyToAnswerTheWindowEndsAtOnceTouchingNoFile) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const struct {
        std::string args, window;
    } cases[] = {
        {"filter Pinxora64 " + quote(sample("textile-design.png")) + " --save OUT", "Pinxora"},
        {"filter Pinxora64 " + quote(sample("layers.ora")) + " --again --save OUT", "Pinxora"},
        {"pick Tablora64 --color rgb:65535,0,0,0", "tabloraWindow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        std::string args = c.args;
        if (const size_t at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, quote(dir / "out.tif"));
        const auto r = runHost(dir, args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output, "plughost: no display and no --play script: nobody can answer the " + c.window +
                                " window; run with a display, or give --play SCRIPT\n");
        EXPECT_FALSE(fs::exists(dir / "out.tif"));
        EXPECT_FALSE(fs::exists(dir / "home"));  // not even the preferences' folders
    }
}

// A script that fails says so before anything else, and the plug-in's answer after it is
// marked as coming after the failure, so no line reads as success; nothing is saved.
TEST(FirstRun, AFailedScriptSaysSoFirstAndSavesNothing) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    std::ifstream demoFile(sample("pinxora-demo.play"));
    const std::string demo((std::istreambuf_iterator<char>(demoFile)), std::istreambuf_iterator<char>());
    const struct {
        std::string script, failure, answer;
    } cases[] = {
        {"type Pinxora/colorsWanted 6\nclick Pinxora/computeReduction\n",
         "short.play:2: the script ended with window 'Pinxora' still open", "result: -128\n"},
        {"type Pinxora/colorsWanted 6\nclick Pinxora/computeReduction\nchoose Pinxora/okPop \"Colorize Nothing\"\n"
         "click Pinxora/okButton\n",
         "short.play:3: Pinxora/okPop: has no item \"Colorize Nothing\"", "result: -128\n"},
        // The filter did its work; a line left over in the script still fails the run.
        {demo + "alert OK\n",
         "short.play:" + std::to_string(std::count(demo.begin(), demo.end(), '\n') + 1) +
             ": nothing came up for 'alert OK' to answer",
         "result: 0\nafter the failed script: history: Pinxora64\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        writeText(dir / "short.play", c.script);
        const auto r = runHost(dir, "filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " +
                                        quote(dir / "short.play") + " --save " + quote(dir / "out.png"));
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_EQ(r.output.rfind("plughost: script failed: " + (dir / c.failure), 0), 0u) << r.output;
        EXPECT_TRUE(contains(r.output, "\nafter the failed script: " + c.answer)) << r.output;
        EXPECT_FALSE(contains(r.output, "\nresult:")) << r.output;
        EXPECT_FALSE(contains(r.output, "saved:")) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// A window the host could not know of still ends the run at once, naming the window.
TEST(FirstRun, AWindowNobodyCanAnswerEndsTheRunEvenUnannounced) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto r = testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(testutil::binaryDir() + "/readme-plugins") + " filter ModalTest " +
                                 quote(sample("textile-design.png")) + " --save " + quote(dir / "out.png"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "plughost: no display and no --play script: nobody can answer the modalTest window; run "
                                   "with a display, or give --play SCRIPT\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "result:")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// Paths in a script are its own folder's, wherever plughost runs from.
TEST(FirstRun, ScriptPathsAreRelativeToTheScriptsFolder) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeText(dir / "scripts/look.play", "snapshot Pinxora shots/window.png\nclick Pinxora/cancelButton\n");
    fs::create_directories(dir / "scripts/shots");
    fs::create_directories(dir / "elsewhere");
    const auto r = testutil::run("cd " + quote(dir / "elsewhere") + " && " + quote(testutil::plughost()) + " --home " +
                                 quote(dir / "home") + " --offscreen --plugins " + quote(testutil::pluginDir()) +
                                 " filter Pinxora64 " + quote(sample("textile-design.png")) + " --play ../scripts/look.play");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "result: -128")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "scripts/shots/window.png"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/shots"));
}

// Every file the run writes after its work (--save, --record, --events) is checked before
// the plug-in runs: nothing is computed, logged or answered, nothing is left in the folder,
// and a read-only file keeps its bytes.
TEST(FirstRun, AnOutputThatCannotBeWrittenIsRefusedBeforeTheRun) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    fs::create_directories(dir / "out/folder.png");
    writeText(dir / "out/locked.png", "kept");
    fs::permissions(dir / "out/locked.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(::mkfifo((dir / "out/pipe.png").c_str(), 0644), 0);
    const std::string longName = std::string(300, 'n') + ".png";
    const struct {
        std::string output, message;
    } cases[] = {
        {"--save " + quote(dir / "no/such/out.png"), "no such folder"},
        {"--save /sys/out.png", "/sys/out.png: cannot write into /sys ("},  // a folder no one can write into, root neither
        {"--save " + quote(dir / "out/locked.png"), "out/locked.png: the file is read-only"},
        {"--save " + quote(dir / "out/folder.png"), "out/folder.png: is a folder, not a file"},
        {"--save " + quote(dir / "out/pipe.png"), "out/pipe.png: it is no plain file"},
        {"--save " + quote(dir / ("out/" + longName)), "bytes long, more than the"},
        {"--record /sys/run.txt", "/sys/run.txt: cannot write into /sys ("},
        {"--events " + quote(dir / "out/locked.png"), "out/locked.png: the file is read-only"},
    };
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto r = runHost(dir, "filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " +
                                        quote(sample("pinxora-demo.play")) + " " + c.output);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        EXPECT_FALSE(contains(r.output, "result:")) << r.output;
        EXPECT_FALSE(fs::exists(dir / "home/Desktop/Pinxora.log"));
        EXPECT_EQ(listing(), before);
    }
    std::ifstream locked(dir / "out/locked.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(locked), std::istreambuf_iterator<char>()), "kept");
}

TEST(FirstRun, InfoPrintsLayerBoundsInTheOrderSelectionTakes) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const auto r = testutil::run(quote(testutil::plughost()) + " info " + quote(sample("layers.ora")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "layers: 4\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "layer 1 \"Leaves\": bounds 60,120 520×300 ")) << r.output;
    EXPECT_TRUE(contains(r.output, "layer 2 \"Flowers\": bounds 420,60 380×260 ")) << r.output;
    EXPECT_TRUE(contains(r.output, "layer 3 \"Dots\": bounds 20,290 860×300 opacity 179 (70 %) fill 255 blend 'Mltp'")) << r.output;
}

// The plug-ins' log lines go to plug-ins.log in the home's desktop folder, beside the filter's
// own log; on the terminal only with --log.
TEST(FirstRun, PlugInLogLinesGoToTheLogFileAndToTheTerminalOnlyWithLog) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const std::string pick = "pick Tablora64 --color rgb:65535,32768,0,0 --play " + quote(sample("tablora-demo.play"));
    TempDir dir;
    const auto quiet = runHost(dir, pick);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
    EXPECT_FALSE(contains(quiet.output, "Done with init")) << quiet.output;
    std::ifstream in(dir / "home/Desktop/plug-ins.log");
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(logged, "] Done with init protocolcontroler\n")) << logged;
    EXPECT_TRUE(contains(logged, "] LoadSwatch\n")) << logged;

    const auto told = runHost(dir, "--log " + pick);
    ASSERT_EQ(told.exitCode, 0) << told.output;
    EXPECT_TRUE(contains(told.output, "] Done with init protocolcontroler\n")) << told.output;
    EXPECT_TRUE(contains(told.output, "result: 0\ncolor: rgb:")) << told.output;
}

// Offscreen and unscripted, the about box gives its first button and what it said is printed.
TEST(FirstRun, AboutOffscreenPrintsTheBoxsTextAndButtons) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto r = runHost(dir, "about Pinxora64");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "alert: About Pinxora\n  ")) << r.output;
    EXPECT_TRUE(contains(r.output, "\n  buttons: \"OK\" \"https://")) << r.output;
    EXPECT_TRUE(contains(r.output, "(answered \"OK\")\nresult: 0\n")) << r.output;
}

// Progress of long work is one line rewritten in place on a terminal, and nothing of it reaches
// a pipe: what a script or a test reads holds the results alone.
TEST(FirstRun, ProgressShowsOnATerminalOnlyAndNeverInWhatIsRead) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string args = "filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " +
                             quote(sample("pinxora-demo.play")) + " --save " + quote(dir / "out.png");
    const auto piped = runHost(dir, args);
    ASSERT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_FALSE(contains(piped.output, "\r")) << piped.output;
    EXPECT_FALSE(contains(piped.output, "reading")) << piped.output;
    EXPECT_TRUE(contains(piped.output, "result: 0\nhistory: Pinxora64\nsaved: ")) << piped.output;

    // Under a pseudo-terminal (stdout and stderr both on it, as in a shell).
    const std::string command = quote(testutil::plughost()) + " --home " + quote(dir / "home") +
                                " --offscreen --plugins " + quote(testutil::pluginDir()) + " " + args;
    const auto shown = testutil::run("script -qec " + quote(command) + " /dev/null");
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_TRUE(contains(shown.output, "\r\033[Kplughost: reading ")) << shown.output;
    EXPECT_TRUE(contains(shown.output, "\r\033[Kplughost: write-back ")) << shown.output;
    // The line is gone before each result line, so the results stand on lines of their own.
    EXPECT_TRUE(contains(shown.output, "\r\033[Kresult: 0\r\n")) << shown.output;
    EXPECT_TRUE(contains(shown.output, "\r\033[Ksaved: ")) << shown.output;

    // On a narrow terminal the line fits its width, the middle of a long path elided, so that
    // erasing it erases all of it.
    const std::string folder = dir / "a-folder-with-a-rather-long-name-for-the-designs-of-the-spring-collection";
    fs::create_directories(folder);
    const std::string narrowCommand = "stty cols 60; " + quote(testutil::plughost()) + " --home " + quote(dir / "home") +
                                      " --offscreen --plugins " + quote(testutil::pluginDir()) + " filter Pinxora64 " +
                                      quote(sample("textile-design.png")) + " --play " + quote(sample("pinxora-demo.play")) +
                                      " --save " + quote(folder + "/out.png");
    const auto narrow = testutil::run("script -qec " + quote(narrowCommand) + " /dev/null");
    ASSERT_EQ(narrow.exitCode, 0) << narrow.output;
    EXPECT_TRUE(contains(narrow.output, "saved: " + folder + "/out.png")) << narrow.output;
    const std::string erase = "\r\033[K";
    bool elided = false;
    for (size_t at = narrow.output.find(erase); at != std::string::npos; at = narrow.output.find(erase, at + 1)) {
        const size_t from = at + erase.size(), to = narrow.output.find_first_of("\r\n", from);
        const std::string drawn = narrow.output.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (drawn.rfind("plughost: ", 0) != 0) continue;
        const auto columns = std::count_if(drawn.begin(), drawn.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
        EXPECT_LT(columns, 60) << drawn;
        elided = elided || (contains(drawn, "plughost: saving ") && contains(drawn, "\u2026"));
    }
    EXPECT_TRUE(elided) << narrow.output;
}

// A bad option or argument: its own message and the usage line of its command, not the help.
TEST(FirstRun, ABadOptionGetsItsMessageAndTheCommandsUsageLine) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const struct {
        std::string args, message, usage;
    } cases[] = {
        {"filter Pinxora64 " + quote(sample("textile-design.png")) + " --colours 6",
         "plughost: unknown option --colours for filter\n", "usage: plughost [options] filter NAME DOC [--play SCRIPT]"},
        {"filter Pinxora64 " + quote(sample("textile-design.png")) + " --selection 1,2 --play " +
             quote(sample("pinxora-demo.play")),
         "plughost: --selection wants X,Y,W,H, not \"1,2\"\n", "usage: plughost [options] filter NAME DOC"},
        {"pick Tablora64 --color rgb:1,2,x --play " + quote(sample("tablora-demo.play")),
         "plughost: --color rgb:1,2,x: rgb number 3 must be a whole number from 0 to 65535, not \"x\"\n",
         "usage: plughost [options] pick [NAME]"},
        // Refused before the window, with every space's numbers and units, script or none.
        {"pick Tablora64 --color rgb:1,2", "plughost: --color rgb:1,2: rgb takes 3 (or 4) numbers, not 2\n",
         "\n  rgb:R,G,B       red, green, blue 0-65535\n"},
        {"pick Tablora64 --color hsb:400,0,0", "plughost: --color hsb:400,0,0: hsb number 1 must be a whole number from 0 to 359",
         "\n  cmyk:C,M,Y,K    cyan, magenta, yellow, black 0-65535 (65535 = no ink)\n"},
        {"info", "plughost: wrong number of arguments for info\n", "usage: plughost [options] info DOC\n"},
        {"--colours 6 filter", "plughost: unknown option --colours\n", "usage: plughost [--home DIR]"},
        {"reduce x.png", "plughost: unknown command \"reduce\" (info, convert, plugins, filter, pick, automate, about, controls)\n",
         "usage: plughost [--home DIR]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        const auto r = runHost(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
        EXPECT_TRUE(contains(r.output, c.usage)) << r.output;
        EXPECT_TRUE(contains(r.output, "(plughost --help lists every command and option)\n")) << r.output;
        EXPECT_FALSE(contains(r.output, "commands:")) << r.output;
    }
    // A script or a descriptor that does not parse: its file and line, and the usage line of
    // the command.
    TempDir dir;
    writeText(dir / "bad.play", "click Pinxora/computeReduction\nfrobnicate Pinxora\n");
    writeText(dir / "bad.desc", "'Nmbr' long\n");
    for (const std::string& args : {"--play " + quote(dir / "bad.play"), "--descriptor " + quote(dir / "bad.desc")}) {
        SCOPED_TRACE(args);
        const auto r = runHost(dir, "filter Pinxora64 " + quote(sample("textile-design.png")) + " " + args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(contains(r.output, args[2] == 'p' ? "bad.play:2:" : "bad.desc:1:")) << r.output;
        EXPECT_TRUE(contains(r.output, "usage: plughost [options] filter NAME DOC")) << r.output;
        EXPECT_FALSE(contains(r.output, "commands:")) << r.output;
    }
}

TEST(FirstRun, PluginsListsAHeaderAndEveryModulesVendor) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const auto r = testutil::run(quote(testutil::plughost()) + " --plugins " + quote(testutil::pluginDir()) + " plugins");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind("kind\tname\tvendor\tevent\tfile\n", 0), 0u) << r.output;
    const std::string folder = testutil::pluginDir();
    for (const std::string& line : {"filter\tHidden\tVelorix\tcom.velorix.hidden.iterana\t" + folder + "/Hidden.so\n",
                                   "filter\tPinxora64\tVelorix\t\t" + folder + "/Pinxora64.so\n",
                                   "picker\tTablora64\tVelorix\t\t" + folder + "/Tablora64.so\n",
                                   "automation\titerana64\tVelorix\t\t" + folder + "/iterana64.so\n"})
        EXPECT_TRUE(contains(r.output, line)) << r.output;
}

// A build copied elsewhere (its bin/, lib/ and plugins/) runs its own modules on its own
// libraries, and names its own folders, without --plugins.
TEST(FirstRun, ACopiedBuildRunsItsOwnModules) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const fs::path copy = dir.path() / "moved/build";
    const fs::path built = fs::path(testutil::plughost()).parent_path().parent_path();
    // Two of the four modules, so the list shows which folder was read.
    for (const char* file : {"bin/plughost", "lib/libtoolkit.so", "plugins/Hidden.so", "plugins/Tablora64.so"}) {
        if (!fs::exists(built / file)) continue;  // a build without the toolkit
        fs::create_directories((copy / file).parent_path());
        std::error_code ec;
        fs::create_hard_link(built / file, copy / file, ec);
        if (ec) fs::copy_file(built / file, copy / file);
    }
    const std::string host = quote((copy / "bin/plughost").string());
    const auto listed = testutil::run(host + " plugins");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output, "kind\tname\tvendor\tevent\tfile\n"
                             "filter\tHidden\tVelorix\tcom.velorix.hidden.iterana\t" + (copy / "plugins/Hidden.so").string() + "\n"
                             "picker\tTablora64\tVelorix\t\t" + (copy / "plugins/Tablora64.so").string() + "\n");
    const auto missing = testutil::run(host + " --offscreen --home " + quote(dir / "home") + " filter Pinxora64 " +
                                       quote(sample("textile-design.png")) + " --play " + quote(sample("pinxora-demo.play")));
    EXPECT_EQ(missing.exitCode, 2) << missing.output;
    EXPECT_TRUE(contains(missing.output, "no plug-in named \"Pinxora64\" in " + (copy / "plugins").string() + "; ")) << missing.output;
    if (fs::exists(copy / "lib/libtoolkit.so")) {
        for (const char* module : {"bin/plughost", "plugins/Tablora64.so"}) {
            const auto libs = testutil::run("ldd " + quote((copy / module).string()));
            EXPECT_TRUE(contains(libs.output, "libtoolkit.so => " + copy.string() + "/")) << libs.output;
        }
    }
}

// Each script answers --help with its usage and does nothing else; in a checkout copied with
// its build tree, the scripts that configure say what to do before anything runs.
TEST(FirstRun, ScriptsAnswerHelpAndSayWhatToDoWithAnotherFoldersBuild) {
    TempDir dir;
    const fs::path checkout = dir.path() / "copy";
    fs::create_directories(checkout / "scripts");
    for (const auto& e : fs::directory_iterator(testutil::sourceDir() + "/scripts"))
        fs::copy_file(e.path(), checkout / "scripts" / e.path().filename());
    // Every program a script could start leaves a mark; the package query finds all installed.
    const fs::path fakes = dir.path() / "fakes", marks = dir.path() / "marks";
    fs::create_directories(fakes);
    for (const char* tool : {"cmake", "ctest", "ninja", "apt-get", "sudo", "dpkg-query", "nproc"}) {
        writeText((fakes / tool).string(), std::string("#!/bin/sh\necho ") + tool + " >> " + quote(marks.string()) +
                                               "\necho 'install ok installed'\n");
        fs::permissions(fakes / tool, fs::perms::owner_all);
    }
    auto script = [&](const std::string& line) {
        return testutil::run("cd " + quote(checkout.string()) + " && env PATH=" + quote(fakes.string()) + ":\"$PATH\" " + line +
                             " </dev/null");
    };
    for (const char* name : {"setup", "demo", "test", "stress-test", "fuzz"}) {
        SCOPED_TRACE(name);
        const auto r = script(std::string("scripts/") + name + " --help");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.rfind(std::string("usage: scripts/") + name, 0), 0u) << r.output;
        EXPECT_FALSE(fs::exists(marks)) << r.output;
    }

    for (const char* tree : {"build", "build-asan"})
        writeText((checkout / tree / "CMakeCache.txt").string(), std::string("CMAKE_CACHEFILE_DIR:INTERNAL=/elsewhere/") + tree +
                                                                     "\nCMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere\n");
    const struct {
        std::string name, tree;
    } copied[] = {{"setup", "build"}, {"demo", "build"}, {"test", "build-asan"}};
    for (const auto& c : copied) {
        SCOPED_TRACE(c.name);
        const auto r = script("scripts/" + c.name);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output.rfind(c.name + ": " + c.tree + "/ was built for another folder: its CMake cache was made in /elsewhere/" +
                                     c.tree + " for the sources in\n  /elsewhere, and this checkout is " + checkout.string(),
                                 0),
                  0u)
            << r.output;
        EXPECT_TRUE(contains(r.output, "rm -rf " + c.tree + " && scripts/" + c.name + "\n")) << r.output;
        EXPECT_TRUE(contains(r.output, "BUILD_DIR=" + c.tree + "-here scripts/" + c.name + "\n")) << r.output;
        EXPECT_FALSE(fs::exists(marks)) << r.output;
    }
    // Its own tree goes ahead to CMake.
    const auto own = script("env BUILD_DIR=mine scripts/setup plughost");
    EXPECT_EQ(own.exitCode, 0) << own.output;
    EXPECT_TRUE(contains(readText(marks.string()), "cmake\n")) << own.output;
}

// `plughost COMMAND --help` prints the command's usage and what each of its options means.
TEST(FirstRun, EveryCommandAnswersHelp) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const struct {
        std::string command, line;
    } cases[] = {
        {"info", "  DOC                   a PNG, TIFF or OpenRaster (.ora) file\n"},
        {"convert", "  OUT                   the file to write"},
        {"plugins", "list the plug-ins of the plug-in folder\n"},
        {"filter", "  --save OUT            save the document after the run"},
        {"pick", "  --again               pick a second time in the same host session\n"},
        {"pick", "\n  hsb:H,S,B       hue 0-359 degrees"},
        {"automate", "  --selection X,Y,W,H   select the rectangle"},
        {"about", "  NAME                  the plug-in's name"},
        {"controls", "  DOC                   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const char* flag : {"--help", "-h"}) {
            const auto r = testutil::run(quote(testutil::plughost()) + " " + c.command + " " + flag);
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(r.output.rfind("usage: plughost [options] " + c.command, 0), 0u) << r.output;
            EXPECT_TRUE(contains(r.output, c.line)) << r.output;
        }
    }
}

// Every file a plug-in writes for the designer is named as it is put in place, where it lies.
TEST(FirstRun, FilesWrittenForTheDesignerAreNamed) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeText(dir / "chart.play", "click tabloraWindow/printToneOrDegrade\nsave chart.pdf\nclick tabloraWindow/cancelButton\n");
    const std::string work = dir / "home/.local/share/VPlugSuport/";
    const struct {
        std::string args;
        std::vector<std::string> files;
    } cases[] = {
        {"filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " + quote(sample("variations.play")),
         {work + "Variations 1.tiff", work + "Variations 2.tiff"}},
        {"pick Tablora64 --play " + quote(dir / "chart.play"), {dir / "chart.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = runHost(dir, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        for (const std::string& f : c.files) {
            EXPECT_TRUE(contains(r.output, "wrote: " + f + "\n")) << r.output;
            EXPECT_TRUE(fs::exists(f)) << f;
        }
    }
}

// Every window a plug-in opens, found from the command line with how it is reached. The
// windows open on the home's saved preferences, and the presses save into a copy of the home:
// every file of the home is as it was.
TEST(Windows, ControlsListsEveryWindowWithHowItIsReachedAndThePopUpsItems) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string home = dir / "home";
    const auto saved = runHost(dir, "filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " +
                                        quote(sample("pinxora-demo.play")));
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    auto filesOfHome = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (!e.is_directory()) {
                std::ifstream in(e.path(), std::ios::binary);
                files[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        return files;
    };
    const auto before = filesOfHome();
    const std::string reduced = "click Pinxora/computeReduction, ";
    const struct {
        std::string args, main;
        std::vector<std::string> lines;  // each a whole line of the listing, or its start
    } cases[] = {
        {"controls Pinxora64 " + quote(sample("textile-design.png")),
         "Pinxora",
         {"window variantePro: ",
          "  opened by: " + reduced + "click Pinxora/goVariantes",
          "window allVariantes: ",
          "  opened by: " + reduced + "hold option, click Pinxora/goVariantes, hold none",
          "window RaportWindow: ",
          "  opened by: " + reduced + "click Pinxora/goVariantes, click variantePro/viewReport",
          "window NewLayout: ",
          "  opened by: " + reduced + "click Pinxora/goLayout",
          "window ProtocolPanel: ",
          "  opened by: click Pinxora/showHistory",
          "      items: \"Flat colours\" \"Dithered\" \"Coverage planes\"",
          "      items: \"Colorize Design\" \"Variations\" \"Make Channels\""}},
        {"controls Tablora64",
         "tabloraWindow",
         {"window SwatchPrintOptions: ", "  opened by: click tabloraWindow/printFirstSwatch",
          "      items: \"Small\" \"Middle\" \"Large\"", "window ProtocolPanel: "}},
        {"controls iterana64 " + quote(testutil::sourceDir() + "/tests/data/iterana/textile-design-crop.png"),
         "IteranaWindow",
         {"window ProtocolPanel: ", "  opened by: click IteranaWindow/showProtocolWindow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = runHost(dir, c.args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto after = filesOfHome();
        std::string changed;
        for (const auto& [name, bytes] : after)
            if (!before.count(name) || before.at(name) != bytes) changed += " " + name;
        for (const auto& [name, bytes] : before)
            if (!after.count(name)) changed += " " + name + " (gone)";
        EXPECT_EQ(changed, "") << "the home's files changed";
        // The main window first, reached by nothing: the first "opened by" is the second window's.
        EXPECT_EQ(r.output.rfind("window " + c.main + ": ", 0), 0u) << r.output;
        const size_t second = r.output.find("\nwindow ");
        EXPECT_EQ(r.output.find("\n  opened by"), r.output.find('\n', second + 1)) << r.output;
        for (const std::string& line : c.lines) {
            const bool whole = line.back() != ' ';
            EXPECT_TRUE(contains("\n" + r.output, "\n" + line + (whole ? "\n" : ""))) << line << "\n" << r.output;
        }
        if (c.main == "Pinxora")  // the demo's count, read from the home
            for (const char* count : {R"(\n  Pinxora/colorsWanted \(inputNColors\) +text field +"6"\n)",
                                      R"(\n  Pinxora/colorCountStepper \(flecheOfColor\) +stepper +"6"\n)"})
                EXPECT_TRUE(std::regex_search(r.output, std::regex(count))) << count << "\n" << r.output;
    }
}

// Mistakes a new user makes get a message that says what to do, before any plug-in runs.
TEST(FirstRun, MistakesGetAMessageThatSaysWhatToDo) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    fs::create_directories(dir / "adir");
    writeText(dir / "afile", "");
    const std::string demo = " --play " + quote(sample("pinxora-demo.play"));
    const struct {
        std::string home, args;
        int exitCode;
        std::string message;
    } cases[] = {
        {dir / "home", "info " + quote(dir / "adir"), 1, "plughost: " + (dir / "adir") + " is a folder, not an image file\n"},
        {dir / "home", "filter Pinxora64 " + quote(dir / "adir") + demo, 1,
         "plughost: " + (dir / "adir") + " is a folder, not an image file\n"},
        {dir / "home", "filter pinxora64 " + quote(sample("textile-design.png")) + demo, 2,
         "plughost: no plug-in named \"pinxora64\" in " + testutil::pluginDir() +
             "; the plug-ins there: Pinxora64, Tablora64, "},
        // The kind of plug-in first, with or without a script to answer its window.
        {dir / "home", "pick Pinxora64", 2, "plughost: \"Pinxora64\" is a filter plug-in, not a picker plug-in\n"},
        {dir / "home", "pick Pinxora64 --play " + quote(sample("tablora-demo.play")), 2,
         "plughost: \"Pinxora64\" is a filter plug-in, not a picker plug-in\n"},
        {dir / "home", "automate Tablora64 " + quote(sample("textile-design.png")), 2,
         "plughost: \"Tablora64\" is a picker plug-in, not an automation plug-in\n"},
        {dir / "afile/home", "filter Pinxora64 " + quote(sample("textile-design.png")) + demo, 1,
         "plughost: cannot write into " + (dir / "afile/home") + " (Not a directory)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = testutil::run(quote(testutil::plughost()) + " --home " + quote(c.home) + " --offscreen --plugins " +
                                     quote(testutil::pluginDir()) + " " + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
        EXPECT_FALSE(contains(r.output, "result:")) << r.output;
    }
    // --help says the units of --color and the play language's commands.
    const auto help = testutil::run(quote(testutil::plughost()) + " --help");
    EXPECT_TRUE(contains(help.output, "\n  hsb:H,S,B       hue 0-359 degrees, saturation, brightness 0-65535\n")) << help.output;
    EXPECT_TRUE(contains(help.output, "\n  alert|open|save|pick ANSWER ")) << help.output;
    EXPECT_TRUE(contains(help.output, "\"The play-script language\"")) << help.output;
}

// Play-script mistakes get a message that says what to write.
TEST(Windows, PlayMistakesSayWhatToWrite) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const struct {
        std::string script, doc, message;
    } cases[] = {
        {"", "layers.ora",
         "an alert (\"The picture has more than one layer.\") is waiting for an answer (buttons: Colorize the "
         "selected Layer, Colorize All Layers, Each Layer corespond to one Color); answer it with a line such as "
         "alert \"Colorize the selected Layer\""},
        {"clik Pinxora/computeReduction\n", "textile-design.png", "unknown command 'clik' (did you mean click?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const fs::path script = dir / "mine.play";
        if (c.script.empty()) fs::copy_file(sample("pinxora-demo.play"), script);
        else std::ofstream(script) << c.script;
        const auto r = runHost(dir, "filter Pinxora64 " + quote(sample(c.doc)) + " --play " + quote(script) + " --save " +
                                        quote(dir / "out.png"));
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// The presses save preferences and layouts: without --home they go into a folder of the run's own.
TEST(Windows, ControlsWithoutAHomeTouchesNoneOfTheDesignersFolders) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const fs::path home = dir / "home";
    const auto r = testutil::run("env HOME=" + quote(home) + " XDG_CONFIG_HOME=" + quote(home / ".config") +
                                 " XDG_DATA_HOME=" + quote(home / ".local/share") + " XDG_DESKTOP_DIR=" +
                                 quote(home / "Desktop") + " " + quote(testutil::plughost()) + " --plugins " +
                                 quote(testutil::pluginDir()) + " controls Tablora64");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "window SwatchPrintOptions: ")) << r.output;
    std::vector<std::string> files;  // the host's own empty folders may be made, as by any run
    if (fs::exists(home))
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (!e.is_directory()) files.push_back(e.path().string());
    EXPECT_EQ(files, std::vector<std::string>{});
}
