// The renderers' pixels on small images, and a whole reduction of a constructed design.
#include "EngineFixture.h"
#include "Workers.h"
#include "engine/PinxoraEngine.h"

#include <toolkit/Graphics.h>

#include <array>
#include <random>
#include <vector>

using fixture::Engine;

namespace {

using Px = std::array<int, 4>;

Px at(const tk::Image* img, int x, int y) {
    const uint8_t* p = img->bytes() + y * img->bytesPerRow() + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

void setFound(int c, int r, int g, int b, bool visible = true) {
    auto& f = gMyData->state.foundColors[c];
    f.red = static_cast<uint16_t>(r), f.green = static_cast<uint16_t>(g), f.blue = static_cast<uint16_t>(b);
    f.visible = visible;
    f.opacity = 1.0f;
}
void setRendered(int v, int c, int r, int g, int b) {
    for (auto* t : {&gMyData->state.renderedColors, &gMyData->state.variantColors}) {
        t->at(v, c).red = static_cast<uint16_t>(r << 8);
        t->at(v, c).green = static_cast<uint16_t>(g << 8);
        t->at(v, c).blue = static_cast<uint16_t>(b << 8);
    }
}

class EngineRender : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        // 3 x 1: near red, near blue (half transparent), near white.
        uint8_t* img = makeWorkImage(3, 1);
        const uint8_t px[12] = {250, 10, 10, 255, 10, 10, 240, 128, 250, 250, 250, 255};
        std::memcpy(img, px, 12);
        gMyData->state.colorCount = 3;
        gMyData->state.colorTableCount = 3;
        setFound(0, 255, 0, 0);
        setFound(1, 0, 0, 255);
        setFound(2, 255, 255, 255);
        setRendered(0, 0, 0, 200, 0);   // red renders green
        setRendered(0, 1, 100, 0, 100);
        setRendered(0, 2, 255, 255, 255);
    }
    const tk::Image* picture() const { return gMyData->currentPicture.get(); }
};

TEST_F(EngineRender, FlatTakesTheNearestColoursRenderedColourPremultiplied) {
    gMyData->state.renderingMode = 0;
    px->colorizeAlphaLayerPict();
    ASSERT_NE(picture(), nullptr);
    EXPECT_EQ(at(picture(), 0, 0), (Px{0, 200, 0, 255}));
    EXPECT_EQ(at(picture(), 1, 0), (Px{50, 0, 50, 128}));  // 100 x 128 / 255, rounded
    EXPECT_EQ(at(picture(), 2, 0), (Px{255, 255, 255, 255}));

    gMyData->state.foundColors[0].visible = 0;  // hidden: white with the work alpha
    px->colorizeFlat();
    EXPECT_EQ(at(picture(), 0, 0), (Px{255, 255, 255, 255}));
    std::unique_ptr<tk::Image> small(px->colorizeSmallAlphaLayerPict());
    EXPECT_EQ(at(small.get(), 0, 0), (Px{0, 0, 0, 0}));  // small: hidden colours transparent
    EXPECT_EQ(at(small.get(), 1, 0), (Px{100, 0, 100, 255}));
}

TEST_F(EngineRender, DitherSpreadsTheErrorToUnvisitedNeighbours) {
    // 2 x 2 grey, two found colours black and white: the first pixel goes to white (error
    // -127/16 per sixteenth), its neighbours are pushed darker.
    uint8_t* img = gMyData->workImageRGBA.get();
    px->releaseWorkImages();
    img = makeWorkImage(2, 2);
    for (int i = 0; i < 4; ++i) img[4 * i] = img[4 * i + 1] = img[4 * i + 2] = 128, img[4 * i + 3] = 255;
    gMyData->state.colorCount = 2;
    setFound(0, 0, 0, 0);
    setFound(1, 255, 255, 255);
    setRendered(0, 0, 0, 0, 0);
    setRendered(0, 1, 255, 255, 255);
    gMyData->state.renderingMode = 1;
    px->colorizeAlphaLayerPict();
    ASSERT_NE(picture(), nullptr);
    // Pixel (0,0) 128 -> white, e = -127/16. Right neighbour 128 - 7e' = 72 -> black; below 128-5*7.9375 = 88
    // -> black; below right 128 - 7.9375 = 120, then + 3 x (72/16) from the right pixel = 133 -> white.
    EXPECT_EQ(at(picture(), 0, 0)[0], 255);
    EXPECT_EQ(at(picture(), 1, 0)[0], 0);
    EXPECT_EQ(at(picture(), 0, 1)[0], 0);
    EXPECT_EQ(at(picture(), 1, 1)[0], 255);
}

