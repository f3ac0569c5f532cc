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

#include "Readme.h"
#include "TestUtil.h"

using testutil::TempDir;
namespace fs = std::filesystem;

using namespace readmetest;

TEST(Readme, EveryCommandRunsAsWritten) {
    const std::string readme = testutil::sourceDir() + "/README.md";
    std::vector<CommandLine> skipped;
    const std::vector<CommandLine> commands = readmeCommands(readme, &skipped);
    ASSERT_FALSE(commands.empty()) << "no command lines found in " << readme;
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";

    TempDir dir;
    const fs::path work = dir.path();
    makeProjectFolder(work);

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
