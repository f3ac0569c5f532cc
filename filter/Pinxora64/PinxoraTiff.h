// The filter's one TIFF writer, shared by the exports of OK and the sheets (layout, report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tk {
class Image;
}

namespace pinxora {

// Rows of 8-bit RGBA pixels (premultiplied alpha last) that a writer reads and never keeps.
struct TiffPixels {
    const uint8_t* bytes = nullptr;
    int width = 0, height = 0;
    size_t bytesPerRow = 0;
    // Told, in order, how many rows from the top are in the file and never read again.
    std::function<void(int rows)> rowsWritten;
};

// 8-bit RGBA with premultiplied alpha last, written whole and atomically (a temporary beside
// the file, synced, then renamed over it). With a resolution above 0, the image records
// pixels x 72 / ceil(pixels x 72 / r) pixels per inch in each direction, which is what a
// size in whole points of ceil(pixels x 72 / r) gives. The file gets the permissions of the
// filter's other files. False when nothing was written, with the reason in `why`.
//
// The strips are compressed on the workers, a band of strips at a time, each exactly as
// libtiff compresses it when rows are written one by one (`oneStripAtATime`, the reference:
// everything through libtiff on the calling thread): a strip of one row with libdeflate at
// the level libtiff takes for zlib's default, a strip of several rows with zlib's default
// stream. The bytes of the file are the same either way, whatever the number of workers.
//
// `keepEarlier`: a file already at `path` is kept beside it (fdn::keptName, "NAME (2).tiff")
// and announced (tk::announceKept) instead of replaced.
bool writeTiff(const std::string& path, const TiffPixels& pixels, double resolution, std::string* why = nullptr,
               bool oneStripAtATime = false, bool keepEarlier = false);
bool writeTiff(const std::string& path, const tk::Image& image, double resolution, std::string* why = nullptr,
               bool oneStripAtATime = false, bool keepEarlier = false);

}  // namespace pinxora
