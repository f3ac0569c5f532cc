// The layout page file (".clo"): a view archive whose root is the page, read by the layout
// editor and by the sheet renderer. Also what both show in a row of the swatch card.
#pragma once

#include <toolkit/Archive.h>
#include <toolkit/Color.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace layout {

constexpr const char* kTemplateName = "com_Velorix_ColorLayout_64_3-51.clo";
// Items of the page by position; the last one holds the editor window's frame string.
enum PageItem { kPicture = 0, kLogo = 1, kText1 = 2, kText2 = 3, kCard = 4, kStamp = 5 };
constexpr size_t kMinPageItems = 7;
constexpr size_t kMaxCardItems = 160;  // 40 rows of four

// Registers the page's classes with the archive (once; any caller may ask again).
void registerPageClasses();

// The layout template in "Velorix/" of the Applications folder, the folder made on the way;
// empty without an Applications folder.
std::string templatePath();

// Why a decoded page cannot be applied or drawn; empty when it can.
std::string pageProblem(const tk::ArchivedView& page);

enum class PageRead { Ok, Missing, Unreadable, NotAPage };
struct PageFile {
    PageRead result = PageRead::Missing;
    std::optional<tk::ArchivedView> page;
    std::string why;  // for Unreadable and NotAPage
};
// Reads and checks a page file: a file that is not a view archive, or one whose tree is not
// a layout page, is refused.
PageFile readPage(const std::string& path);
PageFile readPageBytes(const uint8_t* data, size_t size);

// The card fitted to `rows` rows: an incomplete last row dropped, missing rows cloned from
// the template row (each (R + 10) x i lower, R the template's height), extra rows dropped.
void fitCard(tk::ArchivedView& card, int rows);
// The template row's height over its shown items (200000 and 0 to start, as -200000 when
// all are hidden).
float templateRowHeight(const tk::ArchivedView* items, size_t count);

// What row k of the card shows for the current colourway: its well colour (8-bit / 256),
// its name, "RGB: r/g/b" and "CMYK: c/m/y/k" in ink percentages. Writes pickedColor.
struct CardRow {
    tk::Color well;
    std::string name, rgb, cmyk;
};
using ConvertColor = std::function<int16_t(int16_t source, int16_t result, int16_t c[4])>;
CardRow cardRow(int colourway, int k, const ConvertColor& convert);
// The CMYK text of the host's four 8-bit CMYK values (255 = no ink).
std::string cmykText(const int16_t cmyk[4]);
// Colour counts of the record held to 0..40.
int heldCount(int count);
// The picture item for a design of `ratio` (width / height): its height and origin kept and
// its width the height x ratio, unless that passes the page's right margin (the item's left
// margin, or the page's edge for an item right of the middle): then as wide as that room
// allows at the same ratio, its upper edge kept. A ratio that is not positive and finite
// leaves the frame as it is.
tk::Rect fitPictureFrame(const tk::Rect& frame, double ratio, double pageWidth);

}  // namespace layout
