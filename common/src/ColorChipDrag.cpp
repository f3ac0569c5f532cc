/*
 * Starts a drag of a small colour chip from a view, with the colour on the general pasteboard and,
 * when the caller gives one, its name beside it as text.
 */
#include "common/ColorChipDrag.h"

#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>

namespace {

void dragChip(tk::View& source, const tk::Color& colour, const tk::Event& event, tk::Size offset,
              const std::string* name) {
    tk::BitmapContext chip(32, 16, tk::ColorSpace::deviceRGB());
    // Without a bitmap no drag starts and the pasteboard keeps its contents.
    if (!chip.isValid()) return;
    chip.setFillColor(colour);
    chip.fillRect({0, 0, 32, 16});
    chip.setFillColor(tk::Color::rgb(0, 0, 0));
    chip.frameRect({0, 0, 32, 16}, 1);
    const tk::Image image = chip.makeImage();

    tk::Pasteboard& pb = tk::Pasteboard::general();
    // The string type is declared only with a name, so no receiver is offered text that was never
    // written.
    if (name) {
        pb.declareTypes({tk::kColorPasteboardType, tk::kStringPasteboardType});
        pb.writeColor(colour);
        pb.setString(*name);
    } else {
        pb.declareTypes({tk::kColorPasteboardType});
        pb.writeColor(colour);
    }
    // 16 is half the chip's width, which centres it across the pointer.
    const tk::Point p = event.locationIn(source);
    tk::dragImage(source, image, {p.x - 16, p.y + 8}, offset, event, pb, true);
}

}  // namespace

void dragColorChip(tk::View& source, const tk::Color& colour, const tk::Event& event, tk::Size offset) {
    dragChip(source, colour, event, offset, nullptr);
}

void dragColorChip(tk::View& source, const tk::Color& colour, const tk::Event& event, tk::Size offset,
                   const std::string& name) {
    dragChip(source, colour, event, offset, &name);
}
