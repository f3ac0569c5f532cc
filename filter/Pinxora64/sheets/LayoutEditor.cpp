// The layout editor: window, switches, selection, tools, units, stamp, page files.
#include "sheets/LayoutEditor.h"

#include "PinxoraControler.h"
#include "sheets/LayoutPage.h"

#include <pisupport/Support.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/FontPanel.h>
#include <toolkit/Foundation.h>
#include <toolkit/Text.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace {

// The window: an A4-shaped page beside the controls, within a 1440 x 900 screen.
constexpr double kWindowWidth = 920, kWindowHeight = 840;
// The right edge is at 20 + 560 = 580, which leaves 30 points for the page's scroll bar before the
// controls begin at 610.
constexpr tk::Rect kPageFrame{20, 24, 560, 792};
constexpr double kPanelX = 610;

// A frame from a file held to sizes a window can show.
tk::Rect heldFrame(const tk::Rect& f) {
    // Limits positions to 100000 either way and sizes to 0..100000, so a width of -5 becomes 0.
    // The isfinite test is needed because std::clamp would let a NaN through.
    constexpr double kLimit = 100000;
    auto held = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0; };
    return tk::Rect(held(f.x(), -kLimit, kLimit), held(f.y(), -kLimit, kLimit), held(f.width(), 0, kLimit),
                    held(f.height(), 0, kLimit));
}

void show(tk::View* v, const tk::Control& sender) {
    if (v) v->setHidden(sender.intValue() == 0);
}

}  // namespace

namespace layout {

// Writes an uncompressed 24-bit BMP: a 14-byte file header, a 40-byte info header, then the pixel
// rows. An image without pixels gives an empty vector.
std::vector<uint8_t> encodeBMP(const tk::Image& image) {
    const int w = image.width(), h = image.height();
    if (image.isNull() || w <= 0 || h <= 0) return {};
    // Rows in this format are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes, and
    // (15 + 3) & ~3 makes 16 of them; the padding keeps the zeros the vector was filled with.
    const uint32_t rowBytes = (uint32_t(w) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = rowBytes * uint32_t(h), fileBytes = 54 + pixelBytes;
    std::vector<uint8_t> out(fileBytes, 0);
    // The format is little-endian, so the bytes are placed one by one instead of copying integers
    // in the machine's own order.
    auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xffff), put16(at + 2, v >> 16); };
    out[0] = 'B', out[1] = 'M';
    // The pixels start at 14 + 40 = 54. A positive height means that the rows are stored bottom
    // up, which the loop below keeps to. Header fields not set here stay zero, among them the
    // compression, where zero means none.
    put32(2, fileBytes), put32(10, 54), put32(14, 40), put32(18, uint32_t(w)), put32(22, uint32_t(h));
    // One plane and 24 bits a pixel. The resolution is given in pixels a metre, and 2835 is about
    // 72 to the inch.
    put16(26, 1), put16(28, 24), put32(34, pixelBytes), put32(38, 2835), put32(42, 2835);
    for (int y = 0; y < h; ++y) {
        // Row 0 of the image goes last in the file: with h = 120 it lands in stored row 119.
        uint8_t* row = out.data() + 54 + size_t(h - 1 - y) * rowBytes;
        for (int x = 0; x < w; ++x) {
            const tk::Color c = image.pixel(x, y);
            // Over white, as the logo stands on the page.
            auto v = [&](double comp) { return uint8_t(std::lround((comp * c.alpha + (1 - c.alpha)) * 255)); };
            // The format wants blue, green, red. A component of 0.2 at alpha 0.85 becomes 0.17 +
            // 0.15 = 0.32 and is stored as 82.
            row[3 * x] = v(c.blue), row[3 * x + 1] = v(c.green), row[3 * x + 2] = v(c.red);
        }
    }
    return out;
}

// Draws the logo once in the life of the process, however many editors are made. The flag is spent
// even if the bitmap context could not be had, so a later call does not try again.
void registerLogoResource() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Three overlapping discs of the suite's inks and the word mark, 280 x 120.
        tk::BitmapContext ctx(280, 120);
        if (!ctx.isValid()) return;
        ctx.setFillColor(tk::Color::white());
        ctx.fillRect(tk::Rect(0, 0, 280, 120));
        const tk::Color inks[3] = {{0.85, 0.2, 0.25, 0.85}, {0.1, 0.55, 0.45, 0.85}, {0.95, 0.75, 0.1, 0.85}};
        const tk::Point at[3] = {{20, 40}, {52, 40}, {36, 66}};
        for (int i = 0; i < 3; ++i) {
            ctx.setFillColor(inks[i]);
            ctx.fillOval(tk::Rect(at[i].x, at[i].y, 48, 48));
        }
        tk::drawText(ctx, "Vora", {118, 48}, tk::Font::named("Helvetica-Bold", 44), tk::Color{0.15, 0.15, 0.2, 1});
        tk::drawText(ctx, "colour studio", {120, 26}, tk::Font::named("Helvetica", 15), tk::Color{0.4, 0.4, 0.45, 1});
        // The bundle id, name and type have to match those the constructor asks for when it looks
        // the logo up.
        tk::Bundle::addResource(kPinxoraBundleId, "Vora Logo 2011", "bmp", encodeBMP(ctx.makeImage()));
    });
}

}  // namespace layout

