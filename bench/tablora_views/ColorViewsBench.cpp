// The picker window in process, offscreen: one drag step on the colour wheel or on the
// brightness bar, from the event to the painted frame (the window's marked views drawn), at
// the layout's size and with the wheel, bar and tone wheel 1,000 high, with list 1 empty and
// with 5,000 colours. The parts are timed apart too: the event alone, the paint alone, the
// wheel's render, the nearest-swatch search, the tone wheel's drawing.
#include "ChromaticCircleView.h"
#include "LuminosityView.h"
#include "SwatchList.h"
#include "TabloraControler.h"
#include "TabloraGlobals.h"
#include "ToneView.h"

#include <toolkit/Application.h>
#include <toolkit/Events.h>
#include <toolkit/Graphics.h>
#include <toolkit/Window.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A picker as a pick opens it, with `colours` entries in list 1 and, when `large`, the wheel,
// bar and tone wheel 1,000 high. The tone wheel is shown: the heaviest of the two places.
struct Picker {
    std::unique_ptr<TabloraGlobals> block = std::make_unique<TabloraGlobals>();
    std::unique_ptr<TabloraControler> controller;

    Picker(int colours, bool large) {
        static const bool home = [] {
            const auto dir = std::filesystem::temp_directory_path() / ("tablora-bench-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
            ::setenv("HOME", dir.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir / ".local/share").c_str(), 1);
            return true;
        }();
        (void)home;
        tk::loadApplication();
        std::memset(static_cast<void*>(block.get()), 0, sizeof *block);
        for (int i = 0; i < colours; ++i) {
            FCOStruct& e = block->list1[i];
            e.Namen.setRaw("Swatch " + std::to_string(i));
            e.SRed = int64_t((i * 37) % 256 * 257);
            e.SGreen = int64_t((i * 91) % 256 * 257);
            e.SBlue = int64_t((i * 53) % 256 * 257);
        }
        block->count1 = int16_t(colours);
        gData = block.get();
        controller = std::make_unique<TabloraControler>();
        controller->init();
        TabloraControler& c = *controller;
        if (large) {
            c.tabloraWindow->setContentSize({2200, 1180});
            c.chromaView->setFrame({10, 124, 1000, 1000});
            c.lumiView->setFrame({1018, 124, 26, 1000});
            c.myToneView->setFrame({1060, 124, 1000, 1000});
            c.redrawCircle();
        }
        c.toneOrDegrade->setState(1);
        c.switchTone();
        c.tabloraWindow->orderFront();
        tk::runFor(100);
        c.tabloraWindow->displayIfNeeded();
    }
    ~Picker() {
        controller.reset();
        gData = nullptr;
    }
};

tk::Event dragAt(tk::Point p) {
    tk::Event e;
    e.type = tk::EventType::LeftMouseDragged;
    e.location = p;
    return e;
}

// Two points inside the circle, a few units apart, taken in turn.
tk::Point wheelPoint(double side, int64_t i) {
    return {side * 0.65 + (i % 2) * 3, side * 0.45 + (i % 2) * 2};
}

enum Where { Wheel = 0, Bar = 1 };

void BM_DragStep(benchmark::State& state) {
    const Where where = Where(state.range(0));
    const bool large = state.range(1) != 0;
    Picker picker(int(state.range(2)), large);
    TabloraControler& c = *picker.controller;
    const double side = c.chromaView->bounds().height();
    double event = 0, paint = 0;
    int64_t i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (where == Wheel) c.wheel()->mouseDragged(dragAt(wheelPoint(side, i)));
        else c.bar()->mouseDragged(dragAt({13, side * (0.55 + 0.1 * double(i % 2))}));
        const auto t1 = Clock::now();
        c.tabloraWindow->displayIfNeeded();
        const auto t2 = Clock::now();
        event += std::chrono::duration<double, std::milli>(t1 - t0).count();
        paint += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++i;
    }
    state.counters["event_ms"] = benchmark::Counter(event, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paint, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DragStep)
    ->ArgsProduct({{Wheel, Bar}, {0, 1}, {0, 5000}})
    ->ArgNames({"bar", "large", "list1"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parts, at the layout's size and 1,000.
void BM_WheelRender(benchmark::State& state) {
    Picker picker(0, state.range(0) != 0);
    for (auto _ : state) picker.controller->wheel()->drawOnce();
}
BENCHMARK(BM_WheelRender)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

void BM_NearestSwatch(benchmark::State& state) {
    Picker picker(5000, false);
    for (auto _ : state) picker.controller->getNearFco();
}
BENCHMARK(BM_NearestSwatch)->Unit(benchmark::kMillisecond);

void BM_ToneWheelDraw(benchmark::State& state) {
    Picker picker(0, state.range(0) != 0);
    toneView* tone = picker.controller->tones();
    const int side = int(tone->bounds().width());
    tk::BitmapContext ctx(side, side);
    for (auto _ : state) {
        tone->drawWheel(ctx);
        benchmark::DoNotOptimize(ctx.pixels());
    }
}
BENCHMARK(BM_ToneWheelDraw)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

void BM_WheelDraw(benchmark::State& state) {
    Picker picker(0, state.range(0) != 0);
    chromaticCircleView* wheel = picker.controller->wheel();
    const int side = int(wheel->bounds().width());
    tk::BitmapContext ctx(side, side);
    for (auto _ : state) {
        wheel->draw(ctx, wheel->bounds());
        benchmark::DoNotOptimize(ctx.pixels());
    }
}
BENCHMARK(BM_WheelDraw)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
