// The engine on documents the test host opened from real files (PNG, TIFF, OpenRaster),
// through the host's live filter record: source kinds, working size and sampling, samples of
// every depth, the layer question, blend keys, per-layer colours, multichannel channels.
#include "PinxoraControler.h"
#include "../Workers.h"
#include "engine/kernels/Acquisition.h"
#include "engine/kernels/EngineKernels.h"

#include <host/ColorServices.h>
#include <pisupport/Support.h>
#include <host/FilterRun.h>
#include <host/Formats.h>
#include <host/Session.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>

#include <gtest/gtest.h>
#include <testsupport/HostedControler.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using host::ColorMode;
using host::Document;

class EngineHost : public testsupport::HostedControler<> {
protected:
    // Saves the document to a real file of the given extension and opens it again.
    Document throughFile(const Document& d, const std::string& ext) {
        const auto path = (home / ("doc" + ext)).string();
        host::saveDocument(d, path);
        return host::loadDocument(path);
    }
    const uint8_t* rgba(int x, int y) const {
        return gMyData->workImageRGBA.get() + 4 * (static_cast<size_t>(y) * gMyData->workWidth + x);
    }
};

void setRGB(Document& d, int layer, int x, int y, int r, int g, int b) {
    auto& l = d.layers[layer];
    l.color[0].set(x, y, r / 255.0);
    l.color[1].set(x, y, g / 255.0);
    l.color[2].set(x, y, b / 255.0);
}

Document rgbDoc(int w, int h, const std::function<std::array<int, 3>(int, int)>& f) {
    Document d = Document::make(w, h, ColorMode::RGB, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto c = f(x, y);
            setRGB(d, 0, x, y, c[0], c[1], c[2]);
        }
    return d;
}

TEST_F(EngineHost, OneLayerPngGivesWorkImagesAndItsLabHistogram) {
    // 4 x 2: four white, three red, one blue.
    open(throughFile(rgbDoc(4, 2, [](int x, int y) -> std::array<int, 3> {
        if (y == 0) return {255, 255, 255};
        return x < 3 ? std::array<int, 3>{200, 20, 30} : std::array<int, 3>{10, 20, 220};
    }), ".png"));
    px->keepLabImage = true;
    px->MakeProxy();
    EXPECT_TRUE(alerts.empty());
    const auto& s = gMyData->state;
    EXPECT_EQ(static_cast<int>(s.sourceKind), 2);
    ASSERT_EQ(static_cast<int>(gMyData->workWidth), 4);
    ASSERT_EQ(static_cast<int>(gMyData->workHeight), 2);
    EXPECT_EQ(static_cast<int>(s.referenceLab[0]), 255);
    EXPECT_EQ(static_cast<int>(s.referenceLab[1]), 128);
    EXPECT_EQ(static_cast<int>(s.referenceLab[2]), 128);
    EXPECT_EQ(rgba(1, 1)[0], 200);
    EXPECT_EQ(rgba(3, 1)[2], 220);
    EXPECT_EQ(rgba(3, 1)[3], 255);
    uint8_t redLab[3];
    host::color::rgbToLab(200, 20, 30, redLab);
    const uint8_t* lab = gMyData->workImageLab.get() + 4 * 4;
    EXPECT_EQ(lab[0], redLab[0]);
    EXPECT_EQ(lab[1], redLab[1]);
    EXPECT_EQ(lab[2], redLab[2]);

    const auto& white = s.labHistogram[0];
    EXPECT_EQ(static_cast<double>(white.count), 4.0);
    EXPECT_EQ(static_cast<float>(white.lab[0]), 255.0f);
    EXPECT_EQ(static_cast<float>(white.ratio), 1.0f);
    EXPECT_EQ(static_cast<float>(white.extreme[1]), 128.0f);
    EXPECT_EQ(static_cast<float>(white.rgb[2]), 255.0f);
    const auto& red = s.labHistogram[1];
    EXPECT_EQ(static_cast<double>(red.count), 3.0);
    EXPECT_EQ(static_cast<float>(red.lab[0]), static_cast<float>(redLab[0]));
    EXPECT_EQ(static_cast<float>(red.ratio), 1.0f);
    EXPECT_EQ(static_cast<float>(red.extreme[2]), static_cast<float>(redLab[2]));
    EXPECT_EQ(static_cast<double>(s.labHistogram[2].count), 1.0);
    EXPECT_EQ(static_cast<double>(s.labHistogram[3].count), 0.0);

    // The whole road: reduce to three colours, render flat, and the design comes back.
    gMyData->state.renderingMode = 0;
    for (auto& f : gMyData->state.foundColors) f.visible = 1;  // the window's defaults
    px->reduceColors(3);
    ASSERT_NE(gMyData->currentPicture.get(), nullptr);
    const tk::Image& pic = *gMyData->currentPicture.get();
    for (int x = 0; x < 4; ++x) {
        const tk::Color top = pic.pixel(x, 0);
        EXPECT_NEAR(top.red, 1.0, 0.01);
    }
    EXPECT_NEAR(pic.pixel(0, 1).red, 200 / 255.0, 0.01);
    EXPECT_NEAR(pic.pixel(3, 1).blue, 220 / 255.0, 0.01);
}