// The order of the steps matters. The window comes first, as the later steps work on its items.
// The template is applied after the logo is set, so that a logo stored in it wins. The design is
// fitted after that, because the fit starts from the frame the template gave the picture. The card
// and the figures come last, when the frames are settled.
NewLayoutController::NewLayoutController() {
    layout::registerPageClasses();
    // 1. The window layout.
    if (!tk::loadLayout("NewLayout", [this] { return buildWindow(); }, "failed to load NewLayoutControler xib")) {
        window_.reset();
        // This null is what showNewLayoutWindow, the panels and the saving of the frame test for.
        newLayoutWindow = nullptr;
    }
    // 2. The items draw their frames and handles.
    if (gMyData) gMyData->state.layoutSwitches[0] = 1;
    // 3. The logo at its own proportions.
    layout::registerLogoResource();
    // Looked up only after registerLogoResource has added the image to this bundle.
    const tk::Bundle bundle(kPinxoraBundleId);
    logoImage = bundle.imageResource("Vora Logo 2011", "bmp");
    if (logo) {
        logo->setImageScaling(tk::ImageScaling::ProportionallyUpOrDown);
        logo->setImage(logoImage);
        logo->fitWidthToImage();
    }
    gNewLayoutController = this;
    // 4. The layout the designer left the editor with, unless Option is held.
    if (!(tk::currentModifierFlags() & tk::OptionKey)) autoLoadLayout();
    // 5. The design, at its proportions.
    if (gMyData && gMyData->currentPicture.get()) proxyImage = *gMyData->currentPicture.get();
    // A wide design is fitted inside the page rather than run past its edge.
    if (proxy && !proxyImage.isNull() && proxyImage.height() > 0)
        proxy->setFrame(layout::fitPictureFrame(proxy->frame(), double(float(proxyImage.width()) / float(proxyImage.height())),
                                                contentView ? contentView->frame().width() : kPageFrame.width()));
    // 6. The texts take fonts from the font panel.
    for (tk::TextField* t : {static_cast<tk::TextField*>(text1), static_cast<tk::TextField*>(text2),
                             static_cast<tk::TextField*>(name), static_cast<tk::TextField*>(RGB),
                             static_cast<tk::TextField*>(CMYK)})
        if (t) t->setAllowsEditingTextAttributes(true);
    // 7. The card for the current colourway.
    if (swatch) swatch->initCopyFields();
    // 8.
    myPanel = nullptr;
    if (proxy) proxy->setPicture(proxyImage);
    selectedFields.clear();
    // 9.
    if (hw && newLayoutWindow) hw->setStringValue(newLayoutWindow->frameString());
    // 10.
    setStamp();
    setUnits();
    // setUnits ends with the same call when there is a unit menu; this one fills in the figures
    // without it.
    updateCoordinates();
    tk::logMessage("Done with init NewLayoutControler");
}

// The globals are cleared only while they still name this editor and its card, so an editor made
// later keeps its own. The comparison needs only the address of the card.
NewLayoutController::~NewLayoutController() {
    if (gswatchview == swatch) gswatchview = nullptr;
    if (gNewLayoutController == this) gNewLayoutController = nullptr;
}

