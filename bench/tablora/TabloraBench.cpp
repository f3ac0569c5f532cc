// The picker's list work on full lists of 5,000 colours: one list command as the designer
// meets it (the undo step's 3 MB copy and 3 MB preferences write, the change, the redraw),
// its parts, a 5,000-colour load, sort and search, and 5,000 Small entries printed to PDF.
#include "SwatchList.h"
#include "SwatchPrint.h"
#include "TabloraControler.h"

#include <common/SupportFiles.h>
#include <common/SwatchFile.h>
#include <host/ColorServices.h>
#include <toolkit/Application.h>
#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>
#include <toolkit/Window.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Times the picker's list work on one controller shared by every benchmark. Setup points HOME and
// two XDG variables at a temporary directory before the application loads, writes a swatch file of
// 5,000 rows there and loads it into list 1. The benchmarks then reach the lists through gData and
// the controller through the global gTabloraControler. Changes stay behind: the sorts work on list
// 1 in place, for whatever runs next.
struct Setup {
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("tablora-bench-" + std::to_string(::getpid()));
    std::unique_ptr<TabloraGlobals> block = std::make_unique<TabloraGlobals>();
    std::string file5000;
    Setup() {
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        tk::loadApplication();
        gData = block.get();
        std::vector<common::SwatchRGB> rows;
        // 7919 shares no factor with 5000, so each number from 0 to 4999 names one row, out of
        // order: 0, 2919, 838. Green wraps at 16 bits, row 2260 giving 65540 - 65536 = 4, while
        // red and blue stay in range.
        for (int i = 0; i < 5000; ++i)
            rows.push_back({"Colour " + std::to_string((i * 7919) % 5000), uint16_t(i * 13), uint16_t(i * 29), uint16_t(65535 - i * 7)});
        file5000 = (home / "5000.aco").string();
        const auto bytes = common::writeSwatchFile(rows);
        common::writeDataToFileAtURL(file5000, bytes);
        auto* c = new TabloraControler();
        c->colorConverter = [](int16_t s, int16_t r, int16_t* v) { return int16_t(host::color::convert(s, r, v)); };
        // Alerts get a fixed answer in code, set before init(), so that the run need not wait for
        // a click.
        c->runAlert = [](const TabloraControler::AlertRequest&) { return 1000; };
        c->init();
        c->loadSwatchFile(file5000, gData->list1, c->swatch1, 0);
        c->tabloraWindow->makeKeyAndOrderFront();
    }
    ~Setup() {
        // The controller is deleted while block still exists: members are freed after this body,
        // so gData stays valid during the teardown.
        delete gTabloraControler;
        std::filesystem::remove_all(home);
    }
    TabloraControler& c() { return *gTabloraControler; }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The redraw of what the scroll view shows, into a screen-like bitmap.
void redrawShown(CSwatchList& v) {
    // The area starts at the list's origin whatever the scroll position. The bitmap is made anew
    // on each call, so its allocation is part of the timed redraw.
    const tk::Rect shown{0, 0, v.bounds().width(), gTabloraControler->swatch1Scroller->contentSize().height};
    tk::BitmapContext ctx(int(shown.width()), int(shown.height()), tk::ColorSpace::deviceRGB());
    ctx.translate(-shown.x(), -shown.y());
    v.draw(ctx, shown);
}

void BM_ListCommandSortHue(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        s.c().sortHue(1);
        redrawShown(*s.c().swatch1);
    }
}
BENCHMARK(BM_ListCommandSortHue)->Unit(benchmark::kMillisecond);

void BM_UndoStep(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) s.c().setUndoablePosition("!Sort Swatch Hue!");
}
BENCHMARK(BM_UndoStep)->Unit(benchmark::kMillisecond);

void BM_Load5000(benchmark::State& state) {
    Setup& s = setup();
    // Loading into list 2 leaves list 1 to the other benchmarks.
    for (auto _ : state) s.c().loadSwatchFile(s.file5000, gData->list2, s.c().swatch2, 0);
}
BENCHMARK(BM_Load5000)->Unit(benchmark::kMillisecond);

void BM_SortByName5000(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) s.c().swatch1->sortSwatchList("nom");
}
BENCHMARK(BM_SortByName5000)->Unit(benchmark::kMillisecond);

void BM_Search5000(benchmark::State& state) {
    Setup& s = setup();
    // Of the names Setup wrote, 111 begin with this text: 49, 490 to 499 and 4900 to 4999.
    for (auto _ : state) s.c().swatch1->queryForColorsByName("Colour 49");
}
BENCHMARK(BM_Search5000)->Unit(benchmark::kMillisecond);

void BM_RedrawVisibleRows(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) redrawShown(*s.c().swatch1);
    state.counters["height"] = s.c().swatch1Scroller->contentSize().height;
}
BENCHMARK(BM_RedrawVisibleRows)->Unit(benchmark::kMillisecond);

void BM_Print5000SmallToPdf(benchmark::State& state) {
    Setup& s = setup();
    CSwatchList& v = *s.c().swatch1;
    s.c().setPrintAttributes(0, true);
    s.c().setPrintAttributes(1, true);
    s.c().setPrintAttributes(2, true);
    const tk::PrintInfo info;  // A4 at the default margins
    const SwatchPrintLayout l = swatchPrintLayout(info.pageSizeInViewUnits(), 0, v.getNumberOfColors());
    const std::string pdf = (s.home / "list.pdf").string();
    for (auto _ : state) {
        const tk::Rect kept = v.frame();
        // The view is stretched to the height of all pages together, so 3 pages make it 3 times
        // l.height. The kept frame goes back at the end of the pass.
        v.setFrame(tk::Rect{kept.origin.x, kept.origin.y, l.width, l.pages * l.height});
        auto op = tk::PrintOperation::PDFOperationWithView(v, pdf, info);
        op->setShowsPrintPanel(false);
        // SkipWithError does not leave the loop body, so the frame is restored after a failed
        // print too.
        if (!op->runOperation()) state.SkipWithError(op->error().c_str());
        v.setFrame(kept);
    }
    state.counters["pages"] = l.pages;
}
BENCHMARK(BM_Print5000SmallToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
