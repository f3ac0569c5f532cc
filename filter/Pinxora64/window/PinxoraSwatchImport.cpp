// Swatch files and colour books into the swatch list: the swatch bar's two commands with
// their open sheets, the reading of the chosen file into the record's swatch table, the
// host's colour books for the colours a swatch file names only by their book code; and the
// name search over the list, which selects and shows its hits.
//
// The readers in common/ hand back a new list and a status; the table is written only
// from a list that holds something, so a damaged file never spoils the list that was there.
#include "PinxoraControler.h"
#include "window/PinxoraStrings.h"
#include "window/SwatchList.h"

#include <common/ColorBook.h>
#include <common/ProtocolControler.h>
#include <common/SwatchColor.h>
#include <common/SwatchFile.h>
#include <common/SwatchLoadPlan.h>
#include <common/SwatchPalettes.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/Timer.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

common::HostColorConverter hostConverter(PinxoraControler& c) {
    return [&c](int16_t from, int16_t to, std::array<int16_t, 4>& values) {
        return c.convertColor(from, to, values.data()) == 0;
    };
}

// A record name: Mac Roman, at most 255 characters (a Pascal string's room).
void setRecordName(PStr255& slot, const std::string& utf8) {
    std::string mac = tk::utf8ToMacRoman(utf8);
    if (mac.size() > PStr255::capacity) mac.resize(PStr255::capacity);
    slot.setRaw(mac);
}

// Records 0 .. n - 1 and the count; the records behind keep what they held.
void storeEntries(PinxoraStateRecord& s, const std::vector<common::SwatchEntry>& entries,
                  const common::SwatchColorServices& services) {
    const size_t n = std::min(entries.size(), size_t(kMaxSwatches));
    for (size_t i = 0; i < n; ++i) {
        SwatchRecord& r = s.swatchTable[i];
        setRecordName(r.name, entries[i].name);
        const common::SwatchRecordColor c = common::swatchRecordColor(entries[i], services);
        r.red = c.red;
        r.green = c.green;
        r.blue = c.blue;
    }
    s.swatchCount = static_cast<int16_t>(n);
}

AlertRequest asAlert(const common::SwatchNotice& n) {
    return {n.message, n.informative, {n.button.empty() ? std::string("OK") : n.button}};
}

}  // namespace

void PinxoraControler::convertColor(Swatchcolor* colour, int16_t target) {
    if (!colour) return;
    int16_t values[4] = {colour->value[0], colour->value[1], colour->value[2], colour->value[3]};
    if (convertColor(colour->Ctype, target, values) == 0) std::copy(values, values + 4, colour->value);
}

int64_t PinxoraControler::hostVersionProperty() {
    if (!gFilterRecord || !gFilterRecord->propertyProcs || !gFilterRecord->propertyProcs->getPropertyProc) return 0;
    intptr_t version = 0;
    if (gFilterRecord->propertyProcs->getPropertyProc(kHostSignature, propVersion, 0, &version, nullptr) != noErr)
        return 0;
    return version;
}

void PinxoraControler::getValueFromAse(const std::string& bookFile, const char* code, int16_t colour[4]) {
    common::getValueFromAse(bookFile, code, colour, hostConverter(*this));
}

// ---- reading into the table


bool PinxoraControler::DispachSwatch(const std::vector<uint8_t>& data, const std::string& fileName) {
    if (!gMyData) return false;
    const common::SwatchReadResult r = common::readSwatchListFile(data, fileName);
    const common::SwatchLoadPlan plan = common::planSwatchFileLoad(r);
    for (const common::SwatchNotice& n : plan.before) showAlert(asAlert(n));
    if (!plan.store) return false;

    // The books of the running host version, worked out once for the file.
    const common::HostColorConverter convert = hostConverter(*this);
    const common::ColorBookShelf shelf = common::ColorBookShelf::forHost(hostVersionProperty(), convert);
    const common::SwatchColorServices services{convert, shelf.resolver()};
    storeEntries(gMyData->state, r.entries, services);
    if (plan.after) showAlert(asAlert(*plan.after));
    return true;
}

bool PinxoraControler::dispachColorBook(const std::vector<uint8_t>& data) {
    if (!gMyData) return false;
    const common::SwatchReadResult r = common::readColorBook(data);
    const common::SwatchLoadPlan plan = common::planColorBookLoad(r);
    for (const common::SwatchNotice& n : plan.before) showAlert(asAlert(n));
    if (!plan.store) return false;

    const common::SwatchColorServices services{hostConverter(*this), {}};
    storeEntries(gMyData->state, r.entries, services);
    if (plan.after) showAlert(asAlert(*plan.after));
    return true;
}

