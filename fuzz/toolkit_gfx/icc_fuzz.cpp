// Profile bytes as a document embeds them: wrap them, draw through them, and decode the
// same bytes as UTF-8 text for MacRoman.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolkit/Foundation.h"
#include "toolkit/Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tk::ColorSpace space = tk::ColorSpace::fromICC(data, size);
  if (!space.isNull()) {
    (void)space.description();
    const tk::ColorSpace usable = tk::ColorSpace::fromICCOrDeviceRGB(data, size);
    const uint8_t px[16] = {255, 0, 0, 255, 0, 128, 0, 128, 10, 20, 30, 0, 255, 255, 255, 255};
    uint8_t mem[16] = {};
    tk::BitmapContext ctx(mem, 2, 2, 8, usable);
    ctx.drawImage({0, 0, 2, 2}, tk::Image::fromRGBA(px, 2, 2, 8, tk::AlphaInfo::Last));
    // And back: an image in the profile's space drawn into device RGB.
    tk::BitmapContext out(2, 2);
    out.drawImage({0, 0, 2, 2}, ctx.makeImage());
  }
  bool lossless = false;
  const std::string mac = tk::utf8ToMacRoman(std::string_view(reinterpret_cast<const char*>(data), size), '?', &lossless);
  // MacRoman text survives a trip through UTF-8 unchanged.
  if (tk::utf8ToMacRoman(tk::macRomanToUtf8(mac), '?', &lossless) != mac || !lossless) __builtin_trap();
  return 0;
}
