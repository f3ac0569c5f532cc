// The rules every save of the suite keeps, as one table run against any kind of save: the
// replaced file's mode, a link written through, a folder or a pipe at the name refused, and a
// read-only folder, a full disk and a file-size limit each told with the old file as it was
// and no temporary left. A designer's own "LEAF.tmp999999" beside it is never touched.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace testsupport {

// What a save reported: whether it succeeded, and the words it gave (an error's, an alert's).
struct Saved {
    bool ok = false;
    std::string told;
};

struct SaveKind {
    // The save writes `folder`/`leaf`; the table may mount a small file system on `folder`.
    std::filesystem::path folder;
    std::string leaf;
    // One save to that file, under a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) when
    // the argument is not 0.
    std::function<Saved(uint64_t fileSizeLimit)> save;
    // A limit the saved file passes, while the old file is within it; 0 leaves that case out.
    uint64_t fileSizeLimit = 0;
};

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The file-size limit of this process while it lives, with SIGXFSZ ignored as plughost does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        old_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &was_);
        rlimit now = was_;
        now.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &was_);
        std::signal(SIGXFSZ, old_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit was_{};
    void (*old_)(int) = nullptr;
};

// A tmpfs of 64 KB on `folder` while it lives (root only: `mounted` is false elsewhere, and
// the table then skips visibly what needs it).
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder) {
        mounted = ::geteuid() == 0 && std::system(("mount -t tmpfs -o size=64k tmpfs '" + folder.string() + "'").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) (void)!std::system(("umount '" + folder_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool readOnly() { return std::system(("mount -o remount,ro '" + folder_.string() + "'").c_str()) == 0; }
    // Fills what room is left.
    void fill() {
        FILE* f = std::fopen((folder_ / "filler").c_str(), "wb");
        if (!f) return;
        const std::string block(512, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    bool mounted = false;

private:
    std::filesystem::path folder_;
};

inline void checkReplaceRules(const SaveKind& kind) {
    namespace fs = std::filesystem;
    const fs::path file = kind.folder / kind.leaf;
    const std::string old = "the old file\n";
    const auto expectRefused = [&](const Saved& s, const std::string& words) {
        EXPECT_FALSE(s.ok) << "the save reported success";
        EXPECT_NE(s.told.find(words), std::string::npos) << "told: " << s.told;
    };
    const auto expectOldKept = [&]() {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(readAll(file), old) << "the old file was changed";
    };
    fs::create_directories(kind.folder);
    fs::remove_all(file);

    {
        SCOPED_TRACE("a designer's own temporary-looking files and the mode of the file replaced");
        const std::string theirs = kind.leaf + ".tmp999999", alsoTheirs = kind.leaf + ".tmp1";
        writeAll(kind.folder / theirs, "mine");
        writeAll(kind.folder / alsoTheirs, "mine too");
        const std::set<std::string> before = namesIn(kind.folder);
        for (const fs::perms mode : {fs::perms(0600), fs::perms(0640)}) {
            writeAll(file, old);
            fs::permissions(file, mode);
            const Saved s = kind.save(0);
            ASSERT_TRUE(s.ok) << s.told;
            EXPECT_NE(readAll(file), old);
            EXPECT_EQ(fs::status(file).permissions(), mode);
        }
        std::set<std::string> after = before;
        after.insert(kind.leaf);
        EXPECT_EQ(namesIn(kind.folder), after);
        EXPECT_EQ(readAll(kind.folder / theirs), "mine");
        EXPECT_EQ(readAll(kind.folder / alsoTheirs), "mine too");
        fs::remove(kind.folder / theirs);
        fs::remove(kind.folder / alsoTheirs);
        fs::remove(file);
    }
    {
        SCOPED_TRACE("a symbolic link at the name is written through");
        const std::string linked = "linked-" + kind.leaf;
        writeAll(kind.folder / linked, old);
        fs::create_symlink(linked, file);
        const Saved s = kind.save(0);
        ASSERT_TRUE(s.ok) << s.told;
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_NE(readAll(kind.folder / linked), old);
        fs::remove(file);
        fs::remove(kind.folder / linked);
    }
    const std::set<std::string> names = namesIn(kind.folder);
    {
        SCOPED_TRACE("a folder at the name");
        fs::create_directory(file);
        expectRefused(kind.save(0), "folder");
        EXPECT_TRUE(fs::is_directory(file));
        EXPECT_TRUE(fs::is_empty(file));
        fs::remove(file);
    }
    {
        SCOPED_TRACE("a named pipe at the name");
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        expectRefused(kind.save(0), "no plain file");
        EXPECT_TRUE(fs::is_fifo(file));
        fs::remove(file);
    }
    EXPECT_EQ(namesIn(kind.folder), names);
    if (kind.fileSizeLimit) {
        SCOPED_TRACE("a file-size limit");
        writeAll(file, old);
        expectRefused(kind.save(kind.fileSizeLimit), "No space left on device");
        expectOldKept();
        fs::remove(file);
        EXPECT_EQ(namesIn(kind.folder), names) << "a temporary file is left";
    }
    bool triedOnASmallDisk = true;
    {
        SCOPED_TRACE("a read-only folder");
        SmallDisk disk(kind.folder);
        triedOnASmallDisk = triedOnASmallDisk && disk.mounted;
        if (disk.mounted) {
            writeAll(file, old);
            ASSERT_TRUE(disk.readOnly());
            expectRefused(kind.save(0), "Read-only file system");
            expectOldKept();
        }
    }
    {
        SCOPED_TRACE("a full disk");
        SmallDisk disk(kind.folder);
        triedOnASmallDisk = triedOnASmallDisk && disk.mounted;
        if (disk.mounted) {
            writeAll(file, old);
            disk.fill();
            expectRefused(kind.save(0), "No space left on device");
            expectOldKept();
            EXPECT_EQ(namesIn(kind.folder), (std::set<std::string>{"filler", kind.leaf})) << "a temporary file is left";
        }
    }
    // Last, so that every other case has run; a failure above still fails the test.
    if (!triedOnASmallDisk)
        GTEST_SKIP() << "a read-only folder and a full disk were not tried: mounting a small disk on "
                     << kind.folder << " was refused (it needs root)";
}

}  // namespace testsupport
