// The layout sheet renderer.
#include "sheets/LayoutSheet.h"

#include "PinxoraControler.h"
#include "engine/kernels/BigMemory.h"

#include <toolkit/Text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace layout {

namespace {

// Turns a decoded layout page, a picture and the card's rows into one bitmap. The controller's
// makeLayoutSheet gathers the inputs from the template and the shared record, and drawSheet works
// on its own copy of the page: it fills the card, scales the geometry, obtains memory and draws.
// The order matters, since the card must have its rows and texts before the items are scaled. The
// resulting SheetBitmap owns its pixels, whether they came from the allocate callback or from its
// own buffer, and gives them back when it is reset or destroyed.
tk::Font fontOf(const tk::ArchivedView& v) {
    if (!v.font) return tk::Font::systemFont(13);
    return v.font->name.empty() ? tk::Font::systemFont(v.font->size) : tk::Font::named(v.font->name, v.font->size);
}

// A text without a font would be drawn by fontOf at 13 points whatever the scale, so it is given
// that size times s here: 39 at scale 3. This is why strings must be in place before scaling.
void scaleItem(tk::ArchivedView& v, float s) {
    v.frame = inflateRect(v.frame, s);
    if (v.font) v.font->size *= s;
    else if (v.text) v.font = tk::ArchivedFont{std::string(), 13.0 * s};
}

// The offset is for the card's texts, whose frames are relative to the card; the page's own texts
// pass zero.
void drawTextItem(tk::Context& ctx, const tk::ArchivedView& v, tk::Point offset) {
    if (v.hidden || !v.text || v.text->empty()) return;
    tk::drawText(ctx, *v.text, {v.frame.x() + offset.x, v.frame.y() + offset.y}, fontOf(v));
}

void fail(SheetFailure* why, SheetFailure f) {
    if (why) *why = f;
}

}  // namespace

tk::Rect inflateRect(const tk::Rect& r, float factor) {
    const double f = factor;
    return tk::Rect(r.x() * f, r.y() * f, r.width() * f, r.height() * f);
}

std::optional<tk::Size> sheetSize(tk::Size size, float s) {
    if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
    const double w = std::trunc(size.width * double(s)), h = std::trunc(size.height * double(s));
    // The negated test refuses NaN as well as a side that truncates to 0.
    if (!(w >= 1 && h >= 1) || w > 65535 || h > 65535) return std::nullopt;
    // Computed in double, so the product cannot overflow before it is compared. 20000 x 20000 x 4
    // = 1.6 billion bytes passes; 30000 x 20000 x 4 = 2.4 billion is refused.
    if (w * h * 4 > double(std::numeric_limits<int>::max())) return std::nullopt;
    return tk::Size{w, h};
}