TEST_F(EngineHost, WorkingSizeAndSampling) {
    struct Case { int w, h, ww, wh; float step; };
    for (const Case c : {Case{3508, 2000, 3508, 2000, 1.0f}, Case{3509, 2000, 3508, 1999, 3509.0f / 3508.0f},
                         Case{7016, 5000, 3508, 2500, 2.0f}, Case{100, 9000, 38, 3508, 0}}) {
        const auto ws = pxe::workSizeFor(c.w, c.h);
        EXPECT_EQ(ws.width, c.ww) << c.w << " x " << c.h;
        EXPECT_EQ(ws.height, c.wh) << c.w << " x " << c.h;
        if (c.step) {
            EXPECT_NEAR(ws.step, c.step, 1e-5) << c.w;
        }
    }
    // 7016 x 5000 read for real: output column x >= 1 is source column 2x - 1.
    Document d = Document::make(7016, 5000, ColorMode::RGB, 8);
    auto& red = d.layers[0].color[0];
    auto& green = d.layers[0].color[1];
    for (int y = 0; y < 5000; ++y)
        for (int x = 0; x < 7016; ++x) red.row(y)[x] = static_cast<uint8_t>(x % 251), green.row(y)[x] = static_cast<uint8_t>(y % 241);
    open(std::move(d));
    ASSERT_EQ(px->getOneLayerImage(), 0);
    ASSERT_EQ(static_cast<int>(gMyData->workWidth), 3508);
    ASSERT_EQ(static_cast<int>(gMyData->workHeight), 2500);
    for (int x : {0, 1, 2, 1000, 3507}) EXPECT_EQ(rgba(x, 0)[0], (x == 0 ? 0 : 2 * x - 1) % 251) << x;
    for (int y : {0, 1, 7, 2499}) EXPECT_EQ(rgba(0, y)[1], (y == 0 ? 0 : 2 * y - 1) % 241) << y;
}

