// A TIFF's directories read from its bytes as stored, beside libtiff: what a file carries for
// other programs (XMP, IPTC, the image-resource block, GeoTIFF's tags, the Exif directory) is
// kept byte for byte, without libtiff's conversions (rationals to floats, IPTC swapped as
// numbers). Every offset and count is checked against the bytes before it is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::tifftags {

constexpr uint16_t kXmp = 700, kIptc = 33723, kImageResources = 34377, kExifIfd = 34665, kGpsIfd = 34853,
                   kInteropIfd = 40965, kPixelXDimension = 40962, kPixelYDimension = 40963;
// GeoTIFF's model tags and keys, in tag order.
constexpr uint16_t kGeoTiffTags[] = {33550, 33922, 34264, 34735, 34736, 34737};

// The bytes one value of a TIFF field type takes (0 for a type this reader does not know).
size_t typeSize(uint16_t type);

struct Entry {
    uint16_t tag = 0, type = 0;
    uint64_t count = 0;
    size_t at = 0;     // where the values start in the bytes
    size_t bytes = 0;  // count × typeSize(type), all inside the bytes
};

// Classic TIFF or BigTIFF, either byte order, or a TIFF-structured block such as PNG's eXIf.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size);
    bool ok() const { return ok_; }
    bool bigEndian() const { return big_; }
    uint64_t firstDirectory() const { return first_; }
    // The entries of the directory at `offset` in file order; nothing when it does not lie
    // inside the bytes. An entry of an unknown type or whose values run outside is left out.
    std::optional<std::vector<Entry>> directory(uint64_t offset, std::string* why = nullptr) const;
    // An entry's first value as a number (SHORT, LONG, IFD, LONG8, IFD8), for offsets.
    std::optional<uint64_t> number(const Entry& e) const;
    // An entry's values in the machine's byte order.
    std::vector<uint8_t> nativeValues(const Entry& e) const;
    const uint8_t* data() const { return data_; }

private:
    uint64_t read(size_t at, int n) const;
    const uint8_t* data_;
    size_t size_;
    bool ok_ = false, big_ = false, bigTiff_ = false;
    uint64_t first_ = 0;
};

// The directory at `offset` of `src` written as classic TIFF in the byte order asked for, its
// first byte at `base` of the file it goes into: the entries in tag order, then every value
// longer than four bytes, then the Interoperability directory it points to (copied the same
// way). PixelXDimension and PixelYDimension become `width` and `height` (when positive).
// Nothing, with `why`, when it cannot be read or would pass `limit` bytes.
std::optional<std::vector<uint8_t>> copyDirectory(const Bytes& src, uint64_t offset, uint32_t base, bool bigEndian,
                                                  int64_t width, int64_t height, size_t limit, std::string* why);

// An Exif block as FileMetadata holds it: "II*\0" or "MM\0*", then the Exif directory as
// the first, at offset 8. From a file's Exif directory at `offset`.
std::optional<std::vector<uint8_t>> exifBlock(const Bytes& file, uint64_t offset, std::string* why);
// A block's Exif directory for a file being written, at `base`: the block's first directory,
// or the Exif directory it points to when it is a whole first directory (as PNG's eXIf
// usually holds it).
std::optional<std::vector<uint8_t>> exifForFile(const std::vector<uint8_t>& block, uint32_t base, bool bigEndian,
                                                int64_t width, int64_t height, std::string* why);

// Whether the block is a whole first directory that points to its Exif directory and holds
// more besides (the camera's make and model, GPS): what exifForFile leaves out of it.
bool holdsMoreThanExif(const std::vector<uint8_t>& block);

// The largest Exif directory kept (the values of all its entries with the Interoperability
// directory): far more than any camera writes, far less than a hostile file could claim by
// pointing every entry at the same megabytes.
constexpr size_t kMaxExifBytes = size_t(16) << 20;

}  // namespace host::tifftags
