#include <foundation/Files.h>

#include <gtest/gtest.h>
#include <testsupport/ReplaceTable.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using testsupport::namesIn;
using testsupport::readAll;
using testsupport::writeAll;

namespace {

// A folder removed at the end of the test.
struct Folder {
    Folder() {
        path = fs::temp_directory_path() /
               ("fdn-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(ReplaceFile, KeepsTheRulesOfEverySave) {
    const std::string bytes(4096, 'n');
    const struct {
        const char* name;
        fdn::ReplaceOptions options;
    } kinds[] = {{"unnamed temporary", {}}, {"named temporary", {true, true, nullptr}}, {"scratch", {false, false, nullptr}}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        Folder dir;
        testsupport::SaveKind kind{dir.path / "sub", "out.png", {}, 1000};
        kind.save = [&](uint64_t limit) {
            std::optional<testsupport::FileSizeLimit> bound;
            if (limit) bound.emplace(limit);
            fdn::FileError error;
            const bool ok = fdn::replaceFile((kind.folder / kind.leaf).string(), bytes.data(), bytes.size(), &error, k.options);
            return testsupport::Saved{ok, error.reason};
        };
        testsupport::checkReplaceRules(kind);
    }
}

TEST(ReplaceFile, KeepsTheOwnerAndGivesANewFileTheUsualMode) {
    Folder dir;
    const std::string path = (dir.path / "owned").string();
    writeAll(path, "old");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
        ASSERT_TRUE(fdn::replaceFile(path, "new", 3));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    for (const bool named : {false, true}) {
        const mode_t mask = ::umask(027);
        EXPECT_TRUE(fdn::replaceFile((dir.path / "new").string(), "x", 1, nullptr, {true, named, nullptr}));
        ::umask(mask);
        EXPECT_EQ(fs::status(dir.path / "new").permissions(), fs::perms(0640)) << named;
        fs::remove(dir.path / "new");
    }
    fdn::FileError error;
    EXPECT_FALSE(fdn::replaceFile((dir.path / "none/x").string(), "x", 1, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fdn::replaceFile("", "x", 1, &error));
}

// A writer that fails keeps the old file, whichever of its calls failed.
TEST(ReplaceFile, AWriterThatFailsKeepsTheOldFile) {
    Folder dir;
    const std::string path = (dir.path / "f").string();
    writeAll(path, "old");
    fdn::FileError error;
    EXPECT_FALSE(fdn::replaceFile(path, [](fdn::FileReplacement& f) { return f.write("new", 3) && false; }, &error));
    EXPECT_EQ(error.code, EIO);
    EXPECT_FALSE(fdn::replaceFile(path, [](fdn::FileReplacement& f) { return f.write("ne", 2) && f.fail(ENOSPC); }, &error));
    EXPECT_EQ(error.reason, std::strerror(ENOSPC));
    EXPECT_EQ(readAll(path), "old");
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"f"}));
    // Written at offsets through the descriptor, as libzip and the band writers do.
    EXPECT_TRUE(fdn::replaceFile(path, [](fdn::FileReplacement& f) {
        return ::pwrite(f.fd(), "bc", 2, 1) == 2 && ::pwrite(f.fd(), "a", 1, 0) == 1;
    }));
    EXPECT_EQ(readAll(path), "abc");
}

// Killed half-way through its write, a replacement leaves the old file and, with an unnamed
// temporary, nothing; a named one (made 0600: the new bytes of a 0600 file are nobody else's
// to read while written) is swept by the next replacement of that file, which leaves a live
// process's temporary and a designer's look-alike alone.
TEST(ReplaceFile, KilledHalfWayLeavesTheOldFile) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        Folder dir;
        const std::string path = (dir.path / "out.png").string();
        writeAll(path, "old");
        fs::permissions(path, fs::perms(0600));
        const std::string live = fdn::temporaryName("out.png", 1), theirs = "out.png.tmp999999";
        writeAll(dir.path / live, "");
        writeAll(dir.path / theirs, "");
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::atomic<bool> stop{true};
            const std::string bytes(1 << 20, 'n');
            fdn::replaceFile(path, bytes.data(), bytes.size(), nullptr, {true, named, &stop});
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        const std::string mine = fdn::temporaryName("out.png", pid);
        std::set<std::string> expected{"out.png", live, theirs};
        if (named) expected.insert(mine);
        EXPECT_EQ(namesIn(dir.path), expected);
        if (named) EXPECT_EQ(fs::status(dir.path / mine).permissions(), fs::perms(0600));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(readAll(path), "old");
        ASSERT_TRUE(fdn::replaceFile(path, "new", 3, nullptr, {true, named, nullptr}));
        EXPECT_EQ(readAll(path), "new");
        EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"out.png", live, theirs}));
    }
}

