// Swatch files into a list and colour books into list 1, through floating one-file sheets
// over the picker window. The readers hand back a new list with a status; rows are written
// only from a list that holds something, so a damaged file never spoils the list there.
#include "SwatchList.h"
#include "TabloraControler.h"

#include <common/ColorBook.h>
#include <common/SwatchColor.h>
#include <common/SwatchFile.h>
#include <common/SwatchLoadPlan.h>
#include <common/SwatchPalettes.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <filesystem>

namespace {

// The converter keeps a reference to the controller, so it must not be called after the controller
// is gone. convertColor changes the four values in place; its code 0 becomes true here and any
// other code false.
common::HostColorConverter hostConverter(TabloraControler& c) {
    return [&c](int16_t from, int16_t to, std::array<int16_t, 4>& values) {
        return c.convertColor(from, to, values.data()) == 0;
    };
}

// Writes the names and SRed, SGreen and SBlue into the rows from start; the other fields keep what
// they held. start must lie in 0..5000, since a larger one would make the room wrap to a huge
// size_t and lift the cap. Entries that do not fit are dropped: 20 entries from row 4990 fill ten
// rows.
void storeEntries(FCOStruct* rows, int start, const std::vector<common::SwatchEntry>& entries,
                  const common::SwatchColorServices& services) {
    const size_t n = std::min(entries.size(), size_t(kTabloraListCapacity - start));
    for (size_t i = 0; i < n; ++i) {
        FCOStruct& r = rows[start + i];
        setSwatchName(r.Namen, entries[i].name);
        const common::SwatchRecordColor c = common::swatchRecordColor(entries[i], services);
        r.SRed = c.red;
        r.SGreen = c.green;
        r.SBlue = c.blue;
    }
}

// The picker's alerts answer "ok".
TabloraControler::AlertRequest asAlert(const common::SwatchNotice& n) {
    return {n.message, n.informative, {n.button.empty() ? std::string("ok") : n.button}};
}

}  // namespace

int TabloraControler::DispachSwatch(const std::vector<uint8_t>& data, FCOStruct* rows, CSwatchList* view, int16_t start,
                                    const std::string& fileName) {
    if (!rows || !view) return -1;
    // A start below 0 counts as 0, which keeps storeEntries within its range. At 5000 the reader
    // is given room for no entries at all.
    const int from = std::clamp<int>(start, 0, kTabloraListCapacity);
    // An append gets the room left behind the rows it keeps.
    const common::SwatchReadResult r = common::readSwatchListFile(data, fileName, size_t(kTabloraListCapacity - from));
    const common::SwatchLoadPlan plan = common::planSwatchFileLoad(r, uint64_t(from));
    for (const common::SwatchNotice& n : plan.before) showAlert(asAlert(n));
    if (!plan.store) return -1;
    const common::HostColorConverter convert = hostConverter(*this);
    // The shelf is a named local so that it is still there while storeEntries uses the resolver
    // taken from it.
    const common::ColorBookShelf shelf = common::ColorBookShelf::forHost(hostVersionProperty(), convert);
    storeEntries(rows, from, r.entries, {convert, shelf.resolver()});
    // A load from row 0 counts the new entries alone, so a longer old list is cut; an append adds
    // the rows it keeps, so 300 kept and 40 read give 340.
    const int count = std::min<int>(kTabloraListCapacity, from + int(r.entries.size()));
    view->setNumberOfColors(static_cast<int16_t>(count));
    if (plan.after) showAlert(asAlert(*plan.after));
    return count;
}

// Needs the view's new count to be set already, because that count is copied into the block here.
// A view other than swatch1 is taken as list 2.
void TabloraControler::listDidLoad(CSwatchList* view, const std::string& fileName) {
    if (!view || !gData) return;
    view->setScrollSize();
    view->setSelectedColor(0);
    const bool first = view == swatch1;
    if (tk::ScrollView* scroll = first ? swatch1Scroller : swatch2scroller) {
        scroll->contentView()->scrollToPoint({0, 0});
        scroll->reflectScrolledClipView();
        scroll->setVerticalScrollerValue(0);
    }
    // showListName reads the name from the block, so it has to be stored there first.
    setSwatchName(first ? gData->name1 : gData->name2, fileName);
    showListName(first ? 1 : 2);
    (first ? gData->count1 : gData->count2) = view->getNumberOfColors();
    view->setNeedsDisplay();
    if (first) getNearFco();
}

bool TabloraControler::loadSwatchFile(const std::string& path, FCOStruct* rows, CSwatchList* view, int16_t start) {
    const auto data = common::readSwatchDataFile(path);
    if (!data) {
        showAlert({"The swatch file could not be read.", path, {"ok"}});
        return false;
    }
    if (DispachSwatch(*data, rows, view, start, path) < 0) return false;
    listDidLoad(view, std::filesystem::path(path).filename().string());
    return true;
}

void TabloraControler::LoadSwatch(FCOStruct* rows, CSwatchList* view, int16_t start) {
    // Taken before the sheet opens: a cancelled sheet still leaves this step.
    setUndoablePosition("!LoadSwatch!");
    tk::logMessage("LoadSwatch");
    if (!tabloraWindow) return;
    auto panel = common::swatchOpenPanel(common::swatchListFileTypes());
    // rows, view and start are fixed when the sheet opens and used only after OK, so an append
    // goes in at the row chosen before the sheet.
    panel->beginSheetModal(*tabloraWindow, [this, panel, rows, view, start](int code) {
        if (code != tk::ModalResponseOK) return;
        loadSwatchFile(panel->path(), rows, view, start);
    });
}

bool TabloraControler::loadColorBookFile(const std::string& path) {
    if (!swatch1 || !gData) return false;
    const auto data = common::readSwatchDataFile(path);
    if (!data) {
        showAlert({"The colour book could not be read.", path, {"ok"}});
        return false;
    }
    const common::SwatchReadResult r = common::readColorBook(*data, kTabloraListCapacity);
    const common::SwatchLoadPlan plan = common::planColorBookLoad(r);
    for (const common::SwatchNotice& n : plan.before) showAlert(asAlert(n));
    if (!plan.store) return false;
    // Rows are written from 0, so a book replaces list 1 and is never appended. The resolver is
    // left empty, where DispachSwatch takes one from a shelf.
    storeEntries(gData->list1, 0, r.entries, {hostConverter(*this), {}});
    swatch1->setNumberOfColors(static_cast<int16_t>(std::min<size_t>(r.entries.size(), kTabloraListCapacity)));
    listDidLoad(swatch1, std::filesystem::path(path).filename().string());
    if (plan.after) showAlert(asAlert(*plan.after));
    return true;
}

void TabloraControler::loadASE() {
    if (!tabloraWindow) return;
    auto panel = common::swatchOpenPanel({"acb", "ACB"});
    panel->beginSheetModal(*tabloraWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK) return;
        loadColorBookFile(panel->path());
    });
    if (swatch1) swatch1->setNeedsDisplay();
}
