// The layout sheet: the layout page drawn for one colourway at the picture's full resolution.
// It works on the decoded page, never on views, so it runs inside OK as well as anywhere.
#pragma once

#include "sheets/LayoutPage.h"

#include <toolkit/Graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace layout {

enum class SheetFailure : int {
    None,
    NoTemplate,  // no layout template: the designer never closed the editor
    Unreadable,  // the template is not a layout page
    TooLarge,    // the sheet would pass 65,535 pixels a side or the toolkit's 2 GiB bitmap
    NoPicture,   // no picture, or a picture item without size
};

struct SheetInputs {
    tk::Image picture;             // the colourway's picture, drawn at its pixel size
    std::vector<CardRow> rows;     // one a colour row of the card
    tk::ColorSpace space;          // the sheet's colour space
    // Memory for the pixels (the host's buffers); null from allocate: the bitmap's own.
    std::function<uint8_t*(size_t)> allocate;
    std::function<void(uint8_t*)> release;
};

// x, y, width and height multiplied by `factor`.
tk::Rect inflateRect(const tk::Rect& r, float factor);
// The sheet's pixel size for a page of `size` points at scale `s`, or nothing when there is
// no sheet of that size (a zero, infinite or NaN scale, a side beyond 65,535, or more than
// the toolkit's largest bitmap).
std::optional<tk::Size> sheetSize(tk::Size size, float s);
// The sheet of a checked page (readPage); null with the reason.
tk::Image renderSheet(tk::ArchivedView page, const SheetInputs& in, SheetFailure* why = nullptr);

}  // namespace layout
