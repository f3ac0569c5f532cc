// The base of every control: its action, its value, its font; and the number parsing fields share.
#include <QWidget>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"
#include "ui/UiInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- leading-number parsing

static size_t skipBlanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
    ++i;
  return i;
}

// Takes blanks, one optional sign and then digits, stopping at the first other character: " -12px"
// gives -12, and text without leading digits gives 0.
int leadingInt(const std::string& s) {
  size_t i = skipBlanks(s);
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    any = true;
    // No digit is added once v has passed INT_MAX, so v stays far below the long long limit
    // however long the text is, yet is large enough for the clamp below.
    if (v <= INT_MAX) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (!any) return 0;
  if (neg) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// Finds the leading number by hand and passes only that slice to from_chars. "1.5e3 m" gives 1500,
// ".5" gives 0.5, and a lone sign or point gives 0.
double leadingDouble(const std::string& s) {
  size_t i = skipBlanks(s);
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent counts only when a digit follows it, so "2em" reads as 2.
    if (j < s.size() && std::isdigit((unsigned char)s[j])) {
      while (j < s.size() && std::isdigit((unsigned char)s[j])) ++j;
      i = j;
    }
  }
  std::string num = s.substr(start, i - start);
  bool neg = !num.empty() && num[0] == '-';
  // from_chars does not accept a leading plus, so the sign is cut off here and put back at the
  // return.
  if (!num.empty() && (num[0] == '+' || num[0] == '-')) num.erase(0, 1);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) v = HUGE_VAL;  // underflow reads as huge only if large
  if (r.ec == std::errc::result_out_of_range && num.find_first_of("eE") != std::string::npos) {
    size_t e = num.find_first_of("eE");
    // from_chars leaves v alone when the result is out of range, so the exponent's sign decides:
    // 1e-999 becomes 0 and 1e999 becomes HUGE_VAL.
    v = (e + 1 < num.size() && num[e + 1] == '-') ? 0.0 : HUGE_VAL;
  }
  return neg ? -v : v;
}

namespace detail {
std::string actionNameOf(const View* v) {
  if (auto* c = dynamic_cast<const Control*>(v)) return c->actionName();
  return {};
}
QColor qtColorOf(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }
Color colorOfQt(const QColor& q) { return Color{q.redF(), q.greenF(), q.blueF(), q.alphaF()}; }
}  // namespace detail

// --- Control

Control::Control(const Rect& frame, detail::NativeWidget* w) : View(frame, w), d_(std::make_unique<Data>()) {}
Control::Control(const Rect& frame) : View(frame), d_(std::make_unique<Data>()) {}
Control::~Control() = default;

void Control::setAction(const std::string& name, Action a) {
  d_->actionName = name;
  d_->action = std::move(a);
}
const std::string& Control::actionName() const { return d_->actionName; }
void Control::sendAction() {
  if (!isEnabled() || !d_->action) return;
  Action a = d_->action;  // the action may replace itself
  detail::guarded("action " + (d_->actionName.empty() ? std::string("of ") + outlet() : d_->actionName),
                  [&] { a(*this); });
}
bool Control::isEnabled() const { return impl().widget ? impl().widget->isEnabled() : true; }
void Control::setEnabled(bool on) {
  if (impl().widget) impl().widget->setEnabled(on);
}
std::string Control::stringValue() const { return d_->value; }
void Control::setStringValue(const std::string& s) { d_->value = s; }
double Control::doubleValue() const { return leadingDouble(stringValue()); }
void Control::setDoubleValue(double v) { setStringValue(detail::formatNumber(v)); }
// NaN becomes 0, infinities and large values go to the int limits, and the rest is cut toward
// zero, so 2.9 gives 2. The tests come first because casting an out-of-range double to int is
// undefined.
int Control::intValue() const {
  double d = doubleValue();
  if (!std::isfinite(d)) return d > 0 ? INT_MAX : (d < 0 ? INT_MIN : 0);
  if (d >= INT_MAX) return INT_MAX;
  if (d <= INT_MIN) return INT_MIN;
  return int(d);
}
void Control::setFontSize(double pt) {
  // Written as !(pt > 0) so that NaN is turned away along with zero and negative sizes.
  if (!impl().widget || !(pt > 0)) return;
  QFont f = impl().widget->font();
  f.setPointSizeF(pt);
  impl().widget->setFont(f);
}
double Control::fontSize() const { return impl().widget ? impl().widget->font().pointSizeF() : 0; }
void Control::setBoldFont(bool b) {
  if (!impl().widget) return;
  QFont f = impl().widget->font();
  f.setBold(b);
  impl().widget->setFont(f);
}

namespace {
// The system font travels without a name, so a page keeps "the system font" wherever it
// is opened.
bool isSystemName(const std::string& n) { return n.empty() || n == Font::systemFont(13).name(); }
}  // namespace

void Control::setFont(const Font& font) {
  // The name is recorded even when there is no widget or the size is not positive; only the Qt
  // font is left alone then.
  data().fontName = isSystemName(font.name()) ? std::string() : font.name();
  if (!impl().widget || !(font.pointSize() > 0)) return;
  QFont f = impl().widget->font();
  f.setFamily(QString::fromStdString(font.familyName()));
  f.setPointSizeF(font.pointSize());
  f.setBold(font.isBold());
  f.setItalic(font.isItalic());
  impl().widget->setFont(f);
  impl().widget->update();
}

Font Control::font() const {
  double size = fontSize();
  // Qt reports -1 for a font sized in pixels, and fontSize gives 0 without a widget; both fall
  // back to 13.
  if (!(size > 0)) size = 13;
  return data().fontName.empty() ? Font::systemFont(size) : Font::named(data().fontName, size);
}

namespace detail {
std::string formatNumber(double v) {
  // Whole numbers below 1e15 print without point or exponent, so 3.0 gives "3". The rest keep six
  // significant digits: 1234.5678 gives "1234.57".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string((long long)v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
}  // namespace detail

}  // namespace tk