TEST_F(EngineHost, EveryWorkPixelIsTheHostsConversionOfItsOwnSamples) {
    // Far more distinct colours than fit in a cache, runs of one value and translucency; odd
    // sizes (257 x 1100 RGBA is two bands of the host, 1024 x 1500 RGB five, values met again
    // bands later), one row and one column; read with 1, 2 and 8 workers. The host's colour services
    // are asked only from the calling thread, and the histogram is the one of adding every
    // work pixel one after another.
    struct Case { ColorMode mode; bool transparency; int w, h; };
    // Under ThreadSanitizer, which looks for races between the bands and not at the colours,
    // fewer rows of the same kinds.
    const int q = pxtest::underThreadSanitizer() ? 4 : 1;
    for (const Case c : {Case{ColorMode::RGB, true, 257, 1100 / q}, Case{ColorMode::RGB, false, 1024, 1500 / q},
                         Case{ColorMode::CMYK, false, 300 / q, 200 / q},
                         Case{ColorMode::RGB, false, 2999, 1}, Case{ColorMode::RGB, true, 1, 1501}})
        for (const int workers : pxtest::kWorkerCounts) {
            const std::string how = std::string(host::modeName(c.mode)) + " " + std::to_string(c.w) + " x " +
                                    std::to_string(c.h) + pxtest::workersName(workers);
            Document d = Document::make(c.w, c.h, c.mode, 8, c.transparency);
            auto& layer = d.layers[0];
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
                    const bool run = (x / 8) % 3 == 0 || (y / 5) % 4 == 1;
                    for (size_t k = 0; k < layer.color.size(); ++k)
                        layer.color[k].row(y)[x] = run ? static_cast<uint8_t>(40 * k + y % 7 + x % 3) : static_cast<uint8_t>(h >> (8 * k));
                    if (layer.transparency) layer.transparency->row(y)[x] = static_cast<uint8_t>(x * 7 + y);
                }
            open(std::move(d));
            const auto caller = std::this_thread::get_id();
            size_t elsewhere = 0;
            px->colorConverter = [&](int16_t source, int16_t result, int16_t col[4]) -> int16_t {
                if (std::this_thread::get_id() != caller) ++elsewhere;
                return HostCSConvertColor(source, result, col);
            };
            // The record as the read finds it (its empty bins keep what they held).
            auto one = std::make_unique<PinxoraStateRecord>();
            std::memcpy(one.get(), &gMyData->state, sizeof *one);
            const auto start = std::make_unique<PinxoraStateRecord>(*one);
            int16_t read = -1;
            px->keepLabImage = true;
            pxtest::withWorkers(workers, [&] { read = px->getOneLayerImage(); });
            ASSERT_EQ(read, 0) << how;
            EXPECT_EQ(elsewhere, 0u) << how << ": colour services asked from a worker";
            const int16_t space = c.mode == ColorMode::CMYK ? plugIncolorServicesCMYKSpace : plugIncolorServicesRGBSpace;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    int16_t in[4] = {255, 255, 255, 255};
                    for (size_t k = 0; k < doc->layers[0].color.size(); ++k) in[k] = doc->layers[0].color[k].row(y)[x];
                    if (doc->layers[0].transparency) in[3] = doc->layers[0].transparency->row(y)[x];
                    int16_t toRgb[4] = {in[0], in[1], in[2], in[3]}, toLab[4] = {in[0], in[1], in[2], in[3]};
                    ASSERT_EQ(host::color::convert(space, plugIncolorServicesLabSpace, toLab), 0);
                    if (space != plugIncolorServicesRGBSpace)
                        ASSERT_EQ(host::color::convert(space, plugIncolorServicesRGBSpace, toRgb), 0);
                    const uint8_t* lab = gMyData->workImageLab.get() + 4 * (static_cast<size_t>(y) * c.w + x);
                    // A pixel nobody sees (alpha 0) is white paper in the work image.
                    const bool unseen = c.transparency && in[3] == 0;
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_EQ(rgba(x, y)[k], unseen ? 255 : toRgb[k] & 0xFF) << how << " " << x << "," << y;
                        ASSERT_EQ(lab[k], toLab[k] & 0xFF) << how << " " << x << "," << y;
                    }
                    ASSERT_EQ(rgba(x, y)[3], c.transparency ? in[3] : 255);
                    ASSERT_EQ(lab[3], c.transparency ? in[3] : 255);
                }
            // The histogram of one seen pixel after another, each by its alpha, over the same work image.
            std::memcpy(one->referenceLab, gMyData->state.referenceLab, sizeof one->referenceLab);
            pxe::HistogramAccumulator acc;
            pxe::initColorMaps(*one, acc);
            const int16_t white[3] = {one->referenceLab[0], one->referenceLab[1], one->referenceLab[2]};
            for (size_t q = 0; q < static_cast<size_t>(c.w) * c.h; ++q)
                pxe::fillColorMap(acc, white, gMyData->workImageLab.get() + 4 * q, gMyData->workImageLab.get()[4 * q + 3]);
            pxe::finishLab(*one, acc, [this](int16_t s, int16_t r, int16_t col[4]) { return px->convertColor(s, r, col); });
            EXPECT_EQ(std::memcmp(&one->labHistogram, &gMyData->state.labHistogram, sizeof one->labHistogram), 0)
                << how << ": histogram";
            // As a run reads, the Lab pixels a band at a time: the same work image and histogram.
            const size_t bytes = 4 * static_cast<size_t>(c.w) * c.h;
            const std::vector<uint8_t> withLab(gMyData->workImageRGBA.get(), gMyData->workImageRGBA.get() + bytes);
            std::memcpy(&gMyData->state, start.get(), sizeof *start);
            px->keepLabImage = false;
            pxtest::withWorkers(workers, [&] { read = px->getOneLayerImage(); });
            ASSERT_EQ(read, 0) << how;
            EXPECT_EQ(gMyData->workImageLab.get(), nullptr) << how;
            EXPECT_EQ(std::memcmp(withLab.data(), gMyData->workImageRGBA.get(), bytes), 0) << how << ": work image";
            EXPECT_EQ(std::memcmp(&one->labHistogram, &gMyData->state.labHistogram, sizeof one->labHistogram), 0)
                << how << ": histogram without the Lab image";
            close();
        }
}

