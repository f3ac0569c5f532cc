// The colourway sheets over a reduced design of the test host, without their modal runs:
// the thumbnail panel's clicks and drops, the chooser, the texts, the printed page, the
// report image and the all-variants table, on the live record.
#include "PinxoraControler.h"
#include "sheets/AllVariantes.h"
#include "sheets/Report.h"
#include "sheets/Variante.h"
#include "engine/kernels/EngineKernels.h"
#include "window/VarianteView.h"

#include <common/ProtocolControler.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Printing.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/MainWindowTest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Colour k of colourway v: distinct for every pair, 16-bit with the 8-bit value high.
RGBColor wayColor(int v, int k) {
    RGBColor c;
    c.red = uint16_t((10 + 15 * v) << 8);
    c.green = uint16_t((20 + 50 * k) << 8);
    c.blue = uint16_t((200 - 10 * v) << 8);
    return c;
}

bool same(const RGBColor& a, const RGBColor& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

class Sheets : public testsupport::MainWindowTest<> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Four flat quadrants: square thumbnails, with room for printed swatches.
        static const std::array<int, 3> quadrants[4] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};
        open(testsupport::rgbDoc(16, 16, [](int x, int y) { return quadrants[(y / 8) * 2 + x / 8]; }));
        px->colorsWanted->typeText("4");
        px->computeReduction->performClick();
        ASSERT_EQ(int(s().colorCount), 4);
        for (int v = 0; v < kVariantCount; ++v)
            for (int k = 0; k < kMaxColors; ++k) {
                s().variantColors.at(v, k) = wayColor(v, k);
                s().renderedColors.at(v, k) = wayColor(v, k);
                colourway::storeName(s().variantes[v].colorNames[k], "c" + std::to_string(v) + "." + std::to_string(k));
            }
    }
    void TearDown() override {
        variants.reset();
        MainWindowTest::TearDown();
    }
    PinxoraStateRecord& s() const { return gMyData->state; }

    VarianteProController& openVariants() {
        variants = std::make_unique<VarianteProController>();
        EXPECT_TRUE(variants->init());
        variants->panelvarview->setRectSize();
        return *variants;
    }
    VariantePanelProView& panel() const { return *variants->panelvarview; }

    // The centre of the panel's i-th shown cell.
    tk::Point cellCentre(int i) const {
        const tk::Size t = panel().thumbSize();
        const double cw = t.width * panel().scale, ch = t.height * panel().scale;
        return {(i % panel().nx + 0.5) * cw, (i / panel().nx + 0.5) * ch};
    }
    static tk::Event mouse(tk::Point p, int clicks = 1, unsigned flags = 0) {
        tk::Event e;
        e.type = tk::EventType::LeftMouseDown;
        e.location = p;
        e.clickCount = clicks;
        e.modifierFlags = flags;
        return e;
    }
    std::vector<uint8_t> stateBytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(&gMyData->state);
        return {p, p + sizeof(PinxoraStateRecord)};
    }

    std::unique_ptr<VarianteProController> variants;
};

