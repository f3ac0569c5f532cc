#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <foundation/Faults.h>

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
    // A folder has no file type to tell: what it is comes first.
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw Error(path + ": is a folder, not a file");
    const FileFormat f = formatForPath(path);
    try {
        checkModeFits(doc, f);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    checkWritable(path);
}

void checkWritable(const std::string& path) {
    fdn::FileError e;
    if (fdn::checkReplaceable(path, &e)) return;
    if (e.code == EISDIR) throw Error(path + ": is a folder, not a file");
    // A bare reason from the system, or the foundation's own words.
    if (e.reason == std::strerror(e.code)) throw Error(path + ": cannot write (" + e.reason + ")");
    throw Error(path + ": " + e.reason);
}

namespace {
constexpr uint64_t kMaxFileBytes = uint64_t(2) << 30;

[[noreturn]] void throwReadError(const std::string& path, const fdn::FileError& e) {
    if (e.code == EISDIR) throw Error(path + ": is a folder, not a file");
    if (e.code == ENODEV || e.code == EFBIG) throw Error(path + ": " + e.reason);
    throw Error(path + ": cannot open (" + e.reason + ")");
}
}  // namespace

std::vector<uint8_t> readFileBytes(const std::string& path) {
    fdn::FileError error;
    auto bytes = fdn::readRegularFile(path, kMaxFileBytes, &error);
    if (!bytes) throwReadError(path, error);
    return std::move(*bytes);
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFileData(path, bytes.data(), bytes.size());
}

AtomicFile::AtomicFile(const std::string& path)
    : path_(path), file_(path, fdn::withFaults()) {
    if (!file_.ok()) fail();
}

void AtomicFile::fail() { throw Error(path_ + ": cannot write (" + file_.error().reason + ")"); }

void AtomicFile::write(const uint8_t* data, size_t size) {
    if (!file_.write(data, size)) fail();
}

bool AtomicFile::append(const uint8_t* data, size_t size) { return file_.write(data, size); }

bool AtomicFile::writeAt(size_t offset, const uint8_t* data, size_t size) {
    if (!file_.ok()) return false;
    if (::lseek(file_.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return file_.fail(errno);
    return file_.write(data, size);
}

void AtomicFile::commit() {
    if (!file_.putInPlace()) fail();
}

void writeFileData(const std::string& path, const uint8_t* data, size_t size) {
    AtomicFile file(path);
    file.write(data, size);
    file.commit();
}

namespace {
// A file's bytes read into memory that is neither cleared first nor faulted in 4 KB at a
// time (not mapped: a file cut short by another program while mapped would kill the
// process instead of giving an error). Faults are told by readFileBytes's rules: a pipe or
// a device is refused before any format reader sees it.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) {
        fdn::FileError error;
        std::optional<size_t> got;
        try {
            got = fdn::readRegularFile(path, kMaxFileBytes, [this](size_t n) -> void* {
                bytes_.resize(n);
                return bytes_.data();
            }, &error);
        } catch (const std::bad_alloc&) {
            throw Error(path + ": not enough memory to open the image");
        }
        if (!got) throwReadError(path, error);
        bytes_.resize(*got);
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
            scanPng(bytes.data(), bytes.size(), path, notes);  // claims and what is left out, before any decoder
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
    if (notes && !doc.metadata.notKept.empty()) {
        std::string tags;
        for (const std::string& t : doc.metadata.notKept) tags += (tags.empty() ? "" : ", ") + t;
        const bool many = doc.metadata.notKept.size() > 1;
        notes->push_back(path + ": the TIFF tag" + (many ? "s " : " ") + tags + " of the file it came from" +
                         (many ? " are" : " is") + " left out; no file the host writes keeps " + (many ? "them" : "it"));
    }
    // PNG and OpenRaster say what they leave out; the file is saved.
    auto noteLeftOut = [&] {
        if (notes) notePngSave(doc, f, path, *notes);
    };
    if (f == FileFormat::ORA) {
        saveOra(doc, path);  // streamed into the file
        return noteLeftOut();
    }
    std::vector<uint8_t> bytes;
    if (f == FileFormat::TIFF) {
        // Written while it is made: the file's pages are filled while later strips are still
        // being compressed, instead of all of them after.
        AtomicFile file(path);
        try {
            writeTiffSamples(doc, false, &file);
        } catch (const Error& e) {
            throw Error(path + ": " + e.what());
        }
        file.commit();
        if (notes)
            for (const std::string& n : tiffLeftOut(doc)) notes->push_back(path + ": " + n);
        return;
    }
    try {
        if (f == FileFormat::PNG) bytes = writePng(doc);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    writeFileBytes(path, bytes);
    if (f == FileFormat::PNG) noteLeftOut();
}

}  // namespace host
