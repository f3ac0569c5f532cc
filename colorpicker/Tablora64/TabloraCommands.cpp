// The commands of the two lists: load, append, clear, sort, save, delete, take and write
// the first colour, the delayed name search with its stepper, and printing.
#include "PrintOptionController.h"
#include "SwatchList.h"
#include "SwatchPrint.h"
#include "TabloraControler.h"

#include <common/SupportFiles.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/Printing.h>
#include <toolkit/Timer.h>
#include <toolkit/Window.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace {
// Counted from the latest change of the text, since a further change moves a waiting timer's date
// on by this much again.
constexpr double kSearchDelay = 0.25;
}

void TabloraControler::loadSwatch(int list) {
    CSwatchList* v = listView(list);
    if (!v) return;
    // The undo position is set before the rows change; set afterwards, it would come too late to
    // capture the list as it was.
    setUndoablePosition("!Load Swatch!");
    // The 0 here, against the current count in appendSwatch, is what separates replacing the list
    // from adding to its end.
    LoadSwatch(listRows(list), v, 0);
}

void TabloraControler::appendSwatch(int list) {
    CSwatchList* v = listView(list);
    if (!v) return;
    setUndoablePosition("!Append Swatch!");
    LoadSwatch(listRows(list), v, v->getNumberOfColors());
}

void TabloraControler::killSwatch(int list) {
    CSwatchList* v = listView(list);
    if (!v) return;
    setUndoablePosition("!Delete Swatch!");
    v->setNumberOfColors(0);
    v->setSelectedColor(0);
    v->setScrollSize();
    v->setNeedsDisplay();
    // With the count already at 0, getNearFco takes its empty branch: it blanks the nearest
    // swatch's fields, turns its well white and sets the gauge to 0. List 2 takes no part in that
    // search.
    if (list == 1) getNearFco();
}

void TabloraControler::sortAlpha(int list) {
    if (CSwatchList* v = listView(list)) {
        setUndoablePosition("!Sort Swatch Alpha!");
        v->sortSwatchList("nom");
    }
}

void TabloraControler::sortHue(int list) {
    if (CSwatchList* v = listView(list)) {
        setUndoablePosition("!Sort Swatch Hue!");
        v->sortSwatchList("color");
    }
}

void TabloraControler::deleteSwatch(int list) {
    if (CSwatchList* v = listView(list)) {
        v->deleteEntry();
        if (list == 1) getNearFco();
    }
}

void TabloraControler::editSwatch() {
    if (!swatch1) return;
    // setFirstColor checks the row against the list's count, so a selection outside the list
    // leaves the first colour as it was.
    setFirstColor(swatch1, swatch1->getSelected());
    swatch1->setNeedsDisplay();
}

void TabloraControler::writeToSwatch() {
    // A negative result means no usable row. It is tested before the undo position is set, so a
    // command that changes nothing leaves no undo step.
    if (!swatch1 || swatch1->validSelection() < 0) return;
    setUndoablePosition("!Swatch Color Changed!");
    swatch1->setColor(firstColor, colorName ? colorName->stringValue() : std::string());
    // The rewritten row may have become the nearest to the second colour, or have stopped being
    // it.
    getNearFco();
}

// ---- save

bool TabloraControler::saveSwatchFile(int list, const std::string& chosenPath) {
    CSwatchList* v = listView(list);
    if (!v || chosenPath.empty()) return false;
    // The panel asks for the type, so the name it confirmed is the name written; a path
    // handed in without the extension gets it.
    std::string path = chosenPath;
    std::string ext = std::filesystem::path(path).extension().string();
    // Lower case is used for the comparison alone, so "Reds.ACO" keeps its name, while "Reds"
    // becomes "Reds.aco" and "Reds.txt" becomes "Reds.txt.aco". The cast to unsigned char is
    // needed because tolower is undefined for negative values, which bytes of accented letters can
    // be.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".aco") path += ".aco";
    std::vector<uint8_t> data;
    v->saveSwatches(data);
    if (!common::writeDataToFileAtURL(path, data)) {
        showAlert({"The swatch file could not be written.", path, {"ok"}});
        return false;
    }
    return true;
}

void TabloraControler::saveSwatch(int list) {
    if (!tabloraWindow) return;
    auto panel = std::make_shared<tk::SavePanel>();
    // The panel gives the name the designer confirms; the file is written under that name.
    panel->setAllowedFileTypes({"aco"});
    const std::string name = gData ? swatchNameText(list == 1 ? gData->name1 : gData->name2) : std::string();
    // An extension the list's name already has is replaced: "Reds.txt" is proposed as "Reds.aco".
    // An empty name is passed over, as it would turn into a bare ".aco".
    if (!name.empty()) panel->setNameFieldStringValue(std::filesystem::path(name).replace_extension(".aco").string());
    // The closure shares ownership of the panel, which keeps it alive until the sheet is answered,
    // even after saveSwatch has returned.
    panel->beginSheetModal(*tabloraWindow, [this, panel, list](int code) {
        if (code != tk::ModalResponseOK) return;
        panel->orderOut();
        saveSwatchFile(list, panel->path());
    });
}