TEST_F(Sheets, ClicksMakeCurrentMarkForOutputAndShowTheZoomView) {
    VarianteProController& c = openVariants();
    EXPECT_EQ(panel().nx * panel().ny >= 16, true);
    EXPECT_EQ(panel().thumbSize(), (tk::Size{16, 16}));
    // With 'selected only' on and the cells of colourways 2 and 9 selected, 9 is in cell 1.
    c.selectAllCheck->setState(1);
    c.toggleSelected(2, 0);
    c.toggleSelected(1, 2);
    EXPECT_EQ(c.getNtoDraw(), 2);
    panel().setRectSize();
    EXPECT_EQ(panel().getVarianteHit(cellCentre(1)), 9);
    panel().mouseDown(mouse(cellCentre(1)));
    EXPECT_EQ(int(s().currentVariant), 9);
    EXPECT_EQ(panel().getVarianteHit(cellCentre(2)), -1);  // an empty cell after the last shown
    panel().mouseDown(mouse(cellCentre(2)));
    EXPECT_EQ(int(s().currentVariant), 9);

    // A double click toggles the flag once; a triple click twice; Shift shows the zoom view.
    panel().mouseDown(mouse(cellCentre(0), 1));
    panel().mouseDown(mouse(cellCentre(0), 2));
    EXPECT_EQ(int(s().variantes[2].outputFlag), 1);
    for (int k = 1; k <= 3; ++k) panel().mouseDown(mouse(cellCentre(1), k));
    EXPECT_EQ(int(s().variantes[9].outputFlag), 0);
    EXPECT_TRUE(panel().myZoomView->isHidden());
    panel().mouseDown(mouse(cellCentre(0), 2, tk::ShiftKey));
    EXPECT_EQ(int(s().variantes[2].outputFlag), 1);
    EXPECT_FALSE(panel().myZoomView->isHidden());
    EXPECT_EQ(panel().returnActiveImage(), panel().thumbnail(2));
    panel().myZoomView->mouseDown(mouse({10, 10}));
    EXPECT_TRUE(panel().myZoomView->isHidden());
    EXPECT_EQ(int(s().currentVariant), 2);

    // No colourway shown: nothing is hit and the texts stay.
    c.toggleSelected(2, 0);
    c.toggleSelected(1, 2);
    panel().setRectSize();
    EXPECT_EQ(panel().nx, 0);
    EXPECT_EQ(panel().getVarianteHit({5, 5}), -1);

    // The zoom view draws the picture over the inset height, proportions kept.
    zoomView z(tk::Rect{0, 0, 410, 210});
    EXPECT_EQ(z.pictureRect({300, 200}), (tk::Rect{5, 5, 300, 200}));
    EXPECT_EQ(z.pictureRect({1000, 100}), (tk::Rect{5, 5, 2000, 200}));
    EXPECT_EQ(z.pictureRect({300, 0}), tk::Rect{});
}

// The thumbnails are made smaller as they are rendered, a band at a time and several
// colourways in one pass over the planes: the pixels of the whole picture made smaller.
TEST_F(Sheets, ThumbnailsAreTheWholePictureMadeSmallerInEveryRendering) {
    const std::vector<int> ways = {0, 3, 7};
    for (int mode : {0, 1, 2}) {
        s().renderingMode = static_cast<int16_t>(mode);
        const auto small = px->colorizeSmallAlphaLayerPictsAt(ways, 5, 7);
        ASSERT_EQ(small.size(), ways.size());
        for (size_t i = 0; i < ways.size(); ++i) {
            const int16_t kept = s().currentVariant;
            s().currentVariant = static_cast<int16_t>(ways[i]);
            const std::unique_ptr<tk::Image> whole(px->colorizeSmallAlphaLayerPict());
            s().currentVariant = kept;
            ASSERT_TRUE(whole && small[i]) << "rendering " << mode;
            ASSERT_EQ(small[i]->width(), 5);
            ASSERT_EQ(small[i]->height(), 7);
            std::vector<uint8_t> expected(5 * 7 * 4);
            pxe::AreaReducer reduce(whole->width(), whole->height(), 5, 7, expected.data(), 5 * 4);
            for (int y = 0; y < whole->height(); ++y) reduce.addRows(y, y + 1, whole->bytes() + y * whole->bytesPerRow());
            for (int y = 0; y < 7; ++y)
                EXPECT_EQ(0, std::memcmp(small[i]->bytes() + y * small[i]->bytesPerRow(), expected.data() + y * 20, 20))
                    << "rendering " << mode << ", colourway " << ways[i] << ", row " << y;
        }
        // No smaller than asked for the working size: the whole picture.
        const auto large = px->colorizeSmallAlphaLayerPictsAt({2}, 100, 100);
        ASSERT_TRUE(large[0]);
        EXPECT_EQ(large[0]->width(), 16);
    }
}

