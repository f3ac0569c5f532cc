// Text: fonts by name, measuring, single lines with truncation, text boxes.
//
// Sizes are in user units (points): a 12-point font is 12 units high in any context,
// whatever the surface's resolution. Text is always drawn upright on the surface, in y-up
// and in flipped contexts alike. Fonts need the application object (tk::initApplication,
// or any QGuiApplication); without one, measuring gives 0, truncation keeps the text and
// drawing does nothing.
#pragma once

#include <memory>
#include <string>

#include "toolkit/Color.h"
#include "toolkit/Geometry.h"
#include "toolkit/TextTypes.h"

namespace tk {

class Context;

namespace detail {
struct FontData;
}

class Font {
 public:
  Font();  // the system font, 13 points

  // A font by its PostScript or family name. The platform's names resolve to the fonts
  // installed here: "ArialMT" and "Helvetica" to Liberation Sans, "TimesNewRomanPSMT" and
  // "Times-Roman" to Liberation Serif, "CourierNewPSMT" and "Courier" to Liberation Mono,
  // "-Bold"/"-Italic" style suffixes included. An unknown name gives the system font's
  // family at that size; exists() tells the two apart.
  static Font named(const std::string& name, double pointSize);
  static bool exists(const std::string& name);
  static Font systemFont(double pointSize);
  static Font boldSystemFont(double pointSize);
  // The font of alerts and of small labels (the chart labels use it at 6 points).
  static Font messageFont(double pointSize);
  // The font of small control labels; a size of 0 (or less) is the label size, 10 points.
  static Font labelFont(double pointSize);
  static constexpr double kLabelFontSize = 10;

  // The name asked for (kept when a page is saved), the family drawn with, and the size.
  const std::string& name() const;
  std::string familyName() const;
  double pointSize() const;
  bool isBold() const;
  bool isItalic() const;
  Font withSize(double pointSize) const;
  // Same name asked for, size and style.
  friend bool operator==(const Font& a, const Font& b) {
    return a.name() == b.name() && a.pointSize() == b.pointSize() && a.isBold() == b.isBold() &&
           a.isItalic() == b.isItalic() && a.hasLigatures() == b.hasLigatures();
  }
  // The same font set without ligatures: "fi" stays two glyphs (measured and drawn alike).
  Font withoutLigatures() const;
  bool hasLigatures() const;

  double ascent() const;   // above the baseline, positive
  double descent() const;  // below the baseline, positive
  double lineHeight() const;
  double widthOf(const std::string& utf8) const;
  Size sizeOf(const std::string& utf8) const;  // one line: width x lineHeight

  const detail::FontData* data() const { return d_.get(); }

 private:
  std::shared_ptr<const detail::FontData> d_;
};


// `text` cut to fit `width` with "…" (U+2026) at the cut: the end kept for Start, the start
// kept for End, both ends kept for Middle. Text that fits is returned unchanged; when not
// even "…" fits the result is empty.
std::string truncateToWidth(const std::string& text, const Font& font, double width, Truncation how);

// One line of text in a font and colour (colour components in the context's space).
class TextLine {
 public:
  TextLine(std::string text, Font font, Color color = Color::black());
  const std::string& text() const { return text_; }
  const Font& font() const { return font_; }
  double width() const;
  // This line truncated to `width` (see truncateToWidth).
  TextLine truncated(double width, Truncation how) const;
  // Draws with the baseline's left end at `baselineOrigin`.
  void draw(Context& c, Point baselineOrigin) const;

 private:
  std::string text_;
  Font font_;
  Color color_;
};

// Draws one line with the line box's corner at `point`: its bottom-left corner in a y-up
// context, its top-left corner in a flipped one (as a string drawn at a point).
void drawText(Context& c, const std::string& utf8, Point point, const Font& font,
              Color color = Color::black());


// A text box: the text wrapped at word boundaries to the rectangle's width, from its top,
// clipped to the rectangle. Returns the height the whole text needs.
double drawTextInRect(Context& c, const std::string& utf8, const Rect& r, const Font& font,
                      Color color = Color::black(), TextAlignment align = TextAlignment::Left);
// The height a text box of `width` needs for the text.
double textHeightInWidth(const std::string& utf8, double width, const Font& font);

}  // namespace tk
