// One redisplay of the preview at the largest working size (3508 x 3508): the picture and,
// with a selection shown, the veil made anew from the map, into a visible area of
// 1200 x 800 points, at zoom 1 and at the zoom that shows the whole picture.
#include "PinxoraControler.h"
#include "window/PinxoraView.h"

#include <toolkit/Application.h>
#include <toolkit/Graphics.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 3508;

struct Setup {
    std::unique_ptr<PinxoraData> block = std::make_unique<PinxoraData>();
    std::vector<uint8_t> map = std::vector<uint8_t>(size_t(kSide) * kSide, 255);
    Setup() {
        tk::loadApplication();
        std::memset(block.get(), 0, sizeof *block);
        gMyData = block.get();
        gMyData->workWidth = kSide;
        gMyData->workHeight = kSide;
        gMyData->state.displayMode = 1;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide / 2; ++x) map[size_t(y) * kSide + x] = 0;
        gMyData->selectionMap = map.data();
        PinxoraControler::setCurrentPicture(
            new tk::Image(tk::Image::filled(kSide, kSide, tk::Color::rgb(0.2, 0.5, 0.7))));
    }
};

void BM_PreviewDraw(benchmark::State& state) {
    static Setup setup;
    const float zoom = state.range(0) == 0 ? 800.0f / kSide : 1.0f;
    gMyData->zoomFactor = zoom;
    gMyData->state.selectionShown = uint8_t(state.range(1));
    PinxoraView view(tk::Rect{0, 0, kSide * double(zoom), kSide * double(zoom)});
    tk::BitmapContext screen(1200, 800);
    for (auto _ : state) {
        view.draw(screen, tk::Rect{0, 0, 1200, 800});
        benchmark::DoNotOptimize(screen.pixels());
    }
}
BENCHMARK(BM_PreviewDraw)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"zoom1", "veil"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