TEST_F(Sheets, ADropCopiesOrExchangesTheColourSetAndUndoRestoresTheBlock) {
    openVariants();
    const auto before = stateBytes();
    // Press on colourway 3 (it becomes current), drop on 7.
    panel().mouseDown(mouse(cellCentre(3)));
    tk::Pasteboard board;
    board.declareTypes({tk::kColorPasteboardType});
    EXPECT_TRUE(tk::drop(panel(), cellCentre(7), board, &panel()).accepted());
    EXPECT_EQ(int(s().currentVariant), 7);
    for (int k = 0; k < kMaxColors; ++k) {
        EXPECT_TRUE(same(s().variantColors.at(7, k), wayColor(k < 4 ? 3 : 7, k))) << k;
        EXPECT_TRUE(same(s().renderedColors.at(7, k), wayColor(k < 4 ? 3 : 7, k))) << k;
    }
    EXPECT_EQ(colourway::slotText(s().variantes[7].colorNames[0]), "c7.0");  // names stay
    // The step keeps its key; the history panel shows its plain name.
    EXPECT_EQ(gProtocolController->undoManager().undoActionName(), "!DropChaine!");

    // Option: the two sets change places, both thumbnails re-rendered.
    ASSERT_TRUE(panel().thumbnail(7));
    const tk::Color thumb7 = panel().thumbnail(7)->pixel(2, 2);
    panel().mouseDown(mouse(cellCentre(7)));
    tk::holdModifiers(tk::OptionKey);
    EXPECT_TRUE(tk::drop(panel(), cellCentre(1), board, &panel()).accepted());
    tk::holdModifiers(0);
    EXPECT_EQ(int(s().currentVariant), 1);
    EXPECT_TRUE(same(s().variantColors.at(1, 2), wayColor(3, 2)));
    EXPECT_TRUE(same(s().variantColors.at(7, 2), wayColor(1, 2)));
    EXPECT_TRUE(same(s().variantColors.at(7, 5), wayColor(7, 5)));
    ASSERT_TRUE(panel().thumbnail(7));
    EXPECT_NE(panel().thumbnail(7)->pixel(2, 2).red, thumb7.red);  // rendered anew, in 1's colours

    // A drop on itself records a step and changes nothing else; a colour dragged from
    // another view is refused.
    panel().mouseDown(mouse(cellCentre(1)));
    const auto mid = stateBytes();
    panel().mouseDown(mouse(cellCentre(1)));
    tk::drop(panel(), cellCentre(1), board, &panel());
    EXPECT_EQ(stateBytes(), mid);
    EXPECT_FALSE(tk::dropColor(panel(), cellCentre(5), tk::Color::rgb(1, 0, 0, 1), "", px->variView).accepted());
    EXPECT_FALSE(tk::dropColor(panel(), cellCentre(5), tk::Color::rgb(1, 0, 0, 1)).accepted());
    EXPECT_EQ(stateBytes(), mid);

    for (int k = 0; k < 3; ++k) gProtocolController->undoOutAction();
    EXPECT_TRUE(same(s().variantColors.at(7, 0), wayColor(7, 0)));
    EXPECT_TRUE(same(s().variantColors.at(1, 0), wayColor(1, 0)));
    EXPECT_EQ(std::memcmp(stateBytes().data() + 8, before.data() + 8, 2 * sizeof(VariantColorTable)), 0);
}

