// Printing views to PDF: pagination of a tall view, the printer context, the flip a view
// asks for while printing. The PDFs are checked with poppler's own tools.
#include "toolkit/Printing.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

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
