// The repeat window's tiled preview in process, offscreen: one whole redraw of the 20 × 20
// grid (484 cells with the ring) in an 800 × 600 view, as a handle drag asks for at every
// step, with a 3508 × 3508 motif and with a 300 × 300 one; the cells turned, scaled and
// mirrored, the rows and columns shifted. The host buffer comes from a stand-in suite.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <pisupport/Globals.h>
#include <testsupport/StandInBuffers.h>
#include <toolkit/Application.h>
#include <toolkit/Graphics.h>

#include "Iterana.h"
#include "IteranaProxy.h"

namespace {

struct Preview {
    iterana::RapportRecord r;
    tk::Image motif;

    explicit Preview(int side) {
        tk::loadApplication();
        std::memset(&r, 0, sizeof r);
        r.motifWidth = side;
        r.motifHeight = side;
        r.resolution = 300;
        iterana::writeDefaults(r);
        r.repeatCountH = r.repeatCountV = 20;
        r.patternWidth = side * 20.0;
        r.patternHeight = side * 20.0;
        r.offsetH = float(side) / 3;
        r.offsetV = float(side) / 4;
        for (int h = 0; h < 20; ++h)
            for (int v = 0; v < 20; ++v) {
                iterana::RapportCell& c = r.cell(h, v);
                c.active = 1;
                c.rotation = (h * 7 + v * 13) % 360;
                c.scale = 0.6f + float((h + v) % 5) * 0.15f;
                c.mirrorA = (h + v) % 3 == 0;
                c.mirrorB = (h * v) % 2;
            }
        std::vector<uint8_t> px(size_t(side) * side * 4);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                uint8_t* p = &px[(size_t(y) * side + x) * 4];
                p[0] = uint8_t(x * 255 / side);
                p[1] = uint8_t(y * 255 / side);
                p[2] = uint8_t(((x / 64) + (y / 64)) % 2 * 200);
                p[3] = 255;
            }
        motif = tk::Image::fromRGBA(px.data(), side, side, size_t(side) * 4, tk::AlphaInfo::Last);
        r.proxyImage = &motif;
        iterana::gData = &r;
        sSPBasic = &testsupport::gBasic;
    }
    ~Preview() {
        r.proxyImage = nullptr;
        iterana::gData = nullptr;
        sSPBasic = nullptr;
    }
};

void BM_ProxyRedraw(benchmark::State& state) {
    Preview p(int(state.range(0)));
    iterana::IteranaProxy view({0, 0, 800, 600});
    tk::BitmapContext screen(800, 600, tk::ColorSpace::deviceRGB());
    for (auto _ : state) {
        view.draw(screen, view.bounds());
        benchmark::DoNotOptimize(screen.pixels());
    }
    state.SetLabel(std::to_string(state.range(0)) + " px motif, 484 cells");
}
BENCHMARK(BM_ProxyRedraw)->Arg(3508)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