TEST_F(Sheets, TheChooserTogglesItsCellsAndTheFileRoundTrips) {
    VarianteProController& c = openVariants();
    auto& chooser = *dynamic_cast<VarianteChooser*>(c.variChooser);
    chooser.setFrame({0, 0, 200, 200});
    struct Case {
        double x, y;
        int column, row;  // -1: no cell
    } cases[] = {{10, 190, 0, 0}, {199, 1, 3, 3}, {125, 120, 2, 1}, {250, 10, -1, -1}, {10, -1, -1, -1}};
    for (const Case& k : cases) {
        int column = -1, row = -1;
        const bool hit = chooser.cellAt({k.x, k.y}, &column, &row);
        EXPECT_EQ(hit, k.column >= 0) << k.x << "," << k.y;
        if (hit) EXPECT_EQ(column * 10 + row, k.column * 10 + k.row) << k.x << "," << k.y;
    }
    chooser.mouseDown(mouse({125, 120}));  // colourway 6
    chooser.mouseDown(mouse({10, 190}));
    chooser.mouseDown(mouse({10, 190}));
    EXPECT_EQ(int(c.selField[2][1]), 1);
    EXPECT_EQ(int(c.selField[0][0]), 0);
    c.selField[1][1] = 7;  // any value but 1 toggles to 1
    c.toggleSelected(1, 1);
    EXPECT_EQ(int(c.selField[1][1]), 1);
    // A chooser taller than wide: the cells fill its bottom part.
    chooser.setFrame({0, 0, 200, 300});
    int column = 0, row = 0;
    EXPECT_FALSE(chooser.cellAt({10, 250}, &column, &row));
    EXPECT_TRUE(chooser.cellAt({10, 190}, &column, &row));

    c.selectAllCheck->setState(1);
    EXPECT_TRUE(c.autoSaveVari());
    const auto bytes = tk::readFile(VarianteProController::variLayoutPath());
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 17u);
    EXPECT_EQ(int((*bytes)[9]), 1);   // colourway 6: column 2, row 1
    EXPECT_EQ(int((*bytes)[5]), 1);
    EXPECT_EQ(int((*bytes)[16]), 1);
    // Read back; a longer file gives its first 17 bytes, a shorter one is not a chooser file.
    std::memset(c.selField, 0, sizeof c.selField);
    EXPECT_TRUE(c.autoLoadVari());
    EXPECT_EQ(int(c.selField[2][1]), 1);
    std::vector<uint8_t> longer(*bytes);
    longer.push_back(0);
    ASSERT_TRUE(tk::writeFileAtomically(VarianteProController::variLayoutPath(), longer));
    std::memset(c.selField, 0, sizeof c.selField);
    EXPECT_TRUE(c.autoLoadVari());
    EXPECT_EQ(int(c.selField[2][1]), 1);
    ASSERT_TRUE(tk::writeFileAtomically(VarianteProController::variLayoutPath(), bytes->data(), 16));
    EXPECT_FALSE(c.autoLoadVari());
}

TEST_F(Sheets, TextsGoIntoTheRecordAsMacRomanAndTheModelIntoAll) {
    s().currentVariant = 5;
    colourway::storeName(s().variantes[5].name, "Caf\x8E");
    colourway::storeName(s().variantes[9].provider, "Other");
    VarianteProController& c = openVariants();
    EXPECT_EQ(c.varianteField->stringValue(), "Caf\xC3\xA9");
    c.modelField->typeText("AB");
    c.providerField->typeText("S");
    for (int v = 0; v < kVariantCount; ++v) {
        EXPECT_EQ(int(s().variantes[v].model.bytes[0]), 2) << v;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s().variantes[v].model.bytes + 1), 3), std::string("AB\0", 3));
    }
    EXPECT_EQ(colourway::slotText(s().variantes[5].provider), "S");
    EXPECT_EQ(colourway::slotText(s().variantes[9].provider), "Other");
    EXPECT_EQ(colourway::slotText(s().variantes[5].name), "Caf\x8E");  // untouched by the other fields
    // Each keystroke of the name retitles the main window's item.
    c.varianteField->typeText("Indigo");
    EXPECT_EQ(px->variantePop->itemTitle(5), "Indigo");
    // Longer than a slot: 254 bytes kept.
    c.qualityField->typeText(std::string(300, 'q'));
    EXPECT_EQ(colourway::slotText(s().variantes[5].quality).size(), 254u);
    c.allProvider();
    EXPECT_EQ(colourway::slotText(s().variantes[9].provider), "S");
}

