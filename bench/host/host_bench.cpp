// The two costs every plug-in pays on a large design: one colour-service call per pixel
// (RGB to Lab, as the plug-ins make it through the record's procedure), and one
// advanceState delivering a whole 3508 × 3508 RGB document; then the host's files: reading
// and writing a 3508 × 3508 design, and saving a 6000 × 6000 repeat of three layers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <pisupport/Support.h>

#include "host/Document.h"
#include "host/FilterRun.h"
#include "host/Formats.h"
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

// A photo-like 3508 x 3508 RGB design: smooth tones with a little grain (fixed seed).
host::Document photoDocument() {
    host::Document doc = host::Document::make(3508, 3508, host::ColorMode::RGB, 8);
    uint32_t s = 2024;
    for (int c = 0; c < 3; ++c)
        for (int32_t y = 0; y < 3508; ++y) {
            uint8_t* row = doc.layers[0].color[c].row(y);
            for (int32_t x = 0; x < 3508; ++x) {
                s = s * 1664525u + 1013904223u;
                row[x] = static_cast<uint8_t>((x / 14 + y / 21 + c * 40 + ((s >> 28) & 3)) & 0xff);
            }
        }
    return doc;
}

// The whole write-back of a filter: the out area of the whole document, then into the layer.
void BM_WriteBack3508(benchmark::State& state) {
    host::Session session(benchSession());
    host::Document doc = photoDocument();
    host::FilterRun run(session, doc, "bench");
    FilterRecord* r = run.record();
    r->bigDocumentData->PluginUsing32BitCoordinates = 1;
    SetOutRect(r, VRect{0, 0, 3508, 3508});
    r->outLoPlane = 0;
    r->outHiPlane = 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r->advanceState());
        run.flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3508 * 3508 * 3);
}
BENCHMARK(BM_WriteBack3508)->Unit(benchmark::kMillisecond);

void BM_WriteTiff3508(benchmark::State& state) {
    const host::Document doc = photoDocument();
    size_t bytes = 0;
    for (auto _ : state) bytes = host::writeTiff(doc).size();
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteTiff3508)->Unit(benchmark::kMillisecond);

void BM_ReadPng3508(benchmark::State& state) {
    const std::vector<uint8_t> png = host::writePng(photoDocument());
    for (auto _ : state) benchmark::DoNotOptimize(host::readPng(png.data(), png.size(), "photo.png").width);
    state.counters["file MB"] = static_cast<double>(png.size()) / 1e6;
}
BENCHMARK(BM_ReadPng3508)->Unit(benchmark::kMillisecond);

// What the repeat plug-in leaves after a 20 x 20 repeat of a 300 x 300 motif: a 6000 x 6000
// canvas holding the 2000 x 2000 design, the motif's copy and the 6000 x 6000 layer of the
// tiled motif, each with transparency (a flat-colour motif with soft edges, fixed seed).
const host::Document& repeatDocument() {
    static const host::Document doc = [] {
        auto motifLayer = [](int32_t w, int32_t h, uint32_t seed) {
            host::Layer l;
            l.name = "Layer";
            l.bounds = VRect{0, 0, h, w};
            for (int c = 0; c < 3; ++c) l.color.push_back(host::Channel::unset(w, h, 8));
            l.transparency = host::Channel::unset(w, h, 8);
            const std::vector<uint32_t> flats = designColours(6);
            uint32_t s = seed;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t mx = x % 300, my = y % 300;
                    s = s * 1664525u + 1013904223u;
                    const uint32_t cell = static_cast<uint32_t>(((mx / 60) * 7 + (my / 50) * 3) % 6);
                    const uint32_t rgb = flats[cell];
                    for (int c = 0; c < 3; ++c) l.color[c].row(y)[x] = static_cast<uint8_t>(rgb >> (16 - 8 * c));
                    const int edge = std::min({mx % 60, 59 - mx % 60, my % 50, 49 - my % 50});
                    l.transparency->row(y)[x] = static_cast<uint8_t>(edge >= 3 ? 255 : edge * 80 + ((s >> 29) & 7));
                }
            return l;
        };
        host::Document d = host::Document::make(6000, 6000, host::ColorMode::RGB, 8, true);
        d.layers.clear();
        d.layers.push_back(motifLayer(2000, 2000, 1));
        d.layers.push_back(motifLayer(300, 300, 2));
        d.layers.push_back(motifLayer(6000, 6000, 3));
        return d;
    }();
    return doc;
}

void BM_CompositeRepeat6000(benchmark::State& state) {
    const host::Document& doc = repeatDocument();  // made before the timing
    for (auto _ : state) benchmark::DoNotOptimize(doc.composite().opaque);
}
BENCHMARK(BM_CompositeRepeat6000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving the repeat: the composite and the file, PNG (and libpng alone on one thread for
// comparison), OpenRaster (every layer and the merged image) and TIFF.
void BM_WritePngRepeat6000(benchmark::State& state) {
    const host::Document& doc = repeatDocument();  // made before the timing
    size_t bytes = 0;
    for (auto _ : state) bytes = host::writePng(doc).size();
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WritePngRepeat6000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritePngReferenceRepeat6000(benchmark::State& state) {
    const host::Document& doc = repeatDocument();  // made before the timing
    for (auto _ : state) benchmark::DoNotOptimize(host::writePngReference(doc).size());
}
BENCHMARK(BM_WritePngReferenceRepeat6000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteOraRepeat6000(benchmark::State& state) {
    const host::Document& doc = repeatDocument();  // made before the timing
    size_t bytes = 0;
    for (auto _ : state) bytes = host::writeOra(doc).size();
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteOraRepeat6000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTiffRepeat6000(benchmark::State& state) {
    const host::Document& doc = repeatDocument();  // made before the timing
    size_t bytes = 0;
    for (auto _ : state) bytes = host::writeTiff(doc).size();
    state.counters["file MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteTiffRepeat6000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