// Makes the window and its controls and stores their addresses in the outlets. The views belong to
// the window; the outlets are plain pointers and last only as long as it does.
bool NewLayoutController::buildWindow() {
    auto window = std::make_unique<tk::Window>("NewLayout", tk::Rect{(1440 - kWindowWidth) / 2, 30, kWindowWidth, kWindowHeight});
    window->setTitle("Colour card layout");
    tk::View* root = window->contentView();
    // Taken while the local pointer still owns the window. Moving that pointer into window_ at the
    // end does not change the address.
    newLayoutWindow = window.get();

    // The page and its items, in the order of the page file. The page scrolls in its place
    // when the window is lower than it (a small screen), so that the controls stay whole; it
    // keeps its frame, which the page file holds.
    const double bar = tk::ScrollView::scrollerWidth();
    // Wider than the page by one scroll bar, so that the bar stands beside the page and not over
    // it.
    auto* pageScroll = root->add<tk::ScrollView>(
        tk::Rect{kPageFrame.x(), kPageFrame.y(), kPageFrame.width() + bar, kPageFrame.height()});
    pageScroll->setGiveWayMask(tk::HeightSizable);
    contentView = pageScroll->setDocumentView(std::make_unique<ContentView>(kPageFrame));
    contentView->setOutlet("contentView");
    // The logo stands above the picture's top edge, so that a design up to the page's
    // width (which the picture item is fitted to) never runs under it.
    proxy = contentView->add<proxyPreView>(tk::Rect{40, 430, 280, 280});
    proxy->setOutlet("proxy");
    logo = contentView->add<logoView>(tk::Rect{370, 718, 150, 64});
    logo->setOutlet("logo");
    text1 = contentView->add<movingText>(tk::Rect{40, 392, 480, 26}, "Collection");
    text1->setOutlet("text1");
    text1->setFont(tk::Font::named("Helvetica", 18));
    text2 = contentView->add<movingText>(tk::Rect{40, 362, 480, 22}, "Design");
    text2->setOutlet("text2");
    text2->setFont(tk::Font::named("Helvetica", 12));
    swatch = contentView->add<swatchView>(tk::Rect{40, 64, 480, 280});
    swatch->setOutlet("swatch");
    // These four are added in the order in which applyPage reads the card's children: chip, name,
    // RGB, CMYK as 0 to 3. A new item placed between them would shift the indexes and give the
    // fields each other's frames.
    colorSwatch = swatch->add<movingWell>(tk::Rect{10, 238, 34, 34});
    colorSwatch->setOutlet("colorSwatch");
    colorSwatch->setBordered(false);
    name = swatch->add<movingText>(tk::Rect{52, 246, 160, 22});
    name->setOutlet("name");
    RGB = swatch->add<movingText>(tk::Rect{214, 246, 116, 22});
    RGB->setOutlet("RGB");
    CMYK = swatch->add<movingText>(tk::Rect{332, 246, 142, 22});
    CMYK->setOutlet("CMYK");
    // Named fonts: the sheet draws with the same ones as the screen shows.
    for (movingText* t : {name, RGB, CMYK}) t->setFont(tk::Font::named("Helvetica", 10));
    // A plain field and not one of the moving texts; its content comes from setStamp.
    timeStamp = contentView->add<tk::TextField>(tk::Rect{40, 24, 300, 20});
    timeStamp->setOutlet("timeStamp");
    timeStamp->setEditable(false);
    timeStamp->setBordered(false);
    timeStamp->setDrawsBackground(false);
    timeStamp->setFont(tk::Font::named("Helvetica", 10));
    // A hidden field that carries the window's frame as text through the page file. applyPage
    // takes it from the last child of the page, so items added after it would break the restoring
    // of the window's place.
    hw = contentView->add<tk::TextField>(tk::Rect{0, 0, 10, 10});
    hw->setOutlet("hw");
    hw->setHidden(true);
    for (movingText* t : {text1, text2, name, RGB, CMYK}) {
        t->setBordered(false);
        t->setDrawsBackground(false);
    }

    // The controls.
    double y = kWindowHeight - 40;
    // Adds a bold line and moves y down by 26 to where its group begins; y is captured by
    // reference for this.
    auto heading = [&](const std::string& text) {
        auto* l = root->add<tk::TextField>(tk::Rect{kPanelX, y, 280, 18}, text);
        l->setEditable(false);
        l->setBordered(false);
        l->setDrawsBackground(false);
        l->setBoldFont(true);
        y -= 26;
    };
    heading("Show on the card");
    struct Check {
        tk::Button** outlet;
        const char* name;
        const char* title;
        const char* action;
        void (NewLayoutController::*fn)(tk::Control&);
    };
    // Each row ties a box to its outlet, its title and the method it calls. The boxes start
    // checked; setControls brings them into line when a page is applied.
    const Check checks[] = {
        {&logocheck, "logocheck", "Logo", "logoOnOff:", &NewLayoutController::logoOnOff},
        {&text1check, "text1check", "First text", "text1OnOff:", &NewLayoutController::text1OnOff},
        {&text2check, "text2check", "Second text", "text2OnOff:", &NewLayoutController::text2OnOff},
        {&swatchescheck, "swatchescheck", "Swatch card", "swatchListOnOff:", &NewLayoutController::swatchListOnOff},
        {&timecheck, "timecheck", "Time stamp", "stampOnOff:", &NewLayoutController::stampOnOff},
        {&colorcheck, "colorcheck", "Colour chips", "swatchOnOff:", &NewLayoutController::swatchOnOff},
        {&namecheck, "namecheck", "Colour names", "nameOnOff:", &NewLayoutController::nameOnOff},
        {&RGBcheck, "RGBcheck", "RGB values", "rgbOnOff:", &NewLayoutController::rgbOnOff},
        {&CMYKcheck, "CMYKcheck", "CMYK values", "cmykOnOff:", &NewLayoutController::cmykOnOff},
    };
    for (size_t i = 0; i < std::size(checks); ++i) {
        const Check& c = checks[i];
        const double x = kPanelX + (i % 2) * 145;
        auto* b = root->add<tk::Button>(tk::Rect{x, y, 140, 22}, c.title, tk::ButtonType::CheckBox);
        b->setOutlet(c.name);
        b->setState(1);
        // The method pointer is captured by value, since the table it comes from is gone when this
        // function returns and the action may run at any time after.
        const auto fn = c.fn;
        b->setAction(c.action, [this, fn](tk::Control& sender) { (this->*fn)(sender); });
        *c.outlet = b;
        // Boxes stand in pairs, so y moves after the right-hand one. The last of the nine, i = 8,
        // is alone on the left and needs the second test to end its row.
        if (i % 2 == 1 || i + 1 == std::size(checks)) y -= 26;
    }
    y -= 12;
    heading("Selected texts (Shift-click to add)");
    struct Tool {
        tk::Button** outlet;
        const char* name;
        const char* title;
        const char* action;
        void (NewLayoutController::*fn)();
    };
    // The titles say which edge is meant on a page where y grows upward: allignTop matches the
    // lower edges and allignBottom the upper ones.
    const Tool tools[] = {
        {&alignLeftButon, "alignLeftButon", "Left edges", "allignLeft:", &NewLayoutController::allignLeft},
        {&alignRightButon, "alignRightButon", "Right edges", "allignRight:", &NewLayoutController::allignRight},
        {&alignTopButon, "alignTopButon", "Lower edges", "allignTop:", &NewLayoutController::allignTop},
        {&alignBottomButon, "alignBottomButon", "Upper edges", "allignBottom:", &NewLayoutController::allignBottom},
        {&centerHButon, "centerHButon", "Centres across", "centerH:", &NewLayoutController::centerH},
        {&centerVButon, "centerVButon", "Centres up", "centerV:", &NewLayoutController::centerV},
        {&distributeHButon, "distributeHButon", "Same width", "distributeH:", &NewLayoutController::distributeH},
        {&distributeVButon, "distributeVButon", "Same height", "distributeV:", &NewLayoutController::distributeV},
    };
    for (size_t i = 0; i < std::size(tools); ++i) {
        const Tool& t = tools[i];
        const double x = kPanelX + (i % 2) * 145;
        auto* b = root->add<tk::Button>(tk::Rect{x, y, 140, 26}, t.title);
        b->setOutlet(t.name);
        const auto fn = t.fn;
        b->setAction(t.action, [this, fn](tk::Control&) { (this->*fn)(); });
        // Disabled until setSelectedField has at least two items to work on.
        b->setEnabled(false);
        *t.outlet = b;
        if (i % 2 == 1) y -= 32;
    }
    y -= 12;
    heading("Sizes");
    // Returns the field, so that the unit labels can be kept and rewritten later; the fixed labels
    // drop the result.
    auto label = [&](tk::Rect r, const std::string& text) {
        auto* l = root->add<tk::TextField>(r, text);
        l->setEditable(false);
        l->setBordered(false);
        l->setDrawsBackground(false);
        return l;
    };
    label(tk::Rect{kPanelX, y, 60, 22}, "Unit");
    popUnit = root->add<tk::PopUpButton>(tk::Rect{kPanelX + 64, y, 120, 24});
    popUnit->setOutlet("popUnit");
    popUnit->addItems({"cm", "inch", "pixels"});
    // The factor for this first choice is worked out when the constructor calls setUnits.
    popUnit->selectItem(0);
    popUnit->setAction("setUnits:", [this](tk::Control&) { setUnits(); });
    y -= 30;
    // Makes one line of width, height and unit, and stores the three fields through the pointers
    // passed in. The sizes are for reading only: updateCoordinates fills them and setUnits
    // replaces the unit.
    auto sizeRow = [&](const std::string& what, tk::TextField** w, const char* wName, tk::TextField** h,
                       const char* hName, tk::TextField** unit, const char* unitName) {
        label(tk::Rect{kPanelX, y, 60, 22}, what);
        *w = root->add<tk::TextField>(tk::Rect{kPanelX + 64, y, 80, 22});
        (*w)->setOutlet(wName);
        label(tk::Rect{kPanelX + 148, y, 14, 22}, "x");
        *h = root->add<tk::TextField>(tk::Rect{kPanelX + 164, y, 80, 22});
        (*h)->setOutlet(hName);
        for (tk::TextField* f : {*w, *h}) f->setEditable(false);
        *unit = label(tk::Rect{kPanelX + 250, y, 50, 22}, "cm");
        (*unit)->setOutlet(unitName);
        y -= 28;
    };
    sizeRow("Card", &swatchWidth, "swatchWidth", &swatchHeight, "swatchHeight", &unit1, "unit1");
    sizeRow("Page", &pageWidth, "pageWidth", &pageHeight, "pageHeight", &unit2, "unit2");
    label(tk::Rect{kPanelX, y, 180, 22}, "Positions and sizes in");
    unit3 = label(tk::Rect{kPanelX + 184, y, 80, 22}, "cm");
    unit3->setOutlet("unit3");
    y -= 40;

    auto button = [&](tk::Rect r, const std::string& title, const char* action, void (NewLayoutController::*fn)()) {
        auto* b = root->add<tk::Button>(r, title);
        b->setAction(action, [this, fn](tk::Control&) { (this->*fn)(); });
        return b;
    };
    button(tk::Rect{kPanelX, y, 140, 28}, "Fonts…", "showFontPanel:", &NewLayoutController::showFontPanel);
    y -= 36;
    button(tk::Rect{kPanelX, y, 140, 28}, "Load…", "loadLayout:", &NewLayoutController::loadLayout);
    button(tk::Rect{kPanelX + 145, y, 140, 28}, "Save…", "saveLayout:", &NewLayoutController::saveLayout);
    // On a small screen the controls keep to the window's top and Close to its foot.
    for (tk::View* v : root->subviews())
        if (v != pageScroll) v->setGiveWayMask(tk::MinYMargin);
    // Being added after the loop, Close does not get the mask set there and so does not move with
    // the other controls.
    button(tk::Rect{kPanelX + 145, 24, 140, 28}, "Close", "closeLayout:", &NewLayoutController::closeLayout);
    // The window can shrink to 640 in height, at which the page scrolls, but never below its full
    // width.
    window->setContentMinSize({kWindowWidth, kWindowHeight - 200});

    // The close box saves the template and ends the run as the Close button does.
    window->shouldClose = [this] {
        closeLayout();
        // False keeps the window from closing itself: closeLayout has stopped the modal run, and
        // showNewLayoutWindow then takes the window off the screen, ready to be shown again.
        return false;
    };
    window_ = std::move(window);
    return true;
}

