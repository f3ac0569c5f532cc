// Helpers of the host tests: a fresh temporary folder per test, running commands, a full disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace testutil {

inline std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// A folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / ("hosttest-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& leaf) const { return (path_ / leaf).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

inline CommandResult run(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

inline std::string sourceDir() { return env("SUITE_SOURCE_DIR", SUITE_TEST_SOURCE_DIR); }
inline std::string binaryDir() { return env("SUITE_BINARY_DIR", SUITE_TEST_BINARY_DIR); }
// The test host and the folder of the real plug-in modules it loads.
inline std::string plughost() { return binaryDir() + "/bin/plughost"; }
inline std::string pluginDir() { return env("SUITE_PLUGIN_DIR", (binaryDir() + "/plugins").c_str()); }

// plughost's peak memory in KB (as /usr/bin/time measures it) on a run with `home` as its
// home, offscreen, with its output; -1 where time gave none.
inline std::pair<long, CommandResult> measuredHost(const std::string& home, const std::string& rssFile, const std::string& args) {
    CommandResult r = run("/usr/bin/time -o " + quote(rssFile) + " -f %M " + quote(plughost()) + " --home " + quote(home) +
                          " --offscreen " + args);
    std::ifstream in(rssFile);
    std::string word, last;
    while (in >> word) last = word;  // the last word: time says first when the command failed
    return {last.empty() ? -1 : std::atol(last.c_str()), r};
}

// A folder on a tmpfs of 64 KB filled up but for `room` bytes: a disk that runs full part-way
// through a write. Mounting takes root; `mounted` is false elsewhere (the test skips).
class FullDisk {
public:
    explicit FullDisk(const std::filesystem::path& dir, size_t room = 8192) : dir_(dir) {
        std::filesystem::create_directories(dir);
        if (::geteuid() != 0 || run("mount -t tmpfs -o size=64k tmpfs " + quote(dir)).exitCode != 0) return;
        mounted = true;
        const std::string filler = (dir / "filler").string();
        FILE* f = std::fopen(filler.c_str(), "wb");
        if (!f) return;
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        std::error_code ec;
        const auto size = std::filesystem::file_size(filler, ec);
        if (!ec) std::filesystem::resize_file(filler, size > room ? size - room : 0, ec);
    }
    ~FullDisk() {
        if (mounted) run("umount " + quote(dir_));
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // The names in the folder besides the filler, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename() != "filler") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    bool mounted = false;

private:
    std::filesystem::path dir_;
};

}  // namespace testutil
