// The variants window's controller: its layout, the chooser file, the texts of the current
// colourway, printing, the report and OK.
#include "sheets/Variante.h"

#include "PinxoraControler.h"
#include "sheets/Report.h"
#include "window/VarianteView.h"

#include <common/SupportFiles.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Printing.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cstring>

VarianteProController* gVarianteProController = nullptr;

namespace {

// Dereferences gMyData unchecked, so every caller tests it first.
PinxoraStateRecord& state() { return gMyData->state; }

// Looks up the current colourway at each call, so a text goes to whichever one is current at that
// moment.
VarianteRecord& currentRecord() { return state().variantes[colourway::current()]; }

// A field that has not been built leaves the slot as it was.
void fieldToSlot(tk::TextField* f, PStr255& slot) {
    if (f) colourway::storeName(slot, colourway::fromField(f->stringValue()));
}

void slotToField(tk::TextField* f, const PStr255& slot) {
    if (f) f->setStringValue(colourway::toField(colourway::slotText(slot)));
}

tk::TextField* addLabel(tk::View* parent, const tk::Rect& r, const std::string& text) {
    return parent->addSubview(tk::TextField::label(r, text));
}

}  // namespace

// A change in any one of the four fields stores all of them through getText. The global is set
// only near the end of init, so changes made while the window is being built are not stored.
void editField::textDidChange() {
    tk::TextField::textDidChange();
    if (gVarianteProController) gVarianteProController->getText();
}

VarianteProController::VarianteProController() = default;

// The global is cleared only if it still points here, so destroying an older controller does not
// unhook a newer one.
VarianteProController::~VarianteProController() {
    if (gVarianteProController == this) gVarianteProController = nullptr;
    if (panelvarview) panelvarview->dismissCGIPicts();
}

