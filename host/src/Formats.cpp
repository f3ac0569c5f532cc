#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/Formats.h"
#include "HostInternal.h"

namespace host {

FileFormat formatForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png") return FileFormat::PNG;
    if (ext == ".tif" || ext == ".tiff") return FileFormat::TIFF;
    if (ext == ".ora") return FileFormat::ORA;
    throw Error(path + ": unknown file type \"" + ext + "\" (use .png, .tif, .tiff or .ora)");
}

void checkImageSize(int64_t width, int64_t height, const std::string& name) {
    if (width <= 0 || height <= 0) throw Error(name + ": the image has no pixels (" + std::to_string(width) + " × " + std::to_string(height) + ")");
    if (width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels) return;
    throw Error(name + ": the image is " + std::to_string(width) + " × " + std::to_string(height) +
                " pixels, larger than the host's limit (" + std::to_string(kMaxSide) + " pixels on a side, " +
                std::to_string(kMaxPixels) + " pixels in all)");
}

void checkModeFits(const Document& doc, FileFormat format) {
    if (format == FileFormat::ORA) checkOraSavable(doc);
    if (format == FileFormat::TIFF || doc.mode == ColorMode::RGB || doc.mode == ColorMode::Gray) return;
    throw Error(std::string(format == FileFormat::PNG ? "PNG" : "OpenRaster") + " holds grey and RGB documents only; save a " +
                modeName(doc.mode) + " document as TIFF");
}

void checkSavable(const Document& doc, const std::string& path) {
    namespace fs = std::filesystem;
    const FileFormat f = formatForPath(path);
    try {
        checkModeFits(doc, f);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw Error(path + ": is a folder, not a file");
    const fs::path parent = fs::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (!fs::exists(folder, ec)) throw Error(path + ": no such folder " + folder);
    if (!fs::is_directory(folder, ec)) throw Error(path + ": " + folder + " is not a folder");
    if (::access(folder.c_str(), W_OK) != 0) throw Error(path + ": cannot write into " + folder + " (" + std::strerror(errno) + ")");
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw Error(path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open (" + std::strerror(errno) + ")");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw Error(path + ": cannot read");
    if (size > (std::streamoff(2) << 30)) throw Error(path + ": file too large");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) throw Error(path + ": cannot read");
    return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFileData(path, bytes.data(), bytes.size());
}

SaveFaults& saveFaults() {
    static SaveFaults faults;
    return faults;
}

namespace {
// The process that made `name` when it is one of our temporary files for `leaf`
// ("LEAF.tmpPID" or "LEAF.tmpPID-N"), else 0.
pid_t temporaryOwner(const std::string& name, const std::string& leaf) {
    const std::string head = leaf + ".tmp";
    if (name.compare(0, head.size(), head) != 0) return 0;
    size_t i = head.size();
    long pid = 0;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && pid < (1L << 30); ++i)
        pid = pid * 10 + (name[i] - '0');
    if (i == head.size() || pid >= (1L << 30)) return 0;
    if (i < name.size()) {
        if (name[i] != '-' || ++i == name.size()) return 0;
        for (; i < name.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    }
    return static_cast<pid_t>(pid);
}

// Temporary files of earlier saves to `leaf` whose process has gone without removing them
// (killed where the file system has no unnamed files, or between naming and renaming).
void removeStaleTemporaries(const std::string& folder, const std::string& leaf) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const pid_t owner = temporaryOwner(e->d_name, leaf);
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// A name beside the target made by `make` (false on failure, errno set), tried again while
// another save holds it.
template <class Make>
std::string besideTarget(const std::string& path, Make&& make) {
    const std::string base = path + ".tmp" + std::to_string(::getpid());
    for (int n = 0;; ++n) {
        std::string name = n ? base + "-" + std::to_string(n) : base;
        if (make(name)) return name;
        if (errno != EEXIST || n >= 1000) return {};
    }
}
}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    const std::filesystem::path p(path);
    const std::string folder = p.parent_path().empty() ? std::string(".") : p.parent_path().string();
    removeStaleTemporaries(folder, p.filename().string());
    if (!saveFaults().namedTemporary) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // Named at the commit through /proc; without it the file could not be put in place.
        if (fd_ >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) {
        named_ = besideTarget(path, [&](const std::string& name) {
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        });
        if (named_.empty()) fail(errno);
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !named_.empty()) ::unlink(named_.c_str());
}

void AtomicFile::fail(int error) {
    failure_ = std::strerror(error);
    throw Error(path_ + ": cannot write (" + failure_ + ")");
}

void AtomicFile::write(const uint8_t* data, size_t size) {
    while (size > 0) {
        const bool stop = saveFaults().stopMidWrite.exchange(false);
        const ssize_t n = ::write(fd_, data, stop ? (size + 1) / 2 : size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) fail(ENOSPC);
        data += n;
        size -= static_cast<size_t>(n);
        if (stop) ::raise(SIGSTOP);
    }
}