TEST_F(Sheets, ThePrintedPageHoldsTheMarkedColourwaysWithTheirSwatches) {
    openVariants();
    s().variantes[2].outputFlag = 1;
    s().variantes[11].outputFlag = 1;
    const tk::Size page = tk::PrintInfo::shared().pageSizeInViewUnits();
    const int W = int(page.width), H = int(page.height);
    tk::BitmapContext ctx(W, H);
    ctx.translate(0, H);
    ctx.scale(1, -1);
    panel().printRect(ctx, {});
    EXPECT_EQ(panel().npx * panel().npy >= 2, true);
    const float th = 16 * panel().scalep;
    const tk::Image shot = ctx.makeImage();
    // Colourway 11 is the second printed one: its swatches beside its thumbnail.
    for (int i = 0; i < 2; ++i) {
        const int v = i == 0 ? 2 : 11;
        const double x = (i % panel().npx) * panel().intervaleHorizontal;
        const double yb = (i / panel().npx + 1) * panel().intervaleVertical;
        const varigeo::Swatches sw = varigeo::swatchColumn(th, panel().intervaleHorizontal - th - 3, 4);
        for (int k = 0; k < 4; ++k) {
            const double cx = x + 16 * panel().scalep + 3 + sw.width / 2, cy = yb - th + 3 + k * (sw.height + 3) + sw.height / 2;
            const tk::Color got = shot.pixel(int(cx), int(cy));
            const RGBColor want = wayColor(v, k);
            EXPECT_NEAR(got.red * 255, want.red >> 8, 1) << v << " " << k;
            EXPECT_NEAR(got.green * 255, want.green >> 8, 1) << v << " " << k;
        }
    }
    // Nothing marked: a blank page.
    s().variantes[2].outputFlag = 0;
    s().variantes[11].outputFlag = 0;
    tk::BitmapContext blank(W, H);
    panel().printRect(blank, {});
    EXPECT_EQ(panel().npx, 0);
    const tk::Image b = blank.makeImage();
    for (int y = 0; y < H; y += 37)
        for (int x = 0; x < W; x += 37) ASSERT_EQ(b.pixel(x, y).alpha, 0) << x << "," << y;
}

TEST_F(Sheets, TheReportHasTheRulesSizeColoursAndBorderOrSaysWhyNot) {
    s().currentVariant = 4;
    for (int v : {1, 6, 12}) s().variantes[v].outputFlag = 1;
    const ReportImage r = makeReportImage();
    ASSERT_FALSE(r.image.isNull()) << r.refusal;
    // 16 x 16 working picture: tw = th = 285; H = 27 x 4 + 281 + 2 x 295.
    EXPECT_EQ(r.image.width(), 600);
    EXPECT_EQ(r.image.height(), 979);
    EXPECT_EQ(int(s().currentVariant), 4);
    EXPECT_EQ(r.image.pixel(0, 0).alpha, 0);
    EXPECT_EQ(r.image.pixel(300, 978).alpha, 0);
    EXPECT_EQ(r.image.pixel(1, 1).alpha, 1);
    // Colour 2 of colourway 6 (second column): its chip at y = H - 71 - 44 (y-up).
    const int chipX = 5 + 200 + 22 + 16, chipY = 979 - (979 - 71 - 44) - 8;
    const tk::Color chip = r.image.pixel(chipX, chipY);
    EXPECT_NEAR(chip.red * 255, 10 + 15 * 6, 1);
    EXPECT_NEAR(chip.green * 255, 20 + 50 * 2, 1);

    // Without the host's memory the bitmap takes its own: the same report.
    session->faults.allBuffersFail = true;
    const ReportImage own = makeReportImage();
    session->faults.allBuffersFail = false;
    ASSERT_FALSE(own.image.isNull());
    EXPECT_EQ(own.image.pixel(chipX, chipY), chip);

    EXPECT_EQ(reportFileName("/a/b/report"), "/a/b/report.tiff");
    EXPECT_EQ(reportFileName("/a/b/report.png"), "/a/b/report.tiff");
    EXPECT_EQ(reportFileName("/a/b/my.report.tif"), "/a/b/my.report.tiff");

    for (int v : {1, 6, 12}) s().variantes[v].outputFlag = 0;
    const ReportImage none = makeReportImage();
    EXPECT_TRUE(none.image.isNull());
    EXPECT_EQ(none.refusal, "No colourway is marked for output.");
    for (int v = 0; v < 16; ++v) s().variantes[v].outputFlag = 1;
    gMyData->workWidth = 1;
    gMyData->workHeight = 3508;
    EXPECT_EQ(makeReportImage().refusal, "The report would be too tall: mark fewer colourways.");
    gMyData->workWidth = 16;
    gMyData->workHeight = 16;
}

