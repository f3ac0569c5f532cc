// The layout sheet of a 3508 x 3508 flat design on a 600 x 800 page whose picture item is
// 300 x 300 (a 7016 x 9354 sheet), rendered and written as TIFF, once and sixteen times;
// the editor opening over that design; one drag step of the picture item with its redraw.
// Peak memory is reported as a counter (kilobytes of the process's maximum resident set).
#include "PinxoraControler.h"
#include "PinxoraTiff.h"
#include "sheets/LayoutEditor.h"
#include "sheets/LayoutSheet.h"

#include <toolkit/Application.h>
#include <toolkit/Graphics.h>
#include <toolkit/Window.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// Times three paths over one shared data block and picture: a sheet rendered and written to disk,
// the editor built and drawn, and the picture item resized step by step. The sheet path takes its
// card from page() and its colour rows and buffers from inputs(). The editor paths construct
// NewLayoutController without arguments, so each benchmark calls setup() first to put gMyData and
// the current picture in place.
constexpr int kSide = 3508;

tk::ArchivedView node(const std::string& cls, tk::Rect frame, const char* text = nullptr) {
    tk::ArchivedView v;
    v.className = cls;
    v.frame = frame;
    if (text) v.text = text, v.font = tk::ArchivedFont{"Helvetica", 12};
    return v;
}

tk::ArchivedView page() {
    tk::ArchivedView p = node("ContentView", {0, 0, 600, 800});
    // Children are reached by position below: 1 is the logoView that gets the image, 4 the
    // swatchView that gets the nested items. Inserting an item before them means changing those
    // indices.
    p.children = {node("proxyPreView", {50, 450, 300, 300}), node("logoView", {400, 700, 150, 64}),
                  node("movingText", {50, 400, 300, 24}, "Spring garden"), node("movingText", {50, 370, 300, 24}, "Design"),
                  node("swatchView", {50, 60, 500, 280}), node("TextField", {50, 20, 300, 20}, "user     16 12 2026"),
                  node("TextField", {0, 0, 10, 10}, "0 0 920 840 0 0 1440 900")};
    p.children[1].image = tk::Image::filled(280, 120, tk::Color{0.8, 0.2, 0.2, 1});
    auto& card = p.children[4].children;
    card = {node("movingWell", {10, 240, 30, 30}), node("movingText", {50, 245, 150, 20}, "n"),
            node("movingText", {210, 245, 120, 20}, "r"), node("movingText", {340, 245, 140, 20}, "c")};
    return p;
}

struct Setup {
    std::unique_ptr<PinxoraData> block = std::make_unique<PinxoraData>();
    tk::Image picture = tk::Image::filled(kSide, kSide, tk::Color{0.2, 0.5, 0.7, 1});
    std::string dir = (std::filesystem::temp_directory_path() / "pinxora-layout-bench").string();
    Setup() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        tk::loadApplication();
        // The wipe has to come before the two colour counts, which it would return to zero. Their
        // value of 6 matches the six rows inputs() builds.
        std::memset(block.get(), 0, sizeof *block);
        gMyData = block.get();
        gMyData->state.colorCount = gMyData->state.colorTableCount = 6;
        PinxoraControler::setCurrentPicture(new tk::Image(picture));
        std::filesystem::create_directories(dir);
    }
    layout::SheetInputs inputs() const {
        layout::SheetInputs in;
        in.picture = picture;
        for (int i = 0; i < 6; ++i)
            in.rows.push_back({tk::Color{0.1 * i, 0.5, 0.5, 1}, "Colour", "RGB: 1/2/3", "CMYK: 1/2/3/4"});
        // A pair: memory from malloc has to go back through free, so replace both or neither.
        in.allocate = [](size_t n) { return static_cast<uint8_t*>(std::malloc(n)); };
        in.release = [](uint8_t* p) { std::free(p); };
        return in;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void reportPeak(benchmark::State& state) {
    rusage u{};
    // ru_maxrss is a high-water mark that never falls, so a benchmark run after a heavier one
    // reports the earlier peak. Filter down to one benchmark to see its own.
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_kB"] = double(u.ru_maxrss);
}

void BM_SheetRenderAndWrite(benchmark::State& state) {
    Setup& s = setup();
    const layout::SheetInputs in = s.inputs();
    const tk::ArchivedView p = page();
    const int sheets = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < sheets; ++i) {
            // The sheet lives for one turn of the inner loop, so the batch of sixteen is not held
            // in memory at once.
            const tk::Image sheet = layout::renderSheet(p, in);
            if (sheet.isNull() || !pinxora::writeTiff(s.dir + "/Variations " + std::to_string(i + 1) + ".tiff", sheet, 300))
                state.SkipWithError("no sheet");
        }
    }
    reportPeak(state);
}
// The time shown is for the whole batch: divide the second run's by 16 to compare one sheet.
BENCHMARK(BM_SheetRenderAndWrite)->Arg(1)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1);

void BM_EditorOpens(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        auto editor = std::make_unique<NewLayoutController>();
        editor->newLayoutWindow->orderFront();
        editor->newLayoutWindow->contentView()->display();
        benchmark::DoNotOptimize(editor.get());
        editor->newLayoutWindow->orderOut();
    }
    reportPeak(state);
}
BENCHMARK(BM_EditorOpens)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PictureDragStep(benchmark::State& state) {
    setup();
    auto editor = std::make_unique<NewLayoutController>();
    editor->newLayoutWindow->orderFront();
    proxyPreView& proxy = *editor->proxy;
    const tk::Rect start = proxy.frame();
    bool grow = true;
    for (auto _ : state) {
        // Steps of (4, -4) and (-4, 4) alternate, each from the frame the last one left, so the
        // item goes back and forth instead of drifting with the number of passes.
        const tk::Rect f = layout::dragStep(layout::DragRule::AspectLocked, proxy.frame(), true, 1.0f, grow ? 4 : -4,
                                            grow ? -4 : 4, editor->contentView->frame().size);
        grow = !grow;
        proxy.setFrame(f);
        editor->contentView->display();
    }
    proxy.setFrame(start);
}
BENCHMARK(BM_PictureDragStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