// ---- search

void TabloraControler::searchTextDidChange(int list) {
    const size_t i = list == 1 ? 0 : 1;
    // A timer still waiting is pushed back instead of joined by a second one, so a word typed
    // without a longer pause leads to one search, not one for each letter.
    if (queryStartTimer[i] && queryStartTimer[i]->isValid()) {
        queryStartTimer[i]->setFireDate(kSearchDelay);
        return;
    }
    queryStartTimer[i] = tk::Timer::scheduled(kSearchDelay, [this, list](tk::Timer&) { startNewSearchQuery(list); });
}

void TabloraControler::startNewSearchQuery(int list) {
    const size_t i = list == 1 ? 0 : 1;
    // The slot is emptied before the search runs, so a later change of the text schedules a new
    // timer. The local pointer keeps the firing timer, and with it the closure being run, alive to
    // the end.
    std::shared_ptr<tk::Timer> timer = std::move(queryStartTimer[i]);
    tk::SearchField* field = list == 1 ? findColor1 : findColor2;
    if (CSwatchList* v = listView(list); v && field) v->queryForColorsByName(field->stringValue());
    if (timer) timer->invalidate();
}

void TabloraControler::activateKnobs(double hits, CSwatchList* view) {
    // The view identifies the list: anything other than swatch1 is treated as list 2.
    activateKnob(view == swatch1 ? 1 : 2, static_cast<long>(hits));
}

void TabloraControler::activateKnob(int list, long n) {
    tk::Stepper* step = list == 1 ? seachStep1 : seachStep2;
    tk::TextField* found = list == 1 ? found1 : found2;
    if (!step || !found) return;
    // A single hit is shown at once, but there is nothing to step through, so the stepper goes off
    // as it does for no hit.
    if (n < 2) {
        if (n == 1) {
            step->setDoubleValue(0);
            jumpHit(list);
        }
        step->setEnabled(false);
        found->setEnabled(false);
    } else {
        step->setEnabled(true);
        found->setEnabled(true);
        // The stepper's value is an index into the hits: three hits give 0, 1 and 2, and wrapping
        // leads from 2 back to 0.
        step->setMaxValue(double(n - 1));
        step->setMinValue(0);
        step->setIncrement(1);
        step->setDoubleValue(0);
        step->setValueWraps(true);
        jumpHit(list);
    }
    char text[48];
    std::snprintf(text, sizeof text, " %ld found", n);
    found->setStringValue(text);
}

void TabloraControler::jumpHit(int list) {
    tk::Stepper* step = list == 1 ? seachStep1 : seachStep2;
    if (CSwatchList* v = listView(list); v && step) v->jumpToColor(step->intValue());
}

// ---- printing

void TabloraControler::setupPrintPage() { tk::runPageLayout(tabloraWindow, tk::PrintInfo::shared()); }

void TabloraControler::printSwatch(int list) {
    CSwatchList* v = listView(list);
    if (!v) return;
    {
        // The block ends the options controller's life before the print info and printSize are
        // read for the layout.
        PrintOptionController options;
        options.showVarianteWindow();
    }
    tk::PrintInfo& info = tk::PrintInfo::shared();
    // The frame and the drawing use one page size, the printable area in view units.
    const SwatchPrintLayout l = swatchPrintLayout(info.pageSizeInViewUnits(), printSize, v->getNumberOfColors());
    if (!l.fits()) {
        showAlert({"The page is too small for one swatch.",
                   "Choose a larger paper, smaller margins or a smaller size in the print options.", {"ok"}});
        return;
    }
    const tk::Rect kept = v->frame();
    // The view itself is what gets printed, so for the job it becomes one page wide and all pages
    // tall: 3 pages of 700 make it 2100 high.
    v->setFrame(tk::Rect{kept.origin.x, kept.origin.y, l.width, l.pages * l.height});
    auto op = tk::PrintOperation::printOperationWithView(*v, info);
    if (gData) op->setJobTitle(swatchNameText(list == 1 ? gData->name1 : gData->name2));
    const bool printed = op->runOperation();
    // The screen frame comes back before the result is looked at, so a failed or cancelled job
    // restores it too.
    v->setFrame(kept);
    v->setNeedsDisplay();
    // Cancelling also counts as not printed, but it is the user's own choice and raises no alert.
    if (!printed && op->error() != "cancelled")
        showAlert({"The swatch list could not be printed.", op->error(), {"ok"}});
}
