// The two costs every plug-in pays on a large design: one colour-service call per pixel
// (RGB to Lab, as the plug-ins make it through the record's procedure), and one
// advanceState delivering a whole 3508 × 3508 RGB document.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <pisupport/Support.h>

#include "host/Document.h"
#include "host/FilterRun.h"
#include "host/Session.h"

namespace {

// The host's folder in a temporary place, away from the user's home.
host::SessionOptions benchSession() {
    host::SessionOptions o;
    o.hostFolder = (std::filesystem::temp_directory_path() / "host-bench").string();
    return o;
}

// Colours of a flat design with anti-aliased edges: a few thousand distinct ones.
std::vector<uint32_t> designColours(size_t n) {
    std::vector<uint32_t> c(n);
    uint32_t s = 12345;
    for (size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        const uint32_t base = (s >> 8) % 6;
        const uint32_t edge = (s >> 20) % 32;
        static const uint32_t flats[6] = {0xefe4cc, 0xb8433a, 0xf2b33d, 0x2f6b4f, 0x5a3b2e, 0x27476e};
        c[i] = flats[base] ^ (edge * 0x010101u);
    }
    return c;
}

void BM_ConvertRgbToLab(benchmark::State& state) {
    host::Session session(benchSession());
    const ColorServicesProc cs = session.colorServices();
    const std::vector<uint32_t> colours = designColours(1 << 16);
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t c = colours[i++ & 0xffff];
        int16_t v[4] = {int16_t(c >> 16), int16_t((c >> 8) & 0xff), int16_t(c & 0xff), 0};
        benchmark::DoNotOptimize(HostCSConvertColor(cs, plugIncolorServicesRGBSpace, plugIncolorServicesLabSpace, v));
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConvertRgbToLab);

void BM_AdvanceState3508(benchmark::State& state) {
    host::Session session(benchSession());
    host::Document doc = host::Document::make(3508, 3508, host::ColorMode::RGB, 8);
    host::FilterRun run(session, doc, "bench");
    FilterRecord* r = run.record();
    r->bigDocumentData->PluginUsing32BitCoordinates = 1;
    SetInRect(r, VRect{0, 0, 3508, 3508});
    r->inLoPlane = 0;
    r->inHiPlane = 2;
    for (auto _ : state) benchmark::DoNotOptimize(r->advanceState());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3508 * 3508 * 3);
}
BENCHMARK(BM_AdvanceState3508)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