// Goes through the main controller's alert function when one is set, and straight to the toolkit
// otherwise. Which button was pressed is not reported back.
void NewLayoutController::alert(const std::string& message, const std::string& informative) {
    AlertRequest r{message, informative, {"OK"}};
    if (gPinxoraControler && gPinxoraControler->runAlert) gPinxoraControler->runAlert(r);
    else tk::runAlert(message, informative, "OK");
}

// ---- switches

void NewLayoutController::logoOnOff(tk::Control& s) { show(logo, s); }
// The item's hidden flag is all a switch changes. It is saved with the page and comes back through
// setValuesOfViews.
void NewLayoutController::text1OnOff(tk::Control& s) { show(text1, s); }
void NewLayoutController::text2OnOff(tk::Control& s) { show(text2, s); }
void NewLayoutController::swatchListOnOff(tk::Control& s) { show(swatch, s); }
void NewLayoutController::stampOnOff(tk::Control& s) { show(timeStamp, s); }
// The template row only: the copies follow at the card's next restack.
void NewLayoutController::swatchOnOff(tk::Control& s) { show(colorSwatch, s), swatch ? swatch->setNeedsDisplay() : void(); }
// Redraws the card after hiding or showing the field in it; the void() arm makes this a step that
// does nothing when there is no card.
void NewLayoutController::nameOnOff(tk::Control& s) { show(name, s), swatch ? swatch->setNeedsDisplay() : void(); }
void NewLayoutController::rgbOnOff(tk::Control& s) { show(RGB, s), swatch ? swatch->setNeedsDisplay() : void(); }
void NewLayoutController::cmykOnOff(tk::Control& s) { show(CMYK, s), swatch ? swatch->setNeedsDisplay() : void(); }

