/*
 * Reads numbers from the front of text, carries the behaviour that controls share, and builds
 * buttons and text fields on Qt widgets. Titles, checked states and field text live in the Qt
 * widget, while most other settings sit in the control's Data. User input arrives through Qt
 * signals connected in the constructors and leaves through sendAction, which does nothing for a
 * disabled control or one without an action. A text field also keeps an editing flag: the first
 * edit raises it, and Return or loss of focus lowers it through endEditing, which runs the end
 * hook and then the action.
 */
#include "toolkit/Controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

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

// Parsing is lenient: "42abc" gives 42, "abc" gives 0, and a number too big for an int ends at the
// nearest limit.
int leadingInt(const std::string& s) {
  size_t i = skipBlanks(s);
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    any = true;
    // v can pass INT_MAX by one digit at most, which a long long holds with ease; later digits are
    // consumed but no longer added.
    if (v <= INT_MAX) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (!any) return 0;
  if (neg) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// Digits on both sides of the point are counted together, so "5." and ".5" are numbers while "."
// alone gives 0.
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
    // j looks ahead past the e and its sign, and i moves only if a digit is there, so "3e+" reads
    // as 3.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && std::isdigit((unsigned char)s[j])) {
      while (j < s.size() && std::isdigit((unsigned char)s[j])) ++j;
      i = j;
    }
  }
  std::string num = s.substr(start, i - start);
  bool neg = !num.empty() && num[0] == '-';
  // The sign is handled apart because from_chars rejects a leading plus.
  if (!num.empty() && (num[0] == '+' || num[0] == '-')) num.erase(0, 1);
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) v = HUGE_VAL;  // underflow reads as huge only if large
  if (r.ec == std::errc::result_out_of_range && num.find_first_of("eE") != std::string::npos) {
    size_t e = num.find_first_of("eE");
    // On a range error v has not been written by from_chars, so a negative exponent is taken as
    // underflow to 0 and a positive one as overflow.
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
  // A disabled control stays silent even when code calls sendAction directly.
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
// The value is checked against the int limits before the cast, which would be undefined outside
// them. NaN gives 0, and -2.9 is cut to -2.
int Control::intValue() const {
  double d = doubleValue();
  if (!std::isfinite(d)) return d > 0 ? INT_MAX : (d < 0 ? INT_MIN : 0);
  if (d >= INT_MAX) return INT_MAX;
  if (d <= INT_MIN) return INT_MIN;
  return int(d);
}
void Control::setFontSize(double pt) {
  // The negated test also turns away NaN, which compares false with everything.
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

namespace detail {
std::string formatNumber(double v) {
  // The 1e15 bound keeps the cast to long long in range; 1e15 itself goes to %g and prints as
  // "1e+15".
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string((long long)v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
}  // namespace detail

// --- Button

static detail::NativeWidget* makeButton(ButtonType t) {
  switch (t) {
    case ButtonType::CheckBox: return detail::makeNative<QCheckBox>();
    case ButtonType::Radio: return detail::makeNative<QRadioButton>();
    default: return detail::makeNative<QPushButton>();
  }
}

// The cast is unchecked and relies on makeButton, whose three widget types all derive from
// QAbstractButton.
static QAbstractButton* qbutton(const View* v) { return static_cast<QAbstractButton*>(v->impl().widget.data()); }

Button::Button(const Rect& frame, const std::string& title, ButtonType type) : Control(frame, makeButton(type)) {
  data().buttonType = int(type);
  QAbstractButton* b = qbutton(this);
  // Just one of these three casts matches the widget that makeButton chose; it links that widget
  // back to this view.
  if (auto* f = dynamic_cast<detail::Forwarding<QCheckBox>*>(b)) f->view = &impl();
  if (auto* f = dynamic_cast<detail::Forwarding<QRadioButton>*>(b)) f->view = &impl();
  if (auto* f = dynamic_cast<detail::Forwarding<QPushButton>*>(b)) f->view = &impl();
  b->setText(QString::fromStdString(title));
  if (type == ButtonType::Toggle) b->setCheckable(true);
  if (type == ButtonType::Radio) b->setAutoExclusive(false);  // radio groups are matrices here
  // Qt emits clicked for a user's click and for click(), but not for setChecked, so setState does
  // not send the action. Using b as the context ends the connection along with the widget.
  QObject::connect(b, &QAbstractButton::clicked, b, [this] { sendAction(); });
}
Button::~Button() = default;

ButtonType Button::type() const { return ButtonType(data().buttonType); }
std::string Button::title() const { return qbutton(this)->text().toStdString(); }
void Button::setTitle(const std::string& t) { qbutton(this)->setText(QString::fromStdString(t)); }
int Button::state() const { return qbutton(this)->isChecked() ? 1 : 0; }
// Any nonzero value means checked, and the blocker keeps Qt's toggled signal quiet. Qt ignores
// setChecked on a button that is not checkable, so a plain push button stays at 0.
void Button::setState(int s) {
  QAbstractButton* b = qbutton(this);
  QSignalBlocker block(b);
  b->setChecked(s != 0);
}
void Button::performClick() {
  if (!isEnabled()) return;
  qbutton(this)->click();  // toggles when checkable, then the clicked signal sends the action
}
void Button::setBezelColor(const Color& c) {
  data().bezel = c;
  QAbstractButton* b = qbutton(this);
  // A fully transparent colour means no bezel colour, and clearing the style sheet brings back the
  // native look.
  if (c.alpha <= 0) {
    b->setStyleSheet({});
    return;
  }
  QColor q = detail::qtColorOf(c);
  // HexArgb puts alpha first, so opaque red becomes #ffff0000. The selector names QPushButton, so
  // check boxes and radio buttons are not painted by it.
  b->setStyleSheet(QString("QPushButton { background-color: %1; }").arg(q.name(QColor::HexArgb)));
}
Color Button::bezelColor() const { return data().bezel; }
void Button::setDefaultButton(bool on) {
  // Being the default button is the same as having Return as key equivalent. Switching it off
  // clears the key only if it is still Return, so another shortcut survives.
  if (on) setKeyEquivalent("\r");
  else if (data().keyEquivalent == "\r") setKeyEquivalent({});
}
void Button::setKeyEquivalent(const std::string& key) {
  data().keyEquivalent = key;
  if (auto* p = dynamic_cast<QPushButton*>(qbutton(this))) p->setDefault(key == "\r");
}
const std::string& Button::keyEquivalent() const { return data().keyEquivalent; }

namespace detail {

// Searches depth first, a view before its subviews, and the first match wins. A hidden view rules
// out its whole subtree, while a disabled button is passed over and the search goes on.
static Button* buttonFor(View* v, const std::string& key) {
  if (v->isHidden()) return nullptr;
  if (auto* b = dynamic_cast<Button*>(v); b && b->isEnabled() && b->keyEquivalent() == key) return b;
  for (View* c : v->subviews())
    if (Button* b = buttonFor(c, key)) return b;
  return nullptr;
}

bool performKeyEquivalent(Window& w, const Event& e) {
  std::string key;
  // Newline is folded into "\r", so a button set to Return answers to both. Return and Escape work
  // without modifiers; other keys need Command, so plain typing does not press buttons.
  if (e.characters == "\r" || e.characters == "\n") key = "\r";
  else if (e.characters == "\x1b") key = "\x1b";
  else if ((e.modifierFlags & CommandKey) && !e.characters.empty()) key = e.characters;
  if (key.empty() || !w.contentView()) return false;
  Button* b = buttonFor(w.contentView(), key);
  if (!b) return false;
  b->performClick();
  return true;
}

}  // namespace detail

// --- TextField

namespace detail {

class LineEdit : public Forwarding<QLineEdit> {
 public:
  TextField* field = nullptr;
  Truncation truncation = Truncation::None;

  std::string shown() const {
    QString t = text();
    // A focused field gives its full text, since the user is editing it; the cut form is for
    // display only.
    if (truncation == Truncation::None || hasFocus()) return t.toStdString();
    Qt::TextElideMode m = truncation == Truncation::Middle ? Qt::ElideMiddle
                          : truncation == Truncation::Head ? Qt::ElideLeft
                                                           : Qt::ElideRight;
    return fontMetrics().elidedText(t, m, textWidth()).toStdString();
  }

 protected:
  int textWidth() const {
    QMargins m = textMargins();
    int frameW = hasFrame() ? 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    // The 4 matches the 2 pixels that paintEvent takes off each side of the contents. A field 100
    // wide with no text margins and a frame width of 2 leaves 100 - 4 - 4 = 92 for the text.
    return std::max(0, width() - m.left() - m.right() - frameW - 4);
  }
  void paintEvent(QPaintEvent* e) override {
    if (truncation == Truncation::None || hasFocus()) return Forwarding<QLineEdit>::paintEvent(e);
    std::string s = shown();
    // Text that fits comes back unchanged and is left to the normal painting.
    if (s == text().toStdString()) return Forwarding<QLineEdit>::paintEvent(e);
    // Draw the frame and background as the line edit would, then the cut text.
    QPainter p(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    p.setPen(palette().color(QPalette::Text));
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).adjusted(2, 0, -2, 0);
    p.drawText(r, int(alignment()) | Qt::AlignVCenter, QString::fromStdString(s));
    // The painter is ended before paintOverlay, because Qt allows only one active painter on a
    // widget at a time.
    p.end();
    paintOverlay(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    // field is null once the TextField is being destroyed, and the editing test keeps a focus loss
    // after Return from ending the same edit twice.
    if (field && field->isEditing()) field->data().endEditing(*field);
  }
};

}  // namespace detail

// The flag drops before the hook runs, so a focus loss caused by the hook finds no edit to end and
// the action is not sent twice. The hook comes first, so the action sees whatever it changed.
void Control::Data::endEditing(TextField& f) {
  if (!editing) return;
  editing = false;
  detail::guarded("end of editing", [&] { f.textDidEndEditing(); });
  if (actionOnEndEditing) f.sendAction();
}

static detail::LineEdit* qedit(const View* v) { return static_cast<detail::LineEdit*>(v->impl().widget.data()); }

TextField::TextField(const Rect& frame, const std::string& text)
    : Control(frame, detail::fromQt(new detail::LineEdit())) {
  detail::LineEdit* e = qedit(this);
  e->view = &impl();
  e->field = this;
  e->setText(QString::fromStdString(text));
  // Qt emits textEdited for the user's edits but not for setText, so setStringValue runs no hooks.
  // The begin hook runs once, ahead of the first change.
  QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString&) {
    detail::guarded("editing", [this] {
      if (!data().editing) {
        data().editing = true;
        textDidBeginEditing();
      }
      textDidChange();
    });
  });
  QObject::connect(e, &QLineEdit::returnPressed, e, [this] {
    if (!data().editing) {
      // Return without a change still ends editing and sends the action.
      data().editing = true;
    }
    data().endEditing(*this);
  });
}
TextField::~TextField() {
  // The Qt widget may outlive this part of the object and still lose focus, so its back pointer is
  // cleared.
  if (auto* e = qedit(this)) e->field = nullptr;
}

std::unique_ptr<TextField> TextField::label(const Rect& frame, const std::string& text) {
  auto f = std::make_unique<TextField>(frame, text);
  // This must come before setSelectable(false), which keeps the field focusable for as long as it
  // is editable.
  f->setEditable(false);
  f->setSelectable(false);
  f->setBordered(false);
  f->setDrawsBackground(false);
  return f;
}

std::string TextField::stringValue() const { return qedit(this)->text().toStdString(); }
void TextField::setStringValue(const std::string& s) {
  qedit(this)->setText(QString::fromStdString(s));
  // setText leaves the cursor at the end; moving it to 0 makes a long text show its beginning.
  qedit(this)->setCursorPosition(0);
}
void TextField::setDoubleValue(double v) { setStringValue(detail::formatNumber(v)); }
void TextField::setEditable(bool on) {
  qedit(this)->setReadOnly(!on);
  data().editable = on;
}
bool TextField::isEditable() const { return data().editable; }
void TextField::setSelectable(bool on) {
  // Selectable here means able to take focus; an editable field keeps it whatever is asked for.
  qedit(this)->setFocusPolicy(on || data().editable ? Qt::StrongFocus : Qt::NoFocus);
}
void TextField::setBordered(bool on) { qedit(this)->setFrame(on); }
void TextField::setDrawsBackground(bool on) {
  data().drawsBackground = on;
  QPalette p = qedit(this)->palette();
  // The chosen background stays in Data while it is not drawn, so switching drawing on again
  // restores it.
  p.setColor(QPalette::Base, on ? detail::qtColorOf(data().background) : QColor(Qt::transparent));
  qedit(this)->setPalette(p);
}
void TextField::setTextColor(const Color& c) {
  data().textColor = c;
  QPalette p = qedit(this)->palette();
  p.setColor(QPalette::Text, detail::qtColorOf(c));
  qedit(this)->setPalette(p);
}
Color TextField::textColor() const { return data().textColor; }
void TextField::setBackgroundColor(const Color& c) {
  data().background = c;
  if (data().drawsBackground) setDrawsBackground(true);
}
Color TextField::backgroundColor() const { return data().background; }
void TextField::setAlignment(TextAlignment a) {
  qedit(this)->setAlignment(a == TextAlignment::Center ? Qt::AlignHCenter
                            : a == TextAlignment::Right ? Qt::AlignRight
                                                        : Qt::AlignLeft);
}
void TextField::setTruncation(Truncation t) {
  qedit(this)->truncation = t;
  qedit(this)->update();
}
void TextField::setPlaceholder(const std::string& s) { qedit(this)->setPlaceholderText(QString::fromStdString(s)); }
std::string TextField::shownText() const { return qedit(this)->shown(); }
void TextField::textDidBeginEditing() {
  if (onBeginEditing) onBeginEditing(*this);
}
void TextField::textDidChange() {
  if (onTextChange) onTextChange(*this);
}
void TextField::textDidEndEditing() {
  if (onEndEditing) onEndEditing(*this);
}
bool TextField::isEditing() const { return data().editing; }
bool TextField::acceptsFirstResponder() const { return isEnabled() && (data().editable || qedit(this)->focusPolicy() != Qt::NoFocus); }

// Plays the text as a user would type it: "ab" gives one begin hook, two change hooks, then the
// end hook and the action. In a search field the action goes out with each change instead, and not
// at the end.
void TextField::typeText(const std::string& text) {
  detail::LineEdit* e = qedit(this);
  if (Window* w = window()) w->makeFirstResponder(this);
  // Select all, then each key replaces the selection or appends, as typing does.
  e->selectAll();
  QSignalBlocker block(e);  // the hooks run here, once a key
  QString q = QString::fromStdString(text);
  // Empty text means clearing the field. That still counts as one change, so the begin and change
  // hooks run once.
  if (q.isEmpty()) {
    e->del();
    if (!data().editing) {
      data().editing = true;
      textDidBeginEditing();
    }
    e->setText({});
    textDidChange();
  }
  for (int i = 0; i < q.size();) {
    // A character outside the 16-bit range takes two QChars; both go in as one key, so the pair is
    // not split between two changes.
    int n = (q[i].isHighSurrogate() && i + 1 < q.size()) ? 2 : 1;
    QString key = q.mid(i, n);
    i += n;
    // Tested for every key, because a hook may have ended the edit in the meantime.
    if (!data().editing) {
      data().editing = true;
      textDidBeginEditing();
    }
    e->insert(key);  // replaces the selection on the first key
    textDidChange();
  }
  // Raised again so that endEditing does its work even if a hook has lowered the flag.
  data().editing = true;
  data().endEditing(*this);
}

SearchField::SearchField(const Rect& frame) : TextField(frame) {
  qedit(this)->setClearButtonEnabled(true);
  qedit(this)->setPlaceholderText(QStringLiteral("Search"));
  data().actionOnEndEditing = false;  // it has sent its action on every change already
}
// The text callback runs before the action. Return pressed without a change sends no action, as
// endEditing is told not to.
void SearchField::textDidChange() {
  TextField::textDidChange();
  sendAction();
}

}  // namespace tk
