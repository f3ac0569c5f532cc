// Every command line of the README's `sh` blocks, run in order as a new user would type
// them, must exit 0 and print no progress line (its output is a pipe); a `text` block right
// after an `sh` block shows lines the block's last command prints. The lines come from
// README.md itself, so the examples cannot drift from what the programs do. A line whose
// comment ends in "(display)" or "(long)" is left out, as the README says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

struct CommandLine {
    int number;  // in README.md
    std::string text;
    std::vector<std::string> shows;  // lines of its output the README shows ("/…" for a folder)
};

// One word for the shell, whatever quotes the command holds.
std::string shellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

std::vector<CommandLine> readmeCommands(const std::string& path, std::vector<CommandLine>* skipped) {
    std::ifstream in(path);
    std::vector<CommandLine> out;
    std::string line, pending;
    bool inSh = false, inFence = false, inShown = false, afterSh = false;
    int number = 0, pendingStart = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trimmed(line);
        if (t.rfind("```", 0) == 0) {
            if (inFence) {
                afterSh = inSh;
                inFence = inSh = inShown = false;
            } else {
                inFence = true;
                inSh = trimmed(t.substr(3)) == "sh";
                inShown = afterSh && trimmed(t.substr(3)) == "text" && !out.empty();
            }
            continue;
        }
        if (!t.empty() && !inFence) afterSh = false;
        if (inShown && !t.empty()) out.back().shows.push_back(t);
        if (!inSh) continue;
        if (pending.empty() && (t.empty() || t[0] == '#')) continue;
        if (pending.empty()) pendingStart = number;
        if (endsWith(t, "\\")) {  // a command continued on the next line
            pending += t.substr(0, t.size() - 1) + " ";
            continue;
        }
        pending += t;
        const size_t hash = pending.find(" #");
        const std::string comment = hash == std::string::npos ? "" : trimmed(pending.substr(hash + 2));
        CommandLine c{pendingStart, pending, {}};
        if (endsWith(comment, "(display)") || endsWith(comment, "(long)")) skipped->push_back(c);
        else out.push_back(c);
        pending.clear();
    }
    return out;
}

// No display, whatever the machine has: the README's commands say --offscreen.
testutil::CommandResult run(const fs::path& folder, const std::string& command) {
    return testutil::run("cd " + shellWord(folder.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY bash -c " +
                         shellWord(command) + " </dev/null");
}

}  // namespace

TEST(Readme, EveryCommandRunsAsWritten) {
    const std::string readme = testutil::sourceDir() + "/README.md";
    std::vector<CommandLine> skipped;
    const std::vector<CommandLine> commands = readmeCommands(readme, &skipped);
    ASSERT_FALSE(commands.empty()) << "no command lines found in " << readme;
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";

    // The project folder as a new user has it after scripts/setup: build/bin and
    // build/plugins from this build, the samples copied (so nothing is written into the
    // source tree), the scripts, benchmarks, docs and test fixtures as they are.
    TempDir dir;
    const fs::path work = dir.path();
    fs::create_directories(work / "build");
    fs::create_directory_symlink(testutil::binaryDir() + "/bin", work / "build/bin");
    fs::create_directory_symlink(testutil::pluginDir(), work / "build/plugins");
    fs::copy(testutil::sourceDir() + "/samples", work / "samples", fs::copy_options::recursive);
    for (const char* folder : {"scripts", "bench", "docs", "tests"})
        fs::create_directory_symlink(testutil::sourceDir() + "/" + folder, work / folder);

    for (const CommandLine& c : commands) {
        SCOPED_TRACE("README.md:" + std::to_string(c.number) + ": " + c.text);
        const auto r = run(work, c.text);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Read through a pipe: no progress line, nothing rewritten in place.
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
        for (const std::string& shown : c.shows) {
            const size_t folder = shown.find("/\u2026");
            bool found = false;
            std::istringstream lines(r.output);
            for (std::string line; std::getline(lines, line) && !found;) {
                const std::string l = trimmed(line);  // shown without its indentation
                found = folder == std::string::npos ? l == shown
                                                    : l.rfind(shown.substr(0, folder), 0) == 0 &&
                                                          endsWith(l, shown.substr(folder + std::string("/\u2026").size()));
            }
            EXPECT_TRUE(found) << "the README shows \"" << shown << "\"; the command printed:\n" << r.output;
        }
    }
    // A line for a display, run without one, ends at once with the one-line message.
    for (const CommandLine& c : skipped) {
        if (c.text.rfind("build/bin/plughost ", 0) != 0 || !endsWith(c.text, "(display)")) continue;
        SCOPED_TRACE("README.md:" + std::to_string(c.number) + ": " + c.text);
        const auto r = run(work, c.text);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("no display and no --play script: nobody can answer the "), std::string::npos) << r.output;
    }
}

// The README's sentence on `plughost --help` names every command the help lists.
TEST(Readme, NamesEveryCommandTheHelpLists) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    std::ifstream in(testutil::sourceDir() + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = readme.find("`plughost --help` lists every command");
    ASSERT_NE(at, std::string::npos);
    const std::string sentence = readme.substr(at, readme.find("\n\n", at) - at);
    const auto help = testutil::run(testutil::quote(testutil::plughost()) + " --help");
    std::istringstream lines(help.output.substr(help.output.find("\ncommands:\n") + 11));
    for (std::string l; std::getline(lines, l) && l.rfind("  ", 0) == 0;) {
        if (l[2] == ' ') continue;  // a continued synopsis or the text of the line before
        const std::string name = l.substr(2, l.find(' ', 2) - 2);
        EXPECT_NE(sentence.find("`" + name), std::string::npos) << name << " is not in: " << sentence;
    }
}