TEST_F(EngineRender, CompositeDrawsVisibleColoursThroughTheirPlanesOverWhite) {
    const uint8_t p0[3] = {0, 255, 255}, p1[3] = {255, 127, 255}, p2[3] = {255, 255, 255};
    px->saveAlphaChannel(0, p0, 3);
    px->saveAlphaChannel(1, p1, 3);
    px->saveAlphaChannel(2, p2, 3);
    for (int mode : {2, 3, 7}) {
        gMyData->state.renderingMode = static_cast<int16_t>(mode);
        px->colorizeAlphaLayerPict();
        ASSERT_NE(picture(), nullptr);
        EXPECT_EQ(at(picture(), 0, 0), (Px{0, 200, 0, 255})) << mode;
        EXPECT_EQ(at(picture(), 1, 0), (Px{177, 127, 177, 255})) << mode;  // half of (100, 0, 100) over white
        EXPECT_EQ(at(picture(), 2, 0), (Px{255, 255, 255, 255})) << mode;
    }
    gMyData->state.foundColors[0].visible = 0;
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(at(picture(), 0, 0), (Px{255, 255, 255, 255}));

    // Masked views: the active colour solid, the others patterned under a light wash.
    gMyData->state.foundColors[0].visible = 1;
    gMyData->state.activeColor = 0;
    px->masquedAlphaLayerPict();
    EXPECT_EQ(at(picture(), 0, 0), (Px{0, 199, 0, 255}));  // word / 65535
    const Px washed = at(picture(), 1, 0);
    px->inverseMasquedAlphaLayerPict();
    EXPECT_NE(at(picture(), 0, 0), (Px{0, 199, 0, 255}));
    EXPECT_NE(at(picture(), 1, 0), washed);

    // The unreduced pictures: the colours through their planes over transparency.
    gMyData->state.sourceKind = 3;
    px->makeImage();
    EXPECT_EQ(at(picture(), 0, 0), (Px{254, 0, 0, 255}));  // 255 / 256 of full
    EXPECT_EQ(at(picture(), 2, 0)[3], 0);
}

