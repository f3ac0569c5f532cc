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
// A drawn sheet in the memory it was drawn in (the host's buffer, which goes back through
// `release` when the sheet goes; or its own when the host had none). Move-only.
class SheetBitmap {
public:
    SheetBitmap() = default;
    SheetBitmap(SheetBitmap&& o) noexcept { *this = std::move(o); }
    SheetBitmap& operator=(SheetBitmap&& o) noexcept;
    SheetBitmap(const SheetBitmap&) = delete;
    SheetBitmap& operator=(const SheetBitmap&) = delete;
    ~SheetBitmap() { reset(); }

    bool isNull() const { return !pixels_; }
    const uint8_t* bytes() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytesPerRow() const { return size_t(width_) * 4; }
    const tk::ColorSpace& colorSpace() const { return space_; }
    // A copy of the pixels as an image (premultiplied RGBA).
    tk::Image image() const;
    // Rows [from, to) written out and not read again: their memory goes back to the system
    // (the whole 2 MB pages among them), and they read as zero after.
    void dropRows(int from, int to);
    void reset();

private:
    friend SheetBitmap drawSheet(tk::ArchivedView, const SheetInputs&, SheetFailure*);
    uint8_t* pixels_ = nullptr;
    int width_ = 0, height_ = 0;
    tk::ColorSpace space_;
    std::function<void(uint8_t*)> release_;
    tk::ImageBuffer own_;
};

// The sheet of a checked page (readPage), drawn in the host's memory; null with the reason.
SheetBitmap drawSheet(tk::ArchivedView page, const SheetInputs& in, SheetFailure* why = nullptr);
// The same as an image of its own (the host's memory goes back at once).
tk::Image renderSheet(tk::ArchivedView page, const SheetInputs& in, SheetFailure* why = nullptr);

}  // namespace layout
