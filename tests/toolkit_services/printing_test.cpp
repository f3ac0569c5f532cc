// Printing views to PDF: pagination of a tall view, the printer context, the flip a view
// asks for while printing. The PDFs are checked with poppler's own tools.
#include "toolkit/Printing.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Graphics.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/View.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

std::string pdfField(const std::string& pdf, const std::string& field) {
  std::string info = run("pdfinfo '" + pdf + "' 2>&1");
  auto at = info.find(field + ":");
  if (at == std::string::npos) return "missing in: " + info;
  auto start = info.find_first_not_of(' ', at + field.size() + 1);
  return info.substr(start, info.find('\n', start) - start);
}

// Grey level 0..255 of page `page`, sampled at a fraction of its height from the top.
QImage renderPage(const std::string& pdf, int page, const std::filesystem::path& dir) {
  std::string prefix = (dir / ("page" + std::to_string(page))).string();
  run("pdftoppm -gray -r 20 -f " + std::to_string(page) + " -l " + std::to_string(page) +
      " -singlefile '" + pdf + "' '" + prefix + "'");
  return QImage(QString::fromStdString(prefix + ".pgm"));
}

// A view that marks its top with a black band 40 units high and records how it was drawn.
class Sheet : public tk::View {
 public:
  Sheet(const tk::Rect& frame, bool flipsForPrinting) : View(frame), flipsForPrinting_(flipsForPrinting) {}
  bool isFlipped() const override {
    return flipsForPrinting_ && tk::PrintOperation::currentOperation() != nullptr;
  }
  void draw(tk::Context& ctx, const tk::Rect& dirty) override {
    ++draws;
    if (ctx.isDrawingToScreen() || tk::isDrawingToScreen()) ++onScreen;
    if (isFlipped()) ++flippedDraws;
    pagesSeen.push_back(tk::PrintOperation::currentOperation()->currentPage());
    dirtySeen.push_back(dirty);
    ctx.setFillColor(tk::Color::black());
    // Band at the top of the view in whichever coordinates it draws in: flipped y 0..40;
    // y-up the same numbers are the bottom of the view.
    ctx.fillRect(tk::Rect(0, 0, bounds().width(), 40));
  }
  int draws = 0, onScreen = 0, flippedDraws = 0;
  std::vector<int> pagesSeen;
  std::vector<tk::Rect> dirtySeen;

 private:
  bool flipsForPrinting_;
};