// Builds the window, restores the chooser, and only then publishes the controller and fills the
// fields. Returns false without a record or a window, and the global is then left untouched.
bool VarianteProController::init() {
    if (!gMyData) return false;
    tk::loadApplication();
    registerVarianteImages();
    const bool built = tk::loadLayout("variantePro", [this] {
        auto window = std::make_shared<tk::Window>("variantePro", tk::Rect{80, 60, 1100, 720},
                                                   tk::TitledWindow | tk::ClosableWindow | tk::ResizableWindow);
        window->setTitle("Colourways");
        tk::View* content = window->contentView();
        content->setFlipped(true);

        // The panel takes the left and grows with the window; the zoom view lies over it.
        panelvarview = content->add<VariantePanelProView>(tk::Rect{10, 10, 740, 700});
        panelvarview->setOutlet("panelvarview");
        panelvarview->setAutoresizingMask(tk::WidthSizable | tk::HeightSizable);
        auto* zoom = content->add<zoomView>(tk::Rect{15, 15, 730, 690});
        zoom->setOutlet("zoomView");
        zoom->setAutoresizingMask(tk::WidthSizable | tk::HeightSizable);
        panelvarview->myZoomView = zoom;
        panelvarview->initWithFrame();

        // The right column, top-down: which colourways show, the current one's texts, its
        // colours, then the commands.
        const double x = 760, w = 330;
        auto* column = content->add<tk::View>(tk::Rect{x, 0, w, 720});
        column->setFlipped(true);
        column->setAutoresizingMask(tk::MinXMargin | tk::HeightSizable);
        addLabel(column, tk::Rect{0, 10, 200, 18}, "Show")->setBoldFont(true);
        variChooser = column->add<VarianteChooser>(tk::Rect{0, 30, 200, 200});
        variChooser->setOutlet("variChooser");
        selectAllCheck = column->add<tk::Button>(tk::Rect{210, 30, 120, 22}, "Selected only", tk::ButtonType::CheckBox);
        selectAllCheck->setOutlet("selectAllCheck");
        selectAllCheck->setAction("selectedOnly:", [this](tk::Control&) { selectedOnly(); });

        auto textRow = [&](double y, const char* label, const char* outlet) {
            addLabel(column, tk::Rect{0, y + 2, 80, 18}, label);
            auto* f = column->add<editField>(tk::Rect{82, y, 180, 22});
            f->setOutlet(outlet);
            return f;
        };
        modelField = textRow(244, "Model", "model");
        varianteField = textRow(272, "Colourway", "variante");
        providerField = textRow(300, "Supplier", "provider");
        qualityField = textRow(328, "Quality", "quality");
        auto* allP = column->add<tk::Button>(tk::Rect{268, 299, 62, 24}, "To all");
        allP->setAction("allProvider:", [this](tk::Control&) { allProvider(); });
        allP->setToolTip("The supplier to every colourway");
        auto* allQ = column->add<tk::Button>(tk::Rect{268, 327, 62, 24}, "To all");
        allQ->setAction("allQuality:", [this](tk::Control&) { allQuality(); });
        allQ->setToolTip("The quality to every colourway");

        addLabel(column, tk::Rect{0, 362, 200, 18}, "Colours")->setBoldFont(true);
        auto* scroll = column->add<tk::ScrollView>(tk::Rect{0, 382, w, 280});
        scroll->setOutlet("varColorsScroll");
        scroll->setHasVerticalScroller(true);
        scroll->setAutoresizingMask(tk::HeightSizable);
        // The document is at least as high as the 280-point scroll view, so a short colour list
        // still fills it.
        varColors = scroll->setDocumentView(std::make_unique<variColorView>(
            tk::Rect{0, 0, w - 16, std::max(280.0, variColorView::contentHeight())}));
        varColors->setOutlet("varColors");

        auto* bar = column->add<tk::View>(tk::Rect{0, 676, w, 34});
        bar->setFlipped(true);
        bar->setAutoresizingMask(tk::MinYMargin);
        auto* print = bar->add<tk::Button>(tk::Rect{0, 2, 90, 28}, "Print…");
        print->setAction("printVars:", [this](tk::Control&) { printVars(); });
        auto* report = bar->add<tk::Button>(tk::Rect{96, 2, 90, 28}, "Report…");
        report->setAction("viewReport:", [this](tk::Control&) { viewReport(); });
        auto* okButton = bar->add<tk::Button>(tk::Rect{w - 90, 2, 90, 28}, "OK");
        okButton->setOutlet("okButton");
        okButton->setAction("ok:", [this](tk::Control&) { ok(); });
        okButton->setDefaultButton(true);

        // The window has no Cancel: its close box keeps the changes, as OK does.
        window->shouldClose = [this] {
            ok();
            return true;
        };
        // window_ keeps the window alive after this function returns; variantProWindow is a plain
        // pointer to the same window and also tells whether the layout succeeded.
        window_ = window;
        variantProWindow = window.get();
        return true;
    }, "failed to load variantePro");
    if (!built || !variantProWindow) return false;

    // Holding Command while the window opens discards the stored choice. The file is still read,
    // but its cells and check box are then cleared, which shows every colourway.
    const bool command = (tk::currentModifierFlags() & tk::CommandKey) != 0;
    // Must follow the layout, since it sets the state of selectAllCheck as well as the cells.
    const bool read = autoLoadVari();
    if (command || !read) {
        std::memset(selField, 0, sizeof selField);
        selectAllCheck->setState(0);
    }
    variChooser->setNeedsDisplay();
    panelvarview->setNeedsDisplay();
    gVarianteProController = this;
    setText();
    return true;
}

// An empty string means there is no folder; both loading and saving take that as failure.
std::string VarianteProController::variLayoutPath() {
    const common::URL url = common::applicationDataDirectory(kVariLayoutFileName);
    return url ? *url : std::string();
}