TEST_F(Sheets, AllVariantsCopiesSwapsAndIgnoresPointsOutsideTheTable) {
    allVariantesView table(tk::Rect{0, 0, 546, 200});
    EXPECT_EQ(table.getNvisibles(), 16);
    EXPECT_EQ(table.cellRect(3, 0), (tk::Rect{104, 27, 28, 16}));
    EXPECT_EQ(table.nameFieldRect(3).origin.x, 102);
    EXPECT_EQ(table.nameField(3)->stringValue(), colourway::toField(colourway::slotText(s().variantes[3].name)));
    auto cell = [&](int i, int j) { return tk::Point{2 + i * 34.0 + 10, 27 + 22.0 * j + 8}; };
    tk::Pasteboard board;
    board.declareTypes({tk::kColorPasteboardType});
    auto dragDrop = [&](tk::Point from, tk::Point to, unsigned flags) {
        table.mouseDown(mouse(from));
        tk::Event e = mouse(from, 1, flags);
        e.type = tk::EventType::LeftMouseDragged;
        table.mouseDragged(e);
        return tk::drop(table, to, board, &table).accepted();
    };
    // Shift: colourway 2 colour 1 and colourway 7 colour 3 change places, names too.
    EXPECT_TRUE(dragDrop(cell(2, 1), cell(7, 3), tk::ShiftKey));
    EXPECT_TRUE(same(s().variantColors.at(2, 1), wayColor(7, 3)));
    EXPECT_TRUE(same(s().variantColors.at(7, 3), wayColor(2, 1)));
    EXPECT_TRUE(same(s().renderedColors.at(7, 3), wayColor(2, 1)));
    EXPECT_EQ(colourway::slotText(s().variantes[7].colorNames[3]), "c2.1");
    EXPECT_EQ(colourway::slotText(s().variantes[2].colorNames[1]), "c7.3");
    // Shift held only at the drop still copies.
    table.mouseDown(mouse(cell(0, 0)));
    tk::Event e = mouse(cell(0, 0));
    e.type = tk::EventType::LeftMouseDragged;
    table.mouseDragged(e);
    tk::holdModifiers(tk::ShiftKey);
    tk::drop(table, cell(5, 2), board, &table);
    tk::holdModifiers(0);
    EXPECT_TRUE(same(s().variantColors.at(5, 2), wayColor(0, 0)));
    EXPECT_TRUE(same(s().variantColors.at(0, 0), wayColor(0, 0)));
    // Option from colourway 0 onto any row of 3: its first colorCount colours, names too.
    EXPECT_TRUE(dragDrop(cell(0, 2), cell(3, 0), tk::OptionKey));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(same(s().variantColors.at(3, k), s().variantColors.at(0, k))) << k;
    EXPECT_TRUE(same(s().variantColors.at(3, 4), wayColor(3, 4)));
    EXPECT_EQ(colourway::slotText(s().variantes[3].colorNames[1]), "c0.1");
    // Option-Shift: whole sets exchanged.
    EXPECT_TRUE(dragDrop(cell(9, 0), cell(10, 1), tk::OptionKey | tk::ShiftKey));
    EXPECT_TRUE(same(s().variantColors.at(9, 3), wayColor(10, 3)));
    EXPECT_TRUE(same(s().variantColors.at(10, 3), wayColor(9, 3)));

    // Outside the table nothing changes, and the drop still answers YES: a drop above the
    // rows (row -1), below the last colour, in the last points (column 16); a drag started
    // there; a drag from another view.
    const auto before = stateBytes();
    EXPECT_TRUE(dragDrop(cell(1, 0), {50, 4}, 0));
    EXPECT_TRUE(dragDrop(cell(1, 0), cell(1, 4), 0));
    EXPECT_TRUE(dragDrop(cell(1, 0), {545.5, 30}, 0));
    EXPECT_TRUE(dragDrop({545.5, 30}, cell(1, 0), 0));
    EXPECT_TRUE(dragDrop({50, 4}, cell(1, 0), 0));
    EXPECT_FALSE(tk::drop(table, cell(1, 1), board, px->variView).accepted());
    EXPECT_EQ(stateBytes(), before);

    // A right click makes its column current; one beyond the columns does nothing.
    tk::Event right = mouse(cell(9, 30));
    right.type = tk::EventType::RightMouseDown;
    table.rightMouseDown(right);
    EXPECT_EQ(int(s().currentVariant), 9);
    right.location = {545.5, 30};
    table.rightMouseDown(right);
    EXPECT_EQ(int(s().currentVariant), 9);
}

}  // namespace
