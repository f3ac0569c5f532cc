// The write-back of OK's "Colorize Design" through the test host's live filter record: the
// picture's rows go into the host's out area band by band on the workers, and the document's
// planes come out the same bytes with 1, 2 and 8 workers (odd sizes, one row, one column,
// 16 bits, and a grey document, whose colours the host converts on the calling thread).
#include "PinxoraControler.h"
#include "../Workers.h"

#include <host/Document.h>
#include <host/FilterRun.h>
#include <pisupport/Support.h>
#include <toolkit/Graphics.h>

#include <gtest/gtest.h>
#include <testsupport/HostedControler.h>

#include <vector>

namespace {

using host::ColorMode;
using host::Document;

class WriteBack : public testsupport::HostedControler<> {};

TEST_F(WriteBack, PlanesAreTheSameBytesWithAnyNumberOfWorkers) {
    struct Case {
        const char* what;
        int32_t w, h;
        ColorMode mode;
        int depth;
    };
    const Case cases[] = {
        {"odd size", 701, 301, ColorMode::RGB, 8}, {"one column", 1, 70001, ColorMode::RGB, 8},
        {"one row", 70001, 1, ColorMode::RGB, 8},  {"16 bits", 613, 111, ColorMode::RGB, 16},
        {"grey", 133, 71, ColorMode::Gray, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document base = Document::make(c.w, c.h, c.mode, c.depth, true);
        for (auto& ch : base.layers[0].color)
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) ch.set(x, y, ((x * 5 + y * 3) % 256) / 255.0);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) base.layers[0].transparency->set(x, y, (x + y) % 7 == 0 ? 0.5 : 1.0);
        std::vector<uint8_t> picture(static_cast<size_t>(c.w) * c.h * 4);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((i * 7 + i / 4093) % 256);
        std::vector<std::vector<host::SampleBytes>> results;
        for (int workers : pxtest::kWorkerCounts) {
            SCOPED_TRACE(pxtest::workersName(workers));
            open(base);
            OSErr err = noErr;
            pxtest::withWorkers(workers, [&] {
                px->MakeProxy();
                err = px->fillOutBuffer(GetFilterRect(gFilterRecord), picture.data());
            });
            ASSERT_EQ(err, noErr);
            run->flush();
            ASSERT_TRUE(run->wrote());
            std::vector<host::SampleBytes> planes;
            for (const auto& ch : doc->layers[0].color) planes.push_back(ch.data);
            planes.push_back(doc->layers[0].transparency->data);
            if (c.mode == ColorMode::RGB) {
                // The picture's colour and the work image's coverage, pixel by pixel.
                const int32_t x = c.w / 2, y = c.h / 2;
                const uint8_t* p = picture.data() + (static_cast<size_t>(y) * c.w + x) * 4;
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(doc->layers[0].color[k].get(x, y), p[k] / 255.0, 1.0 / 32768) << k;
                if (gMyData->workWidth == c.w && gMyData->workHeight == c.h)  // unscaled: its own coverage
                    EXPECT_NEAR(doc->layers[0].transparency->get(x, y), base.layers[0].transparency->get(x, y), 1.0 / 200);
            }
            results.push_back(std::move(planes));
            close();
        }
        for (size_t k = 1; k < results.size(); ++k)
            for (size_t p = 0; p < results[0].size(); ++p) EXPECT_TRUE(results[k][p] == results[0][p]) << "plane " << p;
    }
}

