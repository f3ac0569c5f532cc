// The engine's stages on 3508 x 3508 designs generated here: a flat 8-colour design with
// anti-aliased edges, a photo-like image and a noisy scan. Run a Release build:
//     pinxora_engine_bench [--threads K] [--benchmark_filter=...]
// --threads K lets the engine's bands use K workers at most (the machine's cores otherwise).
// The VerifyFastPaths... runs take every parallel path with 1, 2 and 8 workers and compare each
// byte with the single-threaded reference.
#include "BenchImages.h"
#include "engine/PinxoraEngine.h"
#include "engine/kernels/DecomposeBands.h"

#include <host/ColorServices.h>
#include <host/FilterRun.h>
#include <host/Session.h>
#include <pisupport/Support.h>
#include <toolkit/Graphics.h>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using benchimages::kSide;
using benchimages::kindName;
using benchimages::Flat;
using benchimages::Photo;
using benchimages::Noisy;

// The parallel paths are checked with each of these worker counts.
constexpr int kWorkerCounts[] = {1, 2, 8};
template <class F>
void withWorkers(int workers, F&& f) {
    tbb::task_arena arena(workers);
    arena.execute(f);
}

std::vector<uint8_t> makeImage(int kind) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) benchimages::pixel(kind, x, y, rgb.data() + 3 * (static_cast<size_t>(y) * kSide + x));
    return rgb;
}

// One document of each kind, opened by the test host, with the engine's data block; the
// acquisition is done once so later stages start from its results.
struct World {
    std::filesystem::path home;
    host::Session session;
    std::unique_ptr<host::Document> docs[3];
    std::unique_ptr<PinxoraData> blocks[3];
    std::unique_ptr<PinxoraData> acquired[3];
    bool ready[3] = {false, false, false};
    std::unique_ptr<host::FilterRun> run;
    std::unique_ptr<PinxoraControler> px;
    int current = -1;

