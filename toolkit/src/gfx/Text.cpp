// Fonts, measuring, truncated lines and text boxes over Qt's text engine.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBoundaryFinder>

#include <cmath>
#include <map>
#include <vector>

#include "gfx/GfxInternal.h"
#include "toolkit/Text.h"

namespace tk {
namespace detail {

// Measures and draws text with Qt's font engine. A Font is a handle to a FontData that makeFont
// fills from a name resolved to a family; changing the size or ligatures makes new data, because
// handles may share the old. Measuring uses a fixed 72-dpi device and drawing rescales the point
// size to the painter's dpi, so both agree in user units. Drawing passes through paintUpright,
// which keeps glyphs upright in y-up and y-down spaces alike. Without a QGuiApplication,
// measurements are 0, drawing does nothing and truncation returns its input.
struct FontData {
  std::string name;
  QFont font;  // point size == user units on a 72-dpi device
  double size = 13;
  bool bold = false, italic = false;
  bool known = true;
  bool ligatures = true;
};

}  // namespace detail

namespace {

constexpr const char* kSansFamily = "Liberation Sans";
constexpr const char* kSerifFamily = "Liberation Serif";
constexpr const char* kMonoFamily = "Liberation Mono";
const QString kEllipsis = QString(QChar(0x2026));

// Qt's font database and metrics need a QGuiApplication; a plain QCoreApplication, or none at all,
// counts as no GUI.
bool haveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// A paint device whose logical resolution is 72 dpi, so that a font's point size is its
// size in user units when measured.
QPaintDevice* measureDevice() {
  // 2835 dots per metre times 0.0254 is about 72 dots per inch. The image is never deleted, so
  // fonts can be measured until the process ends.
  static QImage* dev = [] {
    auto* img = new QImage(1, 1, QImage::Format_RGBA8888_Premultiplied);
    img->setDotsPerMeterX(2835);
    img->setDotsPerMeterY(2835);
    return img;
  }();
  return dev;
}

struct Resolved {
  QString family;
  bool bold = false, italic = false, known = false;
};

// Strips a style suffix, then tries the alias table, then the installed families, then falls back
// to plain sans with known left false. "Arial-BoldMT" loses "-BoldMT" and becomes bold Liberation
// Sans; "TimesNewRomanPSMT" loses "PSMT" and becomes Liberation Serif.
Resolved resolve(const std::string& raw) {
  std::string name = raw;
  Resolved r;
  // Style suffixes of PostScript names.
  struct Suffix {
    const char* text;
    bool bold, italic;
  };
  // The first match wins, so "PSMT" must stand before "MT": otherwise "TimesNewRomanPSMT" would
  // become "TimesNewRomanPS", which the alias table lacks.
  static const Suffix suffixes[] = {
      {"-BoldItalicMT", true, true}, {"-BoldObliqueMT", true, true}, {"-BoldMT", true, false},
      {"-ItalicMT", false, true},    {"-ObliqueMT", false, true},    {"-BoldItalic", true, true},
      {"-BoldOblique", true, true},  {"-Bold", true, false},         {"-Italic", false, true},
      {"-Oblique", false, true},     {"-Regular", false, false},     {"-Roman", false, false},
      {"PSMT", false, false},        {"MT", false, false},
  };
  for (const auto& s : suffixes) {
    std::string t = s.text;
    // The strict comparison keeps a name that is nothing but a suffix from being cut to an empty
    // one.
    if (name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0) {
      name.resize(name.size() - t.size());
      r.bold = s.bold;
      r.italic = s.italic;
      // "Arial-BoldMT" ends in "MT" after the style: strip that too.
      if (t == "MT" || t == "PSMT") {
        // Handles a style that stands before the bare ending: "X-BoldPSMT" first becomes "X-Bold",
        // then "X" with bold set.
        for (const auto& s2 : suffixes) {
          std::string u = s2.text;
          if (u == "MT" || u == "PSMT") continue;
          if (name.size() > u.size() && name.compare(name.size() - u.size(), u.size(), u) == 0) {
            name.resize(name.size() - u.size());
            r.bold = s2.bold;
            r.italic = s2.italic;
            break;
          }
        }
      }
      break;
    }
  }
  static const std::map<std::string, const char*> families = {
      {"Arial", kSansFamily},          {"Helvetica", kSansFamily},     {"HelveticaNeue", kSansFamily},
      {"Helvetica Neue", kSansFamily}, {"LucidaGrande", kSansFamily},  {"Lucida Grande", kSansFamily},
      {".AppleSystemUIFont", kSansFamily}, {"Geneva", kSansFamily},    {"Verdana", kSansFamily},
      {"TimesNewRoman", kSerifFamily}, {"Times New Roman", kSerifFamily}, {"Times", kSerifFamily},
      {"CourierNew", kMonoFamily},     {"Courier New", kMonoFamily},   {"Courier", kMonoFamily},
      {"Monaco", kMonoFamily},         {"Menlo", kMonoFamily},
  };
  // The table comes before the font database, so "Arial" gives Liberation Sans even where Arial is
  // installed, and aliases resolve without a GUI.
  if (auto it = families.find(name); it != families.end()) {
    r.family = it->second;
    r.known = true;
    return r;
  }
  if (haveGui()) {
    // The full name is tried first. If it is itself an installed family, the style is already part
    // of that family, so the flags taken from the suffix are cleared to avoid applying it twice.
    for (const std::string& candidate : {raw, name}) {
      QString q = QString::fromStdString(candidate);
      if (!candidate.empty() && QFontDatabase::hasFamily(q)) {
        r.family = q;
        r.known = true;
        if (candidate == raw) r.bold = r.italic = false;
        return r;
      }
    }
  }
  r.family = kSansFamily;
  r.bold = r.italic = false;
  return r;
}

std::shared_ptr<detail::FontData> makeFont(std::string name, const Resolved& r, double size) {
  auto d = std::make_shared<detail::FontData>();
  d->name = std::move(name);
  // A size that is zero, negative, NaN or infinite becomes 12, and large ones stop at 4096.
  // pointSize() reports this corrected value.
  d->size = std::isfinite(size) && size > 0 ? std::min(size, 4096.0) : 12.0;
  d->bold = r.bold;
  d->italic = r.italic;
  d->known = r.known;
  d->font = QFont(r.family);
  d->font.setBold(r.bold);
  d->font.setItalic(r.italic);
  d->font.setPointSizeF(d->size);
  // Unhinted outlines scale linearly, so widths measured at 72 dpi hold on every surface.
  d->font.setHintingPreference(QFont::PreferNoHinting);
  d->font.setStyleStrategy(QFont::PreferAntialias);
  return d;
}

QFontMetricsF metrics(const Font& f) { return QFontMetricsF(f.data()->font, measureDevice()); }

// The font for a painter's device: point size scaled so that it is `size` painter units.
QFont fontFor(const Font& f, QPainter& p) {
  // For 12 units on a 96-dpi device the size is 12 * 72 / 96 = 9 points, which Qt draws 12 pixels
  // high there.
  QFont q = f.data()->font;
  int dpi = p.device() ? p.device()->logicalDpiY() : 72;
  if (dpi <= 0) dpi = 72;
  q.setPointSizeF(f.pointSize() * 72.0 / dpi);
  return q;
}

// Runs `draw` in a y-down frame whose origin is `topLeft` (user space), upright on the surface.
template <class F>
void paintUpright(Context& c, const QRectF& userBox, Point topLeft, F&& draw) {
  auto* s = c.state();
  // Device space has y down, so a y-up user space maps to it with a mirror, which shows as a
  // negative determinant.
  const bool yUp = s->g.ctm.determinant() < 0;
  QRectF dev = s->g.ctm.mapRect(userBox).adjusted(-4, -4, 4, 4);
  s->paint(dev, [&](QPainter& p) {
    // The move comes first because topLeft is in user units; the flip then cancels the mirror, so
    // `draw` can treat y as growing downwards in both cases.
    p.translate(topLeft.x, topLeft.y);
    if (yUp) p.scale(1, -1);
    draw(p);
  });
}

}  // namespace

Font::Font() : d_(makeFont("LucidaGrande", resolve("LucidaGrande"), 13)) {}

Font Font::named(const std::string& name, double size) {
  Font f;
  f.d_ = makeFont(name, resolve(name), size);
  return f;
}
// Aliases count as existing, although a Liberation family draws them.
bool Font::exists(const std::string& name) { return resolve(name).known; }
Font Font::systemFont(double size) { return named("LucidaGrande", size); }
Font Font::boldSystemFont(double size) { return named("LucidaGrande-Bold", size); }
Font Font::messageFont(double size) { return named("LucidaGrande", size); }
Font Font::labelFont(double size) { return named("LucidaGrande", size > 0 ? size : kLabelFontSize); }

const std::string& Font::name() const { return d_->name; }
std::string Font::familyName() const {
  if (!haveGui()) return d_->font.family().toStdString();
  return QFontInfo(d_->font).family().toStdString();
}
double Font::pointSize() const { return d_->size; }
bool Font::isBold() const { return d_->bold; }
bool Font::isItalic() const { return d_->italic; }
Font Font::withSize(double size) const {
  Font f;
  // The resolved family is reused with its flags, so the name is not looked up again and the new
  // size keeps the same face.
  Resolved r{d_->font.family(), d_->bold, d_->italic, d_->known};
  auto d = makeFont(d_->name, r, size);
  d->ligatures = d_->ligatures;
  d->font.setStyleStrategy(d_->font.styleStrategy());
  f.d_ = std::move(d);
  return f;
}

// Qt shapes text with ligatures whenever it shapes; without shaping every character keeps
// its own glyph (and the font's kerning pairs still apply).
Font Font::withoutLigatures() const {
  if (!d_->ligatures) return *this;
  auto d = std::make_shared<detail::FontData>(*d_);
  d->ligatures = false;
  // Adding the flag with a bitwise or keeps the antialiasing preference that makeFont set.
  d->font.setStyleStrategy(QFont::StyleStrategy(d->font.styleStrategy() | QFont::PreferNoShaping));
  Font f;
  f.d_ = std::move(d);
  return f;
}
bool Font::hasLigatures() const { return d_->ligatures; }

double Font::ascent() const { return haveGui() ? metrics(*this).ascent() : 0; }
double Font::descent() const { return haveGui() ? metrics(*this).descent() : 0; }
// Ascent plus descent only; the font's leading is left out.
double Font::lineHeight() const { return haveGui() ? metrics(*this).ascent() + metrics(*this).descent() : 0; }
double Font::widthOf(const std::string& s) const {
  return haveGui() ? metrics(*this).horizontalAdvance(QString::fromStdString(s)) : 0;
}
Size Font::sizeOf(const std::string& s) const { return {widthOf(s), lineHeight()}; }

std::string truncateToWidth(const std::string& text, const Font& font, double width, Truncation how) {
  if (how == Truncation::None || !haveGui()) return text;
  const QFontMetricsF fm = metrics(font);
  const QString q = QString::fromStdString(text);
  if (fm.horizontalAdvance(q) <= width) return text;
  // Not even the ellipsis fits, so nothing is returned. Past this point keeping zero clusters is
  // known to fit.
  if (fm.horizontalAdvance(kEllipsis) > width) return {};
  // Cut only between grapheme clusters.
  std::vector<int> cuts;
  QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, q);
  for (int pos = bf.toNextBoundary(); pos > 0; pos = bf.toNextBoundary()) cuts.push_back(pos);
  const int n = int(cuts.size());  // cluster count; cuts[i] ends cluster i
  // Builds the candidate that keeps k clusters. In the middle case the head gets the odd one: k =
  // 5 keeps 3 in front and 2 behind. With n = 5, tail(2) starts at cuts[2], the end of the third
  // cluster.
  auto keep = [&](int k) {
    auto head = [&](int m) { return m <= 0 ? QString() : q.left(cuts[size_t(m - 1)]); };
    auto tail = [&](int m) { return m <= 0 ? QString() : q.mid(n - m <= 0 ? 0 : cuts[size_t(n - m - 1)]); };
    switch (how) {
      case Truncation::End: return head(k) + kEllipsis;
      case Truncation::Start: return kEllipsis + tail(k);
      default: return head((k + 1) / 2) + kEllipsis + tail(k / 2);
    }
  };
  // The most clusters kept that still fit.
  int lo = 0, hi = n - 1;
  // Binary search between 0, which fits, and n - 1, since the whole text was found too wide. mid
  // is rounded up so that the range shrinks: with lo = 0 and hi = 1, rounding down would try 0
  // again and loop forever.
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (fm.horizontalAdvance(keep(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return keep(lo).toStdString();
}

TextLine::TextLine(std::string text, Font font, Color color)
    : text_(std::move(text)), font_(std::move(font)), color_(color) {}

double TextLine::width() const { return font_.widthOf(text_); }

TextLine TextLine::truncated(double width, Truncation how) const {
  return TextLine(truncateToWidth(text_, font_, width, how), font_, color_);
}

void TextLine::draw(Context& c, Point o) const {
  if (text_.empty() || !haveGui()) return;
  const double asc = font_.ascent(), desc = font_.descent(), w = width();
  const bool yUp = c.state()->g.ctm.determinant() < 0;
  // The point o is the baseline start. The box spans from descent to ascent around it, and which
  // edge has the lower y depends on the direction of the y axis.
  QRectF box(o.x, yUp ? o.y - desc : o.y - asc, w, asc + desc);
  const QString q = QString::fromStdString(text_);
  const QColor col = detail::toQColor(color_);
  paintUpright(c, box, o, [&](QPainter& p) {
    p.setFont(fontFor(font_, p));
    p.setPen(col);
    p.drawText(QPointF(0, 0), q);
  });
}

void drawText(Context& c, const std::string& s, Point pt, const Font& font, Color color) {
  if (s.empty() || !haveGui()) return;
  const double asc = font.ascent(), h = font.lineHeight();
  const bool yUp = c.state()->g.ctm.determinant() < 0;
  // Here pt is the box's corner with the lowest y, not the baseline. With ascent 10 and height 13
  // the baseline is pt.y + 3 in a y-up space and pt.y + 10 in a y-down one.
  TextLine(s, font, color).draw(c, {pt.x, yUp ? pt.y + (h - asc) : pt.y + asc});
}

namespace {
int flagsFor(TextAlignment a) {
  int f = Qt::TextWordWrap | Qt::AlignTop;
  f |= a == TextAlignment::Center ? Qt::AlignHCenter : a == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
  return f;
}
}  // namespace

double textHeightInWidth(const std::string& s, double width, const Font& font) {
  if (!haveGui() || s.empty()) return 0;
  // The very tall rectangle lets the text wrap by width alone; a negative width counts as 0.
  return metrics(font)
      .boundingRect(QRectF(0, 0, std::max(width, 0.0), 1e6), flagsFor(TextAlignment::Left),
                    QString::fromStdString(s))
      .height();
}

double drawTextInRect(Context& c, const std::string& s, const Rect& r, const Font& font, Color color,
                      TextAlignment align) {
  if (!haveGui() || s.empty() || r.isEmpty()) return 0;
  const bool yUp = c.state()->g.ctm.determinant() < 0;
  const QString q = QString::fromStdString(s);
  const QColor col = detail::toQColor(color);
  const int flags = flagsFor(align);
  paintUpright(c, QRectF(r.x(), r.y(), r.width(), r.height()), {r.x(), yUp ? r.maxY() : r.y()},
               [&](QPainter& p) {
                 QRectF local(0, 0, r.width(), r.height());
                 // Lines that do not fit in the rectangle are cut off at its edge.
                 p.setClipRect(local, Qt::IntersectClip);
                 p.setFont(fontFor(font, p));
                 p.setPen(col);
                 p.drawText(local, flags, q);
               });
  // The full wrapped height is returned even where it exceeds r.height(), so a caller can tell
  // that text was cut.
  return textHeightInWidth(s, r.width(), font);
}

}  // namespace tk