// Runs `body` in a child process as the user nobody (root only); its exit code, or -1 when
// the user cannot be taken here.
int asNobody(const std::function<int()>& body) {
    if (::geteuid() != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
    return WEXITSTATUS(status);
}

// One policy for every save, asked before the work (checkReplaceable) and kept by the
// replacement itself: a file marked read-only is refused as the folder or pipe is, and the
// old file stays.
TEST(ReplaceFile, ARefusedTargetIsRefusedByTheCheckAndByTheSaveAlike) {
    Folder dir;
    const fs::path readOnly = dir.path / "read-only.png", folder = dir.path / "folder.png";
    writeAll(readOnly, "old");
    fs::permissions(readOnly, fs::perms(0444));
    fs::create_directory(folder);
    const std::string longLeaf(300, 'n');
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {readOnly.string(), "the file is read-only"},
        {folder.string(), "it is a folder"},
        {(dir.path / "none/x.png").string(), "no such folder "},
        {(readOnly / "x.png").string(), " is not a folder"},
        {(dir.path / longLeaf).string(), "the name is 300 bytes long, more than the 255 the folder allows"},
        {"", "there is no name for it"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        fdn::FileError checked, saved;
        EXPECT_FALSE(fdn::checkReplaceable(r.path, &checked));
        EXPECT_NE(checked.reason.find(r.reason), std::string::npos) << checked.reason;
        EXPECT_FALSE(fdn::replaceFile(r.path, "new", 3, &saved));
        if (r.path == readOnly.string()) EXPECT_EQ(saved.reason, checked.reason);
    }
    EXPECT_EQ(readAll(readOnly), "old");
    EXPECT_EQ(fs::status(readOnly).permissions(), fs::perms(0444));
    EXPECT_TRUE(fdn::checkReplaceable((dir.path / "new.png").string()));
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"read-only.png", "folder.png"})) << "the check left a file";
}

// A folder the process may write into but not open (0733, another user's): the save fails
// before anything changes, instead of telling a failure with the new file already in place.
TEST(ReplaceFile, AFolderThatCannotBeOpenedFailsTheSaveBeforeTheFileChanges) {
    Folder dir;
    const fs::path file = dir.path / "drop/f.png";
    fs::create_directories(file.parent_path());
    writeAll(file, "old");
    fs::permissions(file, fs::perms(0666));
    fs::permissions(file.parent_path(), fs::perms(0733));
    fs::permissions(dir.path, fs::perms(0755));
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const int code = asNobody([&] {
            fdn::FileError error;
            const bool ok = fdn::replaceFile(file.string(), "new", 3, &error, {true, named, nullptr});
            return ok ? 1 : error.code == EACCES ? 0 : 2;
        });
        if (code < 0) GTEST_SKIP() << "the user nobody cannot be taken here (root only)";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(readAll(file), "old");
    }
    fs::permissions(file.parent_path(), fs::perms(0755));
    EXPECT_EQ(namesIn(file.parent_path()), (std::set<std::string>{"f.png"}));
}

// A process killed between naming its temporary and the rename leaves it on either path;
// the next replacement of that file sweeps it, with or without unnamed temporaries.
TEST(ReplaceFile, AGoneProcesssTemporaryIsSweptOnEitherPath) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        Folder dir;
        const std::string path = (dir.path / "out.png").string();
        writeAll(path, "old");
        writeAll(dir.path / fdn::temporaryName("out.png", gone, 3), "cut");
        ASSERT_TRUE(fdn::replaceFile(path, "new", 3, nullptr, {true, named, nullptr}));
        EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"out.png"}));
    }
}