TEST_F(EngineHost, DeepSamplesComeToEightBits) {
    // A real 16-bit TIFF: every work sample is the host sample x 10 / 1285.
    Document deep = host::loadDocument(std::string(std::getenv("SUITE_SOURCE_DIR")) + "/tests/data/pinxora_engine/video-001-16bit.tiff");
    ASSERT_EQ(deep.depth, 16);
    open(deep);
    ASSERT_EQ(px->getOneLayerImage(), 0);
    const auto& ch = doc->layers[0].color;
    for (int y = 0; y < doc->height; y += 17)
        for (int x = 0; x < doc->width; x += 13)
            for (int c = 0; c < 3; ++c) {
                uint16_t v;
                std::memcpy(&v, ch[c].row(y) + 2 * x, 2);
                ASSERT_EQ(rgba(x, y)[c], v * 10 / 1285) << x << "," << y;
            }
    const uint16_t s16[2] = {32768, 16384};
    EXPECT_EQ(pxe::sampleTo8(reinterpret_cast<const uint8_t*>(&s16[0]), 16), 255);
    EXPECT_EQ(pxe::sampleTo8(reinterpret_cast<const uint8_t*>(&s16[1]), 16), 127);
    close();

    // 32-bit float through a TIFF file: 1.5 clamps to 255, -0.2 to 0.
    Document f = Document::make(2, 1, ColorMode::RGB, 32);
    f.layers[0].color[0].set(0, 0, 1.5);
    f.layers[0].color[0].set(1, 0, -0.2);
    f.layers[0].color[1].set(0, 0, 0.5);
    open(throughFile(f, ".tiff"));
    ASSERT_EQ(px->getOneLayerImage(), 0);
    EXPECT_EQ(rgba(0, 0)[0], 255);
    EXPECT_EQ(rgba(1, 0)[0], 0);
    EXPECT_EQ(rgba(0, 0)[1], 127);
}

TEST_F(EngineHost, SelectionBoundsAndAlphaByMode) {
    Document d = rgbDoc(20, 10, [](int x, int y) -> std::array<int, 3> { return {x * 10, y * 20, 7}; });
    d.selectRect(5, 2, 6, 4);
    open(d);
    ASSERT_EQ(px->getOneLayerImage(), 0);
    EXPECT_EQ(static_cast<int>(gMyData->workWidth), 6);
    EXPECT_EQ(static_cast<int>(gMyData->workHeight), 4);
    EXPECT_EQ(static_cast<int>(gMyData->sourceRect.left), 5);
    EXPECT_EQ(rgba(0, 0)[0], 50);
    EXPECT_EQ(rgba(0, 0)[1], 40);
    close();

    struct Case { ColorMode mode; bool transparency; int alpha; };
    // The plane after the mode's colours is transparency, as the write-back writes it.
    for (const Case c : {Case{ColorMode::RGB, true, 100}, Case{ColorMode::Gray, true, 100},
                         Case{ColorMode::CMYK, false, 255}, Case{ColorMode::CMYK, true, 100}}) {
        Document m = Document::make(2, 2, c.mode, 8, c.transparency);
        if (c.transparency) m.layers[0].transparency->fill(100 / 255.0);
        open(throughFile(m, ".tiff"));
        ASSERT_EQ(px->getOneLayerImage(), 0);
        EXPECT_EQ(rgba(1, 1)[3], c.alpha) << host::modeName(c.mode) << " transparency " << c.transparency;
        if (c.mode == ColorMode::RGB) {
            // The unreduced picture of translucent white: premultiplied, not brightened.
            px->makeImage();
            ASSERT_NE(gMyData->currentPicture.get(), nullptr);
            EXPECT_NEAR(gMyData->currentPicture.get()->bytes()[0], 100, 1);
            EXPECT_EQ(gMyData->currentPicture.get()->bytes()[3], 100);
        }
        close();
    }
}

