// Fonts by platform names, truncation with an ellipsis, and text drawn upright.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>

#include <memory>
#include <vector>

#include "toolkit/Graphics.h"
#include "toolkit/Text.h"

namespace {

// Fonts need the application object; the offscreen platform is set by the test runner.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt allows one application object per process, so an existing one is used and left alone.
    if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  // Destroys the application while main is still running, before static objects are torn down.
  void TearDown() override { app_.reset(); }

 private:
  // QGuiApplication keeps references to argc and argv, so they must outlive it. Members are
  // destroyed in reverse order, which is why these three stand before app_.
  int argc_ = 1;
  char name_[16] = "toolkit_gfx";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// The single character U+2026, three bytes in UTF-8, so cuts below have to skip kEllipsis.size()
// and not 1.
const std::string kEllipsis = "\xE2\x80\xA6";

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// The size check comes first because the unsigned subtraction would wrap around for a suffix
// longer than the string.
bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

TEST(Font, PlatformNamesResolveToTheInstalledFamilies) {
  ASSERT_TRUE(QFontDatabase::families().contains("Liberation Sans"))
      << "Liberation Sans is missing: install fonts-liberation2 (scripts/setup)";
  struct Case {
    const char* name;
    const char* family;
    bool bold, italic;
  } cases[] = {
      {"ArialMT", "Liberation Sans", false, false},
      {"Arial-BoldMT", "Liberation Sans", true, false},
      {"Arial-BoldItalicMT", "Liberation Sans", true, true},
      {"Helvetica", "Liberation Sans", false, false},
      {"TimesNewRomanPSMT", "Liberation Serif", false, false},
      {"Courier", "Liberation Mono", false, false},
  };
  for (const auto& c : cases) {
    tk::Font f = tk::Font::named(c.name, 12);
    EXPECT_TRUE(tk::Font::exists(c.name)) << c.name;
    EXPECT_EQ(f.familyName(), c.family) << c.name;
    EXPECT_EQ(f.isBold(), c.bold) << c.name;
    EXPECT_EQ(f.isItalic(), c.italic) << c.name;
    // The font keeps the name it was asked for even though familyName reports the installed
    // substitute.
    EXPECT_EQ(f.name(), c.name);
    EXPECT_EQ(f.pointSize(), 12);
  }
  EXPECT_FALSE(tk::Font::exists("NoSuchFont-Bold"));
  // An unknown name still yields a usable font, so callers who need to know must ask exists.
  EXPECT_EQ(tk::Font::named("NoSuchFont-Bold", 9).familyName(), "Liberation Sans");
  EXPECT_EQ(tk::Font::messageFont(6).pointSize(), 6);
}

TEST(Font, SizesAreUserUnits) {
  tk::Font f12 = tk::Font::named("ArialMT", 12), f24 = f12.withSize(24);
  const double w12 = f12.widthOf("Swatch 12"), w24 = f24.widthOf("Swatch 12");
  // Guards the ratio check below, which would also pass if both widths were zero.
  EXPECT_GT(w12, 30);
  EXPECT_NEAR(w24, 2 * w12, 0.5);
  // Ascent plus descent of Liberation Sans is about 1.15 em.
  EXPECT_NEAR(f12.lineHeight(), 12 * 1.15, 1.0);
}

TEST(Truncation, KeepsTheTextWithinTheWidthAndMarksTheCut) {
  const tk::Font font = tk::Font::named("ArialMT", 11);
  const std::vector<std::string> texts = {"PANTONE Warm Red 032 C coated", "Ü-Blau Çà été ÿ €",
                                          "Swatch"};
  for (const std::string& text : texts)
    for (double width : {12.0, 25.0, 60.0, 110.0, 400.0})
      for (tk::Truncation how : {tk::Truncation::End, tk::Truncation::Middle, tk::Truncation::Start}) {
        const std::string out = tk::truncateToWidth(text, font, width, how);
        SCOPED_TRACE(text + " @" + std::to_string(width) + " mode " + std::to_string(int(how)) + " -> " + out);
        EXPECT_LE(font.widthOf(out), width);
        // Text that already fits must come back unchanged, without an ellipsis.
        if (font.widthOf(text) <= width) {
          EXPECT_EQ(out, text);
          continue;
        }
        // An empty result is accepted just when even the ellipsis alone is too wide.
        if (out.empty()) {
          EXPECT_GT(font.widthOf(kEllipsis), width);
          continue;
        }
        const size_t at = out.find(kEllipsis);
        ASSERT_NE(at, std::string::npos);
        // What stands on either side of the ellipsis must be an untouched beginning and end of the
        // original. With the accented text this also catches a cut in the middle of a multi-byte
        // character, as the measured string would then be damaged.
        const std::string head = out.substr(0, at), tail = out.substr(at + kEllipsis.size());
        EXPECT_TRUE(startsWith(text, head));
        EXPECT_TRUE(endsWith(text, tail));
        if (how == tk::Truncation::End) {
          EXPECT_TRUE(tail.empty());
        }
        if (how == tk::Truncation::Start) {
          EXPECT_TRUE(head.empty());
        }
        // At 12 or 25 units there may be no room for letters on both sides, so both halves are
        // required from 60 upwards.
        if (how == tk::Truncation::Middle && width >= 60) {
          EXPECT_FALSE(head.empty());
          EXPECT_FALSE(tail.empty());
        }
      }
  // A line object truncates the same way.
  tk::TextLine line("PANTONE Warm Red 032 C coated", font);
  EXPECT_LE(line.truncated(50, tk::Truncation::Middle).width(), 50);
}

// Ink bounds of a drawing: rows of memory (top first) that hold any alpha.
std::pair<int, int> inkRows(const std::vector<uint8_t>& mem, int w, int h) {
  int first = -1, last = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mem[size_t(y * w + x) * 4 + 3] > 40) {
        if (first < 0) first = y;
        last = y;
      }
  return {first, last};
}

