// The layout "IteranaWindow", built in code: the preview large on the left, the controls in
// boxed groups on the right (counts and sizes, offsets, selected cell, pattern, random fill),
// and at the bottom right one row with the repeat files, undo, Cancel and OK. 1380 x 830, so it
// fits a 1440 x 900 screen; on a smaller one the preview gives way and the bottom row rises
// to the groups (kMinH), so that every control is on a 1280 x 800 screen.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Graphics.h>
#include <toolkit/View.h>
#include <toolkit/Window.h>

#include "IteranaControler.h"
#include "IteranaProxy.h"

namespace iterana {

namespace {

// A thin rounded frame behind a group of controls; its title is a label above the controls.
class GroupBox : public tk::View {
public:
    using tk::View::View;
    void draw(tk::Context& ctx, const tk::Rect&) override {
        const tk::Rect b = bounds();
        ctx.setStrokeColor(tk::Color::rgb(0.62, 0.62, 0.62));
        ctx.setLineWidth(1);
        // A one-wide line is centred on its path, so the half-unit inset puts it on whole pixels
        // and inside the bounds. On the bare bounds, half the line would fall outside the view.
        ctx.strokeRect(tk::Rect{b.x() + 0.5, b.y() + 0.5, b.width() - 1, b.height() - 1});
    }
};

// The window frame, windowSize(), the bottom row (kH - 40) and the placing on the screen all
// follow from these two.
constexpr double kW = 1380, kH = 830;
// The groups end at 716; below them the bottom row (28) and the margins.
constexpr double kMinW = 1100, kMinH = 716 + 8 + 28 + 12;
// Ends at x 872, which leaves 12 before kBoxX, and at y 818, which leaves 12 above the window's
// foot. The view and previewFrame() share it, so both must keep using this constant.
constexpr tk::Rect kPreview{12, 12, 860, 806};
// The right column: a label column and three value columns.
constexpr double kBoxX = 884, kBoxW = 484;
// Left edges in window coordinates. The first lies 12 inside the box; the value columns are 112
// apart, kColW plus a gap of 8. The last ends at 1254 + 104 = 1358, inside the box's right edge at
// 1368.
constexpr double kCol[4] = {896, 1030, 1142, 1254};
// kLabelW fits only the first column: 896 + 130 = 1026, just short of the next column at 1030.
constexpr double kColW = 104, kLabelW = 130, kRowH = 24;

}  // namespace

tk::Rect IteranaControler::previewFrame() { return kPreview; }
tk::Size IteranaControler::windowSize() { return {kW, kH}; }

// The closure builds the view tree from top to bottom and fills the controller's outlets on the
// way. The handlers it installs capture this, so the controller must outlive the controls.
bool IteranaControler::buildWindow() {
    return tk::loadLayout("IteranaWindow", [this] {
        auto w = std::make_shared<tk::Window>("IteranaWindow", tk::Rect{30, 30, kW, kH}, tk::TitledWindow);
        w->setTitle("Iterana");
        tk::View* content = w->contentView();
        // Makes y grow downwards. Every rectangle below counts from the top edge, the bottom row
        // included.
        content->setFlipped(true);

        auto* preview = content->add<IteranaProxy>(kPreview);
        preview->setOutlet("proxyView");
        // The preview takes up changes of the window's size in both directions, while the other
        // views keep theirs; the loop near the end therefore leaves it out.
        preview->setGiveWayMask(tk::WidthSizable | tk::HeightSizable);
        proxyView = preview;

        double top = 0;  // the current group's top
        // Starts a group and sets top, which rowY reads, so call it before placing the group's
        // rows. The height h includes the 18-high title: box(8, 200, ...) puts the frame at 26 to
        // 208, and the next group starts at 216.
        auto box = [&](double y, double h, const std::string& title, double x = kBoxX, double width = kBoxW) {
            top = y;
            content->add<GroupBox>(tk::Rect{x, y + 18, width, h - 18});
            auto t = tk::TextField::label(tk::Rect{x + 2, y, width - 4, 18}, title);
            t->setBoldFont(true);
            content->addSubview(std::move(t));
        };
        // Row 0 begins 8 below the frame's upper edge (26 less the title's 18). In the first group
        // row 5 is at 8 + 26 + 5 * 28 = 174.
        auto rowY = [&](int row, double step = 28) { return top + 26 + row * step; };
        // The 3 centres an 18-high label on a 24-high row.
        auto label = [&](int col, double y, const std::string& text, double width = kLabelW) {
            content->addSubview(tk::TextField::label(tk::Rect{kCol[col], y + 3, width, 18}, text));
        };
        // Takes and returns the pointer with its own type, so the result can go straight into an
        // outlet of a derived field class.
        auto field = [&](auto* f, const char* outlet) {
            f->setOutlet(outlet);
            f->setAlignment(tk::TextAlignment::Right);
            return f;
        };
        auto iteranaField = [&](int col, double y, const char* outlet) {
            return field(content->add<IteranaTextField>(tk::Rect{kCol[col], y, kColW, kRowH}), outlet);
        };
        auto plainField = [&](int col, double y, const char* outlet) {
            return field(content->add<tk::TextField>(tk::Rect{kCol[col], y, kColW, kRowH}), outlet);
        };
        // fn is copied into the handler, because the argument is gone long before the button is
        // pressed.
        auto button = [&](tk::Rect r, const std::string& title, const char* action, auto fn) {
            auto* b = content->add<tk::Button>(r, title);
            b->setAction(action, [fn](tk::Control&) { fn(); });
            return b;
        };
        // With a null action no handler is installed and fn is dropped; the box then only holds
        // its state.
        auto check = [&](tk::Rect r, const std::string& title, const char* outlet, const char* action, auto fn) {
            auto* b = content->add<tk::Button>(r, title, tk::ButtonType::CheckBox);
            b->setOutlet(outlet);
            if (action) b->setAction(action, [fn](tk::Control&) { fn(); });
            return b;
        };
        // Two higher than a row and moved up by one, so that it stays centred on the fields beside
        // it.
        auto unitPopup = [&](int col, double y, const char* outlet) {
            auto* p = content->add<tk::PopUpButton>(tk::Rect{kCol[col], y - 1, kColW, kRowH + 2});
            // Item 1 is pixels scaled by resolution / 72 (the stored files' default), not points.
            p->addItems({"pixels", "px × ppi/72", "cm", "mm", "inches"});
            p->setOutlet(outlet);
            return p;
        };
        auto presetPopup = [&](int col, double y, const char* outlet) {
            auto* p = content->add<tk::PopUpButton>(tk::Rect{kCol[col], y - 1, kColW, kRowH + 2});
            p->addItems({"none", "1/4", "1/3", "1/2", "2/3", "3/4", "other"});
            p->setOutlet(outlet);
            return p;
        };

        // Counts and sizes.
        box(8, 200, "Repeat and sizes");
        // The column heads pass kColW because the default label width would run into the next
        // column: 1030 + 130 is past 1142.
        label(1, rowY(0), "Across", kColW);
        label(2, rowY(0), "Down", kColW);
        label(0, rowY(1), "Repeats");
        repeatsH = iteranaField(1, rowY(1), "repeatsH");
        repeatsV = iteranaField(2, rowY(1), "repeatsV");
        label(0, rowY(2), "Unit");
        unitH = unitPopup(1, rowY(2), "unitH");
        unitH->setAction("dropUnitH:", [this](tk::Control&) { dropUnitH(); });
        unitV = unitPopup(2, rowY(2), "unitV");
        unitV->setAction("dropUnitV:", [this](tk::Control&) { dropUnitV(); });
        label(0, rowY(3), "Pattern size");
        documentH = iteranaField(1, rowY(3), "documentH");
        documentV = iteranaField(2, rowY(3), "documentV");
        label(0, rowY(4), "Motif size");
        selectH = iteranaField(1, rowY(4), "selectH");
        selectV = iteranaField(2, rowY(4), "selectV");
        label(0, rowY(5), "Minimum pattern");
        docMinH = iteranaField(1, rowY(5), "docMinH");
        docMinV = iteranaField(2, rowY(5), "docMinV");
        // Shown, never read back.
        for (tk::TextField* f : {selectH, selectV, docMinH, docMinV}) {
            f->setEditable(false);
            f->setBordered(false);
            f->setDrawsBackground(false);
        }
        // A 28-high button moved up by 2 is centred on its 24-high row; the other buttons beside
        // fields do the same.
        button(tk::Rect{kCol[3], rowY(5) - 2, kColW, 28}, "Use minimum", "rapportMin:", [this] { rapportMin(); });

        // Offsets.
        box(216, 88, "Offsets");
        label(0, rowY(0), "Row shift %");
        dropdownH = iteranaField(1, rowY(0), "dropdownH");
        dropdownH->setToolTip("Each row moves right by this share of the motif width");
        popDownH = presetPopup(2, rowY(0), "popDownH");
        popDownH->setAction("dropPopH:", [this](tk::Control&) { dropPopH(); });
        label(0, rowY(1), "Column shift %");
        dropdownV = iteranaField(1, rowY(1), "dropdownV");
        dropdownV->setToolTip("Each column moves down by this share of the motif height");
        popDownV = presetPopup(2, rowY(1), "popDownV");
        popDownV->setAction("dropPopV:", [this](tk::Control&) { dropPopV(); });

        // The selected cell.
        box(312, 152, "Selected cell");
        label(0, rowY(0), "Scale %");
        curScale = field(content->add<IteranaScalRotField>(tk::Rect{kCol[1], rowY(0), kColW, kRowH}), "curScale");
        label(2, rowY(0), "Rotation °", kColW);
        curRot = field(content->add<IteranaScalRotField>(tk::Rect{kCol[3], rowY(0), kColW, kRowH}), "curRot");
        // A quarter of the span from the first column to the end of the last: (1254 + 104 - 896) /
        // 4 = 115.5. Each button gives up 4 of its share as the gap.
        const double bw = (kCol[3] + kColW - kCol[0]) / 4;
        static const char* kPresetTitles[8] = {"0°", "90°", "180°", "270°", "Flipped 0°", "Flipped 90°", "Flipped 180°", "Flipped 270°"};
        static const char* kPresetActions[8] = {"F1:", "F2:", "F3:", "F4:", "F5:", "F6:", "F7:", "F8:"};
        for (int i = 0; i < 8; ++i) {
            // Four buttons to a line: i = 5 gives column 1 of the second line, x = 896 + 115.5 =
            // 1011.5. The row step of 30 leaves 2 between the 28-high buttons.
            const tk::Rect r{kCol[0] + (i % 4) * bw, rowY(1 + i / 4, 30) - 2, bw - 4, 28};
            // F counts from 1, so i = 5 calls F(6), in step with "F6:" and "Flipped 90°". i must
            // be captured by value, as the loop variable is gone when the button is pressed.
            auto* b = button(r, kPresetTitles[i], kPresetActions[i], [this, i] { F(i + 1); });
            b->setToolTip(i < 4 ? "Cell on, turned, not mirrored" : "Cell on, turned, flipped top to bottom");
        }
        button(tk::Rect{kCol[0], rowY(3, 30) - 2, bw - 4, 28}, "Switch off", "killOne:", [this] { killOne(); });
        // The shares 1, 1.5 and 1.5 add up to the same four quarters, so this line ends flush with
        // the preset buttons above.
        button(tk::Rect{kCol[0] + bw, rowY(3, 30) - 2, bw * 1.5 - 4, 28}, "Flip top ↔ bottom", "symH:", [this] { symH(); });
        button(tk::Rect{kCol[0] + bw * 2.5, rowY(3, 30) - 2, bw * 1.5 - 4, 28}, "Flip left ↔ right", "symV:", [this] { symV(); });

        // The regular pattern.
        box(472, 92, "Pattern");
        label(0, rowY(0), "Every nth cell on");
        gapField = plainField(1, rowY(0), "gapField");
        // Eight wider than a column, so it reaches exactly to the next one (1142 + 112 = 1254).
        // The handler has a trailing underscore because a method cannot share the checkbox
        // member's name.
        pairImpair = check(tk::Rect{kCol[2], rowY(0), kColW + 8, kRowH}, "Shift odd rows", "pairImpair", "pairImpair:",
                           [this] { pairImpair_(); });
        button(tk::Rect{kCol[3], rowY(0, 30) - 2, kColW, 28}, "Make pattern", "patternMaker:", [this] { patternMaker(); });
        button(tk::Rect{kCol[3], rowY(1, 30) - 2, kColW, 28}, "All cells off", "killAll:", [this] { killAll(); });

        // The random fill.
        box(572, 144, "Random fill");
        coverageButton = check(tk::Rect{kCol[0], rowY(0), kLabelW, kRowH}, "Coverage %", "coverageButton", "deckungNehmen:",
                               [this] { deckungNehmen(); });
        deckung = plainField(1, rowY(0), "deckung");
        // The empty function only satisfies the parameter; with the null action it is never
        // called.
        keepSizeButton = check(tk::Rect{kCol[2], rowY(0), kColW, kRowH}, "Keep size", "keepSizeButton", nullptr, [] {});
        keepSizeButton->setToolTip("The same switch as Coverage");
        scalingButton = check(tk::Rect{kCol[0], rowY(1), kLabelW, kRowH}, "Scale %", "scalingButton", "ScaleRandom:",
                              [this] { ScaleRandom(); });
        scaleMin = plainField(1, rowY(1), "scaleMin");
        scaleMin->setToolTip("Smallest random scale");
        scaleMax = plainField(2, rowY(1), "scaleMax");
        scaleMax->setToolTip("Largest random scale");
        rotationButton = check(tk::Rect{kCol[0], rowY(2), kLabelW, kRowH}, "Rotation °", "rotationButton", "RotateRandom:",
                               [this] { RotateRandom(); });
        rotMin = plainField(1, rowY(2), "rotMin");
        rotMin->setToolTip("Smallest random rotation");
        rotMax = plainField(2, rowY(2), "rotMax");
        rotMax->setToolTip("Largest random rotation");
        miroringButton = check(tk::Rect{kCol[0], rowY(3), kLabelW, kRowH}, "Mirror", "miroringButton", "symRandom:",
                               [this] { symRandom(); });
        button(tk::Rect{kCol[3], rowY(3) - 2, kColW, 28}, "Fill at random", "doRandom:", [this] { doRandom(); });

        // The bottom row: repeat files, undo, then Cancel and OK; it stays at the window's foot.
        struct RowButton {
            double width;
            const char* title;
            const char* action;
            void (IteranaControler::*run)();
            double gapAfter;
        };
        // Widths and gaps add up to 326, so the row ends at 884 + 326 = 1210, 14 before Cancel at
        // 1224. A wider or additional button has to fit into that space.
        const RowButton row[] = {
            {62, "Save…", "saveRepeat:", &IteranaControler::saveRepeat, 4},
            {62, "Load…", "loadRepeat:", &IteranaControler::loadRepeat, 10},
            {56, "Undo", "doUndo:", &IteranaControler::doUndo, 4},
            {56, "Redo", "doRedo:", &IteranaControler::doRedo, 4},
            {68, "History", "showProtocolWindow", &IteranaControler::showProtocolWindow, 0},
        };
        // Matched to row by index, so the two arrays must keep the same length and order; nullptr
        // means no tooltip.
        const char* rowTips[] = {"Save the repeat to a file", "Load a repeat file", nullptr, nullptr, "The undo history"};
        double bx = kBoxX;
        std::vector<tk::View*> bottom;
        for (size_t i = 0; i < std::size(row); ++i) {
            // Copied out because row is a local array that no longer exists when the handler runs.
            const auto run = row[i].run;
            tk::Button* b = button(tk::Rect{bx, kH - 40, row[i].width, 28}, row[i].title, row[i].action, [this, run] { (this->*run)(); });
            if (rowTips[i]) b->setToolTip(rowTips[i]);
            bottom.push_back(b);
            bx += row[i].width + row[i].gapAfter;
        }
        // Cancel takes 1224 to 1294 and OK 1298 to 1368, flush with the right edge of the boxes.
        cancelButton = content->add<tk::Button>(tk::Rect{kBoxX + kBoxW - 144, kH - 40, 70, 28}, "Cancel");
        cancelButton->setOutlet("cancelButton");
        cancelButton->setAction("cancelPressed:", [this](tk::Control&) { cancelPressed(); });
        // The escape character, so the Esc key cancels.
        cancelButton->setKeyEquivalent("\x1b");
        okButton = content->add<tk::Button>(tk::Rect{kBoxX + kBoxW - 70, kH - 40, 70, 28}, "OK");
        okButton->setOutlet("okButton");
        okButton->setAction("okPressed:", [this](tk::Control&) { okPressed(); });
        okButton->setDefaultButton(true);
        bottom.push_back(cancelButton);
        bottom.push_back(okButton);

        // On a small screen the controls keep to the right edge, the bottom row to the foot too.
        for (tk::View* v : content->subviews())
            if (v != preview) v->setGiveWayMask(tk::MinXMargin);
        // Must come after the loop above, which has given these views the right-edge mask alone.
        // At the minimum height of 764 the row sits at 724, 8 below the last group's end at 716.
        for (tk::View* v : bottom) v->setGiveWayMask(tk::MinXMargin | tk::MinYMargin);
        w->setContentMinSize({kMinW, kMinH});

        // The title bar's close button takes the same path as Cancel; returning false keeps the
        // window from closing by itself.
        w->shouldClose = [this] {
            cancelPressed();
            return false;
        };
        // Centred across; down from the top with room for the title bar, so that the whole
        // window is on a 900-pixel-high screen (centre() would lift it by a sixth).
        const tk::Rect screen = tk::screenVisibleFrame();
        // The origin is the lower left corner, y upwards. With a visible area from 0 to 900 it is
        // 900 - 830 - 30 = 40; with 800 the sum is -60, and max holds the foot at the area's lower
        // edge.
        w->setFrameOrigin({std::round(screen.midX() - kW / 2), std::max(screen.y(), screen.maxY() - kH - 30)});
        // w is local to the closure, so the window has to be handed over here; iteranaWindow gets
        // only the bare pointer.
        window_ = w;
        iteranaWindow = w.get();
        return true;
    }, "failed to load Iterana xib");
}

}  // namespace iterana