// Rendering again with nothing changed keeps the picture; a colour edit, a rewritten plane,
// a new read or a picture replaced in between renders anew.
TEST_F(EngineRender, CompositeIsMadeAgainOnlyWhenWhatItShowsChanged) {
    const uint8_t p0[3] = {0, 255, 255}, p1[3] = {255, 127, 255}, p2[3] = {255, 255, 255};
    px->saveAlphaChannel(0, p0, 3);
    px->saveAlphaChannel(1, p1, 3);
    px->saveAlphaChannel(2, p2, 3);
    gMyData->state.renderingMode = 2;
    px->colorizeAlphaLayerPict();
    const tk::Image* first = picture();
    ASSERT_NE(first, nullptr);
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(picture(), first);

    setRendered(0, 0, 10, 20, 30);  // a colour edit
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(at(picture(), 0, 0), (Px{10, 20, 30, 255}));

    const uint8_t q0[3] = {255, 255, 0};  // the plane rewritten: pixel 2 now takes colour 0
    px->saveAlphaChannel(0, q0, 3);
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(at(picture(), 0, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(at(picture(), 2, 0), (Px{10, 20, 30, 255}));

    const tk::Image* before = picture();
    gMyData->state.renderingMode = 0;  // another renderer's picture in between
    px->colorizeAlphaLayerPict();
    gMyData->state.renderingMode = 2;
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(at(picture(), 2, 0), (Px{10, 20, 30, 255}));
    (void)before;

    // The unreduced picture follows a new read of the work image.
    gMyData->state.sourceKind = 2;
    px->makeImage();
    const tk::Image* unreduced = picture();
    px->makeImage();
    EXPECT_EQ(picture(), unreduced);
    px->releaseWorkImages();
    uint8_t* img = makeWorkImage(3, 1);
    const uint8_t px2[12] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
    std::memcpy(img, px2, 12);
    px->makeImage();
    EXPECT_EQ(at(picture(), 0, 0), (Px{1, 2, 3, 255}));
}

TEST_F(EngineRender, MultichannelColoursMultiplyFromTheFirstTranslucentOne) {
    gMyData->state.sourceKind = 1;
    const uint8_t full[3] = {0, 0, 255};
    for (int c = 0; c < 3; ++c) px->saveAlphaChannel(static_cast<int16_t>(c), full, 3);
    setFound(0, 255, 255, 0);  // yellow, normal
    setFound(1, 0, 255, 255);  // cyan at half opacity: multiply from here on
    gMyData->state.foundColors[1].opacity = 0.5f;
    setFound(2, 255, 0, 255);  // magenta, multiplied too
    px->makeAlphaLayerPict();
    const Px p = at(picture(), 0, 0);
    EXPECT_LE(p[0], 1);  // yellow x cyan x magenta: black-ish
    EXPECT_LE(p[1], 1);
    EXPECT_LE(p[2], 1);
}

// Either decomposition: the reduction's (planes to their files, the result along) and the
// plain one.
TEST_F(EngineRender, DecompositionWithoutMemoryForEveryPlaneSaysSoAndKeepsThePlanes) {
    for (const bool withResult : {false, true}) {
        const uint8_t old[3] = {1, 2, 3};
        px->saveAlphaChannel(0, old, 3);
        std::vector<AlertRequest> alerts;
        px->runAlert = [&](const AlertRequest& r) { alerts.push_back(r); return 1; };
        fixture::gBufferFailAt = 2;  // the third plane's buffer
        gMyData->state.renderingMode = 2;
        if (withResult) px->decomposeImageWithResult();
        else px->decomposeImage();
        ASSERT_EQ(alerts.size(), 1u) << withResult;
        EXPECT_EQ(alerts[0].message, "No Memory to go fast... ! ");
        EXPECT_EQ(alerts[0].informative, "Slow processing will take place. Get a coffee !!");
        EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"no\u00b5emory"}));
        uint8_t* plane = nullptr;
        ASSERT_TRUE(px->loadOneChannel(0, &plane)) << withResult;
        EXPECT_EQ(plane[2], 3);
        px->disposeBuffer(&plane);
    }
}

TEST_F(EngineRender, EmptyWorkingSizeRendersNothingAndCrashesNothing) {
    px->releaseWorkImages();
    gMyData->workWidth = 0;
    gMyData->workHeight = 0;
    for (int mode : {0, 1, 2}) {
        gMyData->state.renderingMode = static_cast<int16_t>(mode);
        px->colorizeAlphaLayerPict();
        EXPECT_EQ(picture(), nullptr);
        EXPECT_EQ(px->colorizeSmallAlphaLayerPict(), nullptr);
    }
    px->decomposeImage();
    px->masquedAlphaLayerPict();
    px->makeImage();
    EXPECT_EQ(picture(), nullptr);
}

