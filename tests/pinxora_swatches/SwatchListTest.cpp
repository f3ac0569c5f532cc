// The swatch list view: its rows as drawn (chips, names, the selection, the frame), its size,
// the click that selects a row and the drag that gives the selected swatch's colour.
#include "SwatchFixture.h"

#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>

// Fontconfig keeps its configuration until the process ends; that is not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace swfix;

// The list drawn into a bitmap `width` wide (y down, as the list is flipped).
struct Drawn {
    std::unique_ptr<tk::BitmapContext> ctx;
    const uint8_t* px(int x, int y) const { return ctx->pixels() + size_t(y) * ctx->bytesPerRow() + size_t(x) * 4; }
    bool inked(int x, int y) const { return px(x, y)[3] > 0; }
};

Drawn drawList(SwatchList& list, int width) {
    const int h = int(list.bounds().height());
    Drawn d{std::make_unique<tk::BitmapContext>(width, std::max(h, 1), tk::ColorSpace::deviceRGB())};
    d.ctx->translate(0, std::max(h, 1));
    d.ctx->scale(1, -1);
    list.draw(*d.ctx, list.bounds());
    return d;
}

std::vector<Row> thirty() {
    std::vector<Row> t;
    for (int i = 0; i < 30; ++i)
        t.push_back({"Swatch " + std::to_string(i), uint16_t(i * 2000), uint16_t(65535 - i * 2000), uint16_t(i % 2 ? 65535 : 0)});
    return t;
}

TEST_F(Swatches, RowsShowChipsNamesAndTheSelection) {
    openDesign();
    std::vector<Row> table = thirty();
    table[7].name = std::string(255, 'W');  // the longest name a record holds
    fill(table);
    gMyData->state.selectedSwatch = 2;
    ASSERT_EQ(list()->frame().size.height, 660.0);
    const int w = int(list()->bounds().width());
    const Drawn d = drawList(*list(), w + 60);

    for (int i : {0, 1, 2, 29}) {
        const uint8_t* chip = d.px(21, 22 * i + 13);
        EXPECT_NEAR(chip[0], table[i].red / 257.0, 1.01) << i;
        EXPECT_NEAR(chip[1], table[i].green / 257.0, 1.01) << i;
        EXPECT_NEAR(chip[2], table[i].blue / 257.0, 1.01) << i;
        EXPECT_EQ(chip[3], 255) << i;
    }
    // The blue outline lies around the selected row only.
    auto outlined = [&](int row) {
        const uint8_t* p = d.px(200, 22 * row + 4);
        return p[3] > 0 && p[2] > 0 && p[0] == 0 && p[1] == 0;
    };
    EXPECT_TRUE(outlined(2));
    EXPECT_FALSE(outlined(1));
    EXPECT_FALSE(outlined(3));
    // A name is drawn right of the chip; a long one is cut to end inside the list, 6 points
    // from its right edge, where the frame is drawn.
    auto inkedBetween = [&](int row, int x0, int x1) {
        for (int y = 22 * row + 6; y < 22 * row + 21; ++y)
            for (int x = x0; x < x1; ++x)
                if (d.inked(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(inkedBetween(0, 42, 120));
    EXPECT_TRUE(inkedBetween(7, w - 6 - 30, w - 6 + 1)) << "the long name's end is kept";
    EXPECT_FALSE(inkedBetween(7, w - 6 + 1, w - 2)) << "and nothing of it lies beyond its space";
    EXPECT_FALSE(inkedBetween(7, w + 1, w + 60)) << "nor beyond the list";
    // A black frame around the whole list.
    EXPECT_TRUE(d.inked(0, 300));
    EXPECT_EQ(d.px(0, 300)[2], 0);

    // No swatches: nothing drawn, no height.
    fill({});
    EXPECT_EQ(list()->frame().size.height, 0.0);
    list()->setFrameSize({list()->frame().size.width, 44});
    const Drawn empty = drawList(*list(), w);
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < w; ++x) ASSERT_FALSE(empty.inked(x, y)) << x << "," << y;
}

tk::Event mouse(SwatchList& list, tk::EventType type, tk::Point at) {
    tk::Event e;
    e.type = type;
    e.locationInWindow = list.convertTo(at, nullptr);
    e.location = at;
    e.clickCount = 1;
    e.window = list.window();
    return e;
}

TEST_F(Swatches, ClicksSelectRowsAndADragGivesTheSelectedColour) {
    openDesign();
    const std::vector<Row> table = thirty();
    fill(table);
    SwatchList& l = *list();
    struct Click {
        double y;
        int selected;
    } clicks[] = {{3, 0}, {27, 1}, {22 * 29 + 10, 29}, {5 + 22 * 4 - 0.5, 3}};
    for (const Click& c : clicks) {
        l.mouseDown(mouse(l, tk::EventType::LeftMouseDown, {100, c.y}));
        EXPECT_EQ(int(state().selectedSwatch), c.selected) << c.y;
    }
    // Below the last row (the list drawn taller than its rows) nothing new is selected.
    fill(std::vector<Row>(table.begin(), table.begin() + 5));
    l.setFrameSize({l.frame().size.width, 660});
    l.mouseDown(mouse(l, tk::EventType::LeftMouseDown, {100, 22 * 10}));
    EXPECT_EQ(int(state().selectedSwatch), 3);
    EXPECT_EQ(l.displayedText(), "Swatch 3");

    // Pressing on a row and dragging selects it first, then drags its colour.
    l.mouseDown(mouse(l, tk::EventType::LeftMouseDown, {100, 22 * 1 + 10}));
    l.mouseDragged(mouse(l, tk::EventType::LeftMouseDragged, {110, 22 * 1 + 12}));
    const auto drag = tk::lastDrag();
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->source, &l);
    EXPECT_EQ(drag->image.size(), (tk::Size{32, 16}));
    EXPECT_EQ(drag->pasteboard.types(), std::vector<std::string>{tk::kColorPasteboardType});
    const auto colour = drag->pasteboard.readColor();
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ(*colour, tk::Color::rgb(table[1].red / 65535.0, table[1].green / 65535.0, table[1].blue / 65535.0, 1));
    EXPECT_EQ(tk::Pasteboard::general().readColor(), colour);
    // One drag a press, however often the pointer moves on.
    tk::Pasteboard::general().declareTypes({tk::kStringPasteboardType});
    l.mouseDragged(mouse(l, tk::EventType::LeftMouseDragged, {120, 22 * 1 + 14}));
    EXPECT_FALSE(tk::Pasteboard::general().hasType(tk::kColorPasteboardType));

    // With no swatch under the selection there is nothing to drag.
    fill({});
    tk::Pasteboard::general().declareTypes({tk::kStringPasteboardType});
    l.mouseDown(mouse(l, tk::EventType::LeftMouseDown, {100, 10}));
    l.mouseDragged(mouse(l, tk::EventType::LeftMouseDragged, {110, 12}));
    EXPECT_FALSE(tk::Pasteboard::general().hasType(tk::kColorPasteboardType));
}

}  // namespace