Document layered() {
    // Three layers over a 2 x 1 canvas: opaque orange bottom, a blue middle, a green top.
    Document d = rgbDoc(2, 1, [](int, int) -> std::array<int, 3> { return {200, 100, 50}; });
    for (int i = 0; i < 2; ++i) {
        host::Layer l = d.layers[0];
        l.name = "layer " + std::to_string(i + 1);
        l.transparency = host::Channel(2, 1, 8, 1.0);
        d.layers.push_back(l);
    }
    setRGB(d, 1, 0, 0, 10, 20, 220);
    setRGB(d, 1, 1, 0, 10, 20, 220);
    setRGB(d, 2, 0, 0, 30, 180, 40);
    d.layers[2].transparency->set(1, 0, 0.0);  // the top layer covers the left pixel only
    d.targetLayer = 1;
    return d;
}

TEST_F(EngineHost, SeveralLayersAskWhatToDoWithTheExactTexts) {
    struct Case { int answer; int kind; };
    for (const Case c : {Case{1, 2}, Case{0, 4}, Case{-1, 3}}) {
        open(throughFile(layered(), ".ora"));
        alerts.clear();
        answer = c.answer;
        px->MakeProxy();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, "The Picture has more than one Layer. What will we do ?");
        EXPECT_EQ(alerts[0].informative, "choose one of:");
        EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Colorize the selected Layer", "Colorize All Layers",
                                                                 "Each Layer corespond to one Color"}));
        EXPECT_EQ(static_cast<int>(gMyData->state.sourceKind), c.kind) << c.answer;
        if (c.kind == 2) {  // the selected layer alone
            EXPECT_EQ(rgba(0, 0)[2], 220);
            EXPECT_EQ(rgba(1, 0)[2], 220);
        }
        if (c.kind == 4) {  // all layers: green over blue on the left, blue on the right
            EXPECT_EQ(rgba(0, 0)[1], 180);
            EXPECT_EQ(rgba(1, 0)[2], 220);
        }
        if (c.kind == 3) {
            EXPECT_EQ(static_cast<int>(gMyData->state.colorCount), 3);
            EXPECT_EQ(static_cast<int>(gMyData->state.foundColors[2].green), 180);
        }
        close();
    }
    // percent 99: no question, the selected layer.
    open(throughFile(layered(), ".ora"));
    Handle h = session->newHandle(sizeof(PinxoraParameters));
    reinterpret_cast<PinxoraParameters*>(*h)->percent = 99;
    gFilterRecord->parameters = h;
    alerts.clear();
    px->MakeProxy();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(static_cast<int>(gMyData->state.sourceKind), 2);
    gFilterRecord->parameters = nullptr;
    session->disposeHandle(h);
    close();

    // Through the toolkit's own alert: offscreen and unscripted it takes the default button.
    open(throughFile(layered(), ".ora"));
    px->runAlert = nullptr;
    gMyData->state.sourceKind = 0;
    px->MakeProxy();
    EXPECT_EQ(static_cast<int>(gMyData->state.sourceKind), 2);
}