TEST_F(EngineRender, ReductionOfAConstructedDesignGivesItsColoursAndPlanes) {
    // 8 x 4: left half red, right half a blue, one white column; Lab = the RGB bytes here.
    px->releaseWorkImages();
    uint8_t* img = makeWorkImage(8, 4);
    for (int i = 0; i < 32; ++i) {
        const int x = i % 8;
        const uint8_t c[3] = {static_cast<uint8_t>(x < 4 ? 200 : 20), 30, static_cast<uint8_t>(x < 4 ? 40 : 180)};
        for (int k = 0; k < 3; ++k) img[4 * i + k] = x == 7 ? 255 : c[k];
        img[4 * i + 3] = 255;
    }
    px->colorConverter = [](int16_t src, int16_t dst, int16_t c[4]) -> int16_t {
        if (src == 0 && dst == 3 && c[0] == 255 && c[1] == 255 && c[2] == 255) c[0] = 255, c[1] = 128, c[2] = 128;
        else if (src == 3 && dst == 0 && c[0] == 255 && c[1] == 128 && c[2] == 128) c[1] = 255, c[2] = 255;
        return 0;
    };
    px->engine().initColorMaps();
    px->setReferenceWhite();
    for (int i = 0; i < 32; ++i) {
        const uint8_t lab[3] = {img[4 * i] == 255 ? uint8_t(255) : img[4 * i], img[4 * i] == 255 ? uint8_t(128) : img[4 * i + 1],
                                img[4 * i] == 255 ? uint8_t(128) : img[4 * i + 2]};
        px->engine().FillcolorMap(lab);
    }
    px->engine().finishLab();
    gMyData->state.renderingMode = 2;
    px->reduceColors(3);
    const auto& s = gMyData->state;
    ASSERT_EQ(static_cast<int>(s.colorCount), 3);
    // The design's own three colours: the white column is a colour of its own, not an edge of
    // the red, so the red keeps its value instead of paling toward the paper.
    EXPECT_EQ(static_cast<int>(s.foundColors[0].red), 200);
    EXPECT_EQ(static_cast<int>(s.foundColors[0].green), 30);
    EXPECT_EQ(static_cast<int>(s.foundColors[0].blue), 40);
    EXPECT_EQ(static_cast<int>(s.foundColors[1].blue), 180);
    EXPECT_EQ(static_cast<int>(s.foundColors[2].red), 255);
    EXPECT_EQ(static_cast<int>(s.displayMode), 1);
    uint8_t* plane = nullptr;
    ASSERT_TRUE(px->loadOneChannel(1, &plane));
    EXPECT_EQ(plane[5], 0);    // blue pixel: full blue
    EXPECT_EQ(plane[0], 255);  // red pixel: no blue
    EXPECT_EQ(plane[7], 255);
    px->disposeBuffer(&plane);
    ASSERT_NE(picture(), nullptr);
    EXPECT_EQ(at(picture(), 5, 0), (Px{20, 30, 180, 255}));
    EXPECT_EQ(at(picture(), 7, 0), (Px{255, 255, 255, 255}));
}

}  // namespace

