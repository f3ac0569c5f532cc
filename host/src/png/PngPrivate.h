// What the PNG reader, its fast path and the writer share, inside host/src/png only.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Document.h"

namespace host::png {

// The most a byte of zlib data can inflate to (Deflate's bound is 1032), with room to spare.
constexpr size_t kMaxInflateRatio = 1100;

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// libpng's error and warning callbacks: the error's text is kept for the message the reader or
// writer throws, and the last warning for a note.
struct ErrorText {
    std::string text;
    std::string warning;  // the last one
};
void errorFn(png_structp png, png_const_charp msg);
void warnFn(png_structp png, png_const_charp msg);

// The resolution (pixels per inch, whole numbers kept whole), the profile and the layer's name
// of a document either reader made.
void finishPngDocument(Document& doc, double hres, double vres, std::vector<uint8_t> icc, bool hasAlpha);

// A keyword as PNG allows it (and libpng writes it): 1 to 79 printable Latin-1 characters,
// no space at either end nor two in a row.
bool soundKeyword(const std::string& k);

// What of the record a PNG of `colors` colours (1 or 3), with or without alpha, at `bits` (8
// or 16) holds: the background in its colours, the significant bits of each channel; nothing,
// with the reason in `why`, where the file's no longer describe the picture.
std::optional<std::vector<double>> pngBackground(const FileMetadata& m, int colors, std::string* why = nullptr);
std::optional<std::vector<uint8_t>> pngSignificantBits(const FileMetadata& m, int colors, bool alpha, int bits,
                                                       std::string* why = nullptr);
// Exif a PNG holds (a TIFF-structured block); with the Orientation of its first directory
// made 1 where the document's pixels were turned upright from the file's.
bool pngCanHoldExif(const std::vector<uint8_t>& exif);
std::vector<uint8_t> exifUpright(const FileMetadata& m);

}  // namespace host::png
