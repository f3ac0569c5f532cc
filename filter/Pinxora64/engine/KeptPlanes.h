// Coverage planes made straight in the memory that keeps them, then written to their files
// from there: no host buffer is filled and copied for each plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pxe {

// The kept memory of colour's coverage plane, sized to n bytes; null when the work folder is
// missing. Its contents are undefined until written; until keepPlaneWritten succeeds the
// plane is not handed out.
uint8_t* keptPlaneToFill(int16_t color, size_t n);
// Writes the filled plane to its file and keeps it; on a failed write the plane is dropped.
void keepPlaneWritten(int16_t color);

// A kept plane's file written as the plane is filled, a band of rows at a time while those
// bytes are still in the cache: open() starts a temporary file beside the plane's file,
// write() appends the next bytes of the kept plane, finish() puts the file in place and
// keeps the plane (or drops it when any step failed, as keepPlaneWritten does).
class KeptPlaneWriter {
public:
    explicit KeptPlaneWriter(int16_t color);
    ~KeptPlaneWriter();
    KeptPlaneWriter(const KeptPlaneWriter&) = delete;
    KeptPlaneWriter& operator=(const KeptPlaneWriter&) = delete;
    // Appends bytes [from, to) of the kept plane.
    void write(size_t from, size_t to);
    void finish();

private:
    int16_t color_;
    int fd_ = -1;
    bool failed_ = false;
    size_t written_ = 0;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    std::string path_, tmp_;
};
// Changes whenever a kept plane is filled, written, read again from its file or dropped.
uint64_t keptPlanesGeneration();
// Changes whenever the work images are released (so before every acquisition).
uint64_t workImagesGeneration();
void workImagesChanged();
// Changes whenever the current picture is replaced.
uint64_t pictureGeneration();
void pictureChanged();

}  // namespace pxe