    World() {
        home = std::filesystem::temp_directory_path() / ("pxbench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    }
    ~World() {
        select(-1);
        std::filesystem::remove_all(home);
    }
    void select(int kind) {
        if (kind == current) return;
        if (px) {
            PinxoraControler::setCurrentPicture(nullptr);
            px->releaseWorkImages();
        }
        px.reset();
        run.reset();
        current = kind;
        if (kind < 0) return;
        if (!docs[kind]) {
            const auto rgb = makeImage(kind);
            auto d = std::make_unique<host::Document>(host::Document::make(kSide, kSide, host::ColorMode::RGB, 8));
            for (int c = 0; c < 3; ++c) {
                auto& ch = d->layers[0].color[c];
                for (size_t i = 0; i < static_cast<size_t>(kSide) * kSide; ++i) ch.data[i] = rgb[3 * i + c];
            }
            docs[kind] = std::move(d);
            blocks[kind] = std::make_unique<PinxoraData>();
            std::memset(blocks[kind].get(), 0, sizeof(PinxoraData));
        }
        gMyData = blocks[kind].get();
        session.activeDocument = docs[kind].get();
        run = std::make_unique<host::FilterRun>(session, *docs[kind], "Pinxora64");
        gFilterRecord = run->record();
        sSPBasic = gFilterRecord->sSPBasic;
        px = std::make_unique<PinxoraControler>();
        // The block's work images, read by an earlier controller, are this one's picture.
        if (gMyData->workImageRGBA.get())
            px->workPicture().adopt(gMyData->workImageRGBA.get(), gMyData->workImageLab.get(), false);
        PinxoraControler::dropPlaneCache();
    }
    // The data block as the acquisition leaves it (work images, histogram).
    void acquire(int kind) {
        select(kind);
        if (!gMyData->workImageRGBA.get()) {
            px->keepLabImage = true;  // the histogram's runs read it
            px->getOneLayerImage();
            px->keepLabImage = false;
            for (auto& f : gMyData->state.foundColors) f.visible = 1, f.opacity = 1.0f;
            gMyData->state.sourceKind = 2;
            if (!acquired[kind]) {
                acquired[kind] = std::make_unique<PinxoraData>();
                std::memcpy(acquired[kind].get(), gMyData, sizeof(PinxoraData));
            }
        }
    }
    void restoreHistogram(int kind) {
        std::memcpy(&gMyData->state.labHistogram, &acquired[kind]->state.labHistogram, sizeof gMyData->state.labHistogram);
        gMyData->state.colorsEditedFlag = 0;
    }
    // The N found colours of the image, as the reduction chooses them (no planes).
    void chooseColors(int kind, int n) {
        acquire(kind);
        restoreHistogram(kind);
        px->setReferenceWhite();
        px->engine().flattenXYZ();
        pxe::chooseFoundColors(gMyData->state, n);
    }
    // Found colours and planes of N colours.
    void reduced(int kind, int n) {
        acquire(kind);
        restoreHistogram(kind);
        px->reduceColors(n);
    }
};

World& world() {
    static World w;
    return w;
}

void Acquisition(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    World& w = world();
    w.select(kind);
    for (auto _ : st) {
        benchmark::DoNotOptimize(w.px->getOneLayerImage());
    }
    w.select(-1);
    st.SetLabel(kindName(kind));
}

// One question to the host's colour services, RGB to Lab, for 1.1 M colours spread over the
// cube as the noisy design's are: through the plug-in's own path (2), the host's procedure (0)
// or the conversion alone (1). The read asks each distinct colour once this way.
void ColorServiceAsk(benchmark::State& st) {
    World& w = world();
    w.select(Noisy);
    std::vector<uint32_t> keys(1100000);
    uint32_t x = 1;
    for (auto& k : keys) {
        x = x * 1664525u + 1013904223u;
        k = x >> 8;
    }
    const int64_t how = st.range(0);
    for (auto _ : st) {
        uint64_t sink = 0;
        for (const uint32_t k : keys) {
            int16_t c[4] = {int16_t(k & 255), int16_t(k >> 8 & 255), int16_t(k >> 16), 255};
            if (how == 2) {
                uint8_t p[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), 255};
                w.px->ConvertModeToLabColor(plugInModeRGBColor, p);
                c[0] = p[0];
            } else if (how == 0) {
                HostCSConvertColor(plugIncolorServicesRGBSpace, plugIncolorServicesLabSpace, c);
            } else {
                host::color::convert(plugIncolorServicesRGBSpace, plugIncolorServicesLabSpace, c);
            }
            sink += static_cast<uint64_t>(c[0]);
        }
        benchmark::DoNotOptimize(sink);
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(keys.size()));
    w.select(-1);
    st.SetLabel(how == 2 ? "the plug-in's path" : how == 0 ? "the host's procedure" : "the conversion alone");
}

void Histogram(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    World& w = world();
    w.acquire(kind);
    const uint8_t* lab = gMyData->workImageLab.get();
    const size_t n = static_cast<size_t>(kSide) * kSide;
    for (auto _ : st) {
        w.px->engine().initColorMaps();
        pxe::HistogramAccumulator acc;
        const int16_t white[3] = {255, 128, 128};
        pxe::fillColorMapRun(acc, white, lab, n);
        pxe::finishLab(gMyData->state, acc,
                       [&w](int16_t s, int16_t r, int16_t c[4]) { return w.px->convertColor(s, r, c); });
    }
    w.restoreHistogram(kind);
    st.SetLabel(kindName(kind));
}

void Reduction(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.acquire(kind);
    for (auto _ : st) {
        st.PauseTiming();
        w.restoreHistogram(kind);
        st.ResumeTiming();
        w.px->setReferenceWhite();
        w.px->engine().flattenXYZ();
        pxe::chooseFoundColors(gMyData->state, n);
    }
    st.SetLabel(std::string(kindName(kind)) + " bins " + std::to_string(static_cast<int>(gMyData->state.colorTableCount)));
}

void DecomposeKernel(benchmark::State& st, bool fast) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.chooseColors(kind, n);
    const auto setup = pxe::makeDecomposeSetup(gMyData->state.foundColors, n);
    std::vector<std::vector<uint8_t>> planes(n, std::vector<uint8_t>(static_cast<size_t>(kSide) * kSide));
    std::vector<uint8_t*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    for (auto _ : st) {
        if (fast) pxe::decomposeRows(setup, gMyData->workImageRGBA.get(), kSide, 0, kSide, ptrs.data());
        else pxe::decomposeRowsScalar(setup, gMyData->workImageRGBA.get(), kSide, 0, kSide, ptrs.data());
        benchmark::ClobberMemory();
    }
    st.SetLabel(std::string(kindName(kind)) + (fast ? std::string(" ") + pxe::decomposePath() : " scalar"));
}
void DecomposeFast(benchmark::State& st) { DecomposeKernel(st, true); }
void DecomposeScalar(benchmark::State& st) { DecomposeKernel(st, false); }