TEST_F(EngineHost, BlendKeysOfTheComposite) {
    struct Case { const char* key; std::array<int, 4> want; int tolerance; };
    const Case cases[] = {
        {"Nrml", {30, 180, 40, 255}, 0},
        {"Xyzw", {30, 180, 40, 255}, 0},  // not in the table: normal
        {"Mltp", {200 * 30 / 255, 100 * 180 / 255, 50 * 40 / 255, 255}, 1},
        {"Scrn", {255 - 55 * 225 / 255, 255 - 155 * 75 / 255, 255 - 205 * 215 / 255, 255}, 1},
        {"Dslv", {255, 255, 255, 0}, 0},  // clear: nothing left to see, white paper
    };
    for (const auto& c : cases) {
        Document d = layered();
        d.layers.erase(d.layers.begin() + 1);  // orange bottom, green top
        d.layers[1].transparency->fill(1.0);
        d.layers[1].blendKey = PIFourCC(c.key[0], c.key[1], c.key[2], c.key[3]);
        open(throughFile(d, ".ora"));
        answer = 0;
        px->MakeProxy();
        ASSERT_EQ(static_cast<int>(gMyData->state.sourceKind), 4);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(rgba(0, 0)[k], c.want[k], c.tolerance) << c.key << " component " << k;
        close();
    }
    // Opacity 128, fill 255: the layer's transparency times 128/255, its colour unchanged, so
    // it shows half over the orange below.
    Document d = layered();
    d.layers.erase(d.layers.begin() + 1);
    d.layers[1].transparency->fill(1.0);
    d.layers[1].opacity = 128;
    open(throughFile(d, ".ora"));
    answer = 0;
    px->MakeProxy();
    EXPECT_NEAR(rgba(0, 0)[1], 180 * 128 / 255.0 + 100 * (1 - 128 / 255.0), 1);
    EXPECT_EQ(rgba(0, 0)[3], 255);
}

TEST_F(EngineHost, EachLayerOneColourKeepsHiddenLayersInPlace) {
    Document d = layered();
    d.layers[1].visible = false;
    d.layers[2].transparency->fill(0.0);  // covers nothing
    open(throughFile(d, ".ora"));
    gMyData->state.foundColors[1].red = 9;
    const uint8_t old[2] = {1, 2};
    gMyData->workWidth = 2;
    gMyData->workHeight = 1;
    px->saveAlphaChannel(1, old, 2);
    answer = -1;
    px->MakeProxy();
    const auto& s = gMyData->state;
    EXPECT_EQ(static_cast<int>(s.sourceKind), 3);
    EXPECT_EQ(static_cast<int>(s.colorCount), 3);
    EXPECT_EQ(static_cast<int>(s.foundColors[0].red), 200);
    EXPECT_EQ(static_cast<int>(s.foundColors[1].red), 9);  // hidden: untouched
    EXPECT_EQ(static_cast<int>(s.foundColors[2].red), 0);  // nothing covered: black
    EXPECT_EQ(*tk::readFile(workPath("com_VlxPnxLayer_1.bld")), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(*tk::readFile(workPath("com_VlxPnxLayer_0.bld")), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(*tk::readFile(workPath("com_VlxPnxLayer_2.bld")), (std::vector<uint8_t>{255, 255}));
}

// An OpenRaster file with layer groups (tests/data/ora_groups): the filter sees the flat
// list, a layer of a hidden group as hidden, one inside groups at the product of opacities.
TEST_F(EngineHost, LayersInsideGroupsComeWithTheGroupsVisibilityAndOpacity) {
    const std::string file = std::string(std::getenv("SUITE_SOURCE_DIR")) + "/tests/data/ora_groups/groups.ora";
    open(host::loadDocument(file));
    gMyData->workWidth = 16;
    gMyData->workHeight = 4;
    const std::vector<uint8_t> old(64, 7);
    px->saveAlphaChannel(9, old.data(), 64);  // UnderHidden, in the hidden group "Hidden"
    answer = -1;
    px->MakeProxy();
    EXPECT_EQ(static_cast<int>(gMyData->state.sourceKind), 3);
    EXPECT_EQ(static_cast<int>(gMyData->state.colorCount), 10);
    EXPECT_EQ(*tk::readFile(workPath("com_VlxPnxLayer_9.bld")), old) << "hidden by its group: untouched";
    // HalfTop (own 255, group 0.5 → 128) and Faint (128 × 0.5 × 0.5 → 32) over their columns.
    const auto coverage = [](float opacity) { return static_cast<int>(255.0f - 255.0f * (opacity / 255.0f)); };
    EXPECT_EQ((*tk::readFile(workPath("com_VlxPnxLayer_8.bld")))[2], coverage(128));
    EXPECT_EQ((*tk::readFile(workPath("com_VlxPnxLayer_2.bld")))[12], coverage(32));
    close();

    open(host::loadDocument(file));
    answer = 0;  // all layers composited by the filter itself
    px->MakeProxy();
    EXPECT_EQ(static_cast<int>(gMyData->state.sourceKind), 4);
    for (int x : {0, 4})  // a hidden group's layer, a hidden layer in a visible group: the paper
        EXPECT_EQ((std::array<int, 3>{rgba(x, 0)[0], rgba(x, 0)[1], rgba(x, 0)[2]}), (std::array<int, 3>{96, 160, 200})) << x;
    close();
}

TEST_F(EngineHost, MultichannelChannelsBecomePlanes) {
    Document d = Document::make(3, 1, ColorMode::Multichannel, 8, false, 2);
    d.layers[0].color[0].row(0)[0] = 0;  // full ink
    d.layers[0].color[0].row(0)[1] = 128;
    d.layers[0].color[1].row(0)[2] = 7;
    open(throughFile(d, ".tiff"));
    px->MakeProxy();
    const auto& s = gMyData->state;
    EXPECT_EQ(static_cast<int>(s.sourceKind), 1);
    EXPECT_EQ(static_cast<int>(s.colorCount), 2);
    EXPECT_EQ(*tk::readFile(workPath("com_VlxPnxLayer_0.bld")), (std::vector<uint8_t>{0, 128, 255}));
    EXPECT_EQ(*tk::readFile(workPath("com_VlxPnxLayer_1.bld")), (std::vector<uint8_t>{255, 255, 7}));
    const auto big = *tk::readFile(workPath("com_VlxPnxBigLayer_0.bld"));
    EXPECT_EQ(big, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 255}));
    EXPECT_EQ(gMyData->workImageRGBA.get(), nullptr);
}

