#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/Formats.h"

namespace host {

FileFormat formatForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png") return FileFormat::PNG;
    if (ext == ".tif" || ext == ".tiff") return FileFormat::TIFF;
    if (ext == ".ora") return FileFormat::ORA;
    throw Error(path + ": unknown file type \"" + ext + "\" (use .png, .tif, .tiff or .ora)");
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
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Error(path + ": cannot write (" + std::strerror(errno) + ")");
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

Document loadDocument(const std::string& path) {
    const FileFormat f = formatForPath(path);
    const std::vector<uint8_t> bytes = readFileBytes(path);
    Document d;
    try {
        switch (f) {
        case FileFormat::PNG: d = readPng(bytes.data(), bytes.size(), path); break;
        case FileFormat::TIFF: d = readTiff(bytes.data(), bytes.size(), path); break;
        case FileFormat::ORA: d = readOra(bytes.data(), bytes.size(), path); break;
        }
    } catch (const std::bad_alloc&) {
        throw Error(path + ": not enough memory to open the image");
    }
    d.name = std::filesystem::path(path).filename().string();
    return d;
}

void saveDocument(const Document& doc, const std::string& path) {
    const FileFormat f = formatForPath(path);
    std::vector<uint8_t> bytes;
    try {
        switch (f) {
        case FileFormat::PNG: bytes = writePng(doc); break;
        case FileFormat::TIFF: bytes = writeTiff(doc); break;
        case FileFormat::ORA: bytes = writeOra(doc); break;
        }
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    writeFileBytes(path, bytes);
}

}  // namespace host