void AtomicFile::commit() {
    if (named_.empty()) {
        // Linked under a temporary name first: a link cannot replace the old file.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        named_ = besideTarget(path_, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (named_.empty()) fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);  // a write the file system reports late
    if (::rename(named_.c_str(), path_.c_str()) != 0) fail(errno);
    committed_ = true;
}

void writeFileData(const std::string& path, const uint8_t* data, size_t size) {
    AtomicFile file(path);
    file.write(data, size);
    file.commit();
}

namespace {
// A file's bytes read into memory that is neither cleared first nor faulted in 4 KB at a
// time (not mapped: a file cut short by another program while mapped would kill the
// process instead of giving an error). Any fault is reported by readFileBytes's rules.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        bool done = false;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (off_t(2) << 30)) {
            try {
                bytes_.resize(static_cast<size_t>(st.st_size));
                size_t got = 0;
                while (got < bytes_.size()) {
                    const ssize_t n = ::read(fd, bytes_.data() + got, bytes_.size() - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                bytes_.resize(got);
                char extra;
                done = got == static_cast<size_t>(st.st_size) && ::read(fd, &extra, 1) == 0;  // grown meanwhile: read again
            } catch (const std::bad_alloc&) {
            }
        }
        if (fd >= 0) ::close(fd);
        if (!done) {
            const std::vector<uint8_t> v = readFileBytes(path);
            bytes_.assign(v.begin(), v.end());
        }
    }
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    SampleBytes bytes_;
};

// The format the file's first bytes name, when the host reads it: PNG's signature, TIFF's
// byte order and version (BigTIFF's too), or OpenRaster's first entry, "mimetype" stored
// with "image/openraster".
std::optional<FileFormat> formatOfContent(const uint8_t* d, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(d, png, 8) == 0) return FileFormat::PNG;
    if (n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                   (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43))))
        return FileFormat::TIFF;
    static const char mimetype[] = "mimetypeimage/openraster";
    if (n < 30 || std::memcmp(d, "PK\3\4", 4) != 0 || d[8] != 0 || d[9] != 0 || d[26] != 8 || d[27] != 0) return {};
    const size_t at = 38 + (d[28] | size_t(d[29]) << 8);
    if (n >= at + 16 && std::memcmp(d + 30, mimetype, 8) == 0 && std::memcmp(d + at, mimetype + 8, 16) == 0)
        return FileFormat::ORA;
    return {};
}
}  // namespace

Document loadDocument(const std::string& path, std::vector<std::string>* notes) {
    FileBytes bytes(path);
    // Read as what it holds; the extension decides only for a file of no format the host knows.
    const std::optional<FileFormat> content = formatOfContent(bytes.data(), bytes.size());
    const FileFormat f = content ? *content : formatForPath(path);
    Document d;
    try {
        switch (f) {
        case FileFormat::PNG: {
            // The image data is gathered in the file's own memory (no copy, no fresh pages);
            // a file left to libpng after that is read again.
            bool changed = false;
            if (readPngFast(bytes.data(), bytes.size(), bytes.data(), d, changed)) break;
            if (!changed) {
                d = readPngReference(bytes.data(), bytes.size(), path);
                break;
            }
            const FileBytes again(path);
            d = readPngReference(again.data(), again.size(), path);
            break;
        }
        case FileFormat::TIFF: d = readTiff(bytes.data(), bytes.size(), path, notes); break;
        case FileFormat::ORA: d = readOra(bytes.data(), bytes.size(), path, notes); break;
        }
    } catch (const std::bad_alloc&) {
        throw Error(path + ": not enough memory to open the image");
    }
    d.name = std::filesystem::path(path).filename().string();
    return d;
}

void saveDocument(const Document& doc, const std::string& path, std::vector<std::string>* notes) {
    const FileFormat f = formatForPath(path);
    // PNG (and OpenRaster's layers) leave out a profile they cannot hold; the file is saved.
    auto noteProfile = [&] {
        if (!notes || (doc.mode != ColorMode::RGB && doc.mode != ColorMode::Gray)) return;
        const std::string why = pngProfileRefusal(doc.icc, doc.mode == ColorMode::RGB ? 3 : 1);
        if (!why.empty()) notes->push_back(path + ": the colour profile is left out, PNG cannot hold it (" + why + ")");
    };
    if (f == FileFormat::ORA) {
        saveOra(doc, path);  // streamed into the file
        return noteProfile();
    }
    std::vector<uint8_t> bytes;
    SampleBytes tiff;
    try {
        switch (f) {
        case FileFormat::PNG: bytes = writePng(doc); break;
        case FileFormat::TIFF: tiff = writeTiffSamples(doc); break;
        case FileFormat::ORA: break;
        }
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    if (f == FileFormat::TIFF) writeFileData(path, tiff.data(), tiff.size());
    else writeFileBytes(path, bytes);
    if (f == FileFormat::PNG) noteProfile();
}

}  // namespace host
