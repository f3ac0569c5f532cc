// The report window, its colour-name list and the report image.
#include "sheets/Report.h"

#include "PinxoraControler.h"
#include "PinxoraTiff.h"
#include "sheets/Variante.h"
#include "sheets/VarianteGeometry.h"
#include "window/VarianteView.h"

#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/Text.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

// Shows the colourways marked for output in a modal window and writes them as a report picture.
// The window and the picture are built separately from the same record: init lays out the window
// with its ColorScrollView, while makeReportImage draws its own page when the user saves. From
// there the image passes through saveTiffData, whose panel supplies a path, to writeReport. Both
// drawings pack the marked colourways into columns 200 apart, and both read gMyData, which must
// exist before state() is used. The pointer below is set once init has succeeded and cleared by
// the destructor.
projectControler* gProjectController = nullptr;

namespace {

// Dereferences gMyData without a test, as do colorRows and the code built on it, so an entry point
// must check the pointer before it calls either.
PinxoraStateRecord& state() { return gMyData->state; }
int colorRows() { return std::clamp<int>(state().colorCount, 0, kMaxColors); }
std::string text(const PStr255& slot) { return colourway::toField(colourway::slotText(slot)); }

// The controller's runAlert hook takes precedence when it is set; otherwise the toolkit shows the
// alert itself. Only the key is looked up for translation, the informative text is shown as given.
void alert(const std::string& key, const std::string& informative = "") {
    const std::string message = tk::Bundle(kPinxoraBundleId).localizedString(key, "");
    if (gPinxoraControler && gPinxoraControler->runAlert)
        gPinxoraControler->runAlert({message, informative, {"OK"}});
    else
        tk::runAlert(message, informative, "OK", "", "");
}

tk::TextField* addLabel(tk::View* parent, const tk::Rect& r, const std::string& s) {
    return parent->addSubview(tk::TextField::label(r, s));
}

void fillChip(tk::Context& ctx, const tk::Rect& chip, const RGBColor& c) {
    // The conversion fills an array of 13 floats, of which the first four serve here as red,
    // green, blue and alpha.
    float f[13];
    ColorScrollView::objRGBToCGColor(c, f);
    ctx.setFillColor(tk::Color::rgb(f[0], f[1], f[2], f[3]));
    ctx.fillRect(chip);
    ctx.setStrokeColor(tk::Color::black());
    ctx.setLineWidth(1);
    ctx.strokeRect(chip);
}

// One line of text at `baselineLeft`'s box corner, clipped to `width`.
void drawClipped(tk::Context& ctx, const std::string& s, const tk::Rect& box, const tk::Font& font) {
    if (s.empty()) return;
    ctx.saveGState();
    ctx.clipToRect(box);
    tk::drawText(ctx, s, box.origin, font);
    ctx.restoreGState();
}

}  // namespace

// ---- the report image

std::string reportFileName(const std::string& chosen) {
    std::filesystem::path p(chosen);
    // An extension already there is replaced and a missing one added: "report.jpg" and "report"
    // both become "report.tiff".
    p.replace_extension(".tiff");
    return p.string();
}

