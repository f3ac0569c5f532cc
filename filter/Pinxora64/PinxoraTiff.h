// The filter's one TIFF writer, shared by the exports of OK and the sheets (layout, report).
#pragma once

#include <string>

namespace tk {
class Image;
}

namespace pinxora {

// 8-bit RGBA with premultiplied alpha last, written whole and atomically (a temporary beside
// the file, synced, then renamed over it). With a resolution above 0, the image records
// pixels x 72 / ceil(pixels x 72 / r) pixels per inch in each direction, which is what a
// size in whole points of ceil(pixels x 72 / r) gives. The file gets the permissions of the
// filter's other files. False when nothing was written, with the reason in `why`.
bool writeTiff(const std::string& path, const tk::Image& image, double resolution, std::string* why = nullptr);

}  // namespace pinxora
