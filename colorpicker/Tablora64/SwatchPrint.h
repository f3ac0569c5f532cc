// The page arithmetic of a printed swatch list: cells of a chip and three text lines, down
// the columns of a page, page after page.
#pragma once

#include <toolkit/Geometry.h>

#include <cstdint>

struct SwatchPrintLayout {
    double width = 0, height = 0;  // one page's printable area, in view units
    int chipWidth = 0, chipHeight = 0;
    double pitchX = 0, pitchY = 0;
    int columns = 0, rows = 0, pages = 0;
    // False when not one cell fits across or down: nothing can be printed.
    bool fits() const { return columns > 0 && rows > 0; }
};

// printSize 0 Small, 1 Middle, 2 Large (anything else is taken as Small).
SwatchPrintLayout swatchPrintLayout(tk::Size page, int16_t printSize, int count);