// ---- the files the sheets give

void PinxoraControler::swatchListDidLoad(const std::string& fileName) {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    if (swatchName) swatchName->setStringValue(fileName);
    setRecordName(s.swatchListName, fileName);
    auto* list = dynamic_cast<SwatchList*>(swatchList);
    if (list) list->setScrollSize();
    if (swatchScrollView) {
        swatchScrollView->contentView()->scrollToPoint({0, 0});
        swatchScrollView->reflectScrolledClipView();
        swatchScrollView->setVerticalScrollerValue(0);
    }
    s.selectedSwatch = 0;
    if (swatchList) swatchList->setNeedsDisplay();
}

bool PinxoraControler::loadSwatchFile(const std::string& path) {
    const auto data = common::readSwatchDataFile(path);
    if (!data) {
        showAlert({"The swatch file could not be read.", path, {"OK"}});
        return false;
    }
    if (!DispachSwatch(*data, path)) return false;
    swatchListDidLoad(std::filesystem::path(path).filename().string());
    return true;
}

bool PinxoraControler::loadColorBookFile(const std::string& path) {
    const auto data = common::readSwatchDataFile(path);
    if (!data) {
        showAlert({"The colour book could not be read.", path, {"OK"}});
        return false;
    }
    if (!dispachColorBook(*data)) return false;
    swatchListDidLoad(std::filesystem::path(path).filename().string());
    return true;
}

// ---- the commands

void PinxoraControler::LoadSwatch() {
    // The step is recorded before the sheet opens: a cancelled sheet leaves a step that
    // gives back the same list.
    if (gProtocolController)
        gProtocolController->setUndoablePosition("!LoadSwatch!");
    if (!pinxoraWindow) return;
    auto panel = common::swatchOpenPanel(common::swatchListFileTypes(), "Load Swatch File");
    panel->beginSheetModal(*pinxoraWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK || panel->path().empty()) return;
        panel->orderOut();
        loadSwatchFile(panel->path());
    });
    if (swatchList) swatchList->setNeedsDisplay();
}

void PinxoraControler::loadASE() {
    if (!pinxoraWindow) return;
    auto panel = common::swatchOpenPanel({"acb", "ACB"}, "Load Colour Book");
    panel->beginSheetModal(*pinxoraWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK || panel->path().empty()) return;
        panel->orderOut();
        loadColorBookFile(panel->path());
    });
    if (swatchList) swatchList->setNeedsDisplay();
}

// ---- the controller's factory and bar

std::unique_ptr<tk::View> PinxoraControler::makeSwatchListView(const tk::Rect& frame) {
    registerPinxoraStrings();  // the hit label's entry, so it reads " 3 found"
    auto view = std::make_unique<SwatchList>(frame);
    view->setOutlet("swatchList");
    swatchList = view.get();
    swatchSearch();
    // The search field, the stepper and the hit label stand above the list and exist by now.
    if (findColor) findColor->onTextChange = [this](tk::TextField&) { searchTextDidChange(); };
    if (seachStep) {
        seachStep->setAction("jumperHop:", [this](tk::Control&) { jumperHop(); });
        seachStep->setEnabled(false);
    }
    if (foundInfo) foundInfo->setEnabled(false);
    return view;
}

void PinxoraControler::addSwatchCommands(tk::View* bar) {
    if (!bar) return;
    auto* file = bar->add<tk::Button>(tk::Rect{0, 0, 182, 26}, "Load Swatch File…");
    file->setAction("LoadSwatch:", [this](tk::Control&) { LoadSwatch(); });
    file->setToolTip("Load the colours of a swatch file (.aco), a swatch exchange file (.ase) or a palette (.gpl)");
    auto* book = bar->add<tk::Button>(tk::Rect{188, 0, 182, 26}, "Load Colour Book…");
    book->setAction("loadASE:", [this](tk::Control&) { loadASE(); });
    book->setToolTip("Load every colour of a colour book (.acb)");
}

// ---- the name search

PinxoraControler::SwatchSearch::~SwatchSearch() {
    // The timer's action reaches the controller: it must not outlive it.
    if (queryStartTimer) queryStartTimer->invalidate();
}

PinxoraControler::SwatchSearch& PinxoraControler::swatchSearch() {
    if (!swatchSearch_) swatchSearch_ = std::make_shared<SwatchSearch>();
    return *swatchSearch_;
}

