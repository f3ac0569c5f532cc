#include "foundation/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace fdn {
namespace {

bool setError(FileError* error, int code, std::string reason = {}) {
    if (error) *error = {code, reason.empty() ? std::string(std::strerror(code)) : std::move(reason)};
    return false;
}

// The words for something at a path that is not what a read or a write may take.
bool refuseKind(FileError* error, mode_t mode) {
    if (S_ISDIR(mode)) return setError(error, EISDIR, "it is a folder");
    return setError(error, ENODEV, "it is no plain file");
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links at `path` ends at (the path itself when it is none).
std::optional<std::string> followLinks(std::string path, FileError* error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0) {
            setError(error, errno);
            return std::nullopt;
        }
        to.resize(static_cast<size_t>(n));
        if (to.empty()) break;
        if (to[0] != '/' && path.find('/') != std::string::npos) to = path.substr(0, path.rfind('/') + 1) + to;
        path = std::move(to);
    }
    setError(error, ELOOP);
    return std::nullopt;
}

// The leaf as temporary names carry it: short enough that the mark still fits in a name.
std::string markedLeaf(const std::string& leaf) { return "." + leaf.substr(0, 200) + ".vlx-save-"; }

bool allDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Named temporaries of earlier saves to `leaf` whose process has gone without removing them
// (killed between creating and renaming). Only names with this program's mark are touched.
void sweepStaleTemporaries(const std::string& folder, const std::string& leaf) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string head = markedLeaf(leaf);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, head.size(), head) != 0) continue;
        const size_t dash = name.find('-', head.size());
        if (dash == std::string::npos || dash - head.size() > 9 || !allDigits(name, head.size(), dash) ||
            !allDigits(name, dash + 1, name.size()))
            continue;
        const pid_t owner = static_cast<pid_t>(std::stol(name.substr(head.size(), dash - head.size())));
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// The process's umask, read without changing it (umask(2) cannot be read alone, and
// setting it to read it would race with another thread's file).
mode_t currentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    return 022;
}

// What is at a save's target already: a plain file, not marked read-only, the process may
// write. Marked read-only is refused though root could write it: the designer said so.
bool checkExisting(const std::string& target, const struct stat& st, FileError* error) {
    if (!S_ISREG(st.st_mode)) return refuseKind(error, st.st_mode);
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) return setError(error, EACCES, "the file is read-only");
    if (::access(target.c_str(), W_OK) != 0) return setError(error, errno);
    return true;
}

}  // namespace

bool checkFolderWritable(const std::string& folder, FileError* error) {
    // Unnamed where the file system allows it, else named and removed at once.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string probe = folder + "/.vlx-probe-XXXXXX";
        fd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            return setError(error, code, "cannot write into " + folder + " (" + std::strerror(code) + ")");
        }
        ::unlink(probe.c_str());
    }
    ::close(fd);
    return true;
}

bool checkReplaceable(const std::string& path, FileError* error) {
    if (path.empty()) return setError(error, ENOENT, "there is no name for it");
    const auto target = followLinks(path, error);
    if (!target) return false;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuseKind(error, st.st_mode);
    const std::string folder = folderOf(*target);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
        const int code = errno;
        return setError(error, code, code == ENOENT ? "no such folder " + folder : folder + ": " + std::strerror(code));
    }
    if (!S_ISDIR(dir.st_mode)) return setError(error, ENOTDIR, folder + " is not a folder");
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t leaf = leafOf(*target).size();
    if (nameMax > 0 && leaf > static_cast<size_t>(nameMax))
        return setError(error, ENAMETOOLONG,
                        "the name is " + std::to_string(leaf) + " bytes long, more than the " + std::to_string(nameMax) +
                            " the folder allows");
    if (::stat(target->c_str(), &st) == 0 && !checkExisting(*target, st, error)) return false;
    return checkFolderWritable(folder, error);
}

std::string keptName(const std::string& leaf, int n) {
    const size_t dot = leaf.rfind('.');
    const bool extension = dot != std::string::npos && dot > 0;
    const std::string mark = " (" + std::to_string(n) + ")";
    return extension ? leaf.substr(0, dot) + mark + leaf.substr(dot) : leaf + mark;
}

std::string temporaryName(const std::string& leaf, pid_t pid, int n) {
    return markedLeaf(leaf) + std::to_string(pid) + "-" + std::to_string(n);
}

