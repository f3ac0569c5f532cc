// A swatch list drawn for the printer: chips with their name, RGB and CMYK lines, and a
// footer with the date, the user and the page number on every page.
#include "SwatchList.h"
#include "SwatchPrint.h"
#include "TabloraControler.h"

#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>
#include <toolkit/Text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
uint16_t low16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF); }
}  // namespace

// A cell is the chip, a 5 point gap, 80 points of text and a 10 point margin. Small on a 540 x 720
// page gives a pitch of 135 x 35, so 4 columns and int(20.57 - 1) = 19 rows, 76 cells in all. The
// row taken off leaves room for the footer. 100 colours then need 100 / 76 + 1 = 2 pages, and an
// empty list still gets one.
SwatchPrintLayout swatchPrintLayout(tk::Size page, int16_t printSize, int count) {
    static constexpr int kChips[3][2] = {{40, 25}, {60, 35}, {80, 55}};
    const int size = printSize >= 0 && printSize <= 2 ? printSize : 0;
    SwatchPrintLayout l;
    l.width = static_cast<float>(page.width);
    l.height = static_cast<float>(page.height);
    l.chipWidth = kChips[size][0];
    l.chipHeight = kChips[size][1];
    l.pitchX = 80 + l.chipWidth + 5 + 10;
    l.pitchY = l.chipHeight + 10;
    l.columns = l.width > 0 ? static_cast<int>(l.width / l.pitchX) : 0;
    l.rows = l.height > 0 ? static_cast<int>(l.height / l.pitchY - 1) : 0;
    if (l.fits()) l.pages = std::max(0, count) / (l.columns * l.rows) + 1;
    return l;
}

void CSwatchList::PrintRect(tk::Context& ctx, const tk::Rect& dirty) {
    TabloraControler* c = gTabloraControler;
    const tk::PrintOperation* op = tk::PrintOperation::currentOperation();
    // The page size comes from the running print operation and the cell size from the controller,
    // so without either there is no layout to draw.
    if (!c || !op || !mySwatch) return;
    const SwatchPrintLayout l = swatchPrintLayout(op->printInfo().pageSizeInViewUnits(), c->getMyPrintSize(), nfcocolors);
    // Must come before the divisions below: with no columns or rows there is no page count, and a
    // zero row count would be divided by.
    if (!l.fits()) return;
    const int perPage = l.columns * l.rows;
    const tk::Font font = tk::Font::messageFont(6);
    const std::string date = tk::formatDate(std::time(nullptr), "%d %m %Y %H:%M:%S");
    const std::string user = tk::loginName();
    auto line = [&](const std::string& text, double x, double y) {
        tk::drawTextInRect(ctx, text, tk::Rect{x, y, 80, 24}, font, tk::Color::black());
    };

    // Only the pages under the part asked for: the printer asks page by page.
    const int firstPage = std::clamp(int(std::floor(dirty.minY() / l.height)), 0, l.pages - 1);
    // The end is exclusive: with pages 720 high, a part from 720 to 1440 gives first 1 and last 2,
    // so just the second page.
    const int lastPage = std::clamp(int(std::ceil(dirty.maxY() / l.height)), 0, l.pages);
    for (int p = firstPage; p < lastPage; ++p) {
        const int first = p * perPage;
        if (first > nfcocolors) break;
        for (int k = first; k < std::min<int>(nfcocolors, first + perPage); ++k) {
            // Cells fill a column from top to bottom before the next one starts. With 19 rows, the
            // cell at offset 20 lands in column 1, row 1.
            const int col = (k - first) / l.rows, row = (k - first) % l.rows;
            const double x = col * l.pitchX, y = p * l.height + row * l.pitchY;
            const FCOStruct& s = mySwatch[k];
            const float red = static_cast<float>(low16(s.SRed)) / 65535.0f;
            const float green = static_cast<float>(low16(s.SGreen)) / 65535.0f;
            const float blue = static_cast<float>(low16(s.SBlue)) / 65535.0f;
            ctx.setFillColor(tk::Color::rgb(red, green, blue, 1));
            ctx.fillRect(tk::Rect{x, y, double(l.chipWidth), double(l.chipHeight)});

            const double tx = x + l.chipWidth + 5;
            // Each printed line moves the next one down by 7, so a line that is switched off
            // leaves no gap.
            double ty = y + 7;
            if (c->isNameToPrint()) {
                line(rowName(k), tx, ty);
                ty += 7;
            }
            const auto r8 = static_cast<uint8_t>(red * 255), g8 = static_cast<uint8_t>(green * 255),
                       b8 = static_cast<uint8_t>(blue * 255);
            char text[64];
            if (c->isRGBToPrint()) {
                std::snprintf(text, sizeof text, "RGB: %hhu/ %hhu/ %hhu ", r8, g8, b8);
                line(text, tx, ty);
                ty += 7;
            }
            if (c->isCMYKToPrint()) {
                // convertColor works in place on these four values. Ink is the inverse of what it
                // leaves: 255 prints as 0, 0 as 100, and 128 as 127 * 100 / 255 = 49. The clamp
                // keeps the percentage in range before it is narrowed to 8 bits.
                int16_t v[4] = {r8, g8, b8, 0};
                c->convertColor(0, 2, v);
                uint8_t ink[4];
                for (int i = 0; i < 4; ++i) ink[i] = static_cast<uint8_t>((255 - std::clamp<int>(v[i], 0, 255)) * 100 / 255);
                std::snprintf(text, sizeof text, "CMYK: %hhu%% %hhu%% %hhu%% %hhu ", ink[0], ink[1], ink[2], ink[3]);
                line(text, tx, ty);
            }
        }
        // Pages lie below one another in the same view, so the footer is measured up from the end
        // of page p and not from the end of the view.
        const double fy = l.height * (p + 1) - 30;
        char page[48];
        std::snprintf(page, sizeof page, "page %d/%hd ", p + 1, static_cast<short>(l.pages));
        tk::drawTextInRect(ctx, date, tk::Rect{0, fy, 200, 24}, font, tk::Color::black());
        tk::drawTextInRect(ctx, user, tk::Rect{300, fy, 200, 24}, font, tk::Color::black());
        tk::drawTextInRect(ctx, page, tk::Rect{370, fy, 200, 24}, font, tk::Color::black());
    }
}
