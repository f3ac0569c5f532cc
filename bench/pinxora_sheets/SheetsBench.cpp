// The colourway sheets on the flat 8-colour benchmark design at the largest working size
// (3508 x 3508), reduced to 8 colours (40 for the report): the variants window opening with
// its 16 thumbnails, a redraw of its panel, printing 16 colourways to PDF, the 16
// "Variations" sheets of OK (6548 x 9261 pixels each, from a card whose picture item is
// 300 points square), a report of 16 colourways of 40 colours. Each stage once (they are
// seconds long), with the process's peak memory and CPU time after it. Run from a Release
// build: bin/pinxora_sheets_bench [OUTPUT_DIR] [--only-window | --only-variations], the last
// two to see one stage's peak on its own.
#include "BenchImages.h"
#include "PinxoraControler.h"
#include "PinxoraTiff.h"
#include "sheets/LayoutEditor.h"
#include "sheets/Report.h"
#include "sheets/Variante.h"

#include <common/SupportFiles.h>
#include <host/FilterRun.h>
#include <host/Session.h>
#include <pisupport/Support.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

double peakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double gCpuBefore = 0;

template <class F>
double timed(F&& f) {
    gCpuBefore = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* stage, double ms) {
    std::printf("%-40s %9.1f ms   CPU %7.2f s   peak %7.0f MB\n", stage, ms, cpuSeconds() - gCpuBefore, peakMB());
    std::fflush(stdout);
}

host::Document design() {
    using namespace benchimages;
    host::Document d = host::Document::make(kSide, kSide, host::ColorMode::RGB, 8);
    uint8_t p[3];
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            pixel(Flat, x, y, p);
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, p[c] / 255.0);
        }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path out = std::filesystem::temp_directory_path() / "sheets-bench";
    bool window = true, variations = true, rest = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only-window") == 0) variations = rest = false;
        else if (std::strcmp(argv[i], "--only-variations") == 0) window = rest = false;
        else out = argv[i];
    }
    std::filesystem::create_directories(out);
    setenv("HOME", out.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tk::loadApplication();
    host::Session session;
    host::Document doc = design();
    session.activeDocument = &doc;
    host::FilterRun run(session, doc, "Pinxora64");
    gFilterRecord = run.record();
    sSPBasic = gFilterRecord->sSPBasic;
    auto block = std::make_unique<PinxoraData>();
    std::memset(block.get(), 0, sizeof *block);
    gMyData = block.get();
    auto px = std::make_unique<PinxoraControler>();
    px->init();
    std::printf("working picture %d x %d\n", int(gMyData->workWidth), int(gMyData->workHeight));
    report("reduction to 8 colours", timed([&] {
        px->colorsWanted->typeText("8");
        px->computeReduction->performClick();
    }));
    // Colourways 1..15: colourway 0's colours turned, so each renders its own picture.
    PinxoraStateRecord& s = gMyData->state;
    for (int v = 1; v < kVariantCount; ++v)
        for (int k = 0; k < s.colorCount; ++k) {
            s.variantColors.at(v, k) = s.variantColors.at(0, (k + v) % s.colorCount);
            s.renderedColors.at(v, k) = s.renderedColors.at(0, (k + v) % s.colorCount);
        }

    if (window || rest) {
        auto variants = std::make_unique<VarianteProController>();
        report("variants window: init, 16 thumbnails", timed([&] { variants->init(); }));
        VariantePanelProView& panel = *variants->panelvarview;
        const tk::Rect f = panel.frame();
        tk::BitmapContext screen(int(f.size.width), int(f.size.height));
        screen.translate(0, f.size.height);
        screen.scale(1, -1);
        report("panel: first draw (copies made)", timed([&] { panel.draw(screen, panel.bounds()); }));
        // What the designer sees, as one number to compare between builds (FNV-1a).
        {
            uint64_t h = 1469598103934665603ull;
            for (int y = 0; y < screen.height(); ++y)
                for (size_t i = 0; i < size_t(screen.width()) * 4; ++i)
                    h = (h ^ screen.pixels()[size_t(y) * screen.bytesPerRow() + i]) * 1099511628211ull;
            std::printf("  panel pixels %016llx\n", static_cast<unsigned long long>(h));
        }
        double best = 1e9;
        for (int i = 0; i < 5; ++i) best = std::min(best, timed([&] { panel.draw(screen, panel.bounds()); }));
        report("panel: redraw (best of 5)", best);
        if (rest) {
            for (VarianteRecord& v : s.variantes) v.outputFlag = 1;
            const std::string pdf = (out / "sheet.pdf").string();
            report("print 16 colourways to PDF", timed([&] {
                const tk::Size page = tk::PrintInfo::shared().pageSizeInViewUnits();
                panel.setFrame({0, 0, page.width, page.height});
                tk::PrintOperation::PDFOperationWithView(panel, pdf)->runOperation();
                panel.setFrame(f);
            }));
            std::printf("  PDF %.1f MB\n", std::filesystem::file_size(pdf) / 1e6);
        }
    }

    if (variations) {
        // The card as the editor leaves it, its picture item 300 points square at (40, 430).
        {
            NewLayoutController editor;
            if (editor.proxy) editor.proxy->setFrame({40, 430, 300, 300});
            editor.autoSaveLayout();
        }
        for (VarianteRecord& v : s.variantes) v.outputFlag = 1;
        OSErr e = noErr;
        report("16 Variations sheets", timed([&] { e = px->doOneLayerVariations(); }));
        const common::URL sheet = common::workFile("Variations 1.tiff");
        std::printf("  result %d, Variations 1.tiff %.1f MB\n", int(e),
                    sheet && std::filesystem::exists(*sheet) ? std::filesystem::file_size(*sheet) / 1e6 : 0.0);
        // One sheet by its steps, after the 16 (so that their peak is theirs): the colourway's
        // picture, the sheet (with its copy as an image), the file.
        s.currentVariant = 0;
        report("one sheet: the colourway's picture", timed([&] { px->colorizeAlphaLayerPict(); }));
        tk::Image one;
        report("one sheet: the layout drawn", timed([&] { one = px->makeLayoutVar(); }));
        std::printf("  sheet %d x %d\n", one.width(), one.height());
        report("one sheet: the TIFF written", timed([&] { pinxora::writeTiff((out / "one.tiff").string(), one, 300); }));
        one = tk::Image();
    }
    if (!rest) return 0;

    report("reduction to 40 colours", timed([&] {
        px->colorsWanted->typeText("40");
        px->computeReduction->performClick();
    }));
    for (int v = 1; v < kVariantCount; ++v)
        for (int k = 0; k < s.colorCount; ++k) {
            s.variantColors.at(v, k) = s.variantColors.at(0, (k + v) % s.colorCount);
            s.renderedColors.at(v, k) = s.renderedColors.at(0, (k + v) % s.colorCount);
        }
    ReportImage r;
    report("report 16 x 40", timed([&] { r = makeReportImage(); }));
    std::printf("  report %d x %d, colours %d\n", r.image.width(), r.image.height(), int(s.colorCount));
    PinxoraControler::setCurrentPicture(nullptr);
    px->releaseSelectionBuffers();
    px->releaseWorkImages();
    px.reset();
    gMyData = nullptr;
    return 0;
}