// The one-layer read's work images against the host's own answer for every pixel (its
// remembered conversions must never hand one colour's answer to another): an error, not a
// time, when a byte differs.
void VerifyFastPathsAcquisition(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    World& w = world();
    w.select(kind);
    const auto& ch = w.docs[kind]->layers[0].color;
    std::string differ;
    for (auto _ : st) {
        for (const int workers : kWorkerCounts) {
            w.px->keepLabImage = true;
            withWorkers(workers, [&] { w.px->getOneLayerImage(); });
            w.px->keepLabImage = false;
            const uint8_t* rgba = gMyData->workImageRGBA.get();
            const uint8_t* lab = gMyData->workImageLab.get();
            size_t bad = 0;
            pxe::HistogramAccumulator pixels;
            const int16_t white[3] = {gMyData->state.referenceLab[0], gMyData->state.referenceLab[1],
                                      gMyData->state.referenceLab[2]};
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const size_t q = static_cast<size_t>(y) * kSide + x;
                    const uint8_t r = ch[0].row(y)[x], g = ch[1].row(y)[x], b = ch[2].row(y)[x];
                    uint8_t l[3];
                    host::color::rgbToLab(r, g, b, l);
                    const uint8_t want[8] = {r, g, b, 255, l[0], l[1], l[2], 255};
                    const uint8_t got[8] = {rgba[4 * q], rgba[4 * q + 1], rgba[4 * q + 2], rgba[4 * q + 3],
                                            lab[4 * q],  lab[4 * q + 1],  lab[4 * q + 2],  lab[4 * q + 3]};
                    if (std::memcmp(want, got, sizeof want) != 0) ++bad;
                    pxe::fillColorMap(pixels, white, l);
                }
            // The histogram the read left, against adding the host's answers one pixel at a time.
            auto one = std::make_unique<PinxoraStateRecord>();
            std::memcpy(one.get(), &gMyData->state, sizeof *one);
            pxe::HistogramAccumulator unused;
            pxe::initColorMaps(*one, unused);
            pxe::finishLab(*one, pixels, [&w](int16_t s, int16_t r, int16_t c[4]) { return w.px->convertColor(s, r, c); });
            size_t bins = 0;
            for (int i = 0; i < kBinCount; ++i)
                if (static_cast<double>(one->labHistogram[i].count) != static_cast<double>(gMyData->state.labHistogram[i].count) ||
                    static_cast<float>(one->labHistogram[i].lab[0]) != static_cast<float>(gMyData->state.labHistogram[i].lab[0]) ||
                    static_cast<float>(one->labHistogram[i].maxDistance) != static_cast<float>(gMyData->state.labHistogram[i].maxDistance))
                    ++bins;
            if (bad) differ += " " + std::to_string(bad) + " pixels with " + std::to_string(workers) + " workers;";
            if (bins) differ += " " + std::to_string(bins) + " bins with " + std::to_string(workers) + " workers;";
        }
    }
    if (!differ.empty()) st.SkipWithError(("work images or histogram differ from the host's conversion:" + differ).c_str());
    st.SetLabel(std::string(kindName(kind)) + " same bytes as the host's conversion with 1, 2, 8 workers");
    w.select(-1);
}