void PinxoraControler::searchTextDidChange() {
    SwatchSearch& s = swatchSearch();
    if (s.queryStartTimer && s.queryStartTimer->isValid()) {
        s.queryStartTimer->setFireDate(kSwatchSearchDelay);
        return;
    }
    // The toolkit's timers fire in every loop: the modal run, alerts and mouse tracking.
    s.queryStartTimer = tk::Timer::scheduled(kSwatchSearchDelay, [this](tk::Timer&) { startNewSearchQuery(); });
}

void PinxoraControler::startNewSearchQuery() {
    queryForColorsByName(findColor ? findColor->stringValue() : std::string());
    SwatchSearch& s = swatchSearch();
    if (s.queryStartTimer) s.queryStartTimer->invalidate();
    s.queryStartTimer.reset();
}

void PinxoraControler::queryForColorsByName(const std::string& text) {
    SwatchSearch& s = swatchSearch();
    s.sens = 1;
    s.LastShown = 0;
    s.lostAndFound.clear();
    const int count = SwatchList::rowCount();
    if (gMyData && !text.empty()) {
        for (int i = 0; i < count; ++i) {
            // Names are searched as the designer reads them (Mac Roman decoded), case and
            // accents as typed.
            const std::string name = tk::macRomanToUtf8(gMyData->state.swatchTable[i].name.raw());
            if (name.find(text) != std::string::npos) s.lostAndFound.push_back(common::FoundEntry::atRow(i, count));
        }
    }
    if (s.queryStartTimer) s.queryStartTimer->invalidate();
    s.queryStartTimer.reset();
    s.LAFCount = s.lostAndFound.size();
    activateKnobs();
}

void PinxoraControler::activateKnobs() {
    SwatchSearch& s = swatchSearch();
    if (s.LAFCount < 2) {
        if (s.LAFCount == 1) {
            // The one hit is shown whatever the stepper showed after an earlier search.
            if (seachStep) {
                seachStep->setMinValue(0);
                seachStep->setMaxValue(0);
                seachStep->setDoubleValue(0);
            }
            jumpToColor();
        }
        if (seachStep) seachStep->setEnabled(false);
        if (foundInfo) foundInfo->setEnabled(false);
    } else {
        if (seachStep) {
            seachStep->setEnabled(true);
            seachStep->setMinValue(0);
            seachStep->setMaxValue(double(s.LAFCount - 1));
            seachStep->setIncrement(1);
            seachStep->setDoubleValue(0);
            seachStep->setValueWraps(true);
        }
        if (foundInfo) foundInfo->setEnabled(true);
        jumpToColor();
    }
    if (foundInfo) {
        char count[32];
        std::snprintf(count, sizeof count, " %ld", static_cast<long>(s.LAFCount));
        foundInfo->setStringValue(count + tk::Bundle(kPinxoraBundleId).localizedString("found", ""));
    }
}

void PinxoraControler::jumpToColor() {
    SwatchSearch& s = swatchSearch();
    if (s.LAFCount == 0 || s.lostAndFound.empty()) return;
    const double v = seachStep ? seachStep->doubleValue() : 0;
    const uint64_t k = uint64_t(std::clamp(std::isfinite(v) ? std::trunc(v) : 0.0, 0.0, double(s.lostAndFound.size() - 1)));
    const uint8_t backwards = s.LastShown > k ? 1 : 0;
    if (backwards != s.sens) tk::playSound("Frog");
    s.sens = backwards;
    s.LastShown = k;

    const common::FoundEntry& hit = s.lostAndFound[k];
    // Hits of an earlier list may lie beyond a list loaded since: they select nothing there.
    if (!gMyData || hit.position() < 0 || hit.position() >= SwatchList::rowCount()) return;
    gMyData->state.selectedSwatch = static_cast<int16_t>(hit.position());
    if (swatchScrollView) {
        swatchScrollView->setVerticalScrollerValue(hit.scrollValue());
        if (swatchList)
            swatchScrollView->contentView()->scrollToPoint(
                {swatchList->bounds().minX(), hit.scrollValue() * swatchList->bounds().height()});
        swatchScrollView->reflectScrolledClipView();
    }
    if (swatchList) {
        swatchList->setNeedsDisplay();
        if (swatchList->superview()) swatchList->superview()->setNeedsDisplay();
    }
}

void PinxoraControler::jumperHop() { jumpToColor(); }
