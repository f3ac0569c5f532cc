// Coverage planes made straight in the memory that keeps them, then written to their files
// from there: no host buffer is filled and copied for each plane.
#pragma once

#include "engine/kernels/BandFile.h"

#include <foundation/Files.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pxe {

// The kept memory of colour's coverage plane, sized to n bytes; null when the work folder is
// missing. Its contents are undefined until written; until its writer puts its file in place
// the plane is not handed out.
uint8_t* keptPlaneToFill(int16_t color, size_t n);

// What putPlanesInPlace did: every plane put in place (whole), or none of them and the files
// as they were (the new set is swapped in beside the old, which a failure part-way puts
// back); lost when even that failed and those planes' files were removed. `why` names the
// file and the reason.
struct PlanesPut {
    bool whole = true, lost = false;
    std::string why;
};
class KeptPlaneWriter;
PlanesPut putPlanesInPlace(std::vector<std::unique_ptr<KeptPlaneWriter>>& writers);

// A kept plane's file written as the plane is filled, a band of rows at a time while those
// bytes are still in the cache: the constructor starts a temporary file beside the plane's
// file; the bands go to it through file(), at their offsets, in any order and from the workers
// that made them; putPlanesInPlace then puts the files in place, all of them or none.
class KeptPlaneWriter {
public:
    explicit KeptPlaneWriter(int16_t color);
    // A plane of size bytes made elsewhere, a band at a time (file().writeAt): only its file is
    // written. The memory kept of the plane so far is given back now; once the file is in place
    // the plane is read from it when first asked for.
    KeptPlaneWriter(int16_t color, size_t size);
    ~KeptPlaneWriter();
    KeptPlaneWriter(const KeptPlaneWriter&) = delete;
    KeptPlaneWriter& operator=(const KeptPlaneWriter&) = delete;
    BandFile& file() { return *file_; }
    // Writes bytes [from, to) of the kept plane (the calling thread's way to file()).
    void write(size_t from, size_t to) { file_->write(from, to); }

private:
    friend PlanesPut putPlanesInPlace(std::vector<std::unique_ptr<KeptPlaneWriter>>& writers);
    void openTemporary(const std::string& path, size_t size);
    // Closes the temporary file: 0 when every byte arrived, else why not (an errno).
    int close();
    // The closed, whole file put in place of the plane's, its kept plane stamped: 0, or an errno.
    int putInPlace();
    // The temporary file removed and the kept plane forgotten: the plane's file is read again.
    void abandon();
    // The plane's file removed too: it may hold another reduction's plane.
    void removePlane();

    int16_t color_;
    std::unique_ptr<fdn::FileReplacement> replacement_;
    std::unique_ptr<BandFile> file_;
    std::string path_;
};

// Changes whenever a kept plane is filled, written, read again from a changed file or dropped
// (not when a plane written by a KeptPlaneWriter of its size alone is first read).
uint64_t keptPlanesGeneration();
// What tells one plane file from another without reading it: a file is only ever replaced
// (renamed over), so a new one has another inode, and a plane is of one size.
struct PlaneFileStamp {
    uint64_t size = 0, inode = 0;
    int64_t mtime = 0;
};
// Colour's plane file's stamp; false when it has none.
bool planeFileStamp(int16_t color, PlaneFileStamp& stamp);
// Colour's coverage plane read a band of rows at a time, for a reader that holds less than
// the plane (a thumbnail made as it is rendered): from the kept memory when the plane is there
// and still its file's, else straight from the file, which is not read into memory whole.
class PlaneRows {
public:
    // The plane of `size` bytes; !ok() when it has no file of that size.
    PlaneRows(int16_t color, size_t size);
    ~PlaneRows();
    PlaneRows(PlaneRows&& o) noexcept;
    PlaneRows(const PlaneRows&) = delete;
    PlaneRows& operator=(const PlaneRows&) = delete;
    PlaneRows& operator=(PlaneRows&&) = delete;
    bool ok() const { return kept_ || fd_ >= 0; }
    // Bytes [from, from + n) of the plane: in the kept memory, or read into `scratch` (n bytes);
    // null when they cannot be read.
    const uint8_t* read(size_t from, size_t n, uint8_t* scratch) const;

private:
    const uint8_t* kept_ = nullptr;
    int fd_ = -1;
    size_t size_ = 0;
};

// Changes whenever the work images are released (so before every acquisition).
uint64_t workImagesGeneration();
void workImagesChanged();
// Whether every one of `pixels` packed RGBA pixels has an alpha of 255.
bool allOpaque(const uint8_t* rgba, size_t pixels);
// Whether every pixel of the RGBA work image is (true when there is none).
bool workImageOpaque();
// Changes whenever the current picture is replaced.
uint64_t pictureGeneration();
void pictureChanged();

}  // namespace pxe