// The page is taken by value because the fit, the texts and the scaling rewrite it. Each failing
// return sets the reason and yields a null bitmap, and memory already obtained goes back through
// the destructor of the local sheet.
SheetBitmap drawSheet(tk::ArchivedView page, const SheetInputs& in, SheetFailure* why) {
    fail(why, SheetFailure::None);
    if (!pageProblem(page).empty()) return fail(why, SheetFailure::Unreadable), SheetBitmap();
    if (in.picture.isNull()) return fail(why, SheetFailure::NoPicture), SheetBitmap();
    auto& items = page.children;
    tk::ArchivedView& card = items[kCard];

    // The card: one row a colour, each showing its colour and texts.
    const int N = heldCount(int(in.rows.size()));
    // Done at page scale, so that the cloned rows are scaled below together with the rows the
    // template had.
    fitCard(card, N);
    for (int i = 0; i < N && size_t(i) * 4 + 3 < card.children.size(); ++i) {
        const CardRow& row = in.rows[size_t(i)];
        card.children[size_t(i) * 4].color = row.well;
        card.children[size_t(i) * 4 + 1].text = row.name;
        card.children[size_t(i) * 4 + 2].text = row.rgb;
        card.children[size_t(i) * 4 + 3].text = row.cmyk;
    }

    // One scale for the whole page, so that the picture item holds the picture at its pixel
    // size and the picture is drawn without resampling.
    const double W = in.picture.width(), H = in.picture.height();
    const tk::Rect pictureFrame = items[kPicture].frame;
    if (!(pictureFrame.width() > 0) || !(pictureFrame.height() > 0)) return fail(why, SheetFailure::NoPicture), SheetBitmap();
    // The larger of the two ratios wins, so the item is big enough on both axes. A 3000 x 2000
    // picture in a 300 x 250 item gives 10 and 8, so s is 10.
    const float s = std::max(float(W) / float(pictureFrame.width()), float(H) / float(pictureFrame.height()));
    // The page's bounds are its frame's size.
    const auto size = sheetSize(page.frame.size, s);
    if (!size) return fail(why, SheetFailure::TooLarge), SheetBitmap();
    const tk::Rect bounds(0, 0, size->width, size->height);

    // Only the origin is scaled. The size is set to the picture's pixels, because the scaled item
    // can be larger on one axis: 3000 x 2500 in the example above, for a picture 2000 high.
    items[kPicture].frame = tk::Rect(pictureFrame.x() * s, pictureFrame.y() * s, W, H);
    tk::ArchivedView& logo = items[kLogo];
    if (!logo.image.isNull() && logo.image.width() > 0 && logo.image.height() > 0) {
        const float ratio = float(logo.image.height()) / float(logo.image.width());
        // A tall logo keeps the frame's height and a wide or square one its width. In an 80 x 80
        // frame, a 100 x 200 image gets 40 x 80 and a 200 x 100 image 80 x 40.
        if (ratio > 1) logo.frame.size.width = logo.frame.height() / ratio;
        else logo.frame.size.height = logo.frame.width() * ratio;
    }
    logo.frame = inflateRect(logo.frame, s);
    for (size_t i = kText1; i < items.size(); ++i)
        if (i != kCard) scaleItem(items[i], s);
    // The card's origin and its children's frames are scaled separately; as the children are
    // placed relative to the card, their sums land at the scaled position.
    card.frame = inflateRect(card.frame, s);
    for (tk::ArchivedView& v : card.children) scaleItem(v, s);

    const int w = int(size->width), h = int(size->height);
    const size_t bytes = size_t(w) * size_t(h) * 4;
    SheetBitmap sheet;
    sheet.pixels_ = in.allocate ? in.allocate(bytes) : nullptr;
    // Stored before the drawing starts, so that a later failing return also hands the buffer back.
    sheet.release_ = in.release;
    if (!sheet.pixels_) {  // the host has no memory for it: the sheet's own
        sheet.own_ = tk::ImageBuffer(w, h);
        // The class takes its row length to be width x 4 throughout, so a buffer with padded rows
        // cannot be used.
        if (!sheet.own_ || sheet.own_.bytesPerRow() != size_t(w) * 4) return fail(why, SheetFailure::TooLarge), SheetBitmap();
        sheet.pixels_ = sheet.own_.bytes();
    }
    sheet.width_ = w, sheet.height_ = h;
    sheet.space_ = in.space;
    bool drawn = false;
    {
        tk::BitmapContext ctx(sheet.pixels_, w, h, size_t(w) * 4, in.space);
        if (ctx.isValid()) {
            ctx.saveGState();
            ctx.setFillColor(tk::Color::white());
            ctx.fillRect(bounds);
            ctx.setInterpolationQuality(tk::InterpolationQuality::High);
            // The picture always: its item's hidden flag is not consulted.
            ctx.drawImage(items[kPicture].frame, in.picture);
            if (!logo.hidden && !logo.image.isNull()) ctx.drawImage(logo.frame, logo.image);
            // Just these three texts are drawn. The window-frame string at the end of the page is
            // a text item too, and would appear on the sheet if the loop ran over the remaining
            // items.
            for (size_t i : {size_t(kText1), size_t(kText2), size_t(kStamp)}) drawTextItem(ctx, items[i], {0, 0});
            if (!card.hidden) {
                const tk::Point o = card.frame.origin;
                for (int i = 0; i < N && size_t(i) * 4 + 3 < card.children.size(); ++i) {
                    const tk::ArchivedView& well = card.children[size_t(i) * 4];
                    if (!well.hidden && well.color) {
                        ctx.setFillColor(*well.color);
                        ctx.fillRect(tk::Rect(well.frame.x() + o.x, well.frame.y() + o.y, well.frame.width(),
                                              well.frame.height()));
                    }
                    for (size_t j = 1; j <= 3; ++j) drawTextItem(ctx, card.children[size_t(i) * 4 + j], o);
                }
            }
            ctx.restoreGState();
            drawn = true;
        }
    }  // the drawing ends with the context: the pixels are all in the memory
    if (!drawn) return fail(why, SheetFailure::TooLarge), SheetBitmap();
    return sheet;
}