// On failure neither the cells nor the check box are touched, and init clears them itself.
bool VarianteProController::autoLoadVari() {
    const std::string path = variLayoutPath();
    if (path.empty()) return false;
    // A longer file gives its first bytes; a shorter one is no chooser file.
    const auto bytes = common::readDataFromFileAtURL(path, kVariLayoutFileSize);
    if (!bytes || bytes->size() != kVariLayoutFileSize) return false;
    // The cells are stored column by column, so column 2, row 3 is byte 4 * 2 + 3 = 11. Byte 16,
    // after the sixteen cells, is the check box. autoSaveVari writes the same order, and the two
    // must change together.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) selField[c][r] = (*bytes)[4 * c + r];
    if (selectAllCheck) selectAllCheck->setState((*bytes)[16] != 0 ? 1 : 0);
    return true;
}

// Fills in the reason only when the caller passes a string for it; ok shows that text to the
// designer.
bool VarianteProController::autoSaveVari(std::string* why) {
    const std::string path = variLayoutPath();
    if (path.empty()) {
        if (why) *why = "there is no preferences folder";
        return false;
    }
    uint8_t bytes[kVariLayoutFileSize];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) bytes[4 * c + r] = selField[c][r];
    bytes[16] = static_cast<uint8_t>(selectAllCheck ? selectAllCheck->intValue() : 0);
    return tk::writeFileAtomically(path, bytes, sizeof bytes, why);
}

// A redraw is enough, because drawAll reads the check box itself and no copy of its state is kept.
void VarianteProController::selectedOnly() { redraw(); }

// The report controller lives only for the length of this call.
void VarianteProController::viewReport() {
    projectControler report;
    if (report.init()) report.showRapportWindow();
}

void VarianteProController::setText() {
    if (!gMyData) return;
    // Should setting a field raise textDidChange, getText must not run yet: after the first field
    // is filled, the other three still hold the previous colourway's texts and would be written
    // into the new one.
    settingText_ = true;
    const VarianteRecord& v = currentRecord();
    slotToField(modelField, v.model);
    slotToField(varianteField, v.name);
    slotToField(providerField, v.provider);
    slotToField(qualityField, v.quality);
    settingText_ = false;
}

// Stores all four fields whichever one changed. The model goes to every colourway, the other three
// only to the current one.
void VarianteProController::getText() {
    if (!gMyData || settingText_) return;
    model();
    variant();
    provider();
    quality();
}

// Takes the supplier from the current record, not the field. That record keeps its value, so the
// field needs no refresh.
void VarianteProController::allProvider() {
    if (!gMyData) return;
    const PStr255 p = currentRecord().provider;
    for (VarianteRecord& v : state().variantes) v.provider = p;
}

void VarianteProController::allQuality() {
    if (!gMyData) return;
    const PStr255 q = currentRecord().quality;
    for (VarianteRecord& v : state().variantes) v.quality = q;
}

// The model is common to all colourways: it is stored in record 0 first and copied from there to
// the rest. If the field is missing, record 0's present model is what gets copied.
void VarianteProController::model() {
    if (!gMyData) return;
    fieldToSlot(modelField, state().variantes[0].model);
    const PStr255 m = state().variantes[0].model;
    for (VarianteRecord& v : state().variantes) v.model = m;
}

// The name is also passed to the main window's controller, as the field's own text rather than the
// text stored in the slot.
void VarianteProController::variant() {
    if (!gMyData || !varianteField) return;
    fieldToSlot(varianteField, currentRecord().name);
    if (gPinxoraControler) gPinxoraControler->setVariPop(varianteField->stringValue());
}

void VarianteProController::provider() {
    if (gMyData) fieldToSlot(providerField, currentRecord().provider);
}

void VarianteProController::quality() {
    if (gMyData) fieldToSlot(qualityField, currentRecord().quality);
}