// Everything that can refuse the report is tested before memory is taken, and a refusal comes back
// as a text with a null image. The page is then drawn from the top down: one header line, a column
// of colours for each marked colourway, and the thumbnails two abreast beneath them.
ReportImage makeReportImage() {
    ReportImage out;
    if (!gMyData || !gPinxoraControler) return {{}, "No image!"};
    PinxoraStateRecord& s = state();
    int k = 0;
    for (const VarianteRecord& v : s.variantes) k += v.outputFlag != 0;
    if (k == 0) return {{}, "No colourway is marked for output."};
    const int n = colorRows();
    // The size follows from the number of marked colourways, the colour rows and the work size.
    // The drawing below repeats the same layout with fixed offsets, so a change to one needs the
    // matching change in the other.
    const varigeo::ReportSize size = varigeo::reportSize(k, n, gMyData->workWidth, gMyData->workHeight);
    if (size.width <= 0 || size.thumbWidth <= 0 || size.thumbHeight <= 0) return {{}, "No image!"};
    if (size.height > varigeo::kMaxReportSide) return {{}, "The report would be too tall: mark fewer colourways."};
    const int W = size.width, H = size.height, tw = size.thumbWidth, th = size.thumbHeight;

    const tk::ColorSpace space = gPinxoraControler->documentColorSpace();
    const size_t bytes = size_t(W) * size_t(H) * 4;
    uint8_t* memory = gPinxoraControler->newBuffer(bytes);
    // Without the host's memory the bitmap takes memory of its own.
    std::unique_ptr<tk::BitmapContext> owned;
    if (memory) {
        std::memset(memory, 0, bytes);
        owned = std::make_unique<tk::BitmapContext>(memory, W, H, size_t(W) * 4, space);
    } else {
        owned = std::make_unique<tk::BitmapContext>(W, H, space);
    }
    tk::BitmapContext& ctx = *owned;
    if (!ctx.isValid()) {
        gPinxoraControler->disposeBuffer(&memory);
        return {{}, "Image was not created"};
    }
    ctx.clearRect({0, 0, double(W), double(H)});
    ctx.setFillColor(tk::Color::white());
    // The white area stops one pixel short of each side, which leaves a transparent edge from the
    // clearing above.
    ctx.fillRect({1, 1, double(W - 2), double(H - 2)});

    {
        tk::CurrentContextScope scope(ctx);
        const tk::Font font = tk::Font::labelFont(0);
        const VarianteRecord& cur = s.variantes[colourway::current()];
        const std::time_t now = std::time(nullptr);
        const double top = H - 19;
        const std::string header[5] = {text(cur.model), text(cur.provider), text(cur.quality),
                                       tk::formatDate(now, "%d / %m / %Y "), tk::loginName()};
        for (int i = 0; i < 5; ++i) tk::drawText(ctx, header[i], {5.0 + 200 * i, top}, font);

        int c = 0;
        for (int v = 0; v < kVariantCount; ++v) {
            const VarianteRecord& rec = s.variantes[v];
            if (rec.outputFlag == 0) continue;
            // c counts the marked colourways only, so unmarked ones leave no gap: with colourways
            // 0 and 3 marked, the columns start at 5 and 205.
            const double L = 5 + 200.0 * c++;
            tk::drawText(ctx, text(rec.name), {L, H - 43.0}, font);
            for (int j = 0; j < n; ++j) {
                // y grows upward in this context, so rows go down by subtraction: with H at 400,
                // the first row is at 329 and the second at 307. A row that would reach the lower
                // edge is skipped.
                const double y = H - 71.0 - 22 * j;
                if (!(y > 0)) continue;
                char number[16];
                std::snprintf(number, sizeof number, "#%d", j + 1);
                drawClipped(ctx, number, {L, y, 20, 16}, font);
                fillChip(ctx, {L + 22, y, 32, 16}, s.variantColors.at(v, j));
                drawClipped(ctx, text(rec.colorNames[j]), {L + 59, y, 146, 16}, font);
            }
        }

        // colorizeSmallAlphaLayerPict takes no argument, so the loop selects the colourway through
        // the shared currentVariant. The value is put back after the loop; a return added in
        // between would leave the user's selection changed.
        const int16_t kept = s.currentVariant;
        const double yl = H - 22.0 * n - 49;
        ctx.setInterpolationQuality(tk::InterpolationQuality::High);
        for (int v = 0, m = 0; v < kVariantCount; ++v) {
            if (s.variantes[v].outputFlag == 0) continue;
            s.currentVariant = int16_t(v);
            // m counts the thumbnails drawn so far; its remainder picks the column and its half
            // the line. For tw 300, th 200, H 1000 and 10 colours, yl is 731: the first two stand
            // at x 10 and 320 with y 521, the third at x 10 with y 311.
            const tk::Rect r{10.0 + (m % 2) * (tw + 10), yl - 10 - th - (m / 2) * (th + 10.0), double(tw), double(th)};
            ++m;
            std::unique_ptr<tk::Image> picture(gPinxoraControler->colorizeSmallAlphaLayerPict());
            if (picture && !picture->isNull()) ctx.drawImage(r, *picture);
            // Drawn after the picture so that the name stays visible on its lower left corner, and
            // drawn even when no picture could be made.
            drawClipped(ctx, text(s.variantes[v].name), {r.origin.x, r.origin.y, 70, 20}, font);
        }
        s.currentVariant = kept;
    }
    // The order counts: the image is taken while the context is alive, and the context goes before
    // the memory it draws in is handed back.
    out.image = ctx.makeImage();
    owned.reset();
    gPinxoraControler->disposeBuffer(&memory);
    if (out.image.isNull()) out.refusal = "Image was not created";
    return out;
}

// ---- the colour-name list

void ColorScrollView::objRGBToCGColor(const RGBColor& c, float out[13]) { variColorView::objRGBToCGColor(c, out); }