// An opaque work image is given back before the rows are written (its coverage is 255
// everywhere), unless it is the picture itself; one translucent pixel, the last of an odd
// count, keeps it and its coverage.
TEST_F(WriteBack, TheWorkImageGoesBeforeTheRowsOnlyWhenEveryPixelIsOpaque) {
    for (const bool lastTranslucent : {false, true}) {
        SCOPED_TRACE(lastTranslucent ? "last pixel translucent" : "opaque");
        const int32_t w = 7, h = 5;
        Document base = Document::make(w, h, ColorMode::RGB, 8, true);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                for (auto& ch : base.layers[0].color) ch.set(x, y, ((x * 40 + y * 20) % 256) / 255.0);
                base.layers[0].transparency->set(x, y, 1.0);
            }
        if (lastTranslucent) base.layers[0].transparency->set(w - 1, h - 1, 0.5);
        open(base);
        px->MakeProxy();
        px->makeImage();
        ASSERT_NE(gMyData->currentPicture.get(), nullptr);
        ASSERT_EQ(px->doOneLayerFilter(), noErr);
        // No work image beside the picture: gone, or the picture's own pixels (shown unreduced).
        const uint8_t* work = gMyData->workImageRGBA.get();
        const tk::Image* shown = gMyData->currentPicture.get();
        EXPECT_EQ(work && !(shown && shown->bytes() == work), lastTranslucent);
        run->flush();
        EXPECT_NEAR(doc->layers[0].transparency->get(w - 1, h - 1), lastTranslucent ? 0.5 : 1.0, 1.0 / 200);
        EXPECT_NEAR(doc->layers[0].transparency->get(0, 0), 1.0, 1.0 / 200);
        EXPECT_NEAR(doc->layers[0].color[0].get(3, 2), base.layers[0].color[0].get(3, 2), 1.0 / 200);
        close();
    }
}

// A design larger than the working size: the picture is drawn over white a band of rows at a
// time, just before the band goes back, and the rows are those of the picture drawn whole.
TEST_F(WriteBack, ADesignLargerThanTheWorkingSizeTakesThePictureDrawnWhole) {
    const int32_t w = 3600, h = 1000;  // worked at 3508 x 974; 388 rows a band
    Document base = Document::make(w, h, ColorMode::RGB, 8);
    for (auto& ch : base.layers[0].color)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ch.set(x, y, ((x / 7 * 31 + y / 5 * 17 + int(&ch - &base.layers[0].color[0]) * 80) % 256) / 255.0);
    open(base);
    px->MakeProxy();
    px->makeImage();
    ASSERT_LT(gMyData->workWidth, w);
    const tk::Image* picture = gMyData->currentPicture.get();
    ASSERT_NE(picture, nullptr);
    tk::BitmapContext whole(w, h, px->documentColorSpace());
    whole.setInterpolationQuality(tk::InterpolationQuality::High);
    whole.setFillColor(tk::Color::white());
    whole.fillRect(tk::Rect(0, 0, w, h));
    whole.drawImage(tk::Rect(0, 0, w, h), *picture);
    ASSERT_EQ(px->doOneLayerFilter(), noErr);
    run->flush();
    int64_t differ = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ref = whole.pixels() + static_cast<size_t>(y) * whole.bytesPerRow();
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) differ += doc->layers[0].color[k].row(y)[x] != ref[4 * x + k];
    }
    EXPECT_EQ(differ, 0);
    close();
}

// The rows go back in bands: a host refusing the second band answers its code, and keeps the
// first band's rows only.
AdvanceStateProc gRealAdvance = nullptr;
int gAdvancesLeft = 0;
OSErr refusingAdvance() { return --gAdvancesLeft < 0 ? static_cast<OSErr>(-108) : gRealAdvance(); }

TEST_F(WriteBack, AHostRefusingALaterBandGetsItsCodeAndKeepsTheRowsBefore) {
    const int32_t w = 1024, h = 3000;  // RGB with transparency: 1024 rows a band
    Document base = Document::make(w, h, ColorMode::RGB, 8, true);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < picture.size(); i += 4) picture[i] = 40;
    open(base);
    px->MakeProxy();
    gRealAdvance = gFilterRecord->advanceState;
    gAdvancesLeft = 1;
    gFilterRecord->advanceState = refusingAdvance;
    EXPECT_EQ(px->fillOutBuffer(GetFilterRect(gFilterRecord), picture.data()), -108);
    gFilterRecord->advanceState = gRealAdvance;
    run->flush();
    const auto& red = doc->layers[0].color[0];
    EXPECT_EQ(red.row(0)[5], 40);
    EXPECT_EQ(red.row(1023)[w - 1], 40);
    EXPECT_EQ(red.row(1024)[0], base.layers[0].color[0].row(1024)[0]);
    EXPECT_EQ(red.row(h - 1)[7], base.layers[0].color[0].row(h - 1)[7]);
    close();
}

}  // namespace