// The host's RGB-to-Lab conversion (in closed form, near rounding steps by the colour
// transform) against the colour transform alone, for every one of the 2^24 colours.
void VerifyFastPathsColor(benchmark::State& st) {
    size_t bad = 0;
    for (auto _ : st) {
        for (uint32_t c = 0; c < (1u << 24); ++c) {
            uint8_t a[3], b[3];
            host::color::rgbToLab(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), a);
            host::color::rgbToLabByTransform(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                             static_cast<uint8_t>(c), b);
            if (std::memcmp(a, b, 3) != 0) ++bad;
        }
    }
    if (bad) st.SkipWithError(("colours whose served Lab differs from the transform's: " + std::to_string(bad)).c_str());
    st.SetLabel("every colour: served = transform");
}

// The histogram of the work image row by row (runs of one Lab value added at once) against
// one pixel at a time: every bin's count, sums and largest distance.
void VerifyFastPathsHistogram(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    World& w = world();
    w.acquire(kind);
    const uint8_t* lab = gMyData->workImageLab.get();
    const int16_t white[3] = {255, 128, 128};
    size_t bad = 0;
    for (auto _ : st) {
        pxe::HistogramAccumulator rows, pixels;
        for (int y = 0; y < kSide; ++y) pxe::fillColorMapRun(rows, white, lab + 4 * static_cast<size_t>(y) * kSide, kSide);
        for (size_t q = 0; q < static_cast<size_t>(kSide) * kSide; ++q) pxe::fillColorMap(pixels, white, lab + 4 * q);
        for (int b = 0; b < kBinCount; ++b) {
            const auto& r = rows.bins[b];
            const auto& p = pixels.bins[b];
            if (r.weight != p.weight || r.sumL != p.sumL || r.sumA != p.sumA || r.sumB != p.sumB || r.maxDist2 != p.maxDist2)
                ++bad;
        }
    }
    if (bad) st.SkipWithError(("histogram bins that differ from one pixel at a time: " + std::to_string(bad)).c_str());
    st.SetLabel(std::string(kindName(kind)) + " same bins as one pixel at a time");
}

// The host's Lab-to-RGB table against the colour transform alone, for every 8-bit Lab value.
void VerifyFastPathsLabColor(benchmark::State& st) {
    size_t bad = 0;
    for (auto _ : st) {
        for (uint32_t c = 0; c < (1u << 24); ++c) {
            uint8_t a[3], b[3];
            host::color::labToRgb(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), a);
            host::color::labToRgbByTransform(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                             static_cast<uint8_t>(c), b);
            if (std::memcmp(a, b, 3) != 0) ++bad;
        }
    }
    if (bad) st.SkipWithError(("Lab values whose table RGB differs from the transform's: " + std::to_string(bad)).c_str());
    st.SetLabel("every Lab value: table = transform");
}

// The fast path's planes against the scalar path's, on the whole image: an error, not a time,
// when a byte differs.
void VerifyFastPaths(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.chooseColors(kind, n);
    const auto setup = pxe::makeDecomposeSetup(gMyData->state.foundColors, n);
    const size_t plane = static_cast<size_t>(kSide) * kSide;
    std::vector<uint8_t> fast(plane * n), slow(plane * n);
    std::vector<uint8_t*> pf, ps;
    for (int c = 0; c < n; ++c) pf.push_back(fast.data() + c * plane), ps.push_back(slow.data() + c * plane);
    std::string differ;
    for (auto _ : st) {
        pxe::decomposeRowsScalar(setup, gMyData->workImageRGBA.get(), kSide, 0, kSide, ps.data());
        for (const int workers : kWorkerCounts) {
            std::fill(fast.begin(), fast.end(), uint8_t{7});
            withWorkers(workers, [&] { pxe::decomposeRows(setup, gMyData->workImageRGBA.get(), kSide, 0, kSide, pf.data()); });
            if (fast != slow) differ += " " + std::to_string(workers);
        }
    }
    if (!differ.empty()) st.SkipWithError(("fast and scalar decomposition differ with workers:" + differ).c_str());
    st.SetLabel(std::string(kindName(kind)) + " same bytes via " + pxe::decomposePath() + " with 1, 2, 8 workers");
}