// Follows the steps used in draw: 3 marked colourways with 6 colours give 600 x 176. The two extra
// row heights leave room for the name line above the colours.
tk::Size ColorScrollView::contentSize() {
    if (!gMyData) return {0, 0};
    int k = 0;
    for (const VarianteRecord& v : state().variantes) k += v.outputFlag != 0;
    return {200.0 * k, 22.0 * (colorRows() + 2)};
}

void ColorScrollView::draw(tk::Context& ctx, const tk::Rect&) {
    if (!gMyData) return;
    const tk::Rect b = bounds();
    const double x0 = b.origin.x, y0 = b.origin.y;
    const tk::Font nameFont = tk::Font::systemFont(13);
    const tk::Font font = tk::Font::named("ArialMT", 10).withoutLigatures();
    const double width = b.size.width - 32;
    const int n = colorRows();
    for (int v = 0, k = 0; v < kVariantCount; ++v) {
        const VarianteRecord& rec = state().variantes[v];
        if (rec.outputFlag == 0) continue;
        // As in the report image, k moves on only for a marked colourway, so the columns stay
        // adjacent and match the width from contentSize.
        const double x = x0 + 5 + 200.0 * k++;
        // The colourway's name stands where the platform's borderless label would.
        drawClipped(ctx, text(rec.name), {x, 1, 200, 19}, nameFont);
        for (int j = 0; j < n; ++j) {
            // Here y increases with the row number, while makeReportImage counts down from the top
            // of its page.
            const double y = y0 + 27 + 22.0 * j;
            if (!(y > 0)) continue;
            fillChip(ctx, {x, y, 32, 16}, state().variantColors.at(v, j));
            const std::string name = text(rec.colorNames[j]);
            if (name.empty()) continue;
            const tk::TextLine line = tk::TextLine(name, font).truncated(width, tk::Truncation::Middle);
            // A text line is placed by its baseline and not by its box: 13 below the chip's upper
            // edge sets the name within the chip's 16. The x offset is the chip's 32 plus a gap of
            // 5.
            if (!line.text().empty()) line.draw(ctx, {x + 37, y + 13});
        }
    }
}

// ---- the window

void raportView::draw(tk::Context& ctx, const tk::Rect&) {
    const tk::Rect b = bounds();
    ctx.setFillColor(tk::Color::white());
    ctx.fillRect(b);
    ctx.setStrokeColor(tk::Color::rgb(0.5, 0.5, 0.5, 1));
    ctx.setLineWidth(1);
    // A line one unit wide is centred on its path, so the half-unit inset keeps the whole stroke
    // inside the bounds.
    ctx.strokeRect(b.insetBy(0.5, 0.5));
}

projectControler::projectControler() = default;

projectControler::~projectControler() {
    // Another controller may have taken the global since, so it is cleared only when it still
    // points here.
    if (gProjectController == this) gProjectController = nullptr;
}

