#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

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

void writeFileData(const std::string& path, const uint8_t* data, size_t size) {
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Error(path + ": cannot write (" + std::strerror(errno) + ")");
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            throw Error(path + ": cannot write (disk full?)");
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw Error(path + ": cannot write (" + ec.message() + ")");
    }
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
}  // namespace

Document loadDocument(const std::string& path, std::vector<std::string>* notes) {
    const FileFormat f = formatForPath(path);
    FileBytes bytes(path);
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
        case FileFormat::TIFF: d = readTiff(bytes.data(), bytes.size(), path); break;
        case FileFormat::ORA: d = readOra(bytes.data(), bytes.size(), path, notes); break;
        }
    } catch (const std::bad_alloc&) {
        throw Error(path + ": not enough memory to open the image");
    }
    d.name = std::filesystem::path(path).filename().string();
    return d;
}

void saveDocument(const Document& doc, const std::string& path) {
    const FileFormat f = formatForPath(path);
    if (f == FileFormat::ORA) return saveOra(doc, path);  // streamed into the file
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
}

}  // namespace host