int openRegularFile(const std::string& path, int flags, FileError* error, mode_t mode) {
    // Not blocking: opening a named pipe would wait for its other end for ever.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    struct stat st {};
    if (fd < 0) {
        const int code = errno;
        if ((code == ENXIO || code == EISDIR) && ::stat(path.c_str(), &st) == 0) return refuseKind(error, st.st_mode), -1;
        return setError(error, code), -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = errno;
        ::close(fd);
        return (st.st_mode ? refuseKind(error, st.st_mode) : setError(error, code ? code : EIO)), -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, uint64_t limit, FileError* error,
                                                    PastLimit past) {
    const int fd = openRegularFile(path, O_RDONLY, error);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    ::fstat(fd, &st);
    // Told by its size, before a byte is read: a file of gigabytes costs nothing to refuse.
    if (past == PastLimit::refuse && static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return setError(error, EFBIG, "file too large"), std::nullopt;
    }
    std::vector<uint8_t> out;
    int code = 0;
    try {
        // Read to the end whatever the size said (a file that grew meanwhile), one byte past
        // the limit at most to tell a longer file.
        const uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
        out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), most)));
        size_t got = 0;
        for (;;) {
            if (got == out.size()) {
                if (got >= most) break;
                out.resize(static_cast<size_t>(std::min<uint64_t>(most, got + 65536)));
            }
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) code = errno;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
    } catch (const std::bad_alloc&) {
        code = ENOMEM;
    }
    ::close(fd);
    if (code) return setError(error, code), std::nullopt;
    if (out.size() > limit) {
        if (past == PastLimit::refuse) return setError(error, EFBIG, "file too large"), std::nullopt;
        out.resize(static_cast<size_t>(limit));
    }
    return out;
}

std::optional<size_t> readRegularFile(const std::string& path, uint64_t limit,
                                      const std::function<void*(size_t)>& place, FileError* error, PastLimit past) {
    const int fd = openRegularFile(path, O_RDONLY, error);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    ::fstat(fd, &st);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > limit && past == PastLimit::refuse) {
        ::close(fd);
        return setError(error, EFBIG, "file too large"), std::nullopt;
    }
    const size_t n = static_cast<size_t>(std::min(size, limit));
    uint8_t* to = nullptr;
    try {
        to = static_cast<uint8_t*>(n ? place(n) : nullptr);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (n && !to) {
        ::close(fd);
        return setError(error, ENOMEM), std::nullopt;
    }
    size_t got = 0;
    int code = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, to + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) code = errno;
        if (r <= 0) break;  // a file cut while it was read gives what it still held
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (code) return setError(error, code), std::nullopt;
    return got;
}

FileReplacement::FileReplacement(const std::string& path, ReplaceOptions options)
    : path_(path), options_(options) {
    if (path.empty()) {
        setError(&error_, ENOENT, "there is no name for it");
        return;
    }
    const auto target = followLinks(path, &error_);
    if (!target) return;
    target_ = *target;
    folder_ = folderOf(target_);
    const std::string leaf = leafOf(target_);
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (!checkExisting(target_, st, &error_)) return;
        replacing_ = true;
        oldMode_ = st.st_mode & 07777;
        oldUid_ = st.st_uid;
        oldGid_ = st.st_gid;
    } else if (errno != ENOENT) {
        fromErrno(errno);
        return;
    }
    // A process killed before its rename leaves a named temporary on either path: an unnamed
    // one is named before it is renamed.
    sweepStaleTemporaries(folder_, leaf);
    if (!options_.namedTemporary) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // Named at the end through /proc; without it the file could not be put in place.
        if (fd_ >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ >= 0) return;
    namedNew_ = !replacing_;
    for (int n = 0; n < 1000; ++n) {
        named_ = folder_ + "/" + temporaryName(leaf, ::getpid(), n);
        // Seen by others under its name while it is written: theirs to read only once it has
        // the old file's mode, at finish().
        fd_ = ::open(named_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        if (errno != EEXIST) break;
    }
    const int code = errno;
    named_.clear();
    fromErrno(code);
}

FileReplacement::~FileReplacement() {
    dropOld();
    abandon();
}

void FileReplacement::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    if (!named_.empty() && !placed_) ::unlink(named_.c_str());
    named_.clear();
}

bool FileReplacement::fromErrno(int code) {
    if (error_.code) return false;
    // A file-size limit is a disk that is full for this process.
    if (code == EFBIG || code == 0) code = code ? ENOSPC : EIO;
    error_ = {code, std::strerror(code)};
    abandon();
    return false;
}

bool FileReplacement::fail(int code) { return fromErrno(code ? code : EIO); }

bool FileReplacement::write(const void* data, size_t size) {
    if (!ok() || finished_) return ok() && !finished_;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const bool stop = options_.stopHalfway && options_.stopHalfway->exchange(false);
        const ssize_t n = ::write(fd_, p, stop ? (size + 1) / 2 : size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fromErrno(errno);
        if (n == 0) return fromErrno(ENOSPC);
        p += n;
        size -= static_cast<size_t>(n);
        if (stop) ::raise(SIGSTOP);
    }
    return true;
}