// Sets the boxes from the items and not the other way round, for use after a page has changed what
// is hidden.
void NewLayoutController::setControls() {
    const std::pair<tk::Button*, tk::View*> pairs[] = {
        {logocheck, logo},     {text1check, text1}, {text2check, text2},       {swatchescheck, swatch},
        {RGBcheck, RGB},       {CMYKcheck, CMYK},   {colorcheck, colorSwatch}, {timecheck, timeStamp},
        {namecheck, name},
    };
    for (const auto& [box, item] : pairs)
        if (box && item) box->setState(item->isHidden() ? 0 : 1);
}

// ---- selection and tools

void NewLayoutController::enableTools(int8_t on) {
    for (tk::Button* b : {alignLeftButon, alignBottomButon, alignTopButon, alignRightButon, centerHButon, centerVButon,
                          distributeHButon, distributeVButon})
        if (b) b->setEnabled(on != 0);
}

// Without extend the item becomes the whole selection. With it, the item is added, or taken out if
// it was already in. The first entry is the reference for the tools: with A and B selected, taking
// A out makes B the reference.
void NewLayoutController::setSelectedField(uint8_t extend, tk::View* t) {
    if (!t) return;
    // The old selection is copied so that items dropped from it are redrawn too and lose their
    // marks.
    const std::vector<tk::View*> before = selectedFields;
    if (extend == 0 || selectedFields.empty()) {
        selectedFields = {t};
    } else if (t->superview() == selectedFields.front()->superview()) {
        const auto at = std::find(selectedFields.begin(), selectedFields.end(), t);
        if (at != selectedFields.end()) selectedFields.erase(at);
        else selectedFields.push_back(t);
    }
    // One item alone has nothing to be aligned with, so the tools need two.
    enableTools(selectedFields.size() >= 2 ? 1 : 0);
    for (tk::View* v : before) v->setNeedsDisplay();
    t->setNeedsDisplay();
}

