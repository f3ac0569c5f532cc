// The layout sheet renderer on templates built without views: the picture at its pixel size
// (also when its item is hidden), wells of r / 256, rows cloned and dropped, hidden items
// absent, no sheet without a template or when too large, device RGB under a grey profile,
// and a sheet when the host has no buffers.
#include "LayoutFixture.h"

#include "PinxoraTiff.h"

#include <common/SupportFiles.h>
#include <pisupport/Support.h>
#include <testsupport/IccProfiles.h>

#include <fstream>
#include <iterator>

namespace {

using lfix::Layout;

// A picture of 600 x 300: red on the left half, blue on the right.
tk::Image halves() {
    std::vector<uint8_t> px(600 * 300 * 4);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            uint8_t* p = &px[(size_t(y) * 600 + x) * 4];
            p[0] = x < 300 ? 255 : 0, p[1] = 0, p[2] = x < 300 ? 0 : 255, p[3] = 255;
        }
    return tk::Image::fromRGBA(px.data(), 600, 300, 600 * 4, tk::AlphaInfo::PremultipliedLast);
}

class Sheet : public Layout {
protected:
    void SetUp() override {
        Layout::SetUp();
        openReduced();
        PinxoraControler::setCurrentPicture(new tk::Image(halves()));
        s().currentVariant = 0;
        setColor(0, 255, 0, 0);
        setColor(1, 0, 255, 0);
        setColor(2, 0, 0, 255);
    }
    void setColor(int k, int r, int g, int b) {
        s().variantColors.at(0, k).red = uint16_t(r << 8);
        s().variantColors.at(0, k).green = uint16_t(g << 8);
        s().variantColors.at(0, k).blue = uint16_t(b << 8);
    }
    void writeTemplate(const tk::ArchivedView& page) {
        const auto bytes = tk::encodeArchive(page);
        std::ofstream(layout::templatePath(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    tk::Image render(layout::SheetFailure* why = nullptr) { return px->makeLayoutVar(why); }
    // The colour at a point of the sheet given y-up, as the page lays it out.
    static tk::Color at(const tk::Image& sheet, int x, int yUp) { return sheet.pixel(x, sheet.height() - 1 - yUp); }
    static int red(const tk::Color& c) { return int(std::lround(c.red * 255)); }
    static int green(const tk::Color& c) { return int(std::lround(c.green * 255)); }
    static int blue(const tk::Color& c) { return int(std::lround(c.blue * 255)); }
    // The centre of card row i's well at scale 2 (card at 50, 60; wells 30 x 30 at 10, 240 - 40 i).
    static tk::Point wellCentre(int i) { return {(50 + 10 + 15) * 2.0, (60 + 240 - 40 * i + 15) * 2.0}; }
};

TEST_F(Sheet, PictureAtPixelSizeAlsoWhenHiddenAndWells) {
    tk::ArchivedView page = lfix::pageNode(1);
    page.children[layout::kPicture].hidden = true;
    writeTemplate(page);
    s().colorTableCount = 3;
    layout::SheetFailure why;
    const tk::Image sheet = render(&why);
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(why, layout::SheetFailure::None);
    // s = max(600 / 300, 300 / 300) = 2: the 600 x 800 page is 1200 x 1600 pixels.
    EXPECT_EQ(sheet.width(), 1200);
    EXPECT_EQ(sheet.height(), 1600);
    // The picture's lower-left corner at (100, 900), its halves meeting at x = 400 exactly.
    EXPECT_EQ(red(at(sheet, 399, 1000)), 255);
    EXPECT_EQ(blue(at(sheet, 400, 1000)), 255);
    EXPECT_EQ(red(at(sheet, 100, 900)), 255);
    EXPECT_EQ(red(at(sheet, 99, 1000)), 255) << "white left of the picture";
    EXPECT_EQ(blue(at(sheet, 99, 1000)), 255);
    EXPECT_EQ(green(at(sheet, 99, 1000)), 255);
    EXPECT_EQ(green(at(sheet, 699, 1199)), 0);
    EXPECT_EQ(green(at(sheet, 700, 1000)), 255);
    // Three rows from the one stored: each well 255 / 256 of its colour.
    const tk::Color w0 = at(sheet, int(wellCentre(0).x), int(wellCentre(0).y));
    EXPECT_EQ(red(w0), 254);
    EXPECT_EQ(green(w0), 0);
    const tk::Color w2 = at(sheet, int(wellCentre(2).x), int(wellCentre(2).y));
    EXPECT_EQ(blue(w2), 254);
    EXPECT_EQ(red(w2), 0);
    // The record's scratch colour holds the last row's; the items draw no frames now.
    EXPECT_EQ(s().pickedColor.blue, 255 << 8);
    EXPECT_EQ(s().layoutSwitches[0], 0);
}

TEST_F(Sheet, ExtraRowsDroppedAndHiddenItemsAbsent) {
    tk::ArchivedView page = lfix::pageNode(6);
    page.children[layout::kLogo].image = tk::Image::filled(20, 10, tk::Color{0, 0, 0, 1});
    writeTemplate(page);
    s().colorTableCount = 2;
    tk::Image sheet = render();
    ASSERT_FALSE(sheet.isNull());
    // Row 2 is gone; the logo is drawn in its frame fitted to the image (100 x 50, then x 2).
    EXPECT_EQ(green(at(sheet, int(wellCentre(2).x), int(wellCentre(2).y))), 255);
    EXPECT_EQ(red(at(sheet, int(wellCentre(2).x), int(wellCentre(2).y))), 255);
    EXPECT_EQ(red(at(sheet, 820, 1420)), 0) << "the logo, twice as wide as high, in its 100 x 50 frame";
    EXPECT_EQ(red(at(sheet, 820, 1520)), 255) << "above the fitted logo";

    page.children[layout::kLogo].hidden = true;
    page.children[layout::kCard].hidden = true;
    writeTemplate(page);
    sheet = render();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(red(at(sheet, 820, 1420)), 255);
    EXPECT_EQ(green(at(sheet, int(wellCentre(0).x), int(wellCentre(0).y))), 255);
    // A hidden template well: no well in any row, the others still drawn.
    page.children[layout::kCard].hidden = false;
    page.children[layout::kCard].children[0].hidden = true;
    writeTemplate(page);
    sheet = render();
    EXPECT_EQ(red(at(sheet, int(wellCentre(0).x), int(wellCentre(0).y))), 255);
    const tk::Color w1 = at(sheet, int(wellCentre(1).x), int(wellCentre(1).y));
    EXPECT_EQ(red(w1), 0) << "stored rows keep their own flags";
    EXPECT_EQ(green(w1), 254);
}

TEST_F(Sheet, NoSheetWithoutTemplateOrWhenTooLarge) {
    layout::SheetFailure why;
    EXPECT_TRUE(render(&why).isNull());
    EXPECT_EQ(why, layout::SheetFailure::NoTemplate);

    std::ofstream(layout::templatePath()) << "garbage";
    EXPECT_TRUE(render(&why).isNull());
    EXPECT_EQ(why, layout::SheetFailure::Unreadable);

    tk::ArchivedView page = lfix::pageNode(1);
    page.children[layout::kPicture].frame.size = {3, 3};  // s = 200: a page of 120,000 pixels
    writeTemplate(page);
    EXPECT_TRUE(render(&why).isNull());
    EXPECT_EQ(why, layout::SheetFailure::TooLarge);
    page.children[layout::kPicture].frame.size = {0, 300};
    writeTemplate(page);
    EXPECT_TRUE(render(&why).isNull());
    EXPECT_EQ(why, layout::SheetFailure::NoPicture);

    EXPECT_FALSE(layout::sheetSize({600, 800}, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(layout::sheetSize({600, 800}, std::nanf("")));
    EXPECT_FALSE(layout::sheetSize({600, 800}, 0));
    EXPECT_FALSE(layout::sheetSize({40000, 40000}, 1.5f)) << "within 65,535 a side, beyond 2 GiB";
    EXPECT_EQ(layout::sheetSize({600, 800}, 2.5f), tk::Size(1500, 2000));
}

TEST_F(Sheet, DeviceRGBUnderAGreyProfileAndWithoutHostBuffers) {
    writeTemplate(lfix::pageNode(1));
    s().colorTableCount = 1;
    const auto grey = testsupport::grayProfile();
    gFilterRecord->iCCprofileSize = int32_t(grey.size());
    Handle h = gFilterRecord->handleProcs->newProc(int32_t(grey.size()));
    std::memcpy(*h, grey.data(), grey.size());
    gFilterRecord->iCCprofileData = h;
    tk::Image sheet = render();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet.colorSpace().isDeviceRGB());
    gFilterRecord->iCCprofileData = nullptr;
    gFilterRecord->iCCprofileSize = 0;
    gFilterRecord->handleProcs->disposeProc(h);

    session->faults.allBuffersFail = true;
    sheet = render();
    session->faults.allBuffersFail = false;
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(red(at(sheet, 399, 1000)), 255);
}

}  // namespace

namespace {

std::vector<char> fileBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The export draws each sheet in the host's memory and writes it from there, packed on the
// workers, while the next is drawn: its files are those of the sheet drawn on its own and
// written by libtiff row by row.
TEST_F(Sheet, TheExportWritesTheSheetsItDraws) {
    writeTemplate(lfix::pageNode(2));
    s().colorTableCount = 3;
    for (auto& v : s().variantes) v.outputFlag = 0;
    s().variantes[0].outputFlag = s().variantes[2].outputFlag = 1;
    s().variantColors.at(2, 0).red = 0x1200;
    const double resolution = Fix2X(gFilterRecord->imageHRes);
    std::vector<std::vector<char>> want;
    for (const int16_t v : {0, 2}) {
        s().currentVariant = v;
        px->colorizeAlphaLayerPict();
        const tk::Image sheet = render();
        ASSERT_FALSE(sheet.isNull());
        const std::string ref = *common::workFile("reference.tiff");
        ASSERT_TRUE(pinxora::writeTiff(ref, sheet, resolution, nullptr, true));
        want.push_back(fileBytes(ref));
    }
    EXPECT_EQ(px->doOneLayerVariations(), noErr);
    EXPECT_TRUE(fileBytes(*common::workFile("Variations 1.tiff")) == want[0]);
    EXPECT_TRUE(fileBytes(*common::workFile("Variations 3.tiff")) == want[1]);
    EXPECT_NE(want[0], want[1]);
    EXPECT_EQ(s().currentVariant, 2);
}

}  // namespace
