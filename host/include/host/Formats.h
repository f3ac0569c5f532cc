// Files the test host opens and saves: PNG (8 and 16 bits, grey or RGB, with or without
// alpha), TIFF (8, 16 and 32-bit float; grey, RGB, CMYK, Lab, multichannel; extra channels,
// resolution, ICC profile; read also: 1, 2 and 4-bit grey and paletted, YCbCr) and
// OpenRaster (.ora) for layered documents.
//
// A 16-bit file's 0..65535 maps to the host's 0..32768 and back. CMYK and multichannel
// samples are kept as the host's planes have them: 255 (or 32768, 1.0) is no ink; files
// store ink, so they are inverted on the way. Readers bound every size and count from the
// file before use and throw host::Error naming the file and the fault.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"

namespace host {

enum class FileFormat { PNG, TIFF, ORA };

// By extension (.png, .tif/.tiff, .ora, any case); throws for any other.
FileFormat formatForPath(const std::string& path);

// Read as what its first bytes say it is (PNG, TIFF, OpenRaster), whatever its name; by its
// extension when they name none of these. What the reader noticed and read its own way (an
// unknown composite-op, pages not read, ...) goes to `notes`, one line each naming the file,
// for the caller to say.
Document loadDocument(const std::string& path, std::vector<std::string>* notes = nullptr);
// Throws what saving `doc` to `path` would fail on before any work is done: a file type the
// host cannot write, a mode the type cannot hold, and what checkWritable refuses. Writing
// can still fail later (a full disk).
void checkSavable(const Document& doc, const std::string& path);
// Throws what fdn::checkReplaceable refuses at `path`, naming the path.
void checkWritable(const std::string& path);
// Throws when `format` (PNG or OpenRaster) cannot hold the document's mode, or OpenRaster
// more layers than the host reads.
void checkModeFits(const Document& doc, FileFormat format);
// PNG and TIFF hold the visible layers composited (TIFF keeps a multichannel document's
// channels and the alpha channels); .ora keeps the layers. The profile is written as the
// document holds it, and a PNG (an .ora's layer PNGs) what the file read carried where PNG has
// a place for it. What a .png or .ora leaves out or changes (a profile PNG cannot hold, alpha
// channels, a 32-bit document's depth and clipped samples, IPTC, GeoTIFF keys, an animation's
// frames, ...) is said in `notes`, one line each naming the file.
void saveDocument(const Document& doc, const std::string& path, std::vector<std::string>* notes = nullptr);

// Readers from memory (the loaders and the fuzz targets use them); `name` names the
// source in messages.
Document readPng(const uint8_t* data, size_t size, const std::string& name);
// The same file read by libpng alone: what readPng's own decoding of the common files is
// checked against.
Document readPngReference(const uint8_t* data, size_t size, const std::string& name);
Document readTiff(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes = nullptr);
// What the OpenRaster reader read its own way (an unknown composite-op, ...) goes to `notes`,
// one line each naming the file.
Document readOra(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes = nullptr);

std::vector<uint8_t> writePng(const Document& doc);
// The same file written by libpng alone on the calling thread: what writePng's image data,
// made on the workers, is checked against byte for byte.
std::vector<uint8_t> writePngReference(const Document& doc);
std::vector<uint8_t> writeTiff(const Document& doc);
// The same file with every strip made and compressed by libtiff on the calling thread:
// what writeTiff's strips, made on the workers, are checked against byte for byte.
std::vector<uint8_t> writeTiffReference(const Document& doc);
std::vector<uint8_t> writeOra(const Document& doc);

// The composite-op of OpenRaster for a blend key and back (unknown ops give 'Nrml').
std::string oraOpForBlendKey(PIType key);
PIType blendKeyForOraOp(const std::string& op);

// Largest canvas side and pixel count a reader accepts, and the pixels an OpenRaster file's
// layers may hold together (counted from their headers, before any is decoded).
constexpr int32_t kMaxSide = 300000;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr int64_t kMaxLayerPixels = 2 * kMaxPixels;
// Throws "NAME: the image is W × H pixels, larger than the host's limit (...)" when a side
// or the whole is beyond the limits above (or a side is not positive).
void checkImageSize(int64_t width, int64_t height, const std::string& name);

std::vector<uint8_t> readFileBytes(const std::string& path);
// Writes atomically: a temporary file beside the target, then a rename. A process killed
// meanwhile leaves the old file whole and no temporary file once the next save is made.
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace host