bool FileReplacement::finish() {
    if (!ok()) return false;
    if (finished_) return true;
    if (replacing_) {
        if ((oldUid_ != ::geteuid() || oldGid_ != ::getegid()) && ::fchown(fd_, oldUid_, oldGid_) != 0)
            (void)!::fchown(fd_, static_cast<uid_t>(-1), oldGid_);  // the group at least, where the process is in it
        if (::fchmod(fd_, oldMode_) != 0) return fromErrno(errno);
    } else if (namedNew_ && ::fchmod(fd_, 0666 & ~currentUmask()) != 0) {
        return fromErrno(errno);
    }
    if (options_.durable && ::fsync(fd_) != 0) return fromErrno(errno);
    if (named_.empty()) {
        // Linked under a temporary name first: a link cannot replace the old file.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const std::string leaf = leafOf(target_);
        for (int n = 0; n < 1000 && named_.empty(); ++n) {
            const std::string name = folder_ + "/" + temporaryName(leaf, ::getpid(), n);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) named_ = name;
            else if (errno != EEXIST) return fromErrno(errno);
        }
        if (named_.empty()) return fromErrno(EEXIST);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fromErrno(errno);  // a write the file system reports late
    finished_ = true;
    return true;
}

bool FileReplacement::syncFolder() {
    if (folderFd_ < 0) return true;
    const bool synced = ::fsync(folderFd_) == 0 || errno == EINVAL;  // a file system that syncs no folders
    const int code = errno;
    ::close(folderFd_);
    folderFd_ = -1;
    return synced || fromErrno(code);
}

bool FileReplacement::openFolder() {
    if (!options_.durable || folderFd_ >= 0) return true;
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folderFd_ >= 0 || fromErrno(errno);
}

bool FileReplacement::putInPlace() {
    if (!finish()) return false;
    if (placed_) return true;
    if (!options_.durable && replacing_) {
        // Swapped rather than renamed over: ext4 pushes a file renamed over another to the
        // disk at once, some milliseconds each. The old file goes under the temporary name.
        if (!swapIn()) return false;
        dropOld();
        return true;
    }
    // Opened before anything changes: a save told as failed must have left the old file.
    if (!openFolder()) return false;
    if (options_.keepEarlier && replacing_ && !keepAside()) return false;
    if (::rename(named_.c_str(), target_.c_str()) != 0) {
        const int code = errno;
        if (!keptAs_.empty()) {
            ::unlink(keptAs_.c_str());
            keptAs_.clear();
        }
        return fromErrno(code);
    }
    placed_ = true;
    named_.clear();
    return syncFolder();
}

bool FileReplacement::keepAside() {
    // A second name for the earlier file, never over anything: the target keeps its file
    // until the rename replaces it.
    const std::string leaf = leafOf(target_);
    for (int n = 2; n < 10000; ++n) {
        const std::string name = folder_ + "/" + keptName(leaf, n);
        if (::link(target_.c_str(), name.c_str()) == 0) {
            keptAs_ = name;
            return true;
        }
        if (errno != EEXIST) return fromErrno(errno);
    }
    return fromErrno(EEXIST);
}

bool FileReplacement::swapIn() {
    if (!finish()) return false;
    if (placed_) return true;
    if (!openFolder()) return false;
    if (replacing_ && ::renameat2(AT_FDCWD, named_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
        oldKept_ = true;
    } else {
        // No exchange here (or nothing to exchange with): the old file kept by a second link.
        if (replacing_) {
            // Under a temporary's mark too, so that a kill before dropOld() leaves it sweepable.
            std::string old;
            for (int n = 0; n < 1000 && old.empty(); ++n) {
                const std::string name = folder_ + "/" + temporaryName(leafOf(target_), ::getpid(), n);
                if (::link(target_.c_str(), name.c_str()) == 0) old = name;
                else if (errno != EEXIST) return fromErrno(errno);
            }
            if (old.empty()) return fromErrno(EEXIST);
            if (::rename(named_.c_str(), target_.c_str()) != 0) {
                const int code = errno;
                ::unlink(old.c_str());
                return fromErrno(code);
            }
            named_ = old;
            oldKept_ = true;
        } else {
            if (::rename(named_.c_str(), target_.c_str()) != 0) return fromErrno(errno);
            named_.clear();
        }
    }
    placed_ = true;
    return syncFolder();
}

bool FileReplacement::swapBack() {
    if (!placed_) return true;
    placed_ = false;
    if (!oldKept_) {
        named_.clear();
        return ::unlink(target_.c_str()) == 0 || errno == ENOENT;
    }
    oldKept_ = false;
    const bool back = ::rename(named_.c_str(), target_.c_str()) == 0;
    named_.clear();
    return back;
}

void FileReplacement::dropOld() {
    if (oldKept_) ::unlink(named_.c_str());
    oldKept_ = false;
    named_.clear();
}

bool replaceFile(const std::string& path, const void* data, size_t size, FileError* error, ReplaceOptions options) {
    return replaceFile(path, [&](FileReplacement& file) { return file.write(data, size); }, error, options);
}

bool replaceFile(const std::string& path, const std::function<bool(FileReplacement&)>& writer, FileError* error,
                 ReplaceOptions options) {
    FileReplacement file(path, options);
    if (file.ok() && !writer(file)) file.fail(EIO);
    if (file.putInPlace()) return true;
    if (error) *error = file.error();
    return false;
}

}  // namespace fdn