uint8_t NewLayoutController::isFieldSelected(const tk::View* item) const {
    return std::find(selectedFields.begin(), selectedFields.end(), item) != selectedFields.end() ? 1 : 0;
}

namespace {
template <class Change>
void alignSelection(const std::vector<tk::View*>& selection, Change change) {
    // Keeps the first selected item where it is and lets change adjust the frame of every other
    // one against it. With fewer than two items nothing happens, even if a tool is called
    // directly.
    if (selection.size() < 2) return;
    const tk::Rect R = selection.front()->frame();
    for (size_t i = 1; i < selection.size(); ++i) {
        tk::Rect F = selection[i]->frame();
        change(R, F);
        selection[i]->setFrame(F);
    }
    // Once, after the last frame is set, and also when the selection lies outside the card.
    if (gswatchview) gswatchview->setCopyFields();
}
}  // namespace

void NewLayoutController::allignLeft() {
    alignSelection(selectedFields, [](const tk::Rect& R, tk::Rect& F) { F.origin.x = R.x(); });
}
void NewLayoutController::allignRight() {
    // A reference at x 40 and 480 wide ends at 520, so a field 100 wide moves to x = 420.
    alignSelection(selectedFields, [](const tk::Rect& R, tk::Rect& F) { F.origin.x = R.x() + R.width() - F.width(); });
}
void NewLayoutController::allignTop() {
    // y grows upward on the page, so equal origins mean equal lower edges.
    alignSelection(selectedFields, [](const tk::Rect& R, tk::Rect& F) { F.origin.y = R.y(); });
}
void NewLayoutController::allignBottom() {
    alignSelection(selectedFields, [](const tk::Rect& R, tk::Rect& F) { F.origin.y = R.y() + R.height() - F.height(); });
}
void NewLayoutController::centerH() {
    // A reference at x 40 and 480 wide has its centre at 280, so a field 100 wide moves to x =
    // 230.
    alignSelection(selectedFields,
                   [](const tk::Rect& R, tk::Rect& F) { F.origin.x = R.x() + R.width() * 0.5 - F.width() * 0.5; });
}
void NewLayoutController::centerV() {
    alignSelection(selectedFields,
                   [](const tk::Rect& R, tk::Rect& F) { F.origin.y = R.y() + R.height() * 0.5 - F.height() * 0.5; });
}
// Gives the others the width of the first; their left edges stay and no gaps are evened out.
void NewLayoutController::distributeH() {
    alignSelection(selectedFields, [](const tk::Rect& R, tk::Rect& F) { F.size.width = R.width(); });
}
// The same for the height, with the lower edges staying where they are.
void NewLayoutController::distributeV() {
    alignSelection(selectedFields, [](const tk::Rect& R, tk::Rect& F) { F.size.height = R.height(); });
}

// ---- stamp and units

void NewLayoutController::setStamp() {
    // Called when the editor is built and again ahead of each save, so a saved page carries the
    // time of its saving and not that of the opening.
    if (timeStamp) timeStamp->setStringValue(tk::loginName() + "     " + tk::formatDate(std::time(nullptr), "%d %m %Y %H:%M:%S"));
}

float NewLayoutController::getUnit() const {
    switch (popUnit ? popUnit->indexOfSelectedItem() : -1) {
    case 0: return 0.0355556f;
    case 1: return 0.0138889f;
    case 2: return 1;
    default: return 100;
    }
}

// Puts the chosen unit on the three labels, works out the factor from the image's resolution and
// refreshes the figures.
void NewLayoutController::setUnits() {
    if (!popUnit) return;
    const std::string title = popUnit->titleOfSelectedItem();
    for (tk::TextField* u : {unit1, unit2, unit3})
        if (u) u->setStringValue(title);
    // The host gives the resolution as a fixed-point number. Without a filter record it counts as
    // 0, which the next test treats as no resolution.
    const float res = gFilterRecord ? float(Fix2X(gFilterRecord->imageHRes)) : 0.0f;
    const int16_t position = int16_t(popUnit->indexOfSelectedItem());
    // Without a resolution the factor stays as it was: there is no size in cm or inches.
    const bool haveRes = std::isfinite(res) && res > 0;
    // Lengths count as pixels of the image. At a resolution of 300, the page's width of 560 shows
    // as 560 / 300 * 2.54 = 4.74 cm, as 1.87 inch or as 560 pixels.
    if (position == 0 && haveRes) unitScaleFactor = (1 / res) * 2.54f;
    else if (position == 1 && haveRes) unitScaleFactor = 1 / res;
    else if (position == 2) unitScaleFactor = 1;
    updateCoordinates();
}