// Every decomposition path against the scalar path on the whole image: each instruction set
// (whichever the dispatcher would not take too) and the banded run decomposeImage makes; an
// error, not a time, when a byte differs.
void VerifyFastPathsDecomposeEveryPath(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.chooseColors(kind, n);
    const auto setup = pxe::makeDecomposeSetup(gMyData->state.foundColors, n);
    const size_t plane = static_cast<size_t>(kSide) * kSide;
    const uint8_t* rgba = gMyData->workImageRGBA.get();
    std::vector<uint8_t> slow(plane * n), fast(plane * n);
    std::vector<uint8_t*> ps, pf;
    for (int c = 0; c < n; ++c) ps.push_back(slow.data() + c * plane), pf.push_back(fast.data() + c * plane);
    std::string differ;
    const int band = (1 << 18) / kSide;
    for (auto _ : st) {
        pxe::decomposeRowsScalar(setup, rgba, kSide, 0, kSide, ps.data());
        for (const int workers : kWorkerCounts) {
            const std::string with = "/" + std::to_string(workers);
            withWorkers(workers, [&] {
                std::fill(fast.begin(), fast.end(), uint8_t{7});  // a path that skipped a byte shows
                pxe::decomposeRowsSse2(setup, rgba, kSide, 0, kSide, pf.data(), band, nullptr);
                if (fast != slow) differ += " sse2" + with;
                __builtin_cpu_init();
                if (__builtin_cpu_supports("avx2")) {
                    std::fill(fast.begin(), fast.end(), uint8_t{7});
                    pxe::decomposeRowsAvx2(setup, rgba, kSide, 0, kSide, pf.data(), band, nullptr);
                    if (fast != slow) differ += " avx2" + with;
                }
                std::fill(fast.begin(), fast.end(), uint8_t{7});
                pxe::decomposeRowsInBands(setup, rgba, kSide, 0, kSide, pf.data(), true, 18, [](int, int) {});
                if (fast != slow) differ += " bands" + with;
                // decomposeImage as the reduction runs it: the plane files and the kept planes.
                w.px->useFastPaths = true;
                w.px->decomposeImage();
                for (int c = 0; c < n; ++c) {
                    const uint8_t* kept = w.px->viewPlane(static_cast<int16_t>(c));
                    const auto file = common::readDataFromFileAtURL(
                        common::workFile("com_VlxPnxLayer_" + std::to_string(c) + ".bld"));
                    if (!kept || !std::equal(ps[c], ps[c] + plane, kept) || !file || file->size() != plane ||
                        !std::equal(ps[c], ps[c] + plane, file->data())) {
                        differ += " decomposeImage" + with + " plane " + std::to_string(c);
                        break;
                    }
                }
            });
        }
    }
    if (!differ.empty()) st.SkipWithError(("decomposition differs from scalar via" + differ).c_str());
    st.SetLabel(std::string(kindName(kind)) + " same bytes via sse2, avx2, bands, files with 1, 2, 8 workers");
}

// The reduction's decomposition with its result made along (planes a band at a time, to their
// files only) against decomposeImage on the scalar path and the renderer's composite: the same
// plane files and picture with 1, 2 and 8 workers; an error, not a time, when a byte differs.
void VerifyFastPathsDecomposeWithResult(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.reduced(kind, n);
    gMyData->state.renderingMode = 2;
    const size_t plane = static_cast<size_t>(kSide) * kSide;
    const auto file = [](int c) {
        return common::readDataFromFileAtURL(common::workFile("com_VlxPnxLayer_" + std::to_string(c) + ".bld"));
    };
    const auto picture = [] {
        const tk::Image* p = gMyData->currentPicture.get();
        return p && p->bytes() ? std::vector<uint8_t>(p->bytes(), p->bytes() + p->bytesPerRow() * p->height())
                               : std::vector<uint8_t>();
    };
    std::string differ;
    for (auto _ : st) {
        w.px->useFastPaths = false;
        w.px->decomposeImage();
        PinxoraControler::setCurrentPicture(nullptr);
        w.px->colorizeAlphaLayerPict();
        const auto reference = picture();
        std::vector<std::vector<uint8_t>> files;
        for (int c = 0; c < n; ++c) {
            const auto f = file(c);
            files.push_back(f ? std::vector<uint8_t>(f->begin(), f->end()) : std::vector<uint8_t>());
        }
        w.px->useFastPaths = true;
        for (const int workers : kWorkerCounts) {
            PinxoraControler::dropPlaneCache();
            withWorkers(workers, [&] { w.px->decomposeImageWithResult(); });
            const std::string with = "/" + std::to_string(workers);
            if (reference.size() != 4 * plane || picture() != reference) differ += " picture" + with;
            for (int c = 0; c < n; ++c) {
                const auto f = file(c);
                if (!f || f->size() != plane || !std::equal(f->begin(), f->end(), files[c].begin())) {
                    differ += " plane " + std::to_string(c) + with;
                    break;
                }
            }
        }
    }
    if (!differ.empty()) st.SkipWithError(("the result made along differs via" + differ).c_str());
    st.SetLabel(std::string(kindName(kind)) + " same files and picture with 1, 2, 8 workers");
}

