// What a swatch list does with a file its reader read: the alerts to show before anything
// changes (the capacity alert, or why nothing is loaded), whether to store the entries, and
// the alert after storing part of a damaged file. The filter's and the picker's lists
// follow the same rules; each shows the alerts its own way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SwatchEntry.h"

namespace common {

struct SwatchNotice {
  std::string message;
  std::string informative;
  std::string button;  // empty: the list's own acknowledgement button
};

struct SwatchLoadPlan {
  std::vector<SwatchNotice> before;
  bool store = false;  // false (a file of no colours too): the list, its name and count stay
  std::optional<SwatchNotice> after;
};

// A swatch file, swatch exchange file or palette read for rows from startRow on (0 for a
// load).
SwatchLoadPlan planSwatchFileLoad(const SwatchReadResult& read, uint64_t startRow = 0);
// A whole colour book (always from row 0); a book in a colour space other than RGB, CMYK
// and Lab is refused.
SwatchLoadPlan planColorBookLoad(const SwatchReadResult& read);

}  // namespace common

namespace tk {
class OpenPanel;
}

namespace common {

// The floating one-file open panel both lists load swatch files and colour books through.
std::shared_ptr<tk::OpenPanel> swatchOpenPanel(std::vector<std::string> types, const std::string& title = {});
// The types a swatch list loads: swatch files, swatch exchange files and palettes.
std::vector<std::string> swatchListFileTypes();

}  // namespace common