TEST_F(EngineHost, MoreThanFortyChannelsStopAtForty) {
    Document d = Document::make(2, 1, ColorMode::Multichannel, 8, false, 42);
    for (int c = 0; c < 42; ++c) d.layers[0].color[c].row(0)[0] = static_cast<uint8_t>(c);
    open(throughFile(d, ".tiff"));
    px->MakeProxy();
    EXPECT_EQ(static_cast<int>(gMyData->state.colorCount), 40);
    EXPECT_EQ(static_cast<int>(gMyData->state.colorTableCount), 40);
    EXPECT_EQ((*tk::readFile(workPath("com_VlxPnxLayer_39.bld")))[0], 39);
    EXPECT_FALSE(fs::exists(workPath("com_VlxPnxLayer_40.bld")));
}

TEST_F(EngineHost, AFailedReadReleasesWhatItTookAndSaysSo) {
    open(throughFile(rgbDoc(8, 8, [](int, int) -> std::array<int, 3> { return {1, 2, 3}; }), ".png"));
    // The work image cannot be had; kept whole, the Lab image after the RGBA one was had.
    for (const bool keepLab : {false, true}) {
        alerts.clear();
        px->keepLabImage = keepLab;
        session->faults.bufferFailAt = keepLab ? 1 : 0;
        px->MakeProxy();
        ASSERT_EQ(alerts.size(), 1u) << keepLab;
        EXPECT_EQ(alerts[0].message, "No image!");
        EXPECT_EQ(alerts[0].informative, "Image was not created.");
        EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"no\u00b5emory"}));
        EXPECT_EQ(gMyData->workImageRGBA.get(), nullptr);
        EXPECT_EQ(session->liveBuffers(), 0u);
    }
    px->keepLabImage = false;
    // Every later stage copes with no work image.
    px->reduceColors(4);
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(gMyData->currentPicture.get(), nullptr);

    session->faults.bufferFailAt = -1;
    session->faults.advanceStateError = -108;
    alerts.clear();
    EXPECT_EQ(px->getOneLayerImage(), -108);
    EXPECT_EQ(gMyData->workImageRGBA.get(), nullptr);
    EXPECT_EQ(session->liveBuffers(), 0u);
}

// The host refusing a band part way through the read, while the workers hold the band before:
// the read stops with the host's code, gives back its work images and asks no colour after.
AdvanceStateProc gRealAdvance = nullptr;
int gAdvancesLeft = 0;
OSErr refusingAdvance() { return --gAdvancesLeft < 0 ? static_cast<OSErr>(-108) : gRealAdvance(); }