// The one-pass composite of the reduced planes against drawing them one by one with the
// scalar kernel: an error, not a time, when a byte differs.
void VerifyFastPathsComposite(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    World& w = world();
    w.reduced(kind, 12);
    const size_t n = static_cast<size_t>(kSide) * kSide;
    std::vector<pxe::PlaneDraw> draws;
    for (int c = 0; c < gMyData->state.colorCount; ++c) {
        const uint8_t* plane = w.px->viewPlane(static_cast<int16_t>(c));
        if (!plane) continue;
        const float t = static_cast<float>(c) / 12.0f;
        draws.push_back({plane, {t, 1.0f - t, 0.5f}, c >= 6 ? pxe::Blend::Multiply : pxe::Blend::Normal});
    }
    // The result picture (over transparency, flattened over white) and the small one (over
    // white, not flattened), by the path of this machine and by the scalar one.
    std::vector<uint8_t> fast(4 * n), scalar(4 * n), slow(4 * n);
    bool same = !draws.empty();
    for (auto _ : st) {
        for (const int workers : kWorkerCounts)
        for (const uint8_t background : {uint8_t{0}, uint8_t{255}}) {
            const bool overWhite = background == 0;
            withWorkers(workers, [&] {
                pxe::compositePlanes(fast.data(), n, draws.data(), static_cast<int>(draws.size()), background, overWhite);
            });
            pxe::compositePlanesScalar(scalar.data(), n, draws.data(), static_cast<int>(draws.size()), background,
                                       overWhite);
            std::fill(slow.begin(), slow.end(), background);
            for (const auto& d : draws) pxe::drawThroughPlane(slow.data(), n, d.plane, d.rgb, 1.0f, d.blend);
            if (overWhite) pxe::flattenOverWhite(slow.data(), n);
            same = same && fast == slow && scalar == slow;
        }
    }
    if (!same) st.SkipWithError("one-pass and plane-by-plane composites differ");
    st.SetLabel(std::string(kindName(kind)) + " same bytes via " + pxe::compositePlanesPath() + " (1, 2, 8 workers) and scalar, " +
                std::to_string(draws.size()) + " planes");
}

// The composite's drawing alone over the reduced planes: in one cache-sized pass, or plane by
// plane over the whole canvas.
void CompositeKernel(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const bool fast = st.range(1) != 0;
    World& w = world();
    w.reduced(kind, 12);
    const size_t n = static_cast<size_t>(kSide) * kSide;
    std::vector<pxe::PlaneDraw> draws;
    for (int c = 0; c < gMyData->state.colorCount; ++c)
        if (const uint8_t* plane = w.px->viewPlane(static_cast<int16_t>(c))) draws.push_back({plane, {0.5f, 0.2f, 0.9f}, pxe::Blend::Normal});
    std::vector<uint8_t> canvas(4 * n);
    for (auto _ : st) {
        if (fast) {
            pxe::compositePlanes(canvas.data(), n, draws.data(), static_cast<int>(draws.size()), 0, true);
        } else {
            std::memset(canvas.data(), 0, canvas.size());
            for (const auto& d : draws) pxe::drawThroughPlane(canvas.data(), n, d.plane, d.rgb, 1.0f, d.blend);
            pxe::flattenOverWhite(canvas.data(), n);
        }
        benchmark::ClobberMemory();
    }
    st.SetLabel(std::string(kindName(kind)) + (fast ? " one pass" : " plane by plane"));
}