TEST(Text, DrawnUprightAtThePointInYUpAndFlippedContexts) {
  const int w = 80, h = 60;
  const tk::Font font = tk::Font::named("ArialMT", 30);
  // "T": the bar is at the top of the glyph, so the inkiest row is its first row.
  for (bool flipped : {false, true}) {
    std::vector<uint8_t> mem(size_t(w * h) * 4, 0);
    {
      // The inner block ends the context before the pixels are read.
      tk::BitmapContext ctx(mem.data(), w, h, size_t(w) * 4);
      if (flipped) {
        // Together these map y to h - y, so y = 10 lands at 50 in the y-up system, which is row 10
        // from the top of memory.
        ctx.translate(0, h);
        ctx.scale(1, -1);
      }
      // y-up: the line box's bottom at y = 10; flipped: its top at y = 10.
      tk::drawText(ctx, "T", {5, 10}, font);
    }
    auto [first, last] = inkRows(mem, w, h);
    ASSERT_GE(first, 0) << "nothing drawn, flipped " << flipped;
    // Memory rows run downwards. In the y-up case the box's bottom at y = 10 is row 60 - 10 = 50,
    // and its top lies one line height above that.
    const double boxTop = flipped ? 10 : h - 10 - font.lineHeight();
    const double boxBottom = boxTop + font.lineHeight();
    EXPECT_GE(first, boxTop - 1) << flipped;
    EXPECT_LE(last, boxBottom + 1) << flipped;
    int inkiest = first, best = 0;
    for (int y = first; y <= last; ++y) {
      int n = 0;
      for (int x = 0; x < w; ++x) n += mem[size_t(y * w + x) * 4 + 3] > 128;
      // The strict comparison keeps the first of equally inked rows, so a bar several rows thick
      // is reported by its upper edge. A mirrored T would put this row near the bottom.
      if (n > best) best = n, inkiest = y;
    }
    EXPECT_LE(inkiest, first + 3) << "the bar of the T must be on top, flipped " << flipped;
  }
}

TEST(Text, BoxesWrapWithinTheirWidth) {
  const tk::Font font = tk::Font::messageFont(10);
  const std::string text = "R: 255 G: 128 B: 0 and a longer note that needs several lines";
  const double one = font.lineHeight();
  const double needed = tk::textHeightInWidth(text, 60, font);
  // Wrapping must give at least three lines, so this margin rules out a result for one or two.
  EXPECT_GT(needed, 2.5 * one);
  EXPECT_NEAR(tk::textHeightInWidth("short", 200, font), one, 2);

  const int w = 100, h = 100;
  std::vector<uint8_t> mem(size_t(w * h) * 4, 0);
  {
    tk::BitmapContext ctx(mem.data(), w, h, size_t(w) * 4);
    // The rectangle spans y = 30 to 80 upwards, which in a 100-row bitmap is rows 100 - 80 = 20 to
    // 100 - 30 = 70.
    tk::drawTextInRect(ctx, text, {20, 30, 60, 50}, font);
  }
  // Ink only inside the box: columns 20..80, memory rows 20..70.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mem[size_t(y * w + x) * 4 + 3] > 0) {
        ASSERT_TRUE(x >= 20 && x < 80 && y >= 20 && y < 70) << x << "," << y;
      }
  auto [first, last] = inkRows(mem, w, h);
  EXPECT_LE(first, 22);  // starts at the top of the box
  // Proves that several lines were drawn; the bounds check above would also hold for a single one.
  EXPECT_GT(last, first + 2 * one);
}

}  // namespace

TEST(Font, LigaturesCanBeTurnedOffAndTheLabelFontHasItsSize) {
  const tk::Font with = tk::Font::named("ArialMT", 40);
  const tk::Font without = with.withoutLigatures();
  EXPECT_TRUE(with.hasLigatures());
  EXPECT_FALSE(without.hasLigatures());
  // The setting has to survive a change of size.
  EXPECT_FALSE(without.withSize(10).hasLigatures());
  EXPECT_EQ(without.familyName(), with.familyName());
  // "ffi" set with ligatures takes the font's ligature glyphs, which are narrower than the
  // three letters set one by one; measured and drawn alike.
  EXPECT_LT(with.widthOf("ffi") + 0.5, without.widthOf("ffi"));
  EXPECT_EQ(tk::TextLine("ffi", without).width(), without.widthOf("ffi"));
  // No ligatures occur in "abc", so the switch must not affect its width.
  EXPECT_EQ(with.widthOf("abc"), without.widthOf("abc"));
  auto render = [](const tk::Font& f) {
    std::vector<uint8_t> px(120 * 60 * 4, 0);
    tk::BitmapContext ctx(px.data(), 120, 60, 120 * 4, tk::ColorSpace::deviceRGB());
    tk::TextLine("ffi", f).draw(ctx, {10, 15});
    return px;
  };
  EXPECT_NE(render(with), render(without));

  // A size of 0 asks for the default label size.
  EXPECT_EQ(tk::Font::labelFont(0).pointSize(), tk::Font::kLabelFontSize);
  EXPECT_EQ(tk::Font::labelFont(8).pointSize(), 8);
  EXPECT_EQ(tk::Font::labelFont(8).familyName(), tk::Font::systemFont(8).familyName());
}