TEST_F(EngineHost, AHostRefusingABandMidwayStopsTheReadAsItWouldOnOneThread) {
    for (const int workers : pxtest::kWorkerCounts) {
        // 1024 x 1500 RGB: bands of 341 rows, so the third request is refused.
        open(rgbDoc(1024, 1500, [](int x, int y) -> std::array<int, 3> { return {x % 256, y % 256, (x ^ y) % 256}; }));
        gRealAdvance = gFilterRecord->advanceState;
        gAdvancesLeft = 2;
        gFilterRecord->advanceState = refusingAdvance;
        pxtest::withWorkers(workers, [&] { px->MakeProxy(); });
        ASSERT_EQ(alerts.size(), 1u) << pxtest::workersName(workers);
        EXPECT_EQ(alerts[0].message, "No image!");
        EXPECT_EQ(px->acquisitionError, -108) << pxtest::workersName(workers);
        EXPECT_EQ(gMyData->workImageRGBA.get(), nullptr);
        EXPECT_EQ(gMyData->workImageLab.get(), nullptr);
        EXPECT_EQ(session->liveBuffers(), 0u);
        alerts.clear();
        close();
    }
}

// A design of flat colours with anti-aliased edges: each pixel is the mean of 4 x 4 samples.
Document flatDesign(int w, int h, const std::function<std::array<int, 3>(double, double)>& paint) {
    return rgbDoc(w, h, [&](int x, int y) {
        std::array<int, 3> sum{0, 0, 0};
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
                const auto c = paint(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                for (int k = 0; k < 3; ++k) sum[k] += c[k];
            }
        return std::array<int, 3>{(sum[0] + 8) / 16, (sum[1] + 8) / 16, (sum[2] + 8) / 16};
    });
}

TEST_F(EngineHost, AFlatDesignReducedToItsColourCountGivesItsOwnColours) {
    using C = std::array<int, 3>;
    struct Case {
        const char* name;
        std::vector<C> colors;
        std::function<C(double, double)> paint;
    };
    const std::vector<C> greys = {{30, 30, 30}, {128, 128, 128}, {220, 220, 220}};
    const std::vector<C> textile = {{239, 228, 204}, {184, 67, 58}, {47, 107, 79}, {242, 179, 61}, {39, 71, 110}, {90, 59, 46}};
    const std::vector<Case> cases = {
        // Three bands on a slant, equal areas.
        {"greys", greys, [&](double x, double y) { return greys[std::clamp(static_cast<int>((x + 0.3 * y) / 40), 0, 2)]; }},
        // A cream ground with discs and a band, the largest colour painted over first.
        {"textile", textile, [&](double x, double y) {
             auto in = [&](double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
             if (in(30, 30, 6)) return textile[5];
             if (in(30, 30, 20)) return textile[1];
             if (in(90, 40, 16)) return textile[2];
             if (in(40, 80, 10)) return textile[3];
             if (y > 95 && y < 108 + 0.2 * x) return textile[4];
             return textile[0];
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(throughFile(flatDesign(120, 120, c.paint), ".png"));
        px->MakeProxy();
        ASSERT_TRUE(alerts.empty());
        auto& s = gMyData->state;
        s.renderingMode = 0;
        for (auto& f : s.foundColors) f.visible = 1;
        const int n = static_cast<int>(c.colors.size());
        px->reduceColors(n);
        ASSERT_EQ(static_cast<int>(s.colorTableCount), n);
        // Every colour of the design is found once, within a few levels.
        std::vector<int> hits(n, 0);
        for (int i = 0; i < n; ++i) {
            const C got{s.foundColors[i].red, s.foundColors[i].green, s.foundColors[i].blue};
            int best = 0, bestD = 1 << 30;
            for (int d = 0; d < n; ++d) {
                int e = 0;
                for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(got[k] - c.colors[d][k]));
                if (e < bestD) bestD = e, best = d;
            }
            EXPECT_LE(bestD, 4) << "found colour " << i << ": " << got[0] << "," << got[1] << "," << got[2];
            ++hits[best];
        }
        EXPECT_EQ(hits, std::vector<int>(n, 1));
        close();
    }
}

}  // namespace

