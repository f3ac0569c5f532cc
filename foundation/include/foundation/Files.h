// Whole files read and replaced, for the host, the toolkit and the plug-ins alike: one set of
// rules for every file the suite reads or writes.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fdn {

// Why a file could not be read or written: `code` is the errno (EISDIR for a folder, ENODEV
// for anything else that is no plain file, EFBIG for a read past its limit), `reason` the
// words a designer reads after "PATH: ".
struct FileError {
    int code = 0;
    std::string reason;
};

// Opens `path` (open(2) `flags`, `mode` for a file it creates) without ever waiting on it,
// and only when it is a plain file: a named pipe or a device at the path is refused ("it is
// no plain file") instead of hanging the caller. The descriptor returned blocks as usual;
// -1 on failure, with `error` set.
int openRegularFile(const std::string& path, int flags, FileError* error = nullptr, mode_t mode = 0666);

// What a read does with a file longer than its limit: refuses it ("file too large"), or
// gives its first `limit` bytes.
enum class PastLimit { refuse, cut };

// The bytes of the plain file at `path`, at most `limit` of them, read through
// openRegularFile. A file cut short while it is read gives what it still held.
std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, uint64_t limit,
                                                    FileError* error = nullptr, PastLimit past = PastLimit::refuse);
// The same into memory `place(n)` gives for the file's n bytes (null: no memory); the count
// read, which may be short of n when the file was cut meanwhile.
std::optional<size_t> readRegularFile(const std::string& path, uint64_t limit,
                                      const std::function<void*(size_t)>& place, FileError* error = nullptr,
                                      PastLimit past = PastLimit::refuse);

struct ReplaceOptions {
    // The file, then its folder, synced to the disk before success is told. Off only for
    // scratch the program makes again (work planes): those are swapped in place unsynced.
    bool durable = true;
    // Fault hooks: no unnamed temporary file, as on a file system without them; and the
    // first write stopping the process (SIGSTOP) half-way through, when the flag is set.
    bool namedTemporary = false;
    std::atomic<bool>* stopHalfway = nullptr;
    // A file already at the target is not replaced but kept beside it, under the first free
    // keptName(); FileReplacement::keptAs() then names it. For the designer's own files
    // that the suite writes under fixed names (the exports): an earlier run's stays.
    bool keepEarlier = false;
};

// "Variations 1 (2).tiff" for "Variations 1.tiff" and n = 2: the name an earlier file of
// `leaf` is kept under (the n before the extension; a leaf without one ends " (n)").
std::string keptName(const std::string& leaf, int n);

// Whether a file can be put at `path` by the rules below, tried before any work is done: the
// folder exists and a file can be made in it (made, and nothing left behind: root passes
// access() where nothing can be made), the name fits the folder, and what is there already
// is a plain file, not marked read-only, that the process may write. The one policy of every
// save; FileReplacement keeps the same rules for the file itself.
bool checkReplaceable(const std::string& path, FileError* error = nullptr);
// Whether a file can be made in `folder` ("cannot write into FOLDER (why)").
bool checkFolderWritable(const std::string& folder, FileError* error = nullptr);

// A file put at `path` whole or not at all. The bytes go to a file with no name in the
// target's folder (O_TMPFILE), given a name only once whole; where the file system has no
// such files, to ".LEAF.vlx-save-PID-N" beside it, made 0600 so that nobody reads the new
// bytes before they get the file's mode. Either way those names whose process has gone
// (killed before its rename) are swept away first. A symbolic link at `path` is written
// through to the file it names; the replaced file's mode (and owner, where the process may)
// is kept, a new file gets 0666 less the umask. A folder or anything else that is no plain
// file at the name, and a file marked read-only, are refused at once. A full disk and a
// file-size limit both read "No space left on device" (ENOSPC). Until putInPlace() the old
// file stays as it was; the destructor throws the bytes away.
class FileReplacement {
public:
    explicit FileReplacement(const std::string& path, ReplaceOptions options = {});
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool ok() const { return error_.code == 0; }
    const FileError& error() const { return error_; }
    // The temporary's descriptor, for writers that seek or write at offsets; -1 once failed
    // or finished.
    int fd() const { return fd_; }
    // The file written: the target a link at the path names.
    const std::string& target() const { return target_; }
    // Where the file that was at the target is kept (keepEarlier), once put in place; empty
    // when there was none.
    const std::string& keptAs() const { return keptAs_; }

    bool write(const void* data, size_t size);
    // Takes a failure of a write made through fd() (its errno), keeping the first.
    bool fail(int code);
    // Writing done: the file gets its mode, is synced and closed, and has a name beside the
    // target. Still not in place.
    bool finish();
    // finish() where not done yet, then the rename over the target and the folder's sync (the
    // folder opened first: a folder that cannot be opened fails the save before it changes).
    bool putInPlace();
    // For a set of files put in place together: finish(), then the new file swapped in with
    // the old one kept beside it under the temporary name, until dropOld() removes it or
    // swapBack() puts it back (a target that had no file is removed again).
    bool swapIn();
    bool swapBack();
    void dropOld();
    // Drops the written bytes; the old file stays.
    void abandon();

private:
    bool fromErrno(int code);
    bool keepAside();
    std::string path_, target_, folder_, named_, keptAs_;
    int fd_ = -1;
    bool openFolder();
    bool syncFolder();
    int folderFd_ = -1;
    bool finished_ = false, placed_ = false, replacing_ = false, oldKept_ = false, namedNew_ = false;
    mode_t oldMode_ = 0;
    uid_t oldUid_ = 0;
    gid_t oldGid_ = 0;
    ReplaceOptions options_;
    FileError error_;
};

// The file at `path` replaced by `size` bytes at `data`, or by what `writer` writes into the
// replacement, by FileReplacement's rules. A writer returning false keeps the old file; the
// error is then the replacement's own, or EIO when it had none.
bool replaceFile(const std::string& path, const void* data, size_t size, FileError* error = nullptr,
                 ReplaceOptions options = {});
bool replaceFile(const std::string& path, const std::function<bool(FileReplacement&)>& writer,
                 FileError* error = nullptr, ReplaceOptions options = {});

// The mark of a named temporary for a file called `leaf` made by process `pid` (n-th try).
std::string temporaryName(const std::string& leaf, pid_t pid, int n = 0);

}  // namespace fdn