// keepEarlier: the file at the name is kept beside it under the first free "NAME (n).EXT".
TEST(ReplaceFile, KeepingTheEarlierFileGivesItTheFirstFreeName) {
    Folder dir;
    const std::string path = (dir.path / "Variations 1.tiff").string();
    fdn::ReplaceOptions keep;
    keep.keepEarlier = true;
    const auto save = [&](const std::string& bytes) {
        fdn::FileReplacement file(path, keep);
        EXPECT_TRUE(file.write(bytes.data(), bytes.size()));
        EXPECT_TRUE(file.putInPlace()) << file.error().reason;
        return file.keptAs();
    };
    EXPECT_EQ(save("first"), "");
    EXPECT_EQ(save("second"), (dir.path / "Variations 1 (2).tiff").string());
    writeAll(dir.path / "Variations 1 (3).tiff", "the designer's own");
    EXPECT_EQ(save("third"), (dir.path / "Variations 1 (4).tiff").string());
    EXPECT_EQ(readAll(path), "third");
    EXPECT_EQ(readAll(dir.path / "Variations 1 (2).tiff"), "first");
    EXPECT_EQ(readAll(dir.path / "Variations 1 (3).tiff"), "the designer's own");
    EXPECT_EQ(readAll(dir.path / "Variations 1 (4).tiff"), "second");
    EXPECT_EQ(fdn::keptName("notes", 2), "notes (2)");
    EXPECT_EQ(fdn::keptName(".hidden", 5), ".hidden (5)");
}

// A file over the limit is refused by its size, before a byte is read: a sparse file of
// hundreds of megabytes costs no memory to refuse.
TEST(ReadRegularFile, AFileOverItsLimitIsRefusedByItsSizeUnread) {
    Folder dir;
    const std::string path = (dir.path / "sparse").string();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(600) << 20), 0);
        ::close(fd);
    }
    const auto peakKiB = [] {
        rusage u {};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    };
    const long before = peakKiB();
    fdn::FileError error;
    EXPECT_FALSE(fdn::readRegularFile(path, uint64_t(512) << 20, &error));
    EXPECT_EQ(error.code, EFBIG);
    EXPECT_EQ(error.reason, "file too large");
    EXPECT_LT(peakKiB() - before, 128 * 1024) << "the file was read before it was refused";
}

TEST(ReadRegularFile, RefusesWhatIsNoPlainFileAndReadsNoMoreThanItsLimit) {
    ::alarm(120);  // a read that waits on a pipe fails the test instead of hanging it
    Folder dir;
    const std::string pipe = (dir.path / "pipe").string(), file = (dir.path / "ten").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    writeAll(file, "0123456789");
    const struct {
        std::string path;
        int code;
        const char* reason;
    } refused[] = {
        {pipe, ENODEV, "it is no plain file"},
        {"/dev/zero", ENODEV, "it is no plain file"},
        {dir.path.string(), EISDIR, "it is a folder"},
        {(dir.path / "none").string(), ENOENT, "No such file or directory"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        fdn::FileError error;
        EXPECT_FALSE(fdn::readRegularFile(r.path, 100, &error));
        EXPECT_EQ(error.code, r.code);
        EXPECT_EQ(error.reason, r.reason);
        EXPECT_FALSE(fdn::readRegularFile(r.path, 100, [](size_t n) { return std::malloc(n); }, &error));
        EXPECT_EQ(error.code, r.code);
        if (r.code != ENOENT) EXPECT_EQ(fdn::openRegularFile(r.path, O_WRONLY | O_APPEND | O_CREAT, &error), -1);
    }
    {
        // A pipe opened for append while something reads it would block the writer later.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        fdn::FileError error;
        EXPECT_EQ(fdn::openRegularFile(pipe, O_WRONLY | O_APPEND, &error), -1);
        EXPECT_EQ(error.reason, "it is no plain file");
        ::close(reader);
    }
    fdn::FileError error;
    EXPECT_EQ(fdn::readRegularFile(file, 10).value_or(std::vector<uint8_t>{}).size(), 10u);
    EXPECT_FALSE(fdn::readRegularFile(file, 9, &error));
    EXPECT_EQ(error.reason, "file too large");
    EXPECT_EQ(fdn::readRegularFile(file, 9, nullptr, fdn::PastLimit::cut)->size(), 9u);
    std::vector<uint8_t> into;
    const auto place = [&](size_t n) -> void* {
        into.resize(n);
        return into.data();
    };
    EXPECT_FALSE(fdn::readRegularFile(file, 4, place, &error));
    EXPECT_EQ(error.code, EFBIG);
    EXPECT_EQ(fdn::readRegularFile(file, 4, place, nullptr, fdn::PastLimit::cut), 4u);
    EXPECT_EQ(std::string(into.begin(), into.end()), "0123");
    EXPECT_FALSE(fdn::readRegularFile(file, 100, [](size_t) -> void* { return nullptr; }, &error));
    EXPECT_EQ(error.code, ENOMEM);
    const int fd = fdn::openRegularFile(file, O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    ::alarm(0);
}

}  // namespace
