// What the README tests share: the README's command lines, read from its `sh` blocks, and
// the project folder as a new user has it after scripts/setup.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace readmetest {

namespace fs = std::filesystem;

struct CommandLine {
    int number;  // in its file
    std::string text;
    std::vector<std::string> shows;  // lines of its output the file shows ("/…" for a folder)
    std::string file;                // README.md, docs/USING.md, ...
    std::string where() const { return file + ":" + std::to_string(number); }
};

// The files whose commands are run, in the order a reader meets them: the README, then the
// documents it links. Each is relative to the source folder.
inline const std::vector<std::string>& documentedFiles() {
    static const std::vector<std::string> files = {"README.md",        "docs/USING.md",   "docs/FILES.md",
                                                   "docs/BUILDING.md", "docs/TESTING.md", "docs/BENCHMARKS.md"};
    return files;
}

// One word for the shell, whatever quotes the command holds.
inline std::string shellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

inline std::vector<CommandLine> readmeCommands(const std::string& path, std::vector<CommandLine>* skipped) {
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
        CommandLine c{pendingStart, pending, {}, fs::path(path).filename().string()};
        if (endsWith(comment, "(display)") || endsWith(comment, "(long)")) skipped->push_back(c);
        else out.push_back(c);
        pending.clear();
    }
    return out;
}

// The commands of every documented file, in order, each marked with its file.
inline std::vector<CommandLine> documentedCommands(const std::string& sourceDir, std::vector<CommandLine>* skipped) {
    std::vector<CommandLine> out;
    for (const std::string& file : documentedFiles()) {
        std::vector<CommandLine> skippedHere;
        std::vector<CommandLine> here = readmeCommands(sourceDir + "/" + file, &skippedHere);
        for (auto* list : {&here, &skippedHere})
            for (CommandLine& c : *list) c.file = file;
        out.insert(out.end(), here.begin(), here.end());
        skipped->insert(skipped->end(), skippedHere.begin(), skippedHere.end());
    }
    return out;
}

// No display, whatever the machine has: the README's commands say --offscreen.
inline testutil::CommandResult run(const fs::path& folder, const std::string& command) {
    return testutil::run("cd " + shellWord(folder.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY bash -c " +
                         shellWord(command) + " </dev/null");
}


// plughost on its own, offscreen, with a home and the build's plug-ins.
inline testutil::CommandResult runHost(const testutil::TempDir& dir, const std::string& args) {
    return testutil::run(testutil::quote(testutil::plughost()) + " --home " + testutil::quote(dir / "home") +
                         " --offscreen --plugins " + testutil::quote(testutil::pluginDir()) + " " + args);
}

inline std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The project folder as a new user has it after scripts/setup, in `work`: build/bin and
// build/plugins from this build, the samples copied (so nothing is written into the source
// tree), the scripts, benchmarks, docs and test fixtures as they are.
inline void makeProjectFolder(const fs::path& work) {
    fs::create_directories(work / "build");
    fs::create_directory_symlink(testutil::binaryDir() + "/bin", work / "build/bin");
    fs::create_directory_symlink(testutil::pluginDir(), work / "build/plugins");
    fs::copy(testutil::sourceDir() + "/samples", work / "samples", fs::copy_options::recursive);
    for (const char* folder : {"scripts", "bench", "docs", "tests"})
        fs::create_directory_symlink(testutil::sourceDir() + "/" + folder, work / folder);
}

}  // namespace readmetest
