// Push buttons, check boxes, radio buttons and toggles; and the key equivalents that press them.
#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "toolkit/Controls.h"
#include "toolkit/Window.h"
#include "ui/ControlsInternal.h"
#include "ui/UiInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- Button

static detail::NativeWidget* makeButton(ButtonType t) {
  // Toggle has no case of its own: it is a push button that the constructor makes checkable.
  switch (t) {
    case ButtonType::CheckBox: return detail::makeNative<QCheckBox>();
    case ButtonType::Radio: return detail::makeNative<QRadioButton>();
    default: return detail::makeNative<QPushButton>();
  }
}

// The cast relies on makeButton creating only QAbstractButton subclasses.
static QAbstractButton* qbutton(const View* v) { return static_cast<QAbstractButton*>(v->impl().widget.data()); }

Button::Button(const Rect& frame, const std::string& title, ButtonType type) : Control(frame, makeButton(type)) {
  data().buttonType = int(type);
  QAbstractButton* b = qbutton(this);
  // The native widget exists before its view, so the link back is set here. Only the cast that
  // matches the widget's kind succeeds.
  if (auto* f = dynamic_cast<detail::Forwarding<QCheckBox>*>(b)) f->view = &impl();
  if (auto* f = dynamic_cast<detail::Forwarding<QRadioButton>*>(b)) f->view = &impl();
  if (auto* f = dynamic_cast<detail::Forwarding<QPushButton>*>(b)) f->view = &impl();
  b->setText(QString::fromStdString(title));
  if (type == ButtonType::Toggle) b->setCheckable(true);
  if (type == ButtonType::Radio) b->setAutoExclusive(false);  // radio groups are matrices here
  // Connected to clicked, which Qt does not emit for setChecked, so setState changes the button
  // without sending the action.
  QObject::connect(b, &QAbstractButton::clicked, b, [this] { sendAction(); });
}
Button::~Button() = default;

ButtonType Button::type() const { return ButtonType(data().buttonType); }
std::string Button::title() const { return qbutton(this)->text().toStdString(); }
void Button::setTitle(const std::string& t) { qbutton(this)->setText(QString::fromStdString(t)); }
int Button::state() const { return qbutton(this)->isChecked() ? 1 : 0; }
// Any nonzero value checks the button. Qt ignores setChecked on one that is not checkable, so a
// plain push button stays at 0.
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
  // Zero alpha gives an empty sheet, which brings back the native look. The selector leaves check
  // boxes and radio buttons untinted.
  const QString sheet =
      c.alpha <= 0 ? QString() : QString("QPushButton { background-color: %1; }").arg(detail::qtColorOf(c).name(QColor::HexArgb));
  // A style sheet set again restyles the button all the same: a field that sets the colour at
  // every key would pay for it at every key.
  if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}
Color Button::bezelColor() const { return data().bezel; }
// Being the default means having Return as key equivalent. Turning it off clears only that key; a
// button set to "s" keeps it.
void Button::setDefaultButton(bool on) {
  if (on) setKeyEquivalent("\r");
  else if (data().keyEquivalent == "\r") setKeyEquivalent({});
}
void Button::setKeyEquivalent(const std::string& key) {
  data().keyEquivalent = key;
  if (auto* p = dynamic_cast<QPushButton*>(qbutton(this))) p->setDefault(key == "\r");
}
const std::string& Button::keyEquivalent() const { return data().keyEquivalent; }

namespace detail {

// Searches depth first in subview order, and the first match wins. A hidden view rules out
// everything beneath it, while a disabled button is passed over and the search goes on.
static Button* buttonFor(View* v, const std::string& key) {
  if (v->isHidden()) return nullptr;
  if (auto* b = dynamic_cast<Button*>(v); b && b->isEnabled() && b->keyEquivalent() == key) return b;
  for (View* c : v->subviews())
    if (Button* b = buttonFor(c, key)) return b;
  return nullptr;
}

// Return and Escape work without a modifier, and a line feed counts as Return. Other characters
// need Command: with it "s" looks for a button with key "s", without it the key stays empty.
bool performKeyEquivalent(Window& w, const Event& e) {
  std::string key;
  if (e.characters == "\r" || e.characters == "\n") key = "\r";
  else if (e.characters == "\x1b") key = "\x1b";
  else if ((e.modifierFlags & CommandKey) && !e.characters.empty()) key = e.characters;
  // An empty key must stop here, since it would match the first enabled button that has no key
  // equivalent.
  if (key.empty() || !w.contentView()) return false;
  Button* b = buttonFor(w.contentView(), key);
  if (!b) return false;
  b->performClick();
  return true;
}

}  // namespace detail

}  // namespace tk