// Only the figures are scaled; the frames themselves stay in the window's own units whatever the
// menu says. Has to be called again whenever the card or the page changes size.
void NewLayoutController::updateCoordinates() {
    auto showValue = [this](tk::TextField* f, double v) {
        if (f) f->setDoubleValue(double(float(v) * unitScaleFactor));
    };
    if (swatch) showValue(swatchWidth, swatch->frame().width()), showValue(swatchHeight, swatch->frame().height());
    if (contentView)
        showValue(pageWidth, contentView->frame().width()), showValue(pageHeight, contentView->frame().height());
}

// ---- page files

bool NewLayoutController::savePageTo(const std::string& chosenPath) {
    if (!contentView) return false;
    // Whatever follows the last dot of the file name is replaced, and a name without an extension
    // gets one: "card" and "card.txt" both become "card.clo".
    const std::string path = std::filesystem::path(chosenPath).replace_extension(".clo").string();
    std::string why;
    // Archives the page with everything on it, so the stamp and the window frame must already be
    // in their fields; the callers see to that.
    if (tk::archiveRootObjectToFile(*contentView, path, &why)) return true;
    tk::logMessage("Layout pas sauvé");
    alert("The layout page could not be saved.",
          "“" + path + "” could not be written" + (why.empty() ? "." : ": " + why + "."));
    return false;
}

// The stamp and the window's frame are written before the panel opens, so they show the moment
// Save was pressed and not the moment the name was confirmed.
void NewLayoutController::saveLayout() {
    setStamp();
    auto panel = std::make_shared<tk::SavePanel>();
    if (hw && newLayoutWindow) hw->setStringValue(newLayoutWindow->frameString());
    if (!newLayoutWindow) return;
    // The callback holds the shared pointer, which keeps the panel alive until it has answered
    // even if this method has returned by then.
    panel->beginSheetModal(*newLayoutWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK) return;
        // Taken away before the writing, so that an alert about a failure does not meet a panel
        // still on the screen.
        panel->orderOut();
        savePageTo(panel->path());
    });
}

// The file is read and judged as a whole before anything is applied, so one that is missing or
// damaged leaves the editor as it was.
bool NewLayoutController::loadPageFrom(const std::string& path) {
    const layout::PageFile f = layout::readPage(path);
    if (f.result != layout::PageRead::Ok) {
        const std::string file = std::filesystem::path(path).filename().string();
        alert("“" + file + "” is not a layout page.",
              f.result == layout::PageRead::Missing ? "The file cannot be found." : "It was not loaded: " + f.why + ".");
        return false;
    }
    // True marks a page picked by the user while the editor is up; applyPage then also rebuilds
    // the card's copies and the figures.
    applyPage(*f.page, true);
    return true;
}

void NewLayoutController::loadLayout() {
    if (!newLayoutWindow) return;
    auto panel = std::make_shared<tk::OpenPanel>();
    panel->setFloatingPanel(true);
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    panel->setAllowedFileTypes({"clo", "CLO"});
    panel->beginSheetModal(*newLayoutWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK) return;
        panel->orderOut();
        loadPageFrom(panel->path());
    });
}

// Carries over the frame, the hidden state and the font. Texts, the logo image and the window's
// place are left to applyPage.
void NewLayoutController::setValuesOfViews(tk::View* target, const tk::ArchivedView& source) {
    if (!target) return;
    target->setFrame(heldFrame(source.frame));
    target->setHidden(source.hidden);
    // Only controls take a font; the cast gives null for other views and they are passed over.
    // Sizes of zero or less are ignored and large ones held to 1000. A font without a name becomes
    // the system font at the stored size.
    if (auto* control = dynamic_cast<tk::Control*>(target); control && source.font && source.font->size > 0) {
        const double size = std::min(source.font->size, 1000.0);
        control->setFont(source.font->name.empty() ? tk::Font::systemFont(size) : tk::Font::named(source.font->name, size));
    }
}