// The panel itself is what gets printed, so it is resized for the page and given its old frame
// back whether or not printing succeeded. The frame is restored before an alert can appear, and a
// cancelled print raises none.
void VarianteProController::printVars() {
    if (!panelvarview) return;
    const tk::Rect kept = panelvarview->frame();
    // One page at any scale: the panel is the printable area in the printed view's units
    // (the paper less margins, divided by the scaling factor).
    const tk::Size page = tk::PrintInfo::shared().pageSizeInViewUnits();
    panelvarview->setFrame({0, 0, page.width, page.height});
    std::string error;
    const bool printed = panelvarview->print(&error);
    panelvarview->setFrame(kept);
    panelvarview->setNeedsDisplay();
    if (!printed && error != "cancelled" && gPinxoraControler)
        gPinxoraControler->showAlert({"The colourways could not be printed.", error, {"OK"}});
}

void VarianteProController::ok() {
    // The window still ends: what it changed is in the record already; only the chooser's
    // cells are not kept for the next opening, and the designer is told so.
    std::string why;
    if (!autoSaveVari(&why)) {
        const std::string path = variLayoutPath();
        // Without a folder there is no path to show, so the bare file name stands before the
        // reason.
        const std::string where = (path.empty() ? std::string(kVariLayoutFileName) : path) + ": " + why;
        tk::logMessage("Pinxora: the colourway choice was not saved: " + where);
        const AlertRequest request{"The colourway choice could not be saved.",
                                   where + "\nThe colourways chosen for display will not be shown chosen next time.",
                                   {"OK"}};
        // The main window's controller shows the alert when there is one; otherwise it is run
        // directly, so the failure is still reported.
        if (gPinxoraControler) gPinxoraControler->showAlert(request);
        else tk::runAlert(request.message, request.informative, "OK", "", "");
    }
    if (gVariantePannelProView) gVariantePannelProView->dismissCGIPicts();
    // Ends the modal loop started in showVarianteProWindow, with 1 as the code it returns. This is
    // reached after a failed save too.
    tk::stopModalWithCode(1);
}

// Counts the colourways to show on screen. With "Selected only" ticked and no cell chosen the
// result is 0.
int16_t VarianteProController::getNtoDraw() const {
    if (drawAll()) return kVariantCount;
    int16_t n = 0;
    for (const auto& column : selField)
        for (uint8_t cell : column) n += cell != 0;
    return n;
}

// Applies the same outputFlag test as printRect, so the printed grid is sized for exactly the
// colourways drawn into it. The chooser's cells play no part.
int16_t VarianteProController::getNtoPrint() const {
    if (!gMyData) return 0;
    int16_t n = 0;
    for (const VarianteRecord& v : state().variantes) n += v.outputFlag != 0;
    return n;
}

// A missing check box counts as unticked, so everything is drawn.
bool VarianteProController::drawAll() const { return !selectAllCheck || selectAllCheck->intValue() == 0; }

uint8_t VarianteProController::isSelected(int16_t column, int16_t row) const {
    if (column < 0 || column > 3 || row < 0 || row > 3) return 0;
    return selField[column][row];
}

// Changes only the cell: positions outside the 4 by 4 grid are ignored, and redrawing is left to
// the caller.
void VarianteProController::toggleSelected(int16_t column, int16_t row) {
    if (column < 0 || column > 3 || row < 0 || row > 3) return;
    selField[column][row] = selField[column][row] == 1 ? 0 : 1;
}

// Refreshes the panel and the colour list but not the chooser.
void VarianteProController::redraw() {
    if (panelvarview) panelvarview->setNeedsDisplay();
    if (varColors) varColors->setNeedsDisplay();
}

// Blocks until the modal loop is stopped, then hides the window without destroying it. If init
// built no window, it returns the abort code at once.
int VarianteProController::showVarianteProWindow() {
    if (!variantProWindow) return tk::ModalResponseAbort;
    variantProWindow->makeKeyAndOrderFront();
    const int code = tk::runModalForWindow(*variantProWindow);
    variantProWindow->orderOut();
    return code;
}