// decomposeImage as the reduction button runs it: host buffers, the solve, N plane files.
void DecomposeImage(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.reduced(kind, n);
    for (auto _ : st) w.px->decomposeImage();
    st.SetLabel(kindName(kind));
}

// The reduction's decomposition as it runs now: the planes to their files a band at a time, and
// the result composite made from each band.
void DecomposeWithResult(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    World& w = world();
    w.reduced(kind, n);
    gMyData->state.renderingMode = 2;
    for (auto _ : st) w.px->decomposeImageWithResult();
    st.SetLabel(kindName(kind));
}

enum Renderer { RFlat, RDither, RComposite, RSmall, RMasked };
void Render(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0)), which = static_cast<int>(st.range(1));
    World& w = world();
    w.reduced(kind, 12);
    static const char* names[] = {"flat", "dither", "composite", "small composite", "masked"};
    for (auto _ : st) {
        PinxoraControler::setCurrentPicture(nullptr);  // else an unchanged picture is kept
        switch (which) {
            case RFlat: gMyData->state.renderingMode = 0; w.px->colorizeAlphaLayerPict(); break;
            case RDither: gMyData->state.renderingMode = 1; w.px->colorizeAlphaLayerPict(); break;
            case RComposite: gMyData->state.renderingMode = 2; w.px->colorizeAlphaLayerPict(); break;
            case RSmall: {
                gMyData->state.renderingMode = 2;
                delete w.px->colorizeSmallAlphaLayerPict();
                break;
            }
            case RMasked: w.px->masquedAlphaLayerPict(); break;
        }
    }
    st.SetLabel(std::string(kindName(kind)) + " " + names[which]);
}

// Engine alone at N = 12: acquisition, reduction with decomposition, the rendered picture.
void EngineAlone(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    World& w = world();
    w.select(kind);
    for (auto _ : st) {
        w.px->getOneLayerImage();
        for (auto& f : gMyData->state.foundColors) f.visible = 1, f.opacity = 1.0f;
        gMyData->state.colorsEditedFlag = 0;
        gMyData->state.renderingMode = 2;
        w.px->reduceColors(12);
    }
    w.select(-1);
    st.SetLabel(kindName(kind));
}

void kinds(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < 3; ++k) b->Args({k});
}
void kindsAndN(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < 3; ++k)
        for (int n : {6, 12, 24, 40}) b->Args({k, n});
}
void kindsAndRenderers(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 5; ++r) b->Args({k, r});
}

BENCHMARK(Acquisition)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ColorServiceAsk)->Arg(2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Histogram)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Reduction)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecomposeFast)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(DecomposeScalar)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPathsAcquisition)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CompositeKernel)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VerifyFastPathsComposite)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPathsColor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPathsLabColor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPathsHistogram)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPaths)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPathsDecomposeEveryPath)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DecomposeImage)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(VerifyFastPathsDecomposeWithResult)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DecomposeWithResult)->Apply(kindsAndN)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Render)->Apply(kindsAndRenderers)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(EngineAlone)->Apply(kinds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// --threads K (anywhere among the arguments): at most K workers for the measurements.
int main(int argc, char** argv) {
    std::optional<tbb::global_control> workers;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        std::string value;
        if (a == "--threads" && i + 1 < argc) value = argv[++i];
        else if (a.rfind("--threads=", 0) == 0) value = a.substr(10);
        else {
            args.push_back(argv[i]);
            continue;
        }
        const int k = std::atoi(value.c_str());
        if (k < 1) {
            std::fprintf(stderr, "pinxora_engine_bench: --threads needs a count of 1 or more\n");
            return 1;
        }
        workers.emplace(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(k));
    }
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::AddCustomContext("workers", std::to_string(tbb::global_control::active_value(
                                               tbb::global_control::max_allowed_parallelism)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
