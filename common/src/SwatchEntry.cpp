#include "common/SwatchEntry.h"

#include <cstdio>

namespace common {

std::string SwatchReadResult::errorMessage() const {
  const char* what = isBook ? "colour book" : "swatch file";
  char text[200];
  switch (status) {
    case SwatchReadStatus::ok:
      return {};
    case SwatchReadStatus::tooShort:
      std::snprintf(text, sizeof text, "The file is too short to be a %s.", what);
      break;
    case SwatchReadStatus::notBinaryBook:
      std::snprintf(text, sizeof text, "The file is not a binary colour book.");
      break;
    case SwatchReadStatus::unknownVersion:
      std::snprintf(text, sizeof text, "The swatch file has version %u; only versions 1 and 2 can be read.",
                    unsigned{version});
      break;
    case SwatchReadStatus::truncated:
      std::snprintf(text, sizeof text, "The %s is damaged: it ends before its last colour; %zu of %u colours could be read.",
                    what, entries.size(), unsigned{expectedCount});
      break;
  }
  return text;
}

std::optional<SwatchLimitAlert> swatchLimitAlert(uint64_t countInFile, uint64_t startRow) {
  const uint64_t total = countInFile + startRow;
  if (total < kSwatchListCapacity) return std::nullopt;
  SwatchLimitAlert alert;
  alert.message = "A Swatch list has a maximum of 5000 colors. ";
  alert.informative = std::to_string(total) + " colors in list ";
  alert.button = "ok";
  return alert;
}

}  // namespace common