struct PrintTest : testing::Test {
  void SetUp() override {
    tk::loadApplication();
    dir = std::filesystem::temp_directory_path() / ("tk-print-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    info.setPaperName("A5");  // 420 x 595 points
    info.setLeftMargin(20);
    info.setRightMargin(20);
    info.setTopMargin(30);
    info.setBottomMargin(25);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  tk::PrintInfo info;
};

TEST_F(PrintTest, TallViewPrintsAsTwoPagesFlippedAsItAsks) {
  tk::Size page = info.pageSizeInViewUnits();
  ASSERT_EQ(page, (tk::Size{380, 540}));
  Sheet sheet(tk::Rect(0, 0, page.width, 2 * page.height), /*flipsForPrinting=*/true);
  EXPECT_FALSE(sheet.isFlipped());
  std::string pdf = (dir / "tall.pdf").string();
  auto op = tk::PrintOperation::PDFOperationWithView(sheet, pdf, info);
  EXPECT_EQ(op->pageCount(), 2);
  ASSERT_TRUE(op->runOperation()) << op->error();
  EXPECT_EQ(tk::PrintOperation::currentOperation(), nullptr);

  EXPECT_EQ(pdfField(pdf, "Pages"), "2");
  EXPECT_EQ(pdfField(pdf, "Page size").substr(0, 14), "420 x 595 pts ");
  EXPECT_EQ(sheet.draws, 2);
  EXPECT_EQ(sheet.onScreen, 0) << "the printer context does not draw to the screen";
  EXPECT_EQ(sheet.flippedDraws, 2);
  EXPECT_EQ(sheet.pagesSeen, (std::vector<int>{1, 2}));
  // Flipped, page 1 is y 0..540 of the view and page 2 the part below.
  EXPECT_EQ(sheet.dirtySeen[0], tk::Rect(0, 0, 380, 540));
  EXPECT_EQ(sheet.dirtySeen[1], tk::Rect(0, 540, 380, 540));

  // The band drawn at y 0..40 of the flipped view is at the top of page 1, inside the
  // top margin; page 2 is blank.
  QImage p1 = renderPage(pdf, 1, dir), p2 = renderPage(pdf, 2, dir);
  ASSERT_FALSE(p1.isNull());
  ASSERT_FALSE(p2.isNull());
  auto grey = [](const QImage& img, double fy) {
    return qGray(img.pixel(img.width() / 2, int(fy * (img.height() - 1))));
  };
  double bandMid = (30 + 20) / 595.0;  // 30 points of margin, then the band's middle
  EXPECT_LT(grey(p1, bandMid), 60);
  EXPECT_GT(grey(p1, 10 / 595.0), 200) << "the top margin stays white";
  EXPECT_GT(grey(p1, 0.5), 200);
  EXPECT_GT(grey(p2, bandMid), 200);
}

TEST_F(PrintTest, YUpViewPaginatesFromItsTop) {
  // Not flipped: the band at y 0..40 is the bottom of the view, so on the last page.
  tk::Size page = info.pageSizeInViewUnits();
  Sheet sheet(tk::Rect(0, 0, page.width, 2 * page.height), /*flipsForPrinting=*/false);
  std::string pdf = (dir / "yup.pdf").string();
  auto op = tk::PrintOperation::PDFOperationWithView(sheet, pdf, info);
  ASSERT_TRUE(op->runOperation()) << op->error();
  EXPECT_EQ(sheet.flippedDraws, 0);
  EXPECT_EQ(sheet.dirtySeen[0], tk::Rect(0, 540, 380, 540));
  QImage p2 = renderPage(pdf, 2, dir);
  ASSERT_FALSE(p2.isNull());
  double bandMid = (30 + 540 - 20) / 595.0;
  EXPECT_LT(qGray(p2.pixel(p2.width() / 2, int(bandMid * (p2.height() - 1)))), 60);
}

TEST_F(PrintTest, PageCountFollowsScalingAndSize) {
  struct Case {
    double scale, width, height;
    int pages;
  };
  Case cases[] = {
      {1, 380, 1080, 2},    // exactly two pages high
      {1, 380, 1080.3, 2},  // a rounding hair does not add a page
      {1, 380, 1100, 3},
      {0.5, 380, 1080, 1},  // at half size one page holds twice as much
      {2, 380, 540, 4},     // at double size a page-sized view takes two across, two down
      {1, 0, 0, 1},         // an empty view still prints one blank page
  };
  for (const auto& c : cases) {
    info.setScalingFactor(c.scale);
    Sheet sheet(tk::Rect(0, 0, c.width, c.height), false);
    auto op = tk::PrintOperation::printOperationWithView(sheet, info);
    EXPECT_EQ(op->pageCount(), c.pages) << c.scale << " " << c.width << "x" << c.height;
  }
  info.setScalingFactor(0);  // refused: stays as it was
  EXPECT_EQ(info.scalingFactor(), 1);
}

TEST_F(PrintTest, OffscreenWithoutFileOrAnswerFails) {
  Sheet sheet(tk::Rect(0, 0, 100, 100), false);
  auto op = tk::PrintOperation::printOperationWithView(sheet, info);
  op->setShowsPrintPanel(false);
  EXPECT_FALSE(op->runOperation());
  EXPECT_FALSE(op->error().empty());
  EXPECT_EQ(sheet.draws, 0);
}

}  // namespace

namespace {

TEST_F(PrintTest, ScriptedUserAnswersThePrintPanel) {
  std::string pdf = (dir / "answered.pdf").string();
  std::string err;
  tk::script::reset();
  ASSERT_TRUE(tk::script::queue("save \"" + pdf + "\"\nsave cancel\n", &err)) << err;
  Sheet sheet(tk::Rect(0, 0, 380, 540), false);
  auto op = tk::PrintOperation::printOperationWithView(sheet, info);
  ASSERT_TRUE(op->showsPrintPanel());
  ASSERT_TRUE(op->runOperation()) << op->error();
  EXPECT_EQ(op->outputPath(), pdf);
  EXPECT_EQ(pdfField(pdf, "Pages"), "1");

  // `save cancel` cancels the print: nothing is drawn.
  Sheet other(tk::Rect(0, 0, 380, 540), false);
  auto op2 = tk::PrintOperation::printOperationWithView(other, info);
  EXPECT_FALSE(op2->runOperation());
  EXPECT_EQ(other.draws, 0);
  tk::script::reset();
}

}  // namespace

namespace {

TEST_F(PrintTest, ControlsInTheTreePrintTheirText) {
  tk::View page(tk::Rect(0, 0, 380, 540));
  page.add<tk::TextField>(tk::Rect(20, 480, 200, 24), "Colourway Spring");
  page.add<tk::TextField>(tk::Rect(20, 440, 200, 24), "hidden text")->setHidden(true);
  std::string pdf = (dir / "controls.pdf").string();
  auto op = tk::PrintOperation::PDFOperationWithView(page, pdf, info);
  ASSERT_TRUE(op->runOperation()) << op->error();
  std::string text = run("pdftotext '" + pdf + "' - 2>&1");
  EXPECT_NE(text.find("Colourway Spring"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden text"), std::string::npos) << text;
}

}  // namespace

namespace {

// A view that shows one picture over its whole bounds.
class Picture : public tk::View {
 public:
  Picture(const tk::Rect& frame, tk::Image image) : View(frame), image_(std::move(image)) {}
  void draw(tk::Context& ctx, const tk::Rect&) override { ctx.drawImageUpright(bounds(), image_); }

 private:
  tk::Image image_;
};

// `w` x `h` opaque pixels of `pixel(x, y)` as R G B x.
template <class F>
tk::Image makeImage(int w, int h, F pixel) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::array<uint8_t, 3> c = pixel(x, y);
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return tk::Image::fromRGBA(px.data(), w, h, size_t(w) * 4, tk::AlphaInfo::NoneSkipLast);
}

TEST_F(PrintTest, APdfThatCannotBeWrittenWholeFailsWithItsReasonAndLeavesNothing) {
  testutil::FullDisk disk(dir / "full");
  if (!disk.mounted) GTEST_SKIP() << "mounting a small disk needs root";
  const std::string older = (dir / "full/noise.pdf").string();
  { std::ofstream(older) << "older"; }
  // Noise does not compress: far more than the disk's room.
  uint32_t seed = 1;
  Picture noise(tk::Rect(0, 0, 300, 300), makeImage(300, 300, [&](int, int) {
                  seed = seed * 1664525 + 1013904223;
                  return std::array<uint8_t, 3>{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)};
                }));
  auto op = tk::PrintOperation::PDFOperationWithView(noise, older, info);
  EXPECT_FALSE(op->runOperation());
  EXPECT_NE(op->error().find("No space left on device"), std::string::npos) << op->error();
  EXPECT_TRUE(op->outputPath().empty());
  EXPECT_EQ(disk.files(), std::vector<std::string>{"noise.pdf"});
  std::ifstream in(older);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older");
  // A folder that does not exist says so too.
  auto missing = tk::PrintOperation::PDFOperationWithView(noise, (dir / "no/such/folder.pdf").string(), info);
  EXPECT_FALSE(missing->runOperation());
  EXPECT_NE(missing->error().find("cannot write"), std::string::npos) << missing->error();
}

TEST_F(PrintTest, PicturesGoIntoThePdfAsTheirOwnPixels) {
  if (run("pdfimages -v 2>&1").find("pdfimages") == std::string::npos) GTEST_SKIP() << "poppler-utils not installed";
  // Two flat colours meeting on a diagonal, the edge JPEG would smear.
  auto colour = [](int x, int y) {
    return x > y ? std::array<uint8_t, 3>{200, 21, 40} : std::array<uint8_t, 3>{9, 52, 225};
  };
  Picture flat(tk::Rect(0, 0, 96, 96), makeImage(96, 96, colour));
  const std::string pdf = (dir / "flat.pdf").string();
  auto op = tk::PrintOperation::PDFOperationWithView(flat, pdf, info);
  ASSERT_TRUE(op->runOperation()) << op->error();
  const std::string list = run("pdfimages -list '" + pdf + "' 2>&1");
  EXPECT_EQ(list.find("jpeg"), std::string::npos) << list;
  run("pdfimages -png '" + pdf + "' '" + (dir / "img").string() + "'");
  const QImage got(QString::fromStdString((dir / "img-000.png").string()));
  ASSERT_EQ(got.width(), 96) << list;
  ASSERT_EQ(got.height(), 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const QRgb p = got.pixel(x, y);
      const auto want = colour(x, y);
      ASSERT_EQ(qRed(p), want[0]) << x << "," << y;
      ASSERT_EQ(qGreen(p), want[1]) << x << "," << y;
      ASSERT_EQ(qBlue(p), want[2]) << x << "," << y;
    }
}

}  // namespace
