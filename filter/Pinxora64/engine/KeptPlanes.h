// Coverage planes made straight in the memory that keeps them, then written to their files
// from there: no host buffer is filled and copied for each plane.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxe {

// The kept memory of colour's coverage plane, sized to n bytes; null when the work folder is
// missing. Its contents are undefined until written; until keepPlaneWritten succeeds the
// plane is not handed out.
uint8_t* keptPlaneToFill(int16_t color, size_t n);
// Writes the filled plane to its file and keeps it; on a failed write the plane is dropped.
void keepPlaneWritten(int16_t color);
// Changes whenever a kept plane is filled, written, read again from its file or dropped.
uint64_t keptPlanesGeneration();
// Changes whenever the work images are released (so before every acquisition).
uint64_t workImagesGeneration();
void workImagesChanged();
// Changes whenever the current picture is replaced.
uint64_t pictureGeneration();
void pictureChanged();

}  // namespace pxe