namespace {

// The one-pass composite, by the path of this machine and by the scalar one, against drawing
// the planes one by one over the whole canvas, on planes with long uncovered runs, pixels of
// one, two and more colours, few planes and many (their colours are looked up differently),
// and a length that ends inside a chunk and inside eight; painted, multiplied and mixed.
TEST(EngineRenderKernels, OnePassCompositeGivesThePlaneByPlaneBytes) {
    const size_t n = 2048 * 3 + 13;
    auto makePlanes = [n](int count) {
        std::vector<std::vector<uint8_t>> planes(count, std::vector<uint8_t>(n, 255));
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (size_t i = 0; i < n; ++i) {
            const uint32_t r = next();
            if ((i / 97) % 3 == 0) continue;  // runs no plane covers
            planes[r % count][i] = static_cast<uint8_t>(r >> 8);
            planes[(r >> 3) % count][i] = static_cast<uint8_t>(r >> 16);
            if ((i / 89) % 4 == 1 && (r >> 24) % 3 == 0)  // now and then more colours on a pixel
                for (int c = 0; c < count; c += 1 + static_cast<int>((r >> 26) % 2))
                    planes[c][i] = static_cast<uint8_t>(r >> (c % 8 + 3));
        }
        return planes;
    };
    using Composite = void (*)(uint8_t*, size_t, const pxe::PlaneDraw*, int, uint8_t, bool);
    for (int count : {0, 1, 5, 12, 20, 40}) {
        const auto planes = makePlanes(std::max(count, 1));
        for (Composite composite : {&pxe::compositePlanes, &pxe::compositePlanesScalar})
            for (const int workers : pxtest::kWorkerCounts)
            for (const pxe::Blend later : {pxe::Blend::Normal, pxe::Blend::Multiply, pxe::Blend::Mix})
                for (uint8_t background : {uint8_t{0}, uint8_t{255}})
                    for (bool overWhite : {false, true}) {
                        std::vector<pxe::PlaneDraw> draws;
                        for (int c = 0; c < count; ++c)
                            draws.push_back({planes[c].data(),
                                             {static_cast<float>(c % 4) / 3.0f, 0.7f - 0.015f * static_cast<float>(c),
                                              c % 3 ? 0.1f : 0.9f},
                                             c >= 2 ? later : pxe::Blend::Normal});
                        std::vector<uint8_t> reference(4 * n, background), fast(4 * n, 7);
                        for (const auto& d : draws) pxe::drawThroughPlane(reference.data(), n, d.plane, d.rgb, 1.0f, d.blend);
                        if (overWhite) pxe::flattenOverWhite(reference.data(), n);
                        pxtest::withWorkers(workers, [&] { composite(fast.data(), n, draws.data(), count, background, overWhite); });
                        EXPECT_EQ(fast, reference) << (composite == &pxe::compositePlanes ? pxe::compositePlanesPath() : "scalar")
                                                   << " " << int(later) << " " << int(background) << " " << overWhite << " "
                                                   << count << pxtest::workersName(workers);
                    }
    }
}

// Flat rendering in bands on the workers: each pixel the rendered colour of its nearest found
// colour (ties to the lower index), white when hidden, premultiplied by the work alpha; large
// enough for the colours' memo, with odd sides, 40 colours and some hidden.
TEST(EngineRenderKernels, FlatOnTheWorkersGivesEveryPixelItsNearestColour) {
    std::mt19937 rng(5);
    const int w = 389, h = 211;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (auto& b : rgba) b = static_cast<uint8_t>(rng() % 4 == 0 ? 255 : rng());
    auto s = std::make_unique<PinxoraStateRecord>();
    std::memset(s.get(), 0, sizeof *s);
    s->colorCount = 40;
    for (int c = 0; c < 40; ++c) {
        auto& f = s->foundColors[c];
        f.red = static_cast<uint16_t>(rng() % 256), f.green = static_cast<uint16_t>(rng() % 256);
        f.blue = static_cast<uint16_t>(rng() % 256), f.visible = c % 7 != 3;
        s->renderedColors.at(0, c).red = static_cast<uint16_t>(rng());
        s->renderedColors.at(0, c).green = static_cast<uint16_t>(rng());
        s->renderedColors.at(0, c).blue = static_cast<uint16_t>(rng());
    }
    const auto rc = pxe::makeRenderColors(*s, s->renderedColors, 0);
    std::vector<uint8_t> want(rgba.size());
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        const uint8_t* p = &rgba[4 * i];
        const int k = pxe::nearestColor(s->foundColors, 40, p[0], p[1], p[2]);
        const uint8_t a = p[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int v = rc.visible[k] ? rc.out[k][ch] : 255;
            want[4 * i + ch] = static_cast<uint8_t>(a == 255 ? v : (v * a + 127) / 255);
        }
        want[4 * i + 3] = a;
    }
    for (const int workers : pxtest::kWorkerCounts) {
        std::vector<uint8_t> out(rgba.size(), 7);
        pxtest::withWorkers(workers, [&] { pxe::renderFlat(rc, rgba.data(), w, h, out.data(), false); });
        EXPECT_EQ(out, want) << pxtest::workersName(workers);
    }
}

}  // namespace
