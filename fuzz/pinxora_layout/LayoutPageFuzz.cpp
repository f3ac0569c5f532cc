// Layout pages from any bytes: refused cleanly or checked; a checked page's card fits any row
// count with whole rows from its template, and a small sheet of it renders.
#include "sheets/LayoutPage.h"
#include "sheets/LayoutSheet.h"

#include <toolkit/Application.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return tk::loadApplication();
    }();
    (void)app;
    const layout::PageFile f = layout::readPageBytes(data, size);
    if (f.result != layout::PageRead::Ok) {
        if (f.page || f.why.empty()) std::abort();  // a refusal says why and keeps nothing
        return 0;
    }
    if (!layout::pageProblem(*f.page).empty()) std::abort();
    const int rows = size ? int(data[size - 1] % 48) - 2 : 0;  // also beyond 0..40
    tk::ArchivedView card = f.page->children[layout::kCard];
    const tk::ArchivedView templateWell = card.children[0];
    layout::fitCard(card, rows);
    const size_t n = size_t(layout::heldCount(rows));
    if (card.children.size() != 4 * n) std::abort();
    if (n > 0 && (card.children[0].className != "movingWell" || !(card.children[0].frame == templateWell.frame)))
        std::abort();

    // A sheet only where it stays small: the page at the scale an 8 x 8 picture gives.
    const tk::Rect p = f.page->children[layout::kPicture].frame;
    if (!(p.width() > 0 && p.height() > 0)) return 0;
    const float s = std::max(8.0f / float(p.width()), 8.0f / float(p.height()));
    const auto sheet = layout::sheetSize(f.page->frame.size, s);
    if (!sheet || sheet->width * sheet->height > 512.0 * 512.0) return 0;
    layout::SheetInputs in;
    in.picture = tk::Image::filled(8, 8, tk::Color{1, 0, 0, 1});
    in.rows.resize(n, layout::CardRow{tk::Color{0, 0, 1, 1}, "name", "RGB: 0/0/255", "CMYK: 100/100/0/0"});
    layout::SheetFailure why;
    const tk::Image image = layout::renderSheet(*f.page, in, &why);
    if (image.isNull() && why == layout::SheetFailure::None) std::abort();
    if (!image.isNull() && (image.width() != int(sheet->width) || image.height() != int(sheet->height))) std::abort();
    return 0;
}