// Puts a page that has been read onto the existing views, matching them by position. chosen is
// true for a page the user picked and false for the template applied during construction.
void NewLayoutController::applyPage(const tk::ArchivedView& P, bool chosen) {
    const auto& S = P.children;
    // The fixed indexes and S.back() below rest on this test: a page of another shape is turned
    // away before the first view changes.
    if (!layout::pageProblem(P).empty()) return;
    setValuesOfViews(contentView, P);
    setValuesOfViews(proxy, S[layout::kPicture]);
    setValuesOfViews(logo, S[layout::kLogo]);
    setValuesOfViews(text1, S[layout::kText1]);
    // A page that holds no text for this field empties it, instead of leaving the words of the
    // layout shown before.
    if (text1) text1->setStringValue(S[layout::kText1].text.value_or(std::string()));
    setValuesOfViews(text2, S[layout::kText2]);
    if (text2) text2->setStringValue(S[layout::kText2].text.value_or(std::string()));
    setValuesOfViews(swatch, S[layout::kCard]);
    const auto& C = S[layout::kCard].children;
    // For the card's template row only frame, visibility and font are taken; the texts stored for
    // it are not used.
    setValuesOfViews(colorSwatch, C[0]);
    setValuesOfViews(name, C[1]);
    setValuesOfViews(RGB, C[2]);
    setValuesOfViews(CMYK, C[3]);
    setValuesOfViews(timeStamp, S[layout::kStamp]);
    // The last child is the hidden field that was given the window's frame before the save. A page
    // without that text leaves the window where it is.
    if (newLayoutWindow && S.back().text) newLayoutWindow->setFrameFromString(*S.back().text);
    // A page saved without a logo image keeps the logo already shown, at the stored frame.
    if (logo && !S[layout::kLogo].image.isNull()) {
        logo->setImage(S[layout::kLogo].image);
        // The template keeps the stored width as it was; only a picked page has it fitted to the
        // image again.
        if (chosen) logo->fitWidthToImage();
    }
    // After the last setHidden, since the boxes are read from the items.
    setControls();
    // Skipped for the template, because the constructor makes the copies and fills in the figures
    // itself a few steps later.
    if (chosen) {
        if (swatch) swatch->resetCopyFields();
        updateCoordinates();
    }
}

void NewLayoutController::autoLoadLayout() {
    const std::string path = layout::templatePath();
    if (path.empty()) return;
    const layout::PageFile f = layout::readPage(path);
    // No template is an ordinary state, as before the first close, so the built-in layout stays
    // without a word.
    if (f.result == layout::PageRead::Missing) return;
    if (f.result != layout::PageRead::Ok) {
        // Kept for the designer to look at; the next close writes a sound template.
        const std::string kept = path + ".damaged";
        std::error_code ec;
        // Clears the name for the move, so only the latest damaged template is kept. The error
        // code takes up a failure that would otherwise be thrown.
        std::filesystem::remove(kept, ec);
        // The result decides whether the alert says that the file was kept; if the move failed,
        // that sentence is left out.
        const bool moved = tk::moveItem(path, kept);
        tk::logMessage("Layout template not read: " + f.why);
        alert("The layout template could not be read.",
              "“" + path + "”: " + f.why + ". " +
                  (moved ? "It was kept as “" + std::filesystem::path(kept).filename().string() + "”; " : std::string()) +
                  "the editor shows its built-in layout.");
        return;
    }
    applyPage(*f.page, false);
}

// Writes the same archive as savePageTo, but to the template's path and without asking. False
// means that it was not written; the alert comes only when the writing itself failed, not when
// there is no path or no page.
bool NewLayoutController::autoSaveLayout() {
    setStamp();
    const std::string path = layout::templatePath();
    if (path.empty()) return false;
    // Refreshed just before the archive is made, because the window may have been moved or resized
    // since the last time.
    if (hw && newLayoutWindow) hw->setStringValue(newLayoutWindow->frameString());
    if (!contentView) return false;
    std::string why;
    if (tk::archiveRootObjectToFile(*contentView, path, &why)) return true;
    tk::logMessage("Layout pas sauvé");
    alert("The layout template could not be saved.", "“" + path + "” could not be written" +
                                                         (why.empty() ? "." : ": " + why + ".") +
                                                         " The Variations sheets use the template saved before.");
    return false;
}

// The run ends whether or not the template could be saved: a failure is reported by then and does
// not hold the user in the editor.
void NewLayoutController::closeLayout() {
    autoSaveLayout();
    tk::stopModalWithCode(1);
}

// Blocks until closeLayout stops the run, which gives 1. Cancel is the answer when the window
// could not be built.
int NewLayoutController::showNewLayoutWindow() {
    if (!newLayoutWindow) return tk::ModalResponseCancel;
    newLayoutWindow->makeKeyAndOrderFront();
    const int code = tk::runModalForWindow(*newLayoutWindow);
    // The font panel is a window of its own and would stay on the screen after the editor has
    // gone.
    if (myPanel) myPanel->close();
    newLayoutWindow->orderOut();
    return code;
}

void NewLayoutController::showFontPanel() {
    if (!myPanel) {
        // The toolkit's shared panel, fetched on first use and only pointed to, not owned.
        myPanel = &tk::FontPanel::shared();
        // The editor runs modally, and without this the panel would not respond while it does.
        myPanel->setWorksWhenModal(true);
        myPanel->setFloatingPanel(true);
    }
    myPanel->makeKeyAndOrderFront();
}

void NewLayoutController::changeFont() {
    // The font reaches the text being edited through its field; nothing to do here.
}