// The current pixels are released first, then the pointer is taken and the source's set to null.
// That null keeps the source's reset from releasing the same buffer a second time.
SheetBitmap& SheetBitmap::operator=(SheetBitmap&& o) noexcept {
    if (this == &o) return *this;
    reset();
    pixels_ = std::exchange(o.pixels_, nullptr);
    width_ = std::exchange(o.width_, 0);
    height_ = std::exchange(o.height_, 0);
    space_ = std::move(o.space_);
    release_ = std::move(o.release_);
    own_ = std::move(o.own_);
    return *this;
}

void SheetBitmap::reset() {
    // own_ tells the two kinds of memory apart: release_ is called only for pixels that came from
    // allocate. The test must therefore come before own_ is cleared below.
    if (pixels_ && own_.isNull() && release_) release_(pixels_);
    pixels_ = nullptr;
    width_ = height_ = 0;
    own_ = tk::ImageBuffer();
    release_ = nullptr;
}

void SheetBitmap::dropRows(int from, int to) {
    // Clamping lets the caller pass a last band that runs over the end: with height 100, rows 90
    // to 120 become 90 to 100. A reversed or empty range does nothing.
    from = std::clamp(from, 0, height_), to = std::clamp(to, 0, height_);
    if (!pixels_ || to <= from) return;
    pxe::dropPages(pixels_ + size_t(from) * bytesPerRow(), size_t(to - from) * bytesPerRow());
}

tk::Image SheetBitmap::image() const {
    if (isNull()) return {};
    return tk::Image::fromRGBA(pixels_, width_, height_, bytesPerRow(), tk::AlphaInfo::PremultipliedLast, space_);
}

tk::Image renderSheet(tk::ArchivedView page, const SheetInputs& in, SheetFailure* why) {
    SheetBitmap sheet = drawSheet(std::move(page), in, why);
    tk::Image image = sheet.image();
    // When drawSheet failed it has already given its reason, so the reason is replaced only if a
    // sheet existed and the image could not be made from it.
    if (!sheet.isNull() && image.isNull()) fail(why, SheetFailure::TooLarge);
    return image;
}

}  // namespace layout

tk::Image PinxoraControler::makeLayoutVar(layout::SheetFailure* why) {
    layout::SheetBitmap sheet = makeLayoutSheet(why);
    tk::Image image = sheet.image();
    if (!sheet.isNull() && image.isNull() && why) *why = layout::SheetFailure::TooLarge;
    return image;
}

// Collects the inputs from the template file, the record and the controller, then leaves the
// drawing to drawSheet. A template that cannot be used ends the call before any row is built.
layout::SheetBitmap PinxoraControler::makeLayoutSheet(layout::SheetFailure* why) {
    if (why) *why = layout::SheetFailure::None;
    if (!gMyData) return {};
    PinxoraStateRecord& s = gMyData->state;
    s.layoutSwitches[0] = 0;  // layoutEditMode: the items draw no frames from here on
    const layout::PageFile file = layout::readPage(layout::templatePath());
    if (file.result != layout::PageRead::Ok) {
        if (why)
            *why = file.result == layout::PageRead::Missing ? layout::SheetFailure::NoTemplate
                                                             : layout::SheetFailure::Unreadable;
        return {};
    }
    layout::SheetInputs in;
    // With no current picture in.picture stays null, and drawSheet reports NoPicture.
    if (const tk::Image* picture = gMyData->currentPicture.get()) in.picture = *picture;
    const int16_t variant = std::clamp<int16_t>(s.currentVariant, 0, kVariantCount - 1);
    const int rows = layout::heldCount(s.colorTableCount);
    // cardRow writes pickedColor each time, so after this loop the record holds the colour of the
    // last row.
    for (int i = 0; i < rows; ++i)
        in.rows.push_back(layout::cardRow(variant, i, [this](int16_t a, int16_t b, int16_t c[4]) {
            return convertColor(a, b, c);
        }));
    in.space = documentColorSpace();
    in.allocate = [this](size_t n) { return newBuffer(n); };
    // The returned sheet keeps this callback and with it the controller's address, so the sheet
    // must be reset or destroyed before the controller.
    in.release = [this](uint8_t* p) { disposeBuffer(&p); };
    return layout::drawSheet(std::move(*file.page), in, why);
}