// Builds the window first and fills in its values afterwards, because the labels exist only once
// the layout callback has run. On false the global pointer is not set, and the window must not be
// relied on.
bool projectControler::init() {
    if (!gMyData) return false;
    tk::loadApplication();
    const bool built = tk::loadLayout("RaportWindow", [this] {
        auto window = std::make_shared<tk::Window>("RaportWindow", tk::Rect{140, 120, 720, 560},
                                                   tk::TitledWindow | tk::ClosableWindow | tk::ResizableWindow);
        window->setTitle("Report");
        tk::View* content = window->contentView();
        content->setFlipped(true);
        auto* back = content->add<raportView>(tk::Rect{10, 10, 700, 150});
        back->setAutoresizingMask(tk::WidthSizable);
        auto row = [&](int i, const char* label, const char* outlet) {
            // The five lines stand at y 20, 46, 72, 98 and 124, which keeps them on the raportView
            // panel that spans 10 to 160.
            const double y = 20 + 26.0 * i;
            addLabel(content, tk::Rect{24, y, 90, 20}, label);
            auto* f = addLabel(content, tk::Rect{120, y, 560, 20}, "");
            f->setOutlet(outlet);
            f->setTruncation(tk::Truncation::Middle);
            return f;
        };
        modelText = row(0, "Model", "modelText");
        fournisseurText = row(1, "Supplier", "fournisseurText");
        qualityText = row(2, "Quality", "qualityText");
        datetimeText = row(3, "Date", "datetimeText");
        userText = row(4, "User", "userText");

        addLabel(content, tk::Rect{10, 168, 300, 18}, "Colourways marked for output")->setBoldFont(true);
        auto* scroll = content->add<tk::ScrollView>(tk::Rect{10, 188, 700, 316});
        scroll->setOutlet("colorScroll");
        scroll->setHasVerticalScroller(true);
        scroll->setHasHorizontalScroller(true);
        scroll->setAutoresizingMask(tk::WidthSizable | tk::HeightSizable);
        const tk::Size list = ColorScrollView::contentSize();
        // The list's size is taken once, when the window is built. Colourways marked later would
        // be drawn by the list but would not widen it.
        colorList = scroll->setDocumentView(std::make_unique<ColorScrollView>(tk::Rect{0, 0, list.width, list.height}));
        colorList->setOutlet("colorList");

        auto* save = content->add<tk::Button>(tk::Rect{10, 516, 140, 30}, "Save Report…");
        // The button actions and the close handler capture this controller, so it has to outlive
        // the window's use.
        save->setAction("saveRapport:", [this](tk::Control&) { saveRapport(); });
        save->setAutoresizingMask(tk::MinYMargin);
        auto* ok = content->add<tk::Button>(tk::Rect{610, 516, 100, 30}, "OK");
        ok->setOutlet("okButton");
        ok->setAction("doOk:", [this](tk::Control&) { doOk(); });
        ok->setDefaultButton(true);
        ok->setAutoresizingMask(tk::MinXMargin | tk::MinYMargin);
        // Closing ends the run as OK does.
        window->shouldClose = [this] {
            doOk();
            return true;
        };
        window_ = window;
        rapportWindow = window.get();
        return true;
    }, "failed to load RaportWindow");
    // The callback's result alone does not settle it: the window pointer is used by the later
    // methods, so it is tested too.
    if (!built || !rapportWindow) return false;
    gProjectController = this;
    const VarianteRecord& cur = state().variantes[colourway::current()];
    modelText->setStringValue(text(cur.model));
    fournisseurText->setStringValue(text(cur.provider));
    qualityText->setStringValue(text(cur.quality));
    datetimeText->setStringValue(tk::formatDate(std::time(nullptr), "%d %m %Y "));
    userText->setStringValue(tk::loginName());
    return true;
}

void projectControler::doOk() {
    // Ends the run started in showRapportWindow, which then returns this 1. The colourway window
    // is brought forward only when its controller and window both exist.
    tk::stopModalWithCode(1);
    if (gVarianteProController && gVarianteProController->getVariantProWindow())
        gVarianteProController->getVariantProWindow()->makeKeyAndOrderFront();
}

void projectControler::saveRapport() {
    // The image is made before a file name is asked for, so a refusal such as no marked colourway
    // reaches the user without a save panel first.
    ReportImage r = makeReportImage();
    if (r.image.isNull()) {
        alert(r.refusal);
        return;
    }
    saveTiffData(r.image);
}

// The extension is forced on the chosen name before writing, so the path in the message is the one
// tried. The result tells only whether the TIFF was written.
bool projectControler::writeReport(const tk::Image& report, const std::string& chosen) {
    const std::string path = reportFileName(chosen);
    std::string why;
    if (!pinxora::writeTiff(path, report, 72, &why)) {
        const std::string what = "“" + path + "” could not be written: " + why + ".";
        tk::logMessage("pas glop. " + what);
        alert("The report could not be written.", what);
        return false;
    }
    // The icon comes after the write because it is attached to the finished file. Having no
    // current picture, or a null one, skips it and the report still counts as written.
    if (const tk::Image* picture = gMyData ? gMyData->currentPicture.get() : nullptr; picture && !picture->isNull())
        tk::setFileIcon(path, *picture);
    return true;
}

void projectControler::saveTiffData(const tk::Image& report) {
    if (!rapportWindow) return;
    auto panel = std::make_shared<tk::SavePanel>();
    // The handler holds the panel by shared pointer and the report by value, so both are still
    // there if it runs after this function has returned.
    panel->beginSheetModal(*rapportWindow, [this, panel, report](int code) {
        if (code != tk::ModalResponseOK) return;
        // The panel is taken away first, so that it does not stand over an alert from writeReport.
        panel->orderOut();
        writeReport(report, panel->path());
    });
}

int projectControler::showRapportWindow() {
    // Lets a caller go on safely after a failed init: with no window there is no modal run, and
    // the result is the abort code.
    if (!rapportWindow) return tk::ModalResponseAbort;
    rapportWindow->makeKeyAndOrderFront();
    // Blocks until doOk stops the run, from the OK button or from closing the window. The window
    // is then only hidden, so it can be shown again.
    const int code = tk::runModalForWindow(*rapportWindow);
    rapportWindow->orderOut();
    return code;
}
